// Read-only ZIP archives (classic and ZIP64, single disk) held in a memory
// block, usually a read-only file mapping. Entries are listed from the
// central directory; each entry's data comes back as an input stream: a
// window over the block when stored, an inflate stream when deflated.
// Streams hold their own reference to the block and outlive Close().
#pragma once

#include "base/ByteStream.h"
#include "base/MemoryBlock.h"

#include <cstdint>
#include <string>
#include <vector>

// Central directory record: the fields in their stored order (little-endian,
// 46 bytes on disk; the struct itself is naturally aligned).
struct SZipCentralHeader {
    static constexpr uint32_t kStoredSize = 46;
    uint32_t signature;
    uint16_t versionMadeBy;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
    uint16_t commentLength;
    uint16_t diskNumber;
    uint16_t internalAttributes;
    uint32_t externalAttributes;
    uint32_t localHeaderOffset;
};
// Local file header: stored order, 30 bytes before the name.
struct SZipLocalHeader {
    static constexpr uint32_t kStoredSize = 30;
    uint32_t signature;
    uint16_t versionNeeded;
    uint16_t flags;
    uint16_t method;
    uint16_t time;
    uint16_t date;
    uint32_t crc32;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    uint16_t nameLength;
    uint16_t extraLength;
};

// Reads a record field by field; false (nothing read) when the window holds
// fewer bytes than the record.
bool ReadZipCentralHeader(CByteStream& in, SZipCentralHeader& h);
bool ReadZipLocalHeader(CByteStream& in, SZipLocalHeader& h);

struct CZipEntry {
    SZipCentralHeader header{}; // ZIP64 sizes and offset applied
    std::string rawName;        // the stored bytes
    std::u16string name;        // converted from the ANSI code page
    std::u16string comment;
    CRefPtr<MemoryWork::CHeapMemoryBlock> extra; // raw extra field, or none
};

class CZipArchive {
public:
    static constexpr uint32_t kLocalSignature = 0x04034B50;
    static constexpr uint32_t kCentralSignature = 0x02014B50;
    static constexpr uint32_t kEndSignature = 0x06054B50;
    static constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
    static constexpr uint32_t kZip64EndSignature = 0x06064B50;
    // Largest entry ReadEntryData hands out unless asked otherwise.
    static constexpr uint32_t kDefaultMaxEntryBytes = 256u << 20;

    CZipArchive() = default;
    CZipArchive(const CZipArchive&) = delete;
    CZipArchive& operator=(const CZipArchive&) = delete;
    virtual ~CZipArchive();

    // Reads the directory of the archive in block (a reference is kept).
    // False, with nothing kept, when the block is not a readable archive.
    bool Open(MemoryWork::IMemoryBlock* block);
    void Close();

    uint32_t GetEntryCount() const { return static_cast<uint32_t>(m_entries.size()); }
    const CZipEntry* GetEntry(uint32_t index) const { return index < m_entries.size() ? &m_entries[index] : nullptr; }
    int32_t GetBaseOffset() const { return m_baseOffset; }
    const std::u16string& GetComment() const { return m_comment; }

    // The entry's local header with its ZIP64 sizes applied. False for an
    // index outside the entries; a header outside the block or with a wrong
    // signature comes back with signature 0 (the entry is unreadable).
    bool ReadLocalHeader(uint32_t index, SZipLocalHeader& header) const;
    // The entry's stored bytes, or none.
    CRefPtr<CByteStream> OpenRawEntryStream(uint32_t index) const;
    // The entry's uncompressed bytes (methods 0 and 8), or none.
    CRefPtr<CInputStream> OpenEntryStream(uint32_t index) const;
    // The whole uncompressed entry. False when it cannot be opened or would
    // exceed maxBytes; memory grows with the data really decoded, never with
    // the sizes the archive declares.
    bool ReadEntryData(uint32_t index, std::vector<uint8_t>& data, uint32_t maxBytes = kDefaultMaxEntryBytes) const;

private:
    int64_t findEndOfCentralDirectory() const;
    bool readDirectory(uint32_t end);
    bool readZip64Directory(uint32_t end);
    bool readCentralDirectory(uint64_t start, uint64_t count);
    // Absolute position of an offset stored in the archive, or -1 when it
    // does not lie inside the block.
    int64_t absolute(uint64_t stored) const;

    MemoryWork::IMemoryBlock* m_block = nullptr;
    int32_t m_baseOffset = 0;
    std::vector<CZipEntry> m_entries;
    std::u16string m_comment;
};
