#include "DocumentRecord.h"

#include "orlix/com.h"

#include <QBuffer>
#include <QImageReader>

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace FileCacheStorage {
namespace {

// Thumbnails are encoded with one fixed row filter (Up) and a fast level:
// rendered pages come out at most a fifth larger than with libpng trying
// every filter on every row, in a fraction of its time (the worker encodes
// one per document); photographs smaller than with Sub.
// Photographs (few samples repeat the one above them) go with run-length
// matching only: a third faster than the level and smaller, while rendered
// pages would come out half as large again with it.
constexpr int kPngLevel = 2;
constexpr int kPngFilter = PNG_FILTER_UP;
constexpr int kPngPhotoLevel = 1;
// Below this share of samples equal to the one above, an image is a photograph.
constexpr double kPhotoRepeatShare = 0.5;
// Largest thumbnail image Qt may allocate when decoding a stored PNG, MiB.
constexpr int kThumbnailAllocationLimitMiB = 16;

void putU32(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(b, 4);
}

void putEntryHeader(QByteArray& out, uint32_t length, uint8_t tag) {
    putU32(out, length);
    out.append(char(tag));
}

// Counted text with its terminating zero; L leaves out the count's 2 bytes,
// as stored records have it.
void putText(QByteArray& out, uint8_t tag, const std::u16string& text) {
    const auto n = static_cast<uint16_t>(text.size());
    putEntryHeader(out, 2u * n + 2u, tag);
    out.append(char(n & 0xFF)).append(char(n >> 8));
    for (size_t i = 0; i < n; ++i) out.append(char(text[i] & 0xFF)).append(char(text[i] >> 8));
    out.append('\0').append('\0');
}

// Bounded reader over the record bytes.
struct Cursor {
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
    size_t left() const { return size - pos; }
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = uint32_t(p[pos]) | uint32_t(p[pos + 1]) << 8 | uint32_t(p[pos + 2]) << 16 | uint32_t(p[pos + 3]) << 24;
        pos += 4;
        return true;
    }
    // Counted text with zero: the units that arrived make the text.
    bool text(std::u16string& out) {
        out.clear();
        if (left() < 2) {
            pos = size;
            return false;
        }
        const size_t n = size_t(p[pos]) | size_t(p[pos + 1]) << 8;
        pos += 2;
        const size_t have = std::min(n, left() / 2);
        out.resize(have);
        for (size_t i = 0; i < have; ++i) out[i] = char16_t(p[pos + 2 * i] | p[pos + 2 * i + 1] << 8);
        pos += 2 * have;
        if (have < n || left() < 2) {
            pos = size;
            return false;
        }
        pos += 2; // the terminating zero
        return true;
    }
};

void appendPng(png_structp png, png_bytep data, png_size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}

enum class PngPixels { Grey, Rgb, Rgba };

// The image as grey, R G B or R G B A bytes, whichever its format converts
// to cheaply: page images arrive as grey palettes, BGR or ARGB.
QImage byteLayout(const QImage& source) {
    if (source.format() == QImage::Format_Grayscale8) return source;
    if (source.format() == QImage::Format_Indexed8) {
        const QList<QRgb> palette = source.colorTable();
        if (std::all_of(palette.begin(), palette.end(),
                        [](QRgb c) { return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qAlpha(c) == 255; }))
            return source.convertToFormat(QImage::Format_Grayscale8);
    }
    return source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
}

// The fewest channels that keep every pixel of an image in byte layout.
PngPixels pixelsOf(const QImage& image) {
    const int n = image.depth() / 8;
    if (n == 1) return PngPixels::Grey;
    bool grey = true;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* p = image.constScanLine(y);
        uchar spread = 0, alpha = 255;
        for (int x = 0, width = image.width(); x < width; ++x, p += n) {
            spread |= uchar((p[0] ^ p[1]) | (p[1] ^ p[2]));
            if (n == 4) alpha &= p[3];
        }
        if (alpha != 255) return PngPixels::Rgba;
        grey = grey && spread == 0;
    }
    return grey ? PngPixels::Grey : PngPixels::Rgb;
}

// Whether most samples differ from the one above them, looked at on every
// fourth row.
bool photographic(const QImage& image) {
    const size_t rowBytes = size_t(image.width()) * size_t(image.depth() / 8);
    size_t equal = 0, seen = 0;
    for (int y = 4; y < image.height(); y += 4) {
        const uchar* above = image.constScanLine(y - 1);
        const uchar* row = image.constScanLine(y);
        for (size_t i = 0; i < rowBytes; ++i) equal += row[i] == above[i];
        seen += rowBytes;
    }
    return seen > 0 && double(equal) < kPhotoRepeatShare * double(seen);
}

// An image's rows in the fewest channels that keep every pixel: grey when
// every pixel is grey (most pages: a third of the data to compress), RGB
// when every pixel is opaque, else RGBA.
class PngRows {
public:
    explicit PngRows(const QImage& source)
        : m_image(byteLayout(source)), m_pixels(pixelsOf(m_image)), m_row(size_t(m_image.width()) * Channels()) {}
    const QImage& Image() const { return m_image; }
    bool Photographic() const { return photographic(m_image); }
    size_t Channels() const { return m_pixels == PngPixels::Grey ? 1 : m_pixels == PngPixels::Rgb ? 3 : 4; }
    int ColourType() const {
        return m_pixels == PngPixels::Grey  ? PNG_COLOR_TYPE_GRAY
               : m_pixels == PngPixels::Rgb ? PNG_COLOR_TYPE_RGB
                                            : PNG_COLOR_TYPE_RGB_ALPHA;
    }
    png_bytep Row(int y) {
        const uchar* p = m_image.constScanLine(y);
        const size_t n = size_t(m_image.depth() / 8), channels = Channels();
        if (channels == n) return const_cast<png_bytep>(p);
        png_byte* to = m_row.data();
        const size_t width = size_t(m_image.width());
        if (channels == 1) {
            for (size_t x = 0; x < width; ++x) to[x] = p[n * x];
        } else {
            for (size_t x = 0; x < width; ++x) std::memcpy(to + 3 * x, p + n * x, 3);
        }
        return m_row.data();
    }

private:
    QImage m_image;
    PngPixels m_pixels;
    std::vector<png_byte> m_row;
};

QByteArray writePng(PngRows& rows) {
    const QImage& image = rows.Image();
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, rows.ColourType(),
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
    const bool photo = rows.Photographic();
    png_set_compression_level(png, photo ? kPngPhotoLevel : kPngLevel);
    // libpng's filtered-data default is slower on pages.
    png_set_compression_strategy(png, photo ? Z_RLE : Z_DEFAULT_STRATEGY);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) png_write_row(png, rows.Row(y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Empty on failure.
QByteArray encodePng(const QImage& source) {
    if (source.isNull()) return {};
    PngRows rows(source);
    if (rows.Image().isNull()) return {};
    return writePng(rows);
}

} // namespace

bool COrlixDocumentCache::EncodeThumbnail() {
    if (m_thumbnail.isNull()) return true;
    QByteArray png = encodePng(m_thumbnail);
    if (png.isEmpty()) return false;
    m_png = std::move(png);
    m_decoded = std::move(m_thumbnail);
    m_thumbnail = QImage();
    return true;
}

void COrlixDocumentCache::SetTexts(std::u16string title, std::u16string author, std::u16string subject,
                                   std::u16string keywords) {
    m_title = std::move(title);
    m_author = std::move(author);
    m_subject = std::move(subject);
    m_keywords = std::move(keywords);
}

void COrlixDocumentCache::SetThumbnail(const QImage& image) {
    m_thumbnail = image;
    m_png.clear();
    m_decoded = QImage();
}

void COrlixDocumentCache::reset() {
    m_name.clear();
    m_digest = {};
    m_pageCount = 0;
    m_title.clear();
    m_author.clear();
    m_subject.clear();
    m_keywords.clear();
    SetThumbnail(QImage());
}

QImage COrlixDocumentCache::Thumbnail() const {
    if (!m_thumbnail.isNull()) return m_thumbnail;
    if (m_decoded.isNull() && !m_png.isEmpty()) {
        QBuffer buffer;
        buffer.setData(m_png);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "png");
        reader.setDecideFormatFromContent(false);
        reader.setAllocationLimit(kThumbnailAllocationLimitMiB);
        m_decoded = reader.read();
    }
    return m_decoded;
}

QByteArray COrlixDocumentCache::Serialize() const {
    QByteArray out;
    putText(out, TagName, m_name);
    putEntryHeader(out, 16, TagDigest);
    out.append(reinterpret_cast<const char*>(m_digest.data()), 16);
    putEntryHeader(out, 4, TagPageCount);
    putU32(out, static_cast<uint32_t>(m_pageCount));
    const std::pair<uint8_t, const std::u16string*> texts[] = {
        {TagTitle, &m_title}, {TagAuthor, &m_author}, {TagSubject, &m_subject}, {TagKeywords, &m_keywords}};
    for (const auto& [tag, text] : texts)
        if (!text->empty()) putText(out, tag, *text);

    QByteArray png = m_png;
    if (!m_thumbnail.isNull()) {
        png = encodePng(m_thumbnail);
        if (png.isEmpty()) return {};
    }
    if (!png.isEmpty()) {
        putEntryHeader(out, static_cast<uint32_t>(png.size()), TagThumbnail);
        out.append(png);
    }
    return out;
}

bool COrlixDocumentCache::Parse(const uint8_t* data, size_t size) {
    Cursor c{data, size};
    while (c.left() > 0) {
        uint32_t length = 0;
        if (!c.u32(length) || c.left() < 1) return false;
        const uint8_t tag = c.p[c.pos++];
        switch (tag) {
        case TagName:
            if (!c.text(m_name)) return false;
            break;
        case TagTitle:
            if (!c.text(m_title)) return false;
            break;
        case TagAuthor:
            if (!c.text(m_author)) return false;
            break;
        case TagSubject:
            if (!c.text(m_subject)) return false;
            break;
        case TagKeywords:
            if (!c.text(m_keywords)) return false;
            break;
        case TagDigest:
            if (c.left() < 16) return false;
            std::memcpy(m_digest.data(), c.p + c.pos, 16);
            c.pos += 16;
            break;
        case TagPageCount: {
            uint32_t v = 0;
            if (!c.u32(v)) return false;
            m_pageCount = static_cast<int32_t>(v);
            break;
        }
        case TagThumbnail:
            if (c.left() < length) return false;
            // A later thumbnail entry replaces an earlier one.
            m_thumbnail = QImage();
            m_decoded = QImage();
            m_png = QByteArray(reinterpret_cast<const char*>(c.p + c.pos), static_cast<qsizetype>(length));
            c.pos += length;
            break;
        default:
            if (c.left() < length) return false;
            c.pos += length;
            break;
        }
    }
    return true;
}

bool COrlixDocumentCache::Save(IStream* stream) const {
    if (!stream) return false;
    const QByteArray bytes = Serialize();
    if (bytes.isEmpty()) return false;
    ULONG written = 0;
    const HRESULT hr = stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written);
    return SUCCEEDED(hr) && written == static_cast<ULONG>(bytes.size());
}

bool COrlixDocumentCache::Load(IStream* stream) {
    if (!stream) return false;
    STATSTG stat{};
    if (FAILED(stream->Stat(&stat, STATFLAG_NONAME)) || stat.cbSize.QuadPart > kMaxRecordBytes) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    ULONG read = 0;
    if (!bytes.empty() && FAILED(stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read))) return false;
    return Parse(bytes.data(), read) && read == bytes.size();
}

} // namespace FileCacheStorage
