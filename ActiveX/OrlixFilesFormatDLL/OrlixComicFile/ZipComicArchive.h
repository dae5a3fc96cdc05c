// CBZ: pages from a ZIP archive read with the kit's ZIP reader. The file
// stays mapped read-only while the archive is open; stored entries are read
// straight from the mapping, deflated ones through the inflate decoder.
#pragma once

#include "ComicArchive.h"
#include "zip/ZipArchive.h"

class CZipComicArchive final : public CComicArchive {
public:
    ~CZipComicArchive() override { Close(); }
    bool Open(const std::string& path) override;
    void Close() override;

    // The entry's name: UTF-8 when the entry says so, else the ANSI code
    // page.
    static std::u16string EntryName(const CZipEntry& entry);

protected:
    bool ReadEntry(int32_t index, uint32_t maxBytes, std::vector<uint8_t>& out) override;

private:
    CZipArchive m_zip;
};
