#include "DocumentRecord.h"

#include "orlix/com.h"

#include <QBuffer>
#include <QImageReader>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace FileCacheStorage {
namespace {

// Thumbnails are encoded with one fixed row filter (Up) and libdeflate's
// fastest level: on rendered pages and photographs alike it is about twice
// as fast as zlib's fast levels (with or without run-length matching) and
// its output is smaller; the worker encodes one per document.
constexpr int kDeflateLevel = 1;
constexpr uint8_t kFilterUp = 2;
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

// An image's rows in the fewest channels that keep every pixel: grey when
// every pixel is grey (most pages: a third of the data to compress), RGB
// when every pixel is opaque, else RGBA.
class PngRows {
public:
    explicit PngRows(const QImage& source)
        : m_image(byteLayout(source)), m_pixels(pixelsOf(m_image)), m_row(size_t(m_image.width()) * Channels()) {}
    const QImage& Image() const { return m_image; }
    size_t Channels() const { return m_pixels == PngPixels::Grey ? 1 : m_pixels == PngPixels::Rgb ? 3 : 4; }
    // The PNG colour types: grey 0, RGB 2, RGBA 6.
    uint8_t ColourType() const { return m_pixels == PngPixels::Grey ? 0 : m_pixels == PngPixels::Rgb ? 2 : 6; }
    const uint8_t* Row(int y) {
        const uchar* p = m_image.constScanLine(y);
        const size_t n = size_t(m_image.depth() / 8), channels = Channels();
        if (channels == n) return p;
        uint8_t* to = m_row.data();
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
    std::vector<uint8_t> m_row;
};

void putU32BigEndian(QByteArray& out, uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(b, 4);
}

// One chunk: length, type, data and the CRC of type and data.
void putChunk(QByteArray& out, const char type[4], const uint8_t* data, size_t size) {
    putU32BigEndian(out, uint32_t(size));
    const qsizetype typeAt = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto crc = libdeflate_crc32(0, out.constData() + typeAt, size + 4); // type and data lie together in out
    putU32BigEndian(out, crc);
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

QByteArray writePng(PngRows& rows) {
    const QImage& image = rows.Image();
    const size_t width = size_t(image.width()), height = size_t(image.height());
    const size_t rowBytes = width * rows.Channels();
    // Each row as PNG filters it: its filter type, then every byte less the
    // one above it.
    std::vector<uint8_t> filtered((rowBytes + 1) * height);
    const uint8_t* above = nullptr;
    std::vector<uint8_t> previous(rowBytes);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = rows.Row(int(y));
        uint8_t* out = filtered.data() + y * (rowBytes + 1);
        out[0] = kFilterUp;
        if (above) {
            for (size_t i = 0; i < rowBytes; ++i) out[1 + i] = uint8_t(row[i] - above[i]);
        } else {
            std::memcpy(out + 1, row, rowBytes);
        }
        // A converted row lives in a buffer the next row overwrites.
        std::memcpy(previous.data(), row, rowBytes);
        above = previous.data();
    }
    // The worker thread keeps its compressor: making one clears its tables.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(kDeflateLevel));
    if (!compressor) return {};
    std::vector<uint8_t> zlib(libdeflate_zlib_compress_bound(compressor.get(), filtered.size()));
    const size_t packed =
        libdeflate_zlib_compress(compressor.get(), filtered.data(), filtered.size(), zlib.data(), zlib.size());
    if (packed == 0) return {};

    QByteArray out;
    out.reserve(qsizetype(packed + 64));
    out.append("\x89PNG\r\n\x1a\n", 8);
    uint8_t header[13] = {};
    for (int i = 0; i < 4; ++i) {
        header[i] = uint8_t(width >> (24 - 8 * i));
        header[4 + i] = uint8_t(height >> (24 - 8 * i));
    }
    header[8] = 8; // bits per sample
    header[9] = rows.ColourType();
    // compression, filter method and interlace all 0
    putChunk(out, "IHDR", header, sizeof header);
    putChunk(out, "IDAT", zlib.data(), packed);
    putChunk(out, "IEND", nullptr, 0);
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
