// IW44 wavelet layers (BG44 background, FG44 foreground colours): slices of
// bit-plane refinements coded with the ZP coder, reconstructed with the
// interpolating lifting transform at a power-of-two reduction. One object
// per layer and render; not thread-safe.
#pragma once

#include "base/BaseObject.h"
#include "core/DjVuBitmap.h"
#include "core/ZPDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

// One colour component: its coefficients and its decoding state.
class CIW44Codec {
public:
    static constexpr uint32_t kMaxFiller = 32;

    // False (and nothing decodes) for an empty size or when the block map
    // cannot be allocated.
    bool Init(int32_t width, int32_t height);
    bool IsInitialised() const { return !m_nonzero.empty(); }
    // False once memory for coefficients ran out: what was decoded stays.
    bool CanDecode() const { return IsInitialised() && !m_outOfMemory; }
    void DecodeSlice(CZPDecoder& zp);
    // Values of the plane at reduction r (1, 2, 4, 8 or 16) as signed bytes,
    // row 0 first, into out (width / r x height / r).
    bool Reconstruct(int32_t r, int8_t* out) const;

    int32_t GetBand() const { return m_band; }

private:
    // Coefficients are kept in buckets of 16, allocated when a bucket first
    // becomes active: most buckets of a page never do, and the decoder only
    // touches the memory of those that did.
    static constexpr uint32_t kChunkBuckets = 4096;

    bool sliceIsEmpty() const;
    void decodeBlock(CZPDecoder& zp, size_t block, int32_t firstBucket, int32_t bucketCount, bool opened);
    // A block's coefficient states in the band being decoded, per bucket.
    struct SBlockStates {
        uint32_t active[16], unknown[16];
        uint32_t bandActive = 0, bandUnknown = 0;
    };
    // decodeBlock's steps, inline so the compiler may fold them back into it
    // (they run for every block of every slice).
    inline void blockStates(size_t block, int32_t firstBucket, int32_t bucketCount, SBlockStates& s) const;
    inline uint32_t decodeNewBuckets(CZPDecoder& zp, size_t block, int32_t firstBucket, int32_t bucketCount,
                                     const SBlockStates& s);
    inline bool decodeNewCoefficients(CZPDecoder& zp, size_t block, int32_t bucket, uint32_t active, uint32_t unknown);
    inline void refineCoefficients(CZPDecoder& zp, size_t block, int32_t bucket, uint32_t active);
    uint32_t threshold(int32_t coefficient) const; // of a coefficient of the current band
    int16_t* bucketData(uint32_t index) const {
        return m_pool[index / kChunkBuckets].get() + size_t(index % kChunkBuckets) * 16;
    }
    int16_t* allocateBucket(size_t block, int32_t bucket); // null when memory runs out

    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_blocksWide = 0;
    int32_t m_blocksHigh = 0;
    // Per block, 64 pool indices of its buckets in bucket order; 0 for a
    // bucket not allocated (all zero).
    std::vector<uint32_t> m_bucketIndex;
    std::vector<std::unique_ptr<int16_t[]>> m_pool; // kChunkBuckets x 16 coefficients each
    uint32_t m_poolUsed = 1;                        // index 0 is never handed out
    bool m_outOfMemory = false;
    std::vector<uint64_t> m_nonzero; // per block: bit b set when bucket b is allocated
    // Per block, 4 words: bit j set while coefficient j (< 256) is nonzero.
    // The bucket contexts read parents (and the first buckets their
    // states) from these compact bits instead of from the coefficients.
    std::vector<uint64_t> m_parentBits;
    uint32_t m_quant[16] = {};
    // Of the slice being decoded: each coefficient's step within its
    // bucket, and which of them still qualify.
    uint32_t m_sliceThreshold[16] = {};
    uint32_t m_qualifying = 0;
    int32_t m_band = 0;
    uint8_t m_rootContext = 0;
    uint8_t m_bucketContexts[10][8] = {};
    uint8_t m_startContexts[16] = {};
    uint8_t m_mantissaContext = 0;
};

class CIW44Image {
public:
    // Coefficients of all components of one layer: a hostile header cannot
    // ask for more (about 100 MB).
    static constexpr int64_t kMaxCoefficients = int64_t(3) << 24;
    // Output samples per plane up to which the three planes are made at once.
    static constexpr int64_t kMaxSamplesBeside = int64_t(1) << 23;

    // maxWidth, maxHeight: the page's INFO size; a layer may not exceed it.
    CIW44Image(int32_t maxWidth = 65535, int32_t maxHeight = 65535) : m_maxWidth(maxWidth), m_maxHeight(maxHeight) {}

    // One BG44 or FG44 payload, in file order. False when refused (wrong
    // serial number, no header, a layer too large); the caller then stops.
    bool DecodeChunk(const uint8_t* data, uint32_t size);
    // Format 1 (Y, Cb, Cr planes) or format 2 (grey), rows bottom-up, at the
    // largest reduction 2^k (k <= 4) with requestedWidth * 2^k <= width.
    CRefPtr<CDjVuBitmap> RenderAtWidth(int32_t requestedWidth) const;
    // The same at a given reduction.
    CRefPtr<CDjVuBitmap> RenderAtReduction(int32_t reduction) const;
    static int32_t ReductionFor(int32_t layerWidth, int32_t requestedWidth);

    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    bool IsGrey() const { return m_grey; }
    int32_t GetSlices() const { return m_slices; }
    int32_t GetChunks() const { return m_chunks; }

private:
    int32_t m_maxWidth;
    int32_t m_maxHeight;
    int32_t m_width = 0;
    int32_t m_height = 0;
    bool m_grey = false;
    int32_t m_chromaDelay = 0;
    int32_t m_chunks = 0;
    int32_t m_slices = 0;
    std::unique_ptr<CIW44Codec> m_y, m_cb, m_cr;
};
