/*
 * Decodes binary decisions by testing a growing interval value against a 16-bit code register. The
 * inline Decode settles values up to the fence; decodeSlow and decodePassThrough handle the rest
 * and renormalize, which refills the code from read-ahead bits. Past the end of the data the input
 * goes on as 0xFF bytes, counted in m_filler.
 */
#include "core/ZPDecoder.h"

namespace {

// Number of leading one bits of each byte value.
struct SLeadingOnes {
    uint8_t n[256];
    constexpr SLeadingOnes() : n() {
        for (int v = 0; v < 256; ++v) {
            int count = 0;
            for (int bit = 7; bit >= 0 && (v >> bit) & 1; --bit) ++count;
            n[v] = static_cast<uint8_t>(count);
        }
    }
};
constexpr SLeadingOnes kLeadingOnes;

// The renormalization shift after an LPS: 0xC000 gives 2, and 0xFF80 gives 8 + 1 = 9. The result
// is at most 16.
inline uint32_t leadingOnes16(uint32_t x) {
    return x >= 0xFF00 ? kLeadingOnes.n[x & 0xFF] + 8u : kLeadingOnes.n[(x >> 8) & 0xFF];
}

} // namespace

CZPDecoder::CZPDecoder(const uint8_t* data, uint32_t size, CBaseObject* keepAlive)
    : m_keepAlive(keepAlive), m_data(data), m_size(data ? size : 0) {
    if (m_keepAlive) m_keepAlive->AddRef();
    uint32_t first = 0xFF, second = 0xFF;
    if (m_position < m_size)
        first = m_data[m_position++];
    else
        ++m_filler;
    if (m_position < m_size)
        second = m_data[m_position++];
    else
        ++m_filler;
    m_code = (first << 8) | second;
    preload();
    m_fence = m_code >= 0x8000 ? 0x7FFF : m_code;
}

CZPDecoder::~CZPDecoder() {
    if (m_keepAlive) m_keepAlive->Release();
}

void CZPDecoder::preload() {
    // Leaves 25 to 32 bits buffered. Renormalize refills below 16, so the largest shift of 16 is
    // covered.
    while (m_bitCount <= 24) {
        uint32_t byte = 0xFF;
        if (m_position < m_size)
            byte = m_data[m_position++];
        else if (m_filler < UINT32_MAX)
            ++m_filler;
        m_buffer = (m_buffer << 8) | byte;
        m_bitCount += 8;
    }
}

void CZPDecoder::renormalize(uint32_t shift) {
    m_bitCount -= static_cast<int32_t>(shift);
    m_a = (m_a << shift) & 0xFFFF;
    const uint32_t mask = (1u << shift) - 1;
    // The count was lowered first, so it now marks the lowest bit to take: with 32 bits and a
    // shift of 2, bits 31 and 30 enter the code.
    m_code = ((m_code << shift) & 0xFFFF) | ((m_buffer >> m_bitCount) & mask);
    if (m_bitCount < 16) preload();
    m_fence = m_code >= 0x8000 ? 0x7FFF : m_code;
}

int CZPDecoder::decodeSlow(uint8_t& context, uint32_t z) {
    int bit = context & 1;
    // Interval reversion guard of the ZP coder.
    const uint32_t d = 0x6000 + ((z + m_a) >> 2);
    if (z > d) z = d;
    if (z > m_code) {
        // LPS when z > code. The published figure takes the MPS only when
        // code > z, which differs at equality; the encoders follow this rule
        // and bzz streams decode byte-exact with it.
        bit ^= 1;
        z = 0x10000 - z;
        m_a += z;
        m_code += z;
        context = kTable[context].dn;
        renormalize(leadingOnes16(m_a));
        return bit;
    }
    // Must test the interval before the next line overwrites it.
    if (m_a >= kTable[context].m) context = kTable[context].up;
    m_a = z;
    // On this path z is at least 0x8000, so one shift drops its top bit: 0x9000 becomes 0x2000.
    renormalize(1);
    return bit;
}

int CZPDecoder::decodePassThrough(uint32_t z) {
    if (z > m_code) {
        z = 0x10000 - z;
        m_a += z;
        m_code += z;
        renormalize(leadingOnes16(m_a));
        return 1;
    }
    m_a = z;
    renormalize(1);
    return 0;
}
