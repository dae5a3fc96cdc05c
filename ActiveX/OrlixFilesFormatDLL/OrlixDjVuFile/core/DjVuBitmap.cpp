#include "core/DjVuBitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

CRefPtr<CDjVuBitmap> CDjVuBitmap::Create(int32_t format, int32_t width, int32_t height, int32_t rowLength, bool clear) {
    if (format < BGR || format > Packed || width < 0 || height < 0 || rowLength < width) return {};
    const uint64_t pixels = uint64_t(rowLength) * uint64_t(height);
    const uint64_t stride = format == BGR      ? uint64_t(rowLength) * 3
                            : format == Packed ? (uint64_t(rowLength) + 7) / 8
                                               : rowLength;
    uint64_t bytes = format == YCbCr ? (pixels + 16) * 3 : stride * uint64_t(height);
    if (format == YCbCr && pixels == 0) bytes = 0;
    if (bytes > kMaxBytes) return {};
    CRefPtr<CDjVuBitmap> bitmap(new (std::nothrow) CDjVuBitmap);
    if (!bitmap) return {};
    bitmap->m_format = format;
    bitmap->m_width = width;
    bitmap->m_height = height;
    bitmap->m_rowLength = rowLength;
    bitmap->m_stride = static_cast<size_t>(stride);
    if (bytes == 0) return bitmap;
    bitmap->m_data = static_cast<uint8_t*>(clear ? std::calloc(bytes, 1) : std::malloc(bytes));
    if (!bitmap->m_data) return {};
    bitmap->m_byteSize = static_cast<size_t>(bytes);
    if (format == YCbCr) {
        // Each plane starts on the first 16-byte boundary strictly after the
        // start of the buffer, then after the end of the previous plane.
        const uintptr_t base = reinterpret_cast<uintptr_t>(bitmap->m_data);
        uintptr_t after = base;
        for (auto& offset : bitmap->m_planeOffset) {
            const uintptr_t start = (after & ~uintptr_t(15)) + 16;
            offset = start - base;
            after = start + pixels;
        }
    }
    return bitmap;
}

CDjVuBitmap::~CDjVuBitmap() { std::free(m_data); }

uint8_t* CDjVuBitmap::DetachBuffer() {
    uint8_t* data = m_data;
    m_data = nullptr;
    m_byteSize = 0;
    return data;
}

CRefPtr<CDjVuBitmap> CDjVuBitmap::CropToInk(int32_t* boxLeft, int32_t* boxBottom) {
    if (m_format == Packed) return cropPacked(boxLeft, boxBottom);
    if (m_format != Grey && m_format != Bilevel) return {};
    int32_t left = m_width, right = -1, bottom = m_height, top = -1;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* row = Row(y);
        int32_t first = 0;
        while (first < m_width && row[first] == 0) ++first;
        if (first == m_width) continue;
        int32_t last = m_width - 1;
        while (row[last] == 0) --last;
        if (first < left) left = first;
        if (last > right) right = last;
        if (y < bottom) bottom = y;
        top = y;
    }
    if (boxLeft) *boxLeft = right < 0 ? 0 : left;
    if (boxBottom) *boxBottom = right < 0 ? 0 : bottom;
    if (right < 0) return Create(Bilevel, 0, 0);
    if (left == 0 && bottom == 0 && right == m_width - 1 && top == m_height - 1) {
        AddRef();
        return CRefPtr<CDjVuBitmap>(this);
    }
    const int32_t w = right - left + 1, h = top - bottom + 1;
    CRefPtr<CDjVuBitmap> cropped = Create(Bilevel, w, h, false);
    if (!cropped) return {};
    for (int32_t y = 0; y < h; ++y) std::memcpy(cropped->Row(y), Row(bottom + y) + left, static_cast<size_t>(w));
    return cropped;
}

namespace {
// Each byte value as eight bytes 0 or 1, first pixel in the top bit.
struct SUnpacked {
    uint8_t bytes[256][8];
    constexpr SUnpacked() : bytes() {
        for (int v = 0; v < 256; ++v)
            for (int k = 0; k < 8; ++k) bytes[v][k] = static_cast<uint8_t>((v >> (7 - k)) & 1);
    }
};
constexpr SUnpacked kUnpacked;
} // namespace

void CDjVuBitmap::ReadBits(int32_t y, int32_t x, int32_t n, uint8_t* out) const {
    const uint8_t* row = Row(y);
    if (m_format != Packed) {
        std::memcpy(out, row + x, static_cast<size_t>(n));
        return;
    }
    // Bit by bit up to a whole byte, then eight pixels per byte, then the rest.
    int32_t i = 0;
    for (; i < n && ((x + i) & 7); ++i) out[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
    for (; i + 8 <= n; i += 8) std::memcpy(out + i, kUnpacked.bytes[row[(x + i) >> 3]], 8);
    for (; i < n; ++i) out[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
}

CRefPtr<CDjVuBitmap> CDjVuBitmap::Pack() const {
    if (m_format == Packed) return CRefPtr<CDjVuBitmap>::share(const_cast<CDjVuBitmap*>(this));
    if (m_format != Bilevel) return {};
    CRefPtr<CDjVuBitmap> packed = Create(Packed, m_width, m_height, true);
    if (!packed || !m_data) return packed;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* src = Row(y);
        uint8_t* dst = packed->Row(y);
        for (int32_t x = 0; x < m_width; ++x)
            if (src[x]) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    return packed;
}

CRefPtr<CDjVuBitmap> CDjVuBitmap::cropPacked(int32_t* boxLeft, int32_t* boxBottom) {
    int32_t left = m_width, right = -1, bottom = m_height, top = -1;
    for (int32_t y = 0; y < m_height; ++y)
        for (int32_t x = 0; x < m_width; ++x)
            if (Bit(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::min(bottom, y);
                top = y;
            }
    if (boxLeft) *boxLeft = right < 0 ? 0 : left;
    if (boxBottom) *boxBottom = right < 0 ? 0 : bottom;
    if (right < 0) return Create(Packed, 0, 0);
    if (left == 0 && bottom == 0 && right == m_width - 1 && top == m_height - 1) {
        AddRef();
        return CRefPtr<CDjVuBitmap>(this);
    }
    CRefPtr<CDjVuBitmap> cropped = Create(Packed, right - left + 1, top - bottom + 1, true);
    if (!cropped) return {};
    for (int32_t y = 0; y < cropped->GetHeight(); ++y)
        for (int32_t x = 0; x < cropped->GetWidth(); ++x)
            if (Bit(left + x, bottom + y)) cropped->Row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return cropped;
}
