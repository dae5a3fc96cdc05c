// Turns a rendered page (any of the four page-image pixel kinds, possibly
// mirrored or bottom-up) into an upright bitmap scaled by one factor: the
// document's thumbnail. Runs on the cache worker thread.
#pragma once

#include <QImage>

#include <cstdint>

struct IUnknown;

namespace Thumbnails {

// The pixels of a page image as its object describes them. Nothing here is
// trusted: sizes are checked against the buffer before a byte is read.
struct PageImageView {
    int32_t kind = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t orientation = 0;
    const uint8_t* buffer = nullptr;
    int64_t bufferSize = 0;
};

// Largest side a thumbnail bitmap may have.
constexpr int32_t kMaxBitmapSide = 16384;

// Returns the number of pixel bytes of the bitmap made (0 and a null image
// when none). |factor - 1| < 0.01 copies without scaling; factors of 0.8 and
// above scale bilinearly, smaller ones by area averaging. Kind 0 gives
// ARGB32, kind 1 BGR888, kinds 2 and 3 an 8-bit indexed grey bitmap. The
// source pixels are never modified.
int64_t PageImageToBitmap(const PageImageView& image, QImage& out, double factor);
int64_t CopyPageImageToBitmap(const PageImageView& image, QImage& out);

// The same for a page-image object; null or an object without the
// page-image interface gives no bitmap.
int64_t PageImageToBitmap(IUnknown* pageImage, QImage& out, double factor);

} // namespace Thumbnails
