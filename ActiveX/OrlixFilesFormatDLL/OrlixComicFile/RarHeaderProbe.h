// A look at the first headers of a RAR archive (block formats 1.5-4 and 5)
// for what the reader refuses before listing: a volume of a multi-volume
// set, and headers that are encrypted. Everything else is left to the
// archive library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct SRarProbe {
    enum EFormat { Unknown, Rar4, Rar5 };
    EFormat format = Unknown;
    bool volume = false;           // one volume of a multi-volume set
    bool encryptedHeaders = false; // headers need a password to be read
};

// Probes the archive's bytes (the head of the file is enough: a
// self-extracting stub before the signature is searched through).
SRarProbe ProbeRarHeaders(const uint8_t* data, size_t size);
// Probes the head of a file; Unknown when it cannot be read.
SRarProbe ProbeRarFile(const std::string& path);

// The data checksum (CRC-32 of the unpacked bytes) declared by the first
// file header at or after position, skipping the signature and any other
// block on the way. False when there is none to read (a format 5 entry
// may carry another hash, or none).
bool ReadRarFileChecksum(const std::string& path, SRarProbe::EFormat format, uint64_t position, uint32_t& crc);

// CRC-32 (the ZIP and RAR polynomial), continuing from crc.
uint32_t RarCrc32(const uint8_t* data, size_t size, uint32_t crc = 0);
