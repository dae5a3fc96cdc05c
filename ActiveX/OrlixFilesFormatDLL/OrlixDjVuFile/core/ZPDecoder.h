// The ZP adaptive binary arithmetic decoder of the DjVu format. Every
// compressed DjVu layer (JB2, IW44, BZZ) is driven through it one decision
// at a time. A decoder belongs to one decoding job and one thread.
#pragma once

#include "base/BaseObject.h"

#include <cstdint>

class CZPDecoder {
public:
    struct SState {
        uint16_t p; // interval taken by the more probable symbol
        uint16_t m; // MPS adaptation threshold
        uint8_t up; // next state after an adapting MPS
        uint8_t dn; // next state after an LPS
    };
    static const SState kTable[256];

    // Decodes the bytes [data, data + size). keepAlive (optional) is held for
    // the decoder's lifetime when the bytes belong to it.
    CZPDecoder(const uint8_t* data, uint32_t size, CBaseObject* keepAlive = nullptr);
    ~CZPDecoder();
    CZPDecoder(const CZPDecoder&) = delete;
    CZPDecoder& operator=(const CZPDecoder&) = delete;

    // Adaptive decision with a caller-owned context byte (a state number).
    int Decode(uint8_t& context) {
        const uint32_t z = m_a + kTable[context].p;
        if (z <= m_fence) {
            m_a = z;
            return context & 1;
        }
        return decodeSlow(context, z);
    }
    // Pass-through decisions: threshold 0x8000 + a/2 (BZZ) and 0x8000 + 3a/8
    // (IW44 signs and refinements). The format text gives 3a/8 for both;
    // multi-block streams made by bzz decode only with a/2.
    int DecodeRaw() { return decodePassThrough(0x8000 + (m_a >> 1)); }
    int DecodeIW() { return decodePassThrough(0x8000 + ((m_a + m_a + m_a) >> 3)); }

    // Bytes that were read past the end of the data as 0xFF filler. The coder
    // itself never stops; callers bound their loops with this count.
    uint32_t FillerCount() const { return m_filler; }

private:
    int decodeSlow(uint8_t& context, uint32_t z);
    int decodePassThrough(uint32_t z);
    void renormalize(uint32_t shift);
    void preload();

    CBaseObject* m_keepAlive;
    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_position = 0;
    uint32_t m_filler = 0;
    uint32_t m_a = 0;      // 16-bit interval register
    uint32_t m_code = 0;   // 16-bit code register
    uint32_t m_fence = 0;  // min(code, 0x7FFF): the MPS fast path needs no code compare
    uint32_t m_buffer = 0; // bits read ahead
    int32_t m_bitCount = 0;
};
