/*
 * Allocates, trims and converts the decoder's images. Create fixes the format, the bytes per row
 * and the single buffer, and the row methods rely on those values without checking coordinates.
 * CropToInk and Pack return a new bitmap, or this same one when nothing needs to change, so a
 * caller that writes to the result may be writing to the source. The destructor frees the buffer
 * unless DetachBuffer has given it away.
 */
#include "core/DjVuBitmap.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

CRefPtr<CDjVuBitmap> CDjVuBitmap::Create(int32_t format, int32_t width, int32_t height, int32_t rowLength, bool clear) {
    if (format < BGR || format > Packed || width < 0 || height < 0 || rowLength < width) return {};
    const uint64_t pixels = uint64_t(rowLength) * uint64_t(height);
    // Sizes are worked out in 64 bits, so that a huge request meets the kMaxBytes test instead of
    // wrapping. A packed row of 10 pixels takes 2 bytes.
    const uint64_t stride = format == BGR      ? uint64_t(rowLength) * 3
                            : format == Packed ? (uint64_t(rowLength) + 7) / 8
                                               : rowLength;
    // Each of the three planes may lose up to 16 bytes to alignment.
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
            // With 100 pixels and a base divisible by 16, the planes start at 16, 128 and 240, and
            // the last ends at 340, within the 348 bytes allocated.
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
    // Width, height and format stay as they were, but no row may be read after this.
    m_data = nullptr;
    m_byteSize = 0;
    return data;
}

CRefPtr<CDjVuBitmap> CDjVuBitmap::CropToInk(int32_t* boxLeft, int32_t* boxBottom) {
    if (m_format == Packed) return cropPacked(boxLeft, boxBottom);
    if (m_format != Grey && m_format != Bilevel) return {};
    // The first and last rows with ink from the outside in, then the rows
    // between, each read only outside the box so far: the two outer rows
    // first, which often span the box already (a long diagonal line).
    auto empty = [&](int32_t y) {
        const uint8_t* row = Row(y);
        return std::all_of(row, row + m_width, [](uint8_t v) { return v == 0; });
    };
    int32_t bottom = 0, top = m_height - 1, left = m_width, right = -1;
    while (bottom < m_height && empty(bottom)) ++bottom;
    while (top > bottom && empty(top)) --top;
    auto widen = [&](int32_t y) {
        const uint8_t* row = Row(y);
        int32_t x = 0;
        while (x < left && row[x] == 0) ++x;
        // In a row with no ink outside the box, both scans stop at the present edges and the box
        // stays as it is.
        left = x;
        x = m_width - 1;
        while (x > right && row[x] == 0) --x;
        right = x;
    };
    if (bottom < m_height) {
        widen(bottom);
        widen(top);
        for (int32_t y = bottom + 1; y < top; ++y) widen(y);
    }
    if (boxLeft) *boxLeft = right < 0 ? 0 : left;
    if (boxBottom) *boxBottom = right < 0 ? 0 : bottom;
    if (right < 0) return Create(Bilevel, 0, 0);
    if (left == 0 && bottom == 0 && right == m_width - 1 && top == m_height - 1) {
        // The returned pointer needs a reference of its own beside those already held.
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
    // For x = 5 and n = 14, pixels 5 to 7 are read singly, 8 to 15 from one whole byte, and 16 to
    // 18 singly again.
    for (; i < n && ((x + i) & 7); ++i) out[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
    for (; i + 8 <= n; i += 8) std::memcpy(out + i, kUnpacked.bytes[row[(x + i) >> 3]], 8);
    for (; i < n; ++i) out[i] = (row[(x + i) >> 3] >> (7 - ((x + i) & 7))) & 1;
}

uint64_t CDjVuBitmap::Bits(int32_t y, int32_t x) const {
    const uint8_t* row = Row(y);
    uint64_t word = 0;
    if (m_format != Packed) {
        for (int32_t i = 0; i < 56 && x + i < m_width; ++i) word |= uint64_t(row[x + i] != 0) << (63 - i);
        return word;
    }
    // The eight bytes from the one holding pixel x (fewer at the row's end).
    const size_t at = size_t(x) >> 3, n = std::min<size_t>(8, m_stride - at);
    // x must lie inside the row: m_stride - at is unsigned and would wrap beyond it.
    if (n == 8) {
        std::memcpy(&word, row + at, 8);
        // The first byte in memory holds the leftmost pixels and has to end up on top.
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    } else {
        for (size_t i = 0; i < n; ++i) word |= uint64_t(row[at + i]) << (56 - 8 * i);
    }
    // Drops the pixels before x, at most 7 of them, so at least 57 bits remain of a full word.
    // Padding bits past m_width are passed on as stored, so whoever writes a packed row must leave
    // them 0.
    return word << (x & 7);
}

CRefPtr<CDjVuBitmap> CDjVuBitmap::Pack() const {
    if (m_format == Packed) return CRefPtr<CDjVuBitmap>::share(const_cast<CDjVuBitmap*>(this));
    if (m_format != Bilevel) return {};
    // Has to start at zero: the tail loop only sets bits, and Bits expects clear padding.
    CRefPtr<CDjVuBitmap> packed = Create(Packed, m_width, m_height, true);
    if (!packed || !m_data) return packed;
    for (int32_t y = 0; y < m_height; ++y) {
        const uint8_t* src = Row(y);
        uint8_t* dst = packed->Row(y);
        int32_t x = 0;
        // Eight pixels at a time: each byte becomes 0 or 1, then one multiply
        // gathers the eight low bits into the top byte, first pixel on top.
        for (; x + 8 <= m_width; x += 8) {
            uint64_t v;
            std::memcpy(&v, src + x, 8);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
            // The three steps bring any set bit of a byte down to its bit 0: 0x40 becomes 0x44,
            // 0x55, then 0x7F. Bits that spill in from the next byte never reach bit 0, and the
            // mask removes them.
            v |= v >> 4;
            v |= v >> 2;
            v |= v >> 1;
            // The first pixel moves from bit 0 to bit 63, the second from 8 to 62, and the eighth
            // stays at 56. No two partial products share a bit, so no carry disturbs the result.
            dst[x >> 3] = uint8_t(((v & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
        }
        for (; x < m_width; ++x)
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
    // Copied pixel by pixel, since the box may begin inside a byte: with left = 3, pixel 3 goes to
    // the top bit of byte 0.
    for (int32_t y = 0; y < cropped->GetHeight(); ++y)
        for (int32_t x = 0; x < cropped->GetWidth(); ++x)
            if (Bit(left + x, bottom + y)) cropped->Row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    return cropped;
}
