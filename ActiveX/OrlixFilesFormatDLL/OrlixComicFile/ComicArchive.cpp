#include "ComicArchive.h"
#include "PngDecoder.h"
#include "RarComicArchive.h"
#include "ZipComicArchive.h"

#include "budget/DecodeBudget.h"
#include "imaging/ImageBridge.h"

#include <QImage>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::u16string_view kImageNames = u".bmp.gif.jpg.jpeg.png";

char16_t foldAZ(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// Qt images to page bitmaps: 24-bit colour stays 24-bit B, G, R (kind 1),
// everything else becomes B, G, R, A (kind 0), as the platform's bitmaps
// do it.
bool isRgb(QImage::Format f) {
    return f == QImage::Format_RGB32 || f == QImage::Format_RGB888 || f == QImage::Format_BGR888;
}

std::shared_ptr<const CPageBitmap> fromQImage(const QImage& decoded) {
    if (decoded.isNull()) return nullptr;
    const bool rgb = isRgb(decoded.format());
    auto page = std::make_shared<CPageBitmap>();
    if (!page->allocate(rgb ? CPageBitmap::BGR : CPageBitmap::BGRA, decoded.width(), decoded.height())) return nullptr;
    // The common 32-bit decodes are copied row by row into the page; only
    // other formats go through a converted copy of the whole image.
    if (decoded.format() == QImage::Format_RGB32) {
        for (int32_t y = 0; y < page->height; ++y) {
            const auto* src = reinterpret_cast<const QRgb*>(decoded.constScanLine(y));
            uint8_t* dst = page->row(y);
            for (int32_t x = 0; x < page->width; ++x) {
                dst[3 * x] = uint8_t(qBlue(src[x]));
                dst[3 * x + 1] = uint8_t(qGreen(src[x]));
                dst[3 * x + 2] = uint8_t(qRed(src[x]));
            }
        }
        return page;
    }
    const QImage pixels = decoded.format() == QImage::Format_ARGB32
                              ? decoded
                              : decoded.convertToFormat(rgb ? QImage::Format_BGR888 : QImage::Format_ARGB32);
    if (pixels.isNull() || pixels.width() != page->width || pixels.height() != page->height) return nullptr;
    const size_t rowBytes = size_t(pixels.width()) * CPageBitmap::bytesPerPixel(page->kind);
    for (int32_t y = 0; y < page->height; ++y) std::memcpy(page->row(y), pixels.constScanLine(y), rowBytes);
    return page;
}

bool hasExtension(const std::string& path, std::string_view wanted) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.size() - dot != wanted.size()) return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        const char c = path[dot + i];
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != wanted[i]) return false;
    }
    return true;
}

enum class EArchiveKind { None, Zip, Rar };

// The first four bytes of a regular file; anything else reads as none.
EArchiveKind kindBySignature(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return EArchiveKind::None;
    struct stat st {};
    uint8_t head[4] = {};
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::read(fd, head, sizeof head) == ssize_t(sizeof head);
    ::close(fd);
    if (!ok) return EArchiveKind::None;
    if (std::memcmp(head, "PK\x03\x04", 4) == 0) return EArchiveKind::Zip;
    if (std::memcmp(head, "Rar!", 4) == 0) return EArchiveKind::Rar;
    return EArchiveKind::None;
}

} // namespace

bool IsComicImageName(std::u16string_view name) {
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos) return false;
    std::u16string ending(name.substr(dot));
    for (char16_t& c : ending) c = foldAZ(c);
    return kImageNames.find(ending) != std::u16string_view::npos;
}

namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Where the digit run starting at i ends.
size_t digitRunEnd(const std::u16string& s, size_t i) {
    while (i < s.size() && isDigit(s[i])) ++i;
    return i;
}

// Two digit runs by their value: leading zeros aside, the longer run is
// the larger number, equal lengths compare digit by digit.
int compareNumbers(const std::u16string& a, size_t ia, size_t ea, const std::u16string& b, size_t ib, size_t eb) {
    while (ia < ea && a[ia] == u'0') ++ia;
    while (ib < eb && b[ib] == u'0') ++ib;
    if (ea - ia != eb - ib) return ea - ia < eb - ib ? -1 : 1;
    for (; ia < ea; ++ia, ++ib)
        if (a[ia] != b[ib]) return a[ia] < b[ib] ? -1 : 1;
    return 0;
}

// Names as readers count pages: A-Z folded, digit runs by value.
int compareNatural(const std::u16string& a, const std::u16string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const size_t ei = digitRunEnd(a, i), ej = digitRunEnd(b, j);
            if (const int r = compareNumbers(a, i, ei, b, j, ej)) return r;
            i = ei;
            j = ej;
            continue;
        }
        const char16_t x = foldAZ(a[i++]), y = foldAZ(b[j++]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return 0;
}

// The plain folded order, which settles names of equal value ("p01", "p1").
int compareFolded(const std::u16string& a, const std::u16string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = foldAZ(a[i]), y = foldAZ(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

} // namespace

int ComparePageNames(const SComicPage& a, const SComicPage& b) {
    if (const int r = compareNatural(a.name, b.name)) return r;
    if (const int r = compareFolded(a.name, b.name)) return r;
    if (a.entryIndex != b.entryIndex) return a.entryIndex < b.entryIndex ? -1 : 1;
    return 0;
}

void CComicArchive::InsertPage(SComicPage page) {
    const auto at =
        std::upper_bound(m_pages.begin(), m_pages.end(), page,
                         [](const SComicPage& a, const SComicPage& b) { return ComparePageNames(a, b) < 0; });
    m_pages.insert(at, std::move(page));
}

std::shared_ptr<const CPageBitmap> DecodePageImage(MemoryWork::IMemoryBlock* block) {
    if (!block || !block->IsValid()) return nullptr;
    {
        CPngDecoder png;
        if (png.Open(block))
            if (std::shared_ptr<const CPageBitmap> image = png.GetSharedImage()) return image;
    }
    return fromQImage(ImageBridge::LoadImage(block));
}

bool DecodePageHeader(MemoryWork::IMemoryBlock* block, uint32_t entryBytes, SPageHeader& out, bool whole) {
    if (!block || !block->IsValid()) return false;
    {
        CPngDecoder png;
        if (png.Open(block) && png.Width() > 0) {
            const int32_t k = png.Reduction();
            if (k <= 0 || (whole && !png.CanDecode())) return false;
            out = {int32_t((int64_t(png.Width()) + k - 1) / k), int32_t((int64_t(png.Height()) + k - 1) / k),
                   png.PageKind()};
            return true;
        }
    }
    QSize size;
    QImage::Format format = QImage::Format_Invalid;
    QByteArray name;
    // Only JPEG headers tell the format a decode gives (a GIF header says
    // indexed, its frames come out in 32 bits).
    if (!ImageBridge::ReadHeader(block, size, format, entryBytes, &name) || name != "jpeg") return false;
    out = {size.width(), size.height(), isRgb(format) ? CPageBitmap::BGR : CPageBitmap::BGRA};
    return true;
}

uint32_t CComicArchive::MaxEntryBytes() {
    return static_cast<uint32_t>(std::min<int64_t>(DecodeBudget::PageBytes(), UINT32_MAX));
}

namespace {

// An entry that delivered fewer bytes than it declared is given to the
// decoders at its declared size, the rest zeros, as far as its data could
// have filled it.
void padToDeclared(std::vector<uint8_t>& bytes, uint32_t declared) {
    const uint64_t reachable = DecodeBudget::InflateBound(bytes.size());
    if (bytes.size() < declared) bytes.resize(size_t(std::min<uint64_t>(declared, reachable)), 0);
}

} // namespace

std::shared_ptr<const CPageBitmap> CComicArchive::GetPage(int32_t index) {
    if (index < 0 || index >= PageCount()) return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadEntry(index, UINT32_MAX, bytes) || bytes.empty()) return nullptr;
    padToDeclared(bytes, m_pages[size_t(index)].size);
    CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(bytes.data(), uint32_t(bytes.size())));
    return DecodePageImage(block.get());
}

bool CComicArchive::GetPageHeader(int32_t index, SPageHeader& out) {
    if (index < 0 || index >= PageCount()) return false;
    const uint32_t declared = m_pages[size_t(index)].size;
    std::vector<uint8_t> bytes;
    // Headers sit at the start; metadata before them (EXIF, profiles) may
    // ask for more.
    for (uint64_t prefix = 16u << 10;; prefix *= 8) {
        const uint32_t ask = uint32_t(std::min<uint64_t>(prefix, UINT32_MAX));
        if (!ReadEntry(index, ask, bytes) || bytes.empty()) return false;
        const bool whole = bytes.size() < ask || bytes.size() >= declared;
        if (whole) padToDeclared(bytes, declared);
        CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(bytes.data(), uint32_t(bytes.size())));
        if (DecodePageHeader(block.get(), declared, out, whole)) return true;
        if (whole || ask == UINT32_MAX) break;
    }
    // Formats whose header does not tell: the page is decoded once.
    const std::shared_ptr<const CPageBitmap> page = GetPage(index);
    if (!page) return false;
    out = {page->width, page->height, page->kind};
    return true;
}

std::unique_ptr<CComicArchive> CreateComicArchive(const std::string& path) {
    // The content wins over the name: a ZIP named .cbr is read as ZIP.
    EArchiveKind kind = kindBySignature(path);
    if (kind == EArchiveKind::None) {
        if (hasExtension(path, ".cbz"))
            kind = EArchiveKind::Zip;
        else if (hasExtension(path, ".cbr"))
            kind = EArchiveKind::Rar;
    }
    switch (kind) {
    case EArchiveKind::Zip:
        return std::make_unique<CZipComicArchive>();
    case EArchiveKind::Rar:
        return std::make_unique<CRarComicArchive>();
    case EArchiveKind::None:
        break;
    }
    return nullptr;
}
