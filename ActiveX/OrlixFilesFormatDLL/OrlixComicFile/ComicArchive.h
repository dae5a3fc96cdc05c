// Comic-book archives as page lists: the image entries of a ZIP (CBZ) or RAR
// (CBR) archive, filtered by extension and ordered by name. A page is made
// by extracting its whole entry into memory and decoding it, with the own
// PNG decoder first and Qt's image readers second. No COM here: the module
// turns a page bitmap into a page image.
//
// An archive object belongs to one reader object and is used under that
// object's lock; it has no lock of its own.
#pragma once

#include <cstddef> // before PageBitmap.h, which uses size_t

#include "base/MemoryBlock.h"
#include "base/PageBitmap.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// What a page will be when it is decoded, read from its image header.
struct SPageHeader {
    int32_t width = 0;
    int32_t height = 0;
    int32_t kind = 0; // CPageBitmap::Kind
};

struct SComicPage {
    std::u16string name; // full name inside the archive, folders included
    uint32_t entryIndex; // position in the archive's own entry list
    uint32_t size;       // uncompressed bytes as the archive declares them
};

class CComicArchive {
public:
    // Entries declaring more than the kit's page budget give no page image
    // (a blank page instead). Below it, an entry's bytes are held only as
    // far as its data really delivers them.
    static uint32_t MaxEntryBytes();

    virtual ~CComicArchive() = default;
    // True when the archive opened and holds at least one page.
    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    int32_t PageCount() const { return static_cast<int32_t>(m_pages.size()); }
    // The decoded page, or null (bad index, entry that cannot be extracted
    // or that neither decoder accepts). A page above the page budget comes
    // out reduced.
    std::shared_ptr<const CPageBitmap> GetPage(int32_t index);
    // The size and kind GetPage gives the page: PNG and JPEG pages from the
    // image header at the start of their entry, without decoding; other
    // formats by decoding the page once. False when the page gives no image.
    bool GetPageHeader(int32_t index, SPageHeader& out);

    const std::vector<SComicPage>& Pages() const { return m_pages; }

protected:
    // The first maxBytes bytes of page index's entry (all of them when it is
    // shorter); false when the entry cannot be extracted or declares more
    // than MaxEntryBytes().
    virtual bool ReadEntry(int32_t index, uint32_t maxBytes, std::vector<uint8_t>& out) = 0;
    // Inserts in name order; equal names keep archive order.
    void InsertPage(SComicPage page);
    std::vector<SComicPage> m_pages;
};

// The archive reader for a file: by its first four bytes (ZIP local header
// or "Rar!"), else by its extension (".cbz", ".cbr", any case). Null when
// neither selects one. The reader is not opened yet.
std::unique_ptr<CComicArchive> CreateComicArchive(const std::string& path);

// Whether an entry name ends like a page image: the text from the last dot
// (lower-cased) must occur inside ".bmp.gif.jpg.jpeg.png", so ".jp" and
// ".jpe" pass as well as the five real extensions.
bool IsComicImageName(std::u16string_view name);

// Name order of pages: case-insensitive for A-Z only, runs of ASCII digits
// by their value ("p2" before "p10"), other characters by UTF-16 code unit;
// names of equal value ("p01", "p1") in plain folded order, equal names by
// entry index. Negative, zero or positive.
int ComparePageNames(const SComicPage& a, const SComicPage& b);

// Decodes one whole entry: the own PNG decoder first, then Qt's readers.
// Null when neither accepts the bytes.
std::shared_ptr<const CPageBitmap> DecodePageImage(MemoryWork::IMemoryBlock* block);

// The page DecodePageImage would make of a whole entry of entryBytes bytes,
// from the PNG or JPEG header in the block holding its start; false when
// no such header can be read there (or it tells that no image comes of it).
// whole tells that the block holds the whole entry, so that a PNG page
// whose data cannot make it is known as one that yields no image.
bool DecodePageHeader(MemoryWork::IMemoryBlock* block, uint32_t entryBytes, SPageHeader& out, bool whole = false);
