#include "DocumentRecord.h"

#include "orlix/com.h"

#include <QBuffer>
#include <QImageReader>

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace FileCacheStorage {
namespace {

// Thumbnails are encoded with one fixed row filter (Sub) and a fast level:
// on rendered pages about as small as libpng trying every filter on every
// row, in well under half its time (the worker encodes one per document).
constexpr int kPngLevel = 4;
constexpr int kPngFilter = PNG_FILTER_SUB;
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

// 8-bit RGB, or RGBA when the picture has an alpha channel; empty on failure.
QByteArray encodePng(const QImage& source) {
    if (source.isNull()) return {};
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull()) return {};
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return {};
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, kPngFilter);
    png_set_compression_level(png, kPngLevel);
    png_write_info(png, info);
    for (int y = 0; y < image.height(); ++y) png_write_row(png, const_cast<png_bytep>(image.constScanLine(y)));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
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
