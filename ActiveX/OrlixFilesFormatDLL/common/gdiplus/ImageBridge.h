// The two ends of the image road for readers that decode or draw with Qt:
// decoding an image held in a memory block, and turning a bitmap into a new
// page-image object for the reader's caller.
#pragma once

#include "base/MemoryBlock.h"

#include <QImage>

struct IUnknown;

namespace ImageBridge {

// Largest image Qt may allocate while decoding, in MiB.
constexpr int kAllocationLimitMiB = 256;

// Decodes the image in the block (frame 0); a null image when Qt cannot, or
// when it would need more memory than the limit.
QImage LoadImage(MemoryWork::IMemoryBlock* block, int frame = 0);

// A new page-image object with the bitmap's pixels: BGR888 stays 24-bit
// (kind 1), every other format becomes 32-bit B, G, R, A (kind 0). False and
// no object when the image is null or the page-image class is missing.
bool CreatePageImage(const QImage& bitmap, IUnknown** out);

} // namespace ImageBridge
