// Scaling of interleaved 8-bit images by one factor for both axes:
// bilinear for enlarging and mild reduction, area averaging (every source
// pixel weighted by the share of it that a destination pixel covers) for
// reductions below 0.8, where bilinear would skip source pixels and alias.
#pragma once

#include <cstdint>

namespace Thumbnails {

struct ImageView {
    const uint8_t* data;
    int32_t width, height, stride;
};

struct ImageTarget {
    uint8_t* data;
    int32_t width, height, stride;
};

// channels 1, 3 or 4; factor > 0. The target size is chosen by the caller
// (normally trunc(factor * source size)).
void ResizeLinear(const ImageView& src, const ImageTarget& dst, int channels, double factor);
void ResizeAreaAverage(const ImageView& src, const ImageTarget& dst, int channels, double factor);

} // namespace Thumbnails
