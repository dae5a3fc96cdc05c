// A rendered page or decoded image inside a reader's core, before it becomes
// a page-image COM object at the module boundary. Pixel kinds and
// orientation bits are those of the page image: 0 = B,G,R,A; 1 = B,G,R;
// 2 = 8-bit grey (0 black); 3 = one byte per pixel, 0 white, 1 black.
// Orientation bit 0 = rows mirrored, bit 1 = rows stored bottom-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct CPageBitmap {
    enum Kind : int32_t { BGRA = 0, BGR = 1, Grey = 2, Bilevel = 3 };

    int32_t kind = BGRA;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t orientation = 0;
    std::vector<uint8_t> pixels; // stride * height bytes, row 0 first

    static constexpr int32_t bytesPerPixel(int32_t kind) { return kind == BGRA ? 4 : kind == BGR ? 3 : 1; }

    // Largest buffer a page may take; protects against absurd sizes taken
    // from files before anything is allocated.
    static constexpr int64_t kMaxBytes = INT32_MAX;

    // Allocates a zeroed buffer of w x h pixels of the kind with rows padded
    // to 4 bytes, or to none when rowAlignment is 1. False (and nothing
    // allocated) when a size is not positive, the kind is unknown, or the
    // buffer would exceed kMaxBytes (or maxBytes when smaller).
    bool allocate(int32_t newKind, int32_t w, int32_t h, int64_t maxBytes = kMaxBytes, int32_t rowAlignment = 4) {
        if (w <= 0 || h <= 0 || newKind < BGRA || newKind > Bilevel || (rowAlignment != 1 && rowAlignment != 4))
            return false;
        const int64_t pad = rowAlignment - 1;
        const int64_t rowBytes = (int64_t(w) * bytesPerPixel(newKind) + pad) & ~pad;
        const int64_t total = rowBytes * h;
        if (rowBytes > INT32_MAX || total > kMaxBytes || total > maxBytes) return false;
        pixels.assign(static_cast<size_t>(total), 0);
        kind = newKind;
        width = w;
        height = h;
        stride = static_cast<int32_t>(rowBytes);
        orientation = 0;
        return true;
    }

    uint8_t* row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
    const uint8_t* row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride); }
};
