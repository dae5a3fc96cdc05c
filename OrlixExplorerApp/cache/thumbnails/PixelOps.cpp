/*
 * Changes 8, 24 and 32 bit pixels in place, or copies them between buffers with different strides.
 * The public functions for each depth only choose a pixel size of 1, 3 or 4 bytes; the templates
 * and copyRows do the work. Row i starts at i * stride, and bytes beyond the width are left alone.
 * Nothing is kept between calls, and the caller must make sure that the buffers cover all rows.
 */
#include "PixelOps.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Thumbnails {

void ConvertBilevelToGray(uint8_t* buffer, int32_t stride, int32_t width, int32_t height) {
    if (!buffer) return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = buffer + static_cast<size_t>(y) * stride;
        // The byte wraps, so 0 - 1 gives 255. Running this twice does not restore the input: a
        // white pixel would go from 255 to 254.
        for (int32_t x = 0; x < width; ++x) row[x] = static_cast<uint8_t>(row[x] - 1);
    }
}

namespace {

template <int N>
void swapPixels(uint8_t* a, uint8_t* b) {
    uint8_t t[N];
    std::memcpy(t, a, N);
    std::memcpy(a, b, N);
    std::memcpy(b, t, N);
}

template <int N>
void mirrorRow(uint8_t* row, int32_t width) {
    // Stops at the middle: with width 5, pixels 0 and 4 and then 1 and 3 change places, and pixel
    // 2 stays.
    for (int32_t j = 0; j < width / 2; ++j) swapPixels<N>(row + j * N, row + (width - 1 - j) * N);
}

template <int N>
int mirror(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height) {
    if (!buffer) return -1;
    if (width < 0 || height < 0) return -2;
    auto row = [&](int32_t i) { return buffer + static_cast<size_t>(i) * stride; };
    switch (mode) {
    case 1:
        for (int32_t i = 0; i < height; ++i) mirrorRow<N>(row(i), width);
        break;
    case 2: {
        const size_t bytes = static_cast<size_t>(width) * N;
        std::vector<uint8_t> tmp(bytes);
        for (int32_t i = 0; i < height / 2; ++i) {
            std::memcpy(tmp.data(), row(i), bytes);
            std::memcpy(row(i), row(height - 1 - i), bytes);
            std::memcpy(row(height - 1 - i), tmp.data(), bytes);
        }
        break;
    }
    case 3:
        for (int32_t i = 0; i < height / 2; ++i)
            for (int32_t j = 0; j < width; ++j)
                swapPixels<N>(row(i) + j * N, row(height - 1 - i) + (width - 1 - j) * N);
        // With an odd height the middle row is its own partner. In the loop above each of its
        // pairs would be swapped twice and end up unchanged, so it is mirrored separately.
        if (height % 2) mirrorRow<N>(row(height / 2), width);
        break;
    // Mode 0 and unknown modes change nothing and still return 0.
    default:
        break;
    }
    return 0;
}

int copyRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t rows,
             int bpp) {
    if (!src || !dst) return -1;
    // Stricter than mirror, which accepts a zero size and returns 0.
    if (width < 1 || rows < 1) return -2;
    for (int32_t i = 0; i < rows; ++i)
        std::memcpy(dst + static_cast<size_t>(i) * dstStride, src + static_cast<size_t>(i) * srcStride,
                    static_cast<size_t>(width) * bpp);
    return 0;
}

} // namespace

int MirrorPixels8(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height) {
    return mirror<1>(mode, stride, buffer, width, height);
}
int MirrorPixels24(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height) {
    return mirror<3>(mode, stride, buffer, width, height);
}
int MirrorPixels32(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height) {
    return mirror<4>(mode, stride, buffer, width, height);
}

int CopyPixelRows8(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t rows) {
    return copyRows(src, srcStride, dst, dstStride, width, rows, 1);
}
int CopyPixelRows24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                    int32_t rows) {
    return copyRows(src, srcStride, dst, dstStride, width, rows, 3);
}
int CopyPixelRows32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                    int32_t rows) {
    return copyRows(src, srcStride, dst, dstStride, width, rows, 4);
}

} // namespace Thumbnails
