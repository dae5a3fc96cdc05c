/*
 * Scales images of interleaved 8-bit channels into a buffer supplied by the caller, either by
 * blending the nearest pixels or by averaging the area that each new pixel covers. Both ways first
 * work out a table for each axis and then fill the destination row by row. The factor is
 * destination size over source size and serves both axes, while the destination's own width and
 * height decide how many pixels are written. Positions beyond the source fall back to its last
 * pixel.
 */
#include "Resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Thumbnails {

void ResizeLinear(const ImageView& src, const ImageTarget& dst, int channels, double factor) {
    // Written as !(factor > 0) so that NaN is refused too. The destination is then left as it was,
    // and the caller is not told.
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 || !(factor > 0)) return;
    // Source coordinate of each destination column, with pixel centres aligned.
    struct Tap {
        // The two neighbouring source pixels and the share of the second; the first gets 1 - w1.
        int32_t i0, i1;
        float w1;
    };
    auto taps = [factor](int32_t dn, int32_t sn) {
        std::vector<Tap> t(static_cast<size_t>(dn));
        for (int32_t d = 0; d < dn; ++d) {
            // With factor 2, destination pixels 0, 1 and 2 fall on -0.25, 0.25 and 0.75. The first
            // is clamped to 0, and the second takes a quarter of source pixel 1.
            double s = (d + 0.5) / factor - 0.5;
            s = std::clamp(s, 0.0, double(sn - 1));
            const auto i0 = static_cast<int32_t>(s);
            // At the last source pixel there is no right neighbour, so i1 equals i0 and the blend
            // stays inside the row.
            const int32_t i1 = std::min(i0 + 1, sn - 1);
            t[static_cast<size_t>(d)] = {i0, i1, static_cast<float>(s - i0)};
        }
        return t;
    };
    const auto xs = taps(dst.width, src.width);
    const auto ys = taps(dst.height, src.height);
    for (int32_t y = 0; y < dst.height; ++y) {
        const Tap& ty = ys[static_cast<size_t>(y)];
        const uint8_t* r0 = src.data + static_cast<size_t>(ty.i0) * src.stride;
        const uint8_t* r1 = src.data + static_cast<size_t>(ty.i1) * src.stride;
        uint8_t* out = dst.data + static_cast<size_t>(y) * dst.stride;
        for (int32_t x = 0; x < dst.width; ++x) {
            const Tap& tx = xs[static_cast<size_t>(x)];
            for (int c = 0; c < channels; ++c) {
                // Blends across in the upper and the lower row, then between the two results. The
                // shares lie between 0 and 1, so the value stays within 0 to 255 and needs no
                // clamp.
                const float a =
                    r0[tx.i0 * channels + c] + (r0[tx.i1 * channels + c] - r0[tx.i0 * channels + c]) * tx.w1;
                const float b =
                    r1[tx.i0 * channels + c] + (r1[tx.i1 * channels + c] - r1[tx.i0 * channels + c]) * tx.w1;
                out[x * channels + c] = static_cast<uint8_t>(std::lround(a + (b - a) * ty.w1));
            }
        }
    }
}

namespace {

// For one axis: the source pixels each destination pixel covers and the
// covered share of each (summing to 1), flattened: destination pixel d
// takes count[d] weights starting at offset[d], for source pixels from
// first[d] on.
struct Coverage {
    std::vector<int32_t> first, count, offset;
    std::vector<float> weights;
};

// Example with 5 source pixels, 2 destination pixels and factor 0.4: each destination pixel spans
// 2.5 source pixels. Pixel 0 gets the weights 0.4, 0.4, 0.2 from source pixel 0 on, and pixel 1
// gets 0.2, 0.4, 0.4 from source pixel 2 on.
Coverage coverage(int32_t dn, int32_t sn, double factor) {
    Coverage c;
    c.first.resize(size_t(dn));
    c.count.resize(size_t(dn));
    c.offset.resize(size_t(dn));
    const double step = 1.0 / factor;
    for (int32_t d = 0; d < dn; ++d) {
        const double lo = d * step;
        const double hi = std::min((d + 1) * step, double(sn));
        const int32_t first = std::min(static_cast<int32_t>(lo), sn - 1);
        const size_t start = c.weights.size();
        double total = 0;
        for (int32_t s = first; s < sn && s < hi; ++s) {
            const double w = std::min(hi, s + 1.0) - std::max(lo, double(s));
            c.weights.push_back(static_cast<float>(std::max(w, 0.0)));
            total += std::max(w, 0.0);
        }
        // A destination pixel wholly past the source collects no weight. A third pixel in the
        // example above would start at 5, so it takes source pixel 4 with weight 1, which also
        // avoids dividing by zero.
        if (c.weights.size() == start || total <= 0) {
            c.weights.resize(start);
            c.weights.push_back(1.f);
            total = 1;
        }
        // Dividing by the weight actually collected keeps the sum at 1 when the span was cut off
        // at the source edge, so edge pixels do not turn darker.
        for (size_t i = start; i < c.weights.size(); ++i) c.weights[i] = static_cast<float>(c.weights[i] / total);
        c.first[size_t(d)] = first;
        c.count[size_t(d)] = static_cast<int32_t>(c.weights.size() - start);
        c.offset[size_t(d)] = static_cast<int32_t>(start);
    }
    return c;
}

// sum[i] += w * row[i]: sixteen samples at a time where SSE2 is there (the
// compiler leaves the byte-to-float loop scalar), with the same results.
void addWeightedRow(const uint8_t* row, float w, float* sum, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 weight = _mm_set1_ps(w);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        // Interleaving with zeros widens the bytes to 16 and then 32 bits without a sign, so 200
        // stays 200.
        const __m128i low = _mm_unpacklo_epi8(bytes, zero), high = _mm_unpackhi_epi8(bytes, zero);
        const __m128i quads[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                  _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
        for (int k = 0; k < 4; ++k) {
            float* s = sum + i + 4 * k;
            _mm_storeu_ps(s, _mm_add_ps(_mm_loadu_ps(s), _mm_mul_ps(weight, _mm_cvtepi32_ps(quads[k]))));
        }
    }
#endif
    // Takes what is left after the groups of sixteen, such as the last 2 of 50 samples, or the
    // whole row where SSE2 is missing.
    for (; i < n; ++i) sum[i] += w * row[i];
}

// Down the columns first, over whole source rows, then across the one
// summed row: the per-pixel work across is done once per destination row,
// not once per source row.
template <int N>
void areaAverage(const ImageView& src, const ImageTarget& dst, double factor) {
    const Coverage xs = coverage(dst.width, src.width, factor);
    const Coverage ys = coverage(dst.height, src.height, factor);
    std::vector<float> column(size_t(src.width) * N);
    for (int32_t y = 0; y < dst.height; ++y) {
        // The buffer is reused for each destination row, so sums from the previous row must be
        // cleared first.
        std::fill(column.begin(), column.end(), 0.f);
        const float* wy = ys.weights.data() + ys.offset[size_t(y)];
        for (int32_t k = 0; k < ys.count[size_t(y)]; ++k) {
            addWeightedRow(src.data + size_t(ys.first[size_t(y)] + k) * src.stride, wy[k], column.data(),
                           column.size());
        }
        uint8_t* out = dst.data + size_t(y) * dst.stride;
        for (int32_t x = 0; x < dst.width; ++x) {
            const float* wx = xs.weights.data() + xs.offset[size_t(x)];
            const float* p = column.data() + size_t(xs.first[size_t(x)]) * N;
            float acc[N] = {};
            for (int32_t k = 0; k < xs.count[size_t(x)]; ++k, p += N)
                for (int c = 0; c < N; ++c) acc[c] += wx[k] * p[c];
            // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest
            // value: 99.6 becomes 100.
            for (int c = 0; c < N; ++c)
                out[size_t(x) * N + c] = static_cast<uint8_t>(std::clamp(acc[c] + 0.5f, 0.f, 255.f));
        }
    }
}

} // namespace

void ResizeAreaAverage(const ImageView& src, const ImageTarget& dst, int channels, double factor) {
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 || !(factor > 0)) return;
    // The channel count becomes a template argument, so the inner loops have a fixed length.
    // Counts other than 1, 3 and 4 write nothing, whereas ResizeLinear takes the count as it
    // comes.
    switch (channels) {
    case 1:
        areaAverage<1>(src, dst, factor);
        break;
    case 3:
        areaAverage<3>(src, dst, factor);
        break;
    case 4:
        areaAverage<4>(src, dst, factor);
        break;
    default:
        break;
    }
}

} // namespace Thumbnails
