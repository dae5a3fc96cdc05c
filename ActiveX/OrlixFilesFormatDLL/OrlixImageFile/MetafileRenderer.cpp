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

double snappedDpi(double dpi) {
    const double nearest = std::round(dpi);
    return std::abs(dpi - nearest) < 0.02 ? nearest : std::trunc(dpi);
}

bool convertWmf(const std::string& bytes, SMetafile& out) {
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
    std::string copy = bytes; // libwmf takes a non-const buffer
    wmfD_Rect bbox{};
    unsigned int width = 0, height = 0;
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(copy.data()), static_cast<long>(copy.size())) == wmf_E_None &&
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
    options.nameSpace = const_cast<char*>("svg");
    options.svgDelimiter = true;
    options.imgWidth = double(width);
    options.imgHeight = double(height);
    char* svg = nullptr;
    size_t length = 0;
    std::string copy = bytes;
    const int ok = emf2svg(copy.data(), static_cast<size_t>(copy.size()), &svg, &length, &options);
    if (ok && svg && length) out.svg.assign(svg, length);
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
