// Deflate decoding (RFC 1951, optionally behind the zlib header of RFC 1950)
// presented as an input stream. Damaged data never fails loudly: the stream
// ends at the first error and the bytes decoded before it stay readable.
#pragma once

#include "zip/BufferedStream.h"

#include <cstdint>
#include <vector>

// Bits of a source stream, least significant bit of each byte first.
class CInflateBitReader {
public:
    explicit CInflateBitReader(CInputStream* source);
    ~CInflateBitReader();
    CInflateBitReader(const CInflateBitReader&) = delete;
    CInflateBitReader& operator=(const CInflateBitReader&) = delete;

    // The next n (<= 32) bits without consuming them; bits past the end of
    // the source read as 0.
    uint32_t Peek(uint32_t n) {
        if (m_count < n) refill(n);
        return static_cast<uint32_t>(m_buffer & ((uint64_t(1) << n) - 1));
    }
    // Drops n bits; dropping bits that do not exist marks an overrun.
    void Consume(uint32_t n) {
        if (n > m_count) {
            consumeSlow(n);
            return;
        }
        m_buffer >>= n;
        m_count -= n;
    }
    uint32_t ReadBits(uint32_t n) {
        const uint32_t v = Peek(n);
        Consume(n);
        return v;
    }
    void AlignToByte() { Consume(m_count % 8); }
    // Whole bytes still held in the bit buffer first, then straight from the
    // source; answers the count copied.
    uint32_t ReadAlignedBytes(uint8_t* destination, uint32_t length);
    // True once more bits were consumed than the source held.
    bool Overrun() const { return m_overrun; }

private:
    void refill(uint32_t need);
    void consumeSlow(uint32_t n);

    CInputStream* m_source;
    // Source bytes are taken in blocks; the bit buffer is fed from here.
    uint8_t m_input[4096];
    uint32_t m_inputPos = 0;
    uint32_t m_inputLength = 0;
    uint64_t m_buffer = 0;
    uint32_t m_count = 0; // valid bits in m_buffer
    bool m_overrun = false;
    bool m_sourceDone = false;
};

// Canonical Huffman code as one lookup table of 2^maxBits entries.
class CInflateTable {
public:
    // False for over-subscribed lengths. Incomplete codes are accepted; a bit
    // pattern that no code covers fails when it is met.
    bool Build(const uint8_t* lengths, uint32_t count);
    // Symbol, or -1 when no code matches or the source ran out.
    int32_t Decode(CInflateBitReader& bits) const;

private:
    std::vector<uint32_t> m_entries; // symbol << 8 | length (0 = no code)
    uint32_t m_maxBits = 0;
};

class CInflateStream : public CBufferedStream {
public:
    // Takes a reference to source. With zlibHeader the two header bytes are
    // checked first; a bad header gives an empty stream.
    CInflateStream(CInputStream* source, bool zlibHeader);
    ~CInflateStream() override;

protected:
    bool FillBuffer() override;

private:
    static constexpr uint32_t kRingSize = 32768;
    // Coded blocks stop producing above this many unread bytes, so one more
    // match of up to 258 bytes still fits below the ring size.
    static constexpr uint32_t kFillLimit = kRingSize - 1 - 258;

    bool readZlibHeader();
    bool startBlock();
    bool readDynamicTables();
    uint32_t fillStored();
    uint32_t fillCoded();
    void fail();

    CInputStream* m_source;
    CInflateBitReader m_bits;
    bool m_finalSeen = false;
    bool m_blockActive = false;
    uint32_t m_blockType = 0;
    uint32_t m_storedLeft = 0;
    uint64_t m_total = 0; // bytes produced so far, for distance checks
    CInflateTable m_literals;
    CInflateTable m_distances;
    const CInflateTable* m_lit = nullptr;
    const CInflateTable* m_dist = nullptr;
};
