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

struct SComicPage {
    std::u16string name;  // full name inside the archive, folders included
    uint32_t entryIndex;  // position in the archive's own entry list
    uint32_t size;        // uncompressed bytes as the archive declares them
};

class CComicArchive {
public:
    // Entries declaring more than this give no page image (a blank page
    // instead); the declared size is never allocated beyond it.
    static constexpr uint32_t kMaxEntryBytes = 256u << 20;

    virtual ~CComicArchive() = default;
    // True when the archive opened and holds at least one page.
    virtual bool Open(const std::string& path) = 0;
    virtual void Close() = 0;
    int32_t PageCount() const { return static_cast<int32_t>(m_pages.size()); }
    // The decoded page, or null (bad index, entry that cannot be extracted
    // or that neither decoder accepts).
    virtual std::shared_ptr<const CPageBitmap> GetPage(int32_t index) = 0;

    const std::vector<SComicPage>& Pages() const { return m_pages; }

protected:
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

// Name order of pages: case-insensitive for A-Z only, other characters by
// UTF-16 code unit; equal names by entry index. Negative, zero or positive.
int ComparePageNames(const SComicPage& a, const SComicPage& b);

// Decodes one whole entry: the own PNG decoder first, then Qt's readers.
// Null when neither accepts the bytes.
std::shared_ptr<const CPageBitmap> DecodePageImage(MemoryWork::IMemoryBlock* block);
