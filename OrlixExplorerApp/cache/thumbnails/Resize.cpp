#include "Resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Thumbnails {

void ResizeLinear(const ImageView& src, const ImageTarget& dst, int channels, double factor) {
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 || !(factor > 0)) return;
    // Source coordinate of each destination column, with pixel centres aligned.
    struct Tap {
        int32_t i0, i1;
        float w1;
    };
    auto taps = [factor](int32_t dn, int32_t sn) {
        std::vector<Tap> t(static_cast<size_t>(dn));
        for (int32_t d = 0; d < dn; ++d) {
            double s = (d + 0.5) / factor - 0.5;
            s = std::clamp(s, 0.0, double(sn - 1));
            const auto i0 = static_cast<int32_t>(s);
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
                const float a = r0[tx.i0 * channels + c] + (r0[tx.i1 * channels + c] - r0[tx.i0 * channels + c]) * tx.w1;
                const float b = r1[tx.i0 * channels + c] + (r1[tx.i1 * channels + c] - r1[tx.i0 * channels + c]) * tx.w1;
                out[x * channels + c] = static_cast<uint8_t>(std::lround(a + (b - a) * ty.w1));
            }
        }
    }
}

namespace {

// For one axis: the source pixels each destination pixel covers and the
// covered share of each, as one flat list per destination pixel.
struct Span {
    int32_t first;
    std::vector<float> weights; // sums to 1
};

std::vector<Span> coverage(int32_t dn, int32_t sn, double factor) {
    std::vector<Span> spans(static_cast<size_t>(dn));
    const double step = 1.0 / factor;
    for (int32_t d = 0; d < dn; ++d) {
        const double lo = d * step;
        const double hi = std::min((d + 1) * step, double(sn));
        auto& span = spans[static_cast<size_t>(d)];
        span.first = std::min(static_cast<int32_t>(lo), sn - 1);
        double total = 0;
        for (int32_t s = span.first; s < sn && s < hi; ++s) {
            const double w = std::min(hi, s + 1.0) - std::max(lo, double(s));
            if (w <= 0) continue;
            span.weights.push_back(static_cast<float>(w));
            total += w;
        }
        if (span.weights.empty()) {
            span.weights.push_back(1.f);
            total = 1;
        }
        for (auto& w : span.weights) w = static_cast<float>(w / total);
    }
    return spans;
}

} // namespace

void ResizeAreaAverage(const ImageView& src, const ImageTarget& dst, int channels, double factor) {
    if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0 || !(factor > 0)) return;
    const auto xs = coverage(dst.width, src.width, factor);
    const auto ys = coverage(dst.height, src.height, factor);
    // Horizontal pass into one float row per source row as it is needed.
    std::vector<float> acc(static_cast<size_t>(dst.width) * channels);
    std::vector<float> rowH(static_cast<size_t>(dst.width) * channels);
    for (int32_t y = 0; y < dst.height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.f);
        const Span& sy = ys[static_cast<size_t>(y)];
        for (size_t k = 0; k < sy.weights.size(); ++k) {
            const uint8_t* in = src.data + static_cast<size_t>(sy.first + static_cast<int32_t>(k)) * src.stride;
            for (int32_t x = 0; x < dst.width; ++x) {
                const Span& sx = xs[static_cast<size_t>(x)];
                for (int c = 0; c < channels; ++c) {
                    float v = 0;
                    for (size_t j = 0; j < sx.weights.size(); ++j)
                        v += sx.weights[j] * in[(sx.first + static_cast<int32_t>(j)) * channels + c];
                    rowH[static_cast<size_t>(x) * channels + c] = v;
                }
            }
            const float wy = sy.weights[k];
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += wy * rowH[i];
        }
        uint8_t* out = dst.data + static_cast<size_t>(y) * dst.stride;
        for (size_t i = 0; i < acc.size(); ++i)
            out[i] = static_cast<uint8_t>(std::clamp(std::lround(acc[i]), 0L, 255L));
    }
}

} // namespace Thumbnails
