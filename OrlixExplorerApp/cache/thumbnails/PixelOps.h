// In-place pixel helpers for page images: bilevel to grey, mirroring by the
// page image's orientation bits, and row copies between strides.
#pragma once

#include <cstdint>

namespace Thumbnails {

// Every byte of the width x height pixels drops by 1: 0 (white) becomes 255,
// 1 (black) becomes 0.
void ConvertBilevelToGray(uint8_t* buffer, int32_t stride, int32_t width, int32_t height);

// Mode 1 mirrors every row, 2 reverses the row order, 3 does both (a half
// turn), 0 nothing. -1 for a missing buffer, -2 for a negative size.
int MirrorPixels8(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height);
int MirrorPixels24(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height);
int MirrorPixels32(int mode, int32_t stride, uint8_t* buffer, int32_t width, int32_t height);

// Copies rows of width pixels. -1 for a missing buffer, -2 for width < 1 or
// rows < 1.
int CopyPixelRows8(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width, int32_t rows);
int CopyPixelRows24(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                    int32_t rows);
int CopyPixelRows32(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                    int32_t rows);

// Mirror mode from orientation bits: bit 0 mirrors rows, bit 1 is bottom-up.
inline int MirrorModeFromOrientation(int32_t orientation) {
    return (orientation & 1 ? 1 : 0) | (orientation & 2 ? 2 : 0);
}

} // namespace Thumbnails
