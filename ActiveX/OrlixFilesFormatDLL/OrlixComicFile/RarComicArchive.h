// CBR: pages from a RAR archive (block formats 2.9-4 and 5) read with
// libarchive. The listing keeps one entry per file header below 4 GiB, in
// archive order; every page request opens the archive again and walks to
// its entry, extracting it into memory. Volumes of multi-volume sets and
// archives with encrypted headers are refused by our own header probe.
#pragma once

#include "ComicArchive.h"

struct archive;

class CRarComicArchive final : public CComicArchive {
public:
    struct SEntry {
        std::u16string name;
        uint32_t size;
        bool directory;
    };

    ~CRarComicArchive() override { Close(); }
    bool Open(const std::string& path) override;
    void Close() override;

    const std::vector<SEntry>& Entries() const { return m_entries; }

protected:
    bool ReadEntry(int32_t index, uint32_t maxBytes, std::vector<uint8_t>& out) override;

private:
    // A new libarchive reader on the path, or null; the block format seen
    // by the header probe goes to format. Names not flagged as Unicode are
    // read in the given character set, by default the ANSI code page.
    struct archive* openReader(int* format = nullptr, const char* charset = nullptr) const;
    // Appends the entries; the indexes of names the library could not
    // convert go to unnamed.
    bool list(struct archive* reader, std::vector<uint32_t>& unnamed);
    // Names the library's iconv could not convert (bytes the ANSI code page
    // leaves undefined), decoded by our own tables from their raw bytes.
    void nameFromRawBytes(const std::vector<uint32_t>& unnamed);
    // The entry's first maxBytes bytes (all when it is shorter), held only
    // as they arrive; false on any failure the library reports, or, when
    // the whole entry is read, more data than its declared size or a
    // checksum that does not match.
    bool extract(uint32_t entryIndex, uint32_t declared, uint32_t maxBytes, std::vector<uint8_t>& out) const;
    // True unless the entry's header declares a CRC-32 that the data does
    // not have.
    bool checksumMatches(int format, int64_t position, const uint8_t* data, uint32_t size) const;

    std::string m_path;
    std::vector<SEntry> m_entries;
};
