#include "core/IW44Image.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Position of coefficient j inside its 32 x 32 block: the bits of j are
// dealt alternately to the column and the row, most significant first.
struct SCoefficientOrder {
    uint8_t row[1024];
    uint8_t column[1024];
    constexpr SCoefficientOrder() : row(), column() {
        for (int j = 0; j < 1024; ++j) {
            int c = 0, r = 0;
            for (int bit = 0; bit < 5; ++bit) {
                c |= ((j >> (2 * bit)) & 1) << (4 - bit);
                r |= ((j >> (2 * bit + 1)) & 1) << (4 - bit);
            }
            column[j] = static_cast<uint8_t>(c);
            row[j] = static_cast<uint8_t>(r);
        }
    }
};
constexpr SCoefficientOrder kOrder;

struct SBand {
    int32_t firstBucket;
    int32_t bucketCount;
};
constexpr SBand kBands[10] = {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 4}, {8, 4}, {12, 4}, {16, 16}, {32, 16}, {48, 16}};

constexpr uint32_t kInitialQuant[16] = {0x4000,  0x8000,  0x8000,  0x10000, 0x10000, 0x10000, 0x20000, 0x20000,
                                        0x20000, 0x40000, 0x40000, 0x40000, 0x80000, 0x40000, 0x40000, 0x80000};

inline bool Qualifies(uint32_t threshold) { return threshold > 0 && threshold < 0x8000; }

inline int16_t Store(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Eight samples at a time in 32-bit lanes (the sums need more than 16
// bits), written back truncated as the scalar code does. Plain vector
// types: the compiler's own vectoriser is off at the default level.
typedef int16_t V8s __attribute__((vector_size(16)));
typedef int32_t V8i __attribute__((vector_size(32)));
typedef int8_t V8c __attribute__((vector_size(8)));

// x[i] += Sign * ((9 * (a[i] + b[i]) - (c[i] + d[i]) + Round) >> Shift).
template <int Sign, int Round, int Shift>
void LiftStep(int16_t* x, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        V8s vx, va, vb, vc, vd;
        std::memcpy(&vx, x + i, 16);
        std::memcpy(&va, a + i, 16);
        std::memcpy(&vb, b + i, 16);
        std::memcpy(&vc, c + i, 16);
        std::memcpy(&vd, d + i, 16);
        const V8i sum = 9 * (__builtin_convertvector(va, V8i) + __builtin_convertvector(vb, V8i)) -
                        (__builtin_convertvector(vc, V8i) + __builtin_convertvector(vd, V8i));
        const V8s out =
            __builtin_convertvector(__builtin_convertvector(vx, V8i) + Sign * ((sum + Round) >> Shift), V8s);
        std::memcpy(x + i, &out, 16);
    }
    for (; i < n; ++i)
        x[i] = static_cast<int16_t>(x[i] + Sign * ((9 * (a[i] + b[i]) - (c[i] + d[i]) + Round) >> Shift));
}

// The update step subtracts, the prediction step adds.
constexpr auto UpdateStep = LiftStep<-1, 16, 5>;
constexpr auto PredictStep = LiftStep<1, 8, 4>;

// x[i] += (a[i] + b[i] + 1) >> 1 (prediction next to the end).
void PredictTwoTaps(int16_t* x, const int16_t* a, const int16_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        V8s vx, va, vb;
        std::memcpy(&vx, x + i, 16);
        std::memcpy(&va, a + i, 16);
        std::memcpy(&vb, b + i, 16);
        const V8i sum = __builtin_convertvector(va, V8i) + __builtin_convertvector(vb, V8i);
        const V8s out = __builtin_convertvector(__builtin_convertvector(vx, V8i) + ((sum + 1) >> 1), V8s);
        std::memcpy(x + i, &out, 16);
    }
    for (; i < n; ++i) x[i] = static_cast<int16_t>(x[i] + ((a[i] + b[i] + 1) >> 1));
}

// One lifting pass along a short row. Samples outside the row count as 0
// for the even (update) step; the odd (prediction) step falls back to a
// two-tap or one-tap rule near the end.
void LiftShortRow(int16_t* x, int32_t n) {
    constexpr ptrdiff_t step = 1;
    auto at = [&](int32_t i) -> int32_t { return i >= 0 && i < n ? x[i * step] : 0; };
    // Edges with the zero rule, the middle without tests.
    auto even = [&](int32_t e) {
        const int32_t v = 9 * (at(e - 1) + at(e + 1)) - (at(e - 3) + at(e + 3));
        x[e * step] = static_cast<int16_t>(x[e * step] - ((v + 16) >> 5));
    };
    int32_t e = 0;
    for (; e < n && e < 3; e += 2) even(e);
    for (; e + 3 < n; e += 2) {
        const int32_t v = 9 * (x[(e - 1) * step] + x[(e + 1) * step]) - (x[(e - 3) * step] + x[(e + 3) * step]);
        x[e * step] = static_cast<int16_t>(x[e * step] - ((v + 16) >> 5));
    }
    for (; e < n; e += 2) even(e);
    auto odd = [&](int32_t o) {
        int32_t delta;
        if (o - 3 >= 0 && o + 3 <= n - 1)
            delta = (9 * (x[(o - 1) * step] + x[(o + 1) * step]) - (x[(o - 3) * step] + x[(o + 3) * step]) + 8) >> 4;
        else if (o + 1 <= n - 1)
            delta = (x[(o - 1) * step] + x[(o + 1) * step] + 1) >> 1;
        else
            delta = x[(o - 1) * step];
        x[o * step] = static_cast<int16_t>(x[o * step] + delta);
    };
    int32_t o = 1;
    for (; o < n && o < 3; o += 2) odd(o);
    for (; o + 3 <= n - 1; o += 2)
        x[o * step] = static_cast<int16_t>(
            x[o * step] +
            ((9 * (x[(o - 1) * step] + x[(o + 1) * step]) - (x[(o - 3) * step] + x[(o + 3) * step]) + 8) >> 4));
    for (; o < n; o += 2) odd(o);
}

// The finest pass along a row: the even and odd samples are split into two
// runs with zeros around them, so both steps become vector loops over
// neighbouring elements. scratch holds n + 8 samples.
void LiftRowUnit(int16_t* x, int32_t n, int16_t* scratch) {
    if (n < 8) {
        LiftShortRow(x, n);
        return;
    }
    const int32_t evens = (n + 1) / 2, odds = n / 2;
    int16_t* e = scratch;                 // evens, then two zeros
    int16_t* o = scratch + evens + 2 + 2; // two zeros, odds, two zeros
    o[-2] = o[-1] = 0;
    e[evens] = e[evens + 1] = 0;
    int32_t p = 0;
    for (; p + 8 <= odds; p += 8) {
        V8s a, b;
        std::memcpy(&a, x + 2 * p, 16);
        std::memcpy(&b, x + 2 * p + 8, 16);
        const V8s even = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        const V8s odd = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
        std::memcpy(e + p, &even, 16);
        std::memcpy(o + p, &odd, 16);
    }
    for (; p < odds; ++p) {
        e[p] = x[2 * p];
        o[p] = x[2 * p + 1];
    }
    if (evens > odds) e[evens - 1] = x[n - 1];
    o[odds] = o[odds + 1] = 0;
    // Even 2i reads odds i - 2 .. i + 1, zero outside the row.
    UpdateStep(e, o - 1, o, o - 2, o + 1, evens);
    // Odd 2i + 1: four taps where 2i - 2 and 2i + 4 are inside the row.
    const int32_t last = (n - 5) / 2; // the last odd index with four taps
    for (int32_t i = 0; i < std::min(odds, 1); ++i) {
        if (2 * i + 2 <= n - 1)
            o[i] = static_cast<int16_t>(o[i] + ((e[i] + e[i + 1] + 1) >> 1));
        else
            o[i] = static_cast<int16_t>(o[i] + e[i]);
    }
    if (last >= 1) PredictStep(o + 1, e + 1, e + 2, e, e + 3, last);
    for (int32_t i = std::max(1, last + 1); i < odds; ++i) {
        if (2 * i + 2 <= n - 1)
            o[i] = static_cast<int16_t>(o[i] + ((e[i] + e[i + 1] + 1) >> 1));
        else
            o[i] = static_cast<int16_t>(o[i] + e[i]);
    }
    for (p = 0; p + 8 <= odds; p += 8) {
        V8s even, odd;
        std::memcpy(&even, e + p, 16);
        std::memcpy(&odd, o + p, 16);
        const V8s a = __builtin_shufflevector(even, odd, 0, 8, 1, 9, 2, 10, 3, 11);
        const V8s b = __builtin_shufflevector(even, odd, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(x + 2 * p, &a, 16);
        std::memcpy(x + 2 * p + 8, &b, 16);
    }
    for (; p < odds; ++p) {
        x[2 * p] = e[p];
        x[2 * p + 1] = o[p];
    }
    if (evens > odds) x[n - 1] = e[evens - 1];
}

// The same pass down the columns at unit step, whole rows at once.
void LiftColumns(int16_t* plane, int32_t w, int32_t n, const int16_t* zeros) {
    auto row = [&](int32_t k) -> int16_t* {
        return k >= 0 && k < n ? plane + static_cast<size_t>(k) * w : const_cast<int16_t*>(zeros);
    };
    for (int32_t e = 0; e < n; e += 2) UpdateStep(row(e), row(e - 1), row(e + 1), row(e - 3), row(e + 3), w);
    for (int32_t o = 1; o < n; o += 2) {
        if (o - 3 >= 0 && o + 3 <= n - 1)
            PredictStep(row(o), row(o - 1), row(o + 1), row(o - 3), row(o + 3), w);
        else if (o + 1 <= n - 1)
            PredictTwoTaps(row(o), row(o - 1), row(o + 1), w);
        else
            PredictTwoTaps(row(o), row(o - 1), row(o - 1), w); // (2a + 1) >> 1 is a
    }
}

// The passes at steps 2^(levels - 1) down to 1 over a w x h array, down
// the columns then along the rows at each step. The coarser passes only
// touch the samples at even rows and columns: they run at unit step on a
// compact copy of that lattice, which then goes back. zeros and scratch
// hold w and w + 8 samples.
bool Synthesize(int16_t* plane, int32_t w, int32_t h, int32_t levels, const int16_t* zeros, int16_t* scratch) {
    if (levels > 1) {
        const int32_t w2 = (w + 1) / 2, h2 = (h + 1) / 2;
        std::vector<int16_t> lattice;
        try {
            lattice.resize(static_cast<size_t>(w2) * h2);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int32_t y = 0; y < h2; ++y) {
            const int16_t* src = plane + static_cast<size_t>(2 * y) * w;
            int16_t* dst = lattice.data() + static_cast<size_t>(y) * w2;
            for (int32_t x = 0; x < w2; ++x) dst[x] = src[2 * x];
        }
        if (!Synthesize(lattice.data(), w2, h2, levels - 1, zeros, scratch)) return false;
        for (int32_t y = 0; y < h2; ++y) {
            const int16_t* src = lattice.data() + static_cast<size_t>(y) * w2;
            int16_t* dst = plane + static_cast<size_t>(2 * y) * w;
            for (int32_t x = 0; x < w2; ++x) dst[2 * x] = src[x];
        }
    }
    LiftColumns(plane, w, h, zeros);
    for (int32_t y = 0; y < h; ++y) LiftRowUnit(plane + static_cast<size_t>(y) * w, w, scratch);
    return true;
}

// (v + 32) >> 6 clamped to a signed byte, for a row of n samples.
void ToBytes(const int16_t* src, int8_t* dst, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        V8s v;
        std::memcpy(&v, src + i, 16);
        // ((v >> 1) + 16) >> 5 is (v + 32) >> 6 without leaving 16 bits.
        V8s q = ((v >> 1) + 16) >> 5;
        q = q < -128 ? -128 : q;
        q = q > 127 ? 127 : q;
        const V8c out = __builtin_convertvector(q, V8c);
        std::memcpy(dst + i, &out, 8);
    }
    for (; i < n; ++i) {
        const int32_t q = (int32_t(src[i]) + 32) >> 6;
        dst[i] = static_cast<int8_t>(q < -128 ? -128 : q > 127 ? 127 : q);
    }
}

} // namespace

bool CIW44Codec::Init(int32_t width, int32_t height) {
    m_width = width;
    m_height = height;
    std::copy(std::begin(kInitialQuant), std::end(kInitialQuant), m_quant);
    if (width <= 0 || height <= 0) return false;
    m_blocksWide = (width + 31) / 32;
    m_blocksHigh = (height + 31) / 32;
    try {
        m_bucketIndex.assign(static_cast<size_t>(m_blocksWide) * m_blocksHigh * 64, 0);
        m_nonzero.assign(static_cast<size_t>(m_blocksWide) * m_blocksHigh, 0);
        m_parentBits.assign(static_cast<size_t>(m_blocksWide) * m_blocksHigh * 4, 0);
    } catch (const std::bad_alloc&) {
        m_bucketIndex.clear();
        m_nonzero.clear();
        m_parentBits.clear();
        return false;
    }
    return true;
}

int16_t* CIW44Codec::allocateBucket(size_t block, int32_t bucket) {
    const uint32_t index = m_poolUsed;
    if (index / kChunkBuckets == m_pool.size()) {
        std::unique_ptr<int16_t[]> chunk(new (std::nothrow) int16_t[size_t(kChunkBuckets) * 16]());
        if (!chunk) {
            m_outOfMemory = true;
            return nullptr;
        }
        try {
            m_pool.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
            m_outOfMemory = true;
            return nullptr;
        }
    }
    ++m_poolUsed;
    m_bucketIndex[block * 64 + uint32_t(bucket)] = index;
    m_nonzero[block] |= uint64_t(1) << bucket;
    return bucketData(index);
}

uint32_t CIW44Codec::threshold(int32_t coefficient) const {
    if (m_band > 0) return m_quant[m_band + 6];
    return coefficient < 4 ? m_quant[coefficient] : m_quant[4 + (coefficient - 4) / 4];
}

bool CIW44Codec::sliceIsEmpty() const {
    if (m_band > 0) return !Qualifies(m_quant[m_band + 6]);
    for (int32_t i = 0; i < 16; ++i)
        if (Qualifies(threshold(i))) return false;
    return true;
}

void CIW44Codec::DecodeSlice(CZPDecoder& zp) {
    if (!CanDecode()) return;
    if (!sliceIsEmpty()) {
        const SBand band = kBands[m_band];
        m_qualifying = 0;
        for (int32_t i = 0; i < 16; ++i) {
            m_sliceThreshold[i] = threshold(i);
            if (Qualifies(m_sliceThreshold[i])) m_qualifying |= 1u << i;
        }
        const uint64_t bandBuckets = ((uint64_t(1) << band.bucketCount) - 1) << band.firstBucket;
        const size_t blocks = static_cast<size_t>(m_blocksWide) * m_blocksHigh;
        for (size_t b = 0; b < blocks && !m_outOfMemory; ++b) {
            // Past the end of its data a chunk only reads filler: stop
            // there (a valid chunk never needs this many filler bytes).
            if ((b & 63) == 0 && zp.FillerCount() > kMaxFiller) break;
            // A large band with no bucket allocated yet is all unknown: one
            // decision says whether it opens.
            const bool empty = band.bucketCount == 16 && !(m_nonzero[b] & bandBuckets);
            if (empty && !zp.Decode(m_rootContext)) continue;
            decodeBlock(zp, b, band.firstBucket, band.bucketCount, empty);
        }
    }
    if (m_band > 0) {
        m_quant[m_band + 6] >>= 1;
    } else {
        for (int i = 0; i < 7; ++i) m_quant[i] >>= 1;
    }
    m_band = (m_band + 1) % 10;
}

// Coefficient states, as bit masks per bucket: active (already nonzero),
// unknown (still 0 and qualifying), or neither (a band-0 coefficient whose
// threshold is exhausted). A bucket not allocated is all unknown.
inline void CIW44Codec::blockStates(size_t block, int32_t firstBucket, int32_t bucketCount, SBlockStates& s) const {
    const uint32_t* const table = m_bucketIndex.data() + block * 64;
    const uint64_t* const parentBits = m_parentBits.data() + block * 4;
    const uint64_t nonzero = m_nonzero[block];
    for (int32_t b = 0; b < bucketCount; ++b) {
        const int32_t bucket = firstBucket + b;
        uint32_t a = 0;
        if (bucket < 16) {
            a = uint32_t(parentBits[bucket >> 2] >> (16 * (bucket & 3))) & 0xFFFF;
        } else if ((nonzero >> bucket) & 1) {
            const int16_t* c = bucketData(table[bucket]);
            for (int32_t i = 0; i < 16; ++i) a |= uint32_t(c[i] != 0) << i;
        }
        a &= m_qualifying;
        s.active[b] = a;
        s.unknown[b] = m_qualifying & ~a;
        s.bandActive |= a;
        s.bandUnknown |= s.unknown[b];
    }
}

// Which buckets with unknown coefficients get new ones, as a mask.
inline uint32_t CIW44Codec::decodeNewBuckets(CZPDecoder& zp, size_t block, int32_t firstBucket, int32_t bucketCount,
                                             const SBlockStates& s) {
    const uint64_t* const parentBits = m_parentBits.data() + block * 4;
    uint32_t newBuckets = 0;
    for (int32_t b = 0; b < bucketCount; ++b) {
        if (!s.unknown[b]) continue;
        // Context: nonzero coefficients among the four parents (at most
        // three), plus four when the band holds active coefficients. The
        // format text counts zero parents; c44 layers decode bit-exact
        // only counting nonzero ones.
        int context = 0;
        if (m_band > 0) {
            const uint32_t at = 4 * uint32_t(firstBucket + b);
            // Nonzero parents, at most three, from a nibble.
            static constexpr uint8_t kCapped[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 3};
            context = kCapped[(parentBits[at >> 6] >> (at & 63)) & 0xF];
        }
        if (s.bandActive) context += 4;
        if (zp.Decode(m_bucketContexts[m_band][context])) newBuckets |= 1u << b;
    }
    return newBuckets;
}

// The unknown coefficients of a bucket that gets new ones: which start, and
// their signs. False when memory ran out.
inline bool CIW44Codec::decodeNewCoefficients(CZPDecoder& zp, size_t block, int32_t bucket, uint32_t active,
                                              uint32_t unknown) {
    const uint32_t index = m_bucketIndex[block * 64 + uint32_t(bucket)];
    int16_t* c = index ? bucketData(index) : allocateBucket(block, bucket);
    if (!c) return false;
    uint64_t* const parentBits = m_parentBits.data() + block * 4;
    int32_t count = std::popcount(unknown);
    // Plus eight when this bucket (not the whole block, as the text has
    // it) already holds active coefficients; the fixtures decide.
    const int activeOffset = active ? 8 : 0;
    for (int32_t i = 0; i < 16; ++i) {
        if (!((unknown >> i) & 1)) continue;
        if (zp.Decode(m_startContexts[std::min(count, 7) + activeOffset])) {
            // A new coefficient starts at 11/8 of its step. The format text
            // says 3/2, but the encoders reconstruct at t + t/2 - t/8, and
            // c44 layers decode bit-exact only so.
            const uint32_t t = m_sliceThreshold[i];
            const uint32_t half = t >> 1;
            const int32_t value = static_cast<int32_t>(t + half - (half >> 2));
            c[i] = Store(zp.DecodeIW() ? -value : value);
            const uint32_t j = 16 * uint32_t(bucket) + uint32_t(i);
            if (j < 256) parentBits[j >> 6] |= uint64_t(1) << (j & 63);
            count = 0;
        } else if (count > 0) {
            --count;
        }
    }
    return true;
}

// Refinement of the coefficients active before this slice: the second most
// significant bit with a context, the rest as pass-through bits. The
// context-coded step first moves the value up by t/4 (the text only has
// +-t/2); without it c44 layers do not decode.
inline void CIW44Codec::refineCoefficients(CZPDecoder& zp, size_t block, int32_t bucket, uint32_t active) {
    int16_t* c = bucketData(m_bucketIndex[block * 64 + uint32_t(bucket)]);
    uint64_t* const parentBits = m_parentBits.data() + block * 4;
    for (int32_t i = 0; i < 16; ++i) {
        if (!((active >> i) & 1)) continue;
        const int32_t t = static_cast<int32_t>(m_sliceThreshold[i]);
        int32_t m = c[i] < 0 ? -c[i] : c[i];
        bool up;
        if (m <= 3 * t) {
            m += t >> 2;
            up = zp.Decode(m_mantissaContext) != 0;
        } else {
            up = zp.DecodeIW() != 0;
        }
        // Down is t - t/2 rather than t/2: with a step of 1 the value drops
        // by 1, as the format describes.
        m = up ? m + (t >> 1) : m - t + (t >> 1);
        c[i] = Store(c[i] > 0 ? m : -m);
        if (!c[i]) {
            const uint32_t j = 16 * uint32_t(bucket) + uint32_t(i);
            if (j < 256) parentBits[j >> 6] &= ~(uint64_t(1) << (j & 63));
        }
    }
}

void CIW44Codec::decodeBlock(CZPDecoder& zp, size_t block, int32_t firstBucket, int32_t bucketCount, bool opened) {
    SBlockStates s;
    blockStates(block, firstBucket, bucketCount, s);
    // Whether the buckets are looked at: always for small bands or when the
    // band already has ink, else one decision.
    bool open = opened || bucketCount < 16 || s.bandActive;
    if (!open && s.bandUnknown) open = zp.Decode(m_rootContext) != 0;
    if (open) {
        const uint32_t newBuckets = decodeNewBuckets(zp, block, firstBucket, bucketCount, s);
        for (int32_t b = 0; b < bucketCount; ++b) {
            if (!((newBuckets >> b) & 1)) continue;
            if (!decodeNewCoefficients(zp, block, firstBucket + b, s.active[b], s.unknown[b]))
                return; // out of memory: decoding stops here
        }
    }
    if (!s.bandActive) return;
    for (int32_t b = 0; b < bucketCount; ++b)
        if (s.active[b]) refineCoefficients(zp, block, firstBucket + b, s.active[b]);
}

bool CIW44Codec::Reconstruct(int32_t r, int8_t* out) const {
    if (!IsInitialised() || r < 1 || r > 16) return false;
    const int32_t outW = m_width / r, outH = m_height / r;
    if (outW <= 0 || outH <= 0) return false;
    if (std::all_of(m_nonzero.begin(), m_nonzero.end(), [](uint64_t b) { return b == 0; })) {
        // Nothing decoded (a chrominance plane not reached yet, say): the
        // transform of zeros is zeros.
        std::memset(out, 0, static_cast<size_t>(outW) * outH);
        return true;
    }
    // The transform runs over every gathered coefficient (sizes rounded
    // up) and the output keeps width / r x height / r of it. Cutting the
    // array to the output size first changes the last samples of each pass
    // and, on small or odd-sized layers, the whole result; ddjvu's reduced
    // renderings agree with this way bit for bit.
    const int32_t w = (m_width + r - 1) / r, h = (m_height + r - 1) / r;
    std::vector<int16_t> plane;
    try {
        plane.assign(static_cast<size_t>(w) * h, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int32_t k = 0;
    while ((1 << k) < r) ++k;
    const int32_t side = 32 >> k; // a block's side in the reduced array
    // Only the first 1024 / 4^k coefficients of a block land in the reduced
    // array, at their own row and column shifted by k. Each allocated
    // bucket writes its coefficients there; the rest of the array stays 0.
    const int32_t kept = 1024 >> (2 * k);
    const int32_t keptBuckets = std::max(1, kept / 16);
    const uint64_t keptMask = keptBuckets >= 64 ? ~uint64_t(0) : (uint64_t(1) << keptBuckets) - 1;
    const int32_t perBucket = std::min(16, kept);
    uint32_t offset[1024]; // of coefficient j from its block's corner in the array, when inside
    for (int32_t j = 0; j < kept; ++j)
        offset[j] = uint32_t(kOrder.row[j] >> k) * uint32_t(w) + uint32_t(kOrder.column[j] >> k);
    for (int32_t by = 0; by < m_blocksHigh; ++by) {
        const int32_t rows = std::min(side, h - by * side);
        for (int32_t bx = 0; bx < m_blocksWide; ++bx) {
            const size_t b = static_cast<size_t>(by) * m_blocksWide + bx;
            uint64_t buckets = m_nonzero[b] & keptMask;
            if (!buckets) continue; // all zero, as the array already is
            const uint32_t* table = m_bucketIndex.data() + b * 64;
            int16_t* base = plane.data() + static_cast<size_t>(by) * side * w + static_cast<size_t>(bx) * side;
            const int32_t columns = std::min(side, w - bx * side);
            const bool whole = rows == side && columns == side;
            for (; buckets; buckets &= buckets - 1) {
                const int32_t q = std::countr_zero(buckets);
                const int16_t* c = bucketData(table[q]);
                for (int32_t i = 0; i < perBucket; ++i) {
                    const int32_t j = 16 * q + i;
                    if (whole || ((kOrder.row[j] >> k) < rows && (kOrder.column[j] >> k) < columns))
                        base[offset[j]] = c[i];
                }
            }
        }
    }
    std::vector<int16_t> zeros, scratch;
    try {
        zeros.assign(static_cast<size_t>(w), 0);
        scratch.assign(static_cast<size_t>(w) + 8, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!Synthesize(plane.data(), w, h, 5 - k, zeros.data(), scratch.data())) return false;
    for (int32_t y = 0; y < outH; ++y)
        ToBytes(plane.data() + static_cast<size_t>(y) * w, out + static_cast<size_t>(y) * outW, outW);
    return true;
}

bool CIW44Image::DecodeChunk(const uint8_t* data, uint32_t size) {
    if (!data || size < 2 || data[0] != m_chunks) return false;
    const int32_t slices = data[1];
    uint32_t offset = 2;
    if (m_chunks == 0) {
        if (size < 9) return false;
        m_grey = (data[2] & 0x80) != 0;
        m_width = (data[4] << 8) | data[5];
        m_height = (data[6] << 8) | data[7];
        // Bit 7 of the delay byte asks for half-resolution chroma; as the
        // text of the format says, it is ignored.
        m_chromaDelay = data[8] & 0x7F;
        offset = 9;
        const int64_t components = m_grey ? 1 : 3;
        const int64_t coefficients = components * ((m_width + 31) / 32) * ((m_height + 31) / 32) * 1024;
        if (m_width > m_maxWidth || m_height > m_maxHeight || coefficients > kMaxCoefficients) return false;
        m_y.reset(new (std::nothrow) CIW44Codec);
        if (!m_y) return false;
        m_y->Init(m_width, m_height);
        if (!m_grey) {
            m_cb.reset(new (std::nothrow) CIW44Codec);
            m_cr.reset(new (std::nothrow) CIW44Codec);
            if (!m_cb || !m_cr) return false;
            m_cb->Init(m_width, m_height);
            m_cr->Init(m_width, m_height);
        }
    } else if (!m_y) {
        return false;
    }
    CZPDecoder zp(data + offset, size - offset);
    for (int32_t s = 0; s < slices && m_y->CanDecode() && zp.FillerCount() <= CIW44Codec::kMaxFiller; ++s) {
        m_y->DecodeSlice(zp);
        if (!m_grey && m_slices >= m_chromaDelay) {
            m_cb->DecodeSlice(zp);
            m_cr->DecodeSlice(zp);
        }
        ++m_slices;
    }
    ++m_chunks;
    return true;
}

int32_t CIW44Image::ReductionFor(int32_t layerWidth, int32_t requestedWidth) {
    // Integer test instead of a logarithm, which truncates exact powers.
    if (requestedWidth <= 0 || requestedWidth > layerWidth) return 1;
    int32_t r = 1;
    while (r < 16 && int64_t(requestedWidth) * (r * 2) <= layerWidth) r *= 2;
    return r;
}

CRefPtr<CDjVuBitmap> CIW44Image::RenderAtWidth(int32_t requestedWidth) const {
    return RenderAtReduction(ReductionFor(m_width, requestedWidth));
}

CRefPtr<CDjVuBitmap> CIW44Image::RenderAtReduction(int32_t r) const {
    if (!m_y || !m_y->IsInitialised() || r < 1 || r > 16) return {};
    const int32_t w = m_width / r, h = m_height / r;
    if (w <= 0 || h <= 0) return {};
    CRefPtr<CDjVuBitmap> bitmap = CDjVuBitmap::Create(m_grey ? CDjVuBitmap::Grey : CDjVuBitmap::YCbCr, w, h, true);
    if (!bitmap) return {};
    if (m_grey) {
        m_y->Reconstruct(r, reinterpret_cast<int8_t*>(bitmap->GetData()));
    } else {
        // The chroma planes are made beside the luma plane (each codec only
        // reads its own coefficients and writes its own plane) while three
        // working planes at once stay small.
        const CIW44Codec* codecs[2] = {m_cb.get(), m_cr.get()};
        std::thread beside[2];
        for (int i = 0; i < 2 && int64_t(w) * h <= kMaxSamplesBeside; ++i) {
            int8_t* plane = reinterpret_cast<int8_t*>(bitmap->Plane(i + 1));
            try {
                beside[i] = std::thread([codec = codecs[i], r, plane] { codec->Reconstruct(r, plane); });
            } catch (const std::system_error&) {
                // No thread: made below on this one.
            }
        }
        m_y->Reconstruct(r, reinterpret_cast<int8_t*>(bitmap->Plane(0)));
        for (int i = 0; i < 2; ++i) {
            if (beside[i].joinable())
                beside[i].join();
            else
                codecs[i]->Reconstruct(r, reinterpret_cast<int8_t*>(bitmap->Plane(i + 1)));
        }
    }
    return bitmap;
}
