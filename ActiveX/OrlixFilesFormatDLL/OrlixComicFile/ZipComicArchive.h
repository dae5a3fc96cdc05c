// CBZ: pages from a ZIP archive read with the kit's ZIP reader. The file
// stays mapped read-only while the archive is open; stored entries are read
// straight from the mapping, deflated ones through the inflate decoder.
// Entries compressed otherwise (bzip2, LZMA, ...) are extracted with
// libarchive, and so is every entry of an archive whose central directory
// is lost (cut off, damaged): its pages are then listed from the local
// headers, as far as they go.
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
    // Pages from the local headers through libarchive; false when none.
    bool listLocalHeaders();
    // The page's entry extracted by libarchive: the occurrence-th entry of
    // the page's name, in the order libarchive reads them.
    bool extractWithLibarchive(const SComicPage& page, uint32_t maxBytes, std::vector<uint8_t>& out) const;

    CZipArchive m_zip;
    std::string m_path;
    bool m_localHeadersOnly = false;
};
