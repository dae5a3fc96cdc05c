#include "MetafileRenderer.h"

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/svg.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Metafiles larger than this are not converted.
constexpr size_t kMaxMetafileBytes = 64 << 20;
// Pages larger than this many pixels on a side are refused.
constexpr int32_t kMaxSide = 32768;

uint32_t le32(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The libraries trust offsets inside records; the copy they read carries
// this many zero bytes past its end so that a stray read meets zeros.
constexpr size_t kGuardBytes = 64 << 10;

std::string guardedCopy(const std::string& bytes, size_t length) {
    std::string copy(length + kGuardBytes, '\0');
    std::memcpy(copy.data(), bytes.data(), length);
    return copy;
}

// The EMF header's inner offsets and the framing of every record, checked
// before the converter sees the file. Answers the length of the records up
// to and including EOF, or 0 when the file is malformed.
size_t validEmfLength(const std::string& bytes) {
    const size_t size = bytes.size();
    const uint32_t headerSize = le32(bytes, 4);
    const uint32_t declared = le32(bytes, 48);
    if (headerSize < 88 || headerSize % 4 || headerSize > size || declared < headerSize) return 0;
    const size_t total = std::min<size_t>(declared, size);
    const uint64_t descriptionChars = le32(bytes, 60), descriptionOffset = le32(bytes, 64);
    if (descriptionChars && (descriptionOffset < 88 || descriptionOffset + 2 * descriptionChars > headerSize)) return 0;
    if (headerSize >= 100) {
        const uint64_t formatBytes = le32(bytes, 88), formatOffset = le32(bytes, 92);
        if (formatBytes && (formatOffset < 88 || formatOffset + formatBytes > headerSize)) return 0;
    }
    size_t pos = 0;
    while (total - pos >= 8) {
        const uint32_t type = le32(bytes, pos), recordSize = le32(bytes, pos + 4);
        if (recordSize < 8 || recordSize % 4 || recordSize > total - pos) return 0;
        pos += recordSize;
        if (type == 14) return pos; // EOF record
    }
    return pos;
}

// The WMF header and the framing of every record, checked before libwmf
// sees the file: it sizes its record buffer from the header's largest
// record and trusts each record's size.
bool validWmf(const std::string& bytes) {
    const size_t size = bytes.size();
    const size_t header = le32(bytes, 0) == 0x9AC6CDD7 ? 22 : 0; // after a placeable header
    if (size < header + 18) return false;
    const uint64_t maxRecordWords = le32(bytes, header + 12);
    if (le16(bytes, header + 2) != 9 || maxRecordWords < 3 || maxRecordWords * 2 > size - header) return false;
    size_t pos = header + 18;
    while (size - pos >= 6) {
        const uint64_t words = le32(bytes, pos);
        const uint16_t function = le16(bytes, pos + 4);
        if (words < 3 || words > maxRecordWords || words * 2 > size - pos) return false;
        if (function == 0) return true; // EOF record
        pos += static_cast<size_t>(words * 2);
    }
    return true;
}

double snappedDpi(double dpi) {
    const double nearest = std::round(dpi);
    return std::abs(dpi - nearest) < 0.02 ? nearest : std::trunc(dpi);
}

bool convertWmf(const std::string& bytes, SMetafile& out) {
    if (!validWmf(bytes)) return false;
    // libwmf keeps every allocation of a conversion in its API object and
    // frees them all with it.
    wmfAPI* api = nullptr;
    wmfAPI_Options options{};
    options.function = wmf_svg_function;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    if (wmf_api_create(&api, flags, &options) != wmf_E_None) {
        if (api) wmf_api_destroy(api);
        return false;
    }
    bool ok = false;
    std::string copy = guardedCopy(bytes, bytes.size()); // libwmf takes a non-const buffer
    wmfD_Rect bbox{};
    unsigned int width = 0, height = 0;
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(copy.data()), static_cast<long>(bytes.size())) == wmf_E_None &&
        wmf_scan(api, 0, &bbox) == wmf_E_None && wmf_display_size(api, &width, &height, 96.0, 96.0) == wmf_E_None &&
        width > 0 && height > 0 && width <= unsigned(kMaxSide) && height <= unsigned(kMaxSide)) {
        wmf_svg_t* svg = WMF_SVG_GetData(api);
        svg->out = wmf_stream_create(api, nullptr);
        svg->Description = const_cast<char*>("page");
        svg->bbox = bbox;
        svg->width = width;
        svg->height = height;
        if (svg->out && wmf_play(api, 0, &bbox) == wmf_E_None) {
            char* text = nullptr;
            unsigned long length = 0;
            wmf_stream_destroy(api, svg->out, &text, &length);
            svg->out = nullptr;
            if (text && length) {
                out.svg.assign(text, length);
                out.width = static_cast<int32_t>(width);
                out.height = static_cast<int32_t>(height);
                out.dpiX = out.dpiY = 96.0;
                ok = true;
            }
        }
    }
    wmf_mem_close(api);
    wmf_api_destroy(api);
    return ok;
}

bool convertEmf(const std::string& bytes, SMetafile& out) {
    const size_t length = validEmfLength(bytes);
    if (length == 0) return false;
    // Size and resolution from the header: the bounds in device pixels and
    // the reference device's pixels per millimetre.
    const int32_t left = static_cast<int32_t>(le32(bytes, 8)), top = static_cast<int32_t>(le32(bytes, 12));
    const int32_t right = static_cast<int32_t>(le32(bytes, 16)), bottom = static_cast<int32_t>(le32(bytes, 20));
    const int64_t width = int64_t(right) - left + 1, height = int64_t(bottom) - top + 1;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    const int32_t devX = static_cast<int32_t>(le32(bytes, 72)), devY = static_cast<int32_t>(le32(bytes, 76));
    const int32_t mmX = static_cast<int32_t>(le32(bytes, 80)), mmY = static_cast<int32_t>(le32(bytes, 84));
    out.dpiX = devX > 0 && mmX > 0 ? snappedDpi(devX * 25.4 / mmX) : 96.0;
    out.dpiY = devY > 0 && mmY > 0 ? snappedDpi(devY * 25.4 / mmY) : 96.0;

    generatorOptions options{};
    options.nameSpace = nullptr; // no prefix: the converter leaks the prefixed copy
    options.svgDelimiter = true;
    options.imgWidth = double(width);
    options.imgHeight = double(height);
    char* svg = nullptr;
    size_t svgLength = 0;
    std::string copy = guardedCopy(bytes, length);
    const int ok = emf2svg(copy.data(), length, &svg, &svgLength, &options);
    if (ok && svg && svgLength) out.svg.assign(svg, svgLength);
    std::free(svg);
    if (out.svg.empty()) return false;
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return true;
}

} // namespace

EMetafileKind DetectMetafile(const std::string& bytes) {
    if (bytes.size() < 22 || bytes.size() > kMaxMetafileBytes) return EMetafileKind::None;
    if (le32(bytes, 0) == 0x9AC6CDD7) return EMetafileKind::Wmf; // placeable header
    const uint16_t type = le16(bytes, 0), headerWords = le16(bytes, 2), version = le16(bytes, 4);
    if ((type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300)) return EMetafileKind::Wmf;
    if (bytes.size() >= 88 && le32(bytes, 0) == 1 && le32(bytes, 40) == 0x464D4520) return EMetafileKind::Emf;
    return EMetafileKind::None;
}

bool ConvertMetafile(const std::string& bytes, EMetafileKind kind, SMetafile& out) {
    out = SMetafile{};
    switch (kind) {
    case EMetafileKind::Wmf: return convertWmf(bytes, out);
    case EMetafileKind::Emf: return convertEmf(bytes, out);
    default: return false;
    }
}
