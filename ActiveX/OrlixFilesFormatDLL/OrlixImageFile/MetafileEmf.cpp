#include "MetafileParts.h"

#include <emf2svg.h>

#include <algorithm>
#include <cstdlib>

namespace Metafile {

namespace {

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

} // namespace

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
    CFonts fonts;
    size_t textBudget = kMaxTextPathBytes;
    outlineSvgText(out.svg, fonts, textBudget);
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return true;
}

} // namespace Metafile
