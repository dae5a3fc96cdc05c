/*
 * Each read copies from the one block held in m_block, and when m_left reaches 0 decodeBlock
 * brings in the next. There a 24-bit size is read, decodeSymbols fills m_block with the
 * transformed bytes and notes where the end marker sits, and inverseTransform rewrites m_block in
 * place as plain text. The coder and m_contexts carry over from block to block, so blocks can only
 * be decoded in order, and a failed one ends the stream for good.
 */
#include "core/BZZStream.h"

#include <algorithm>
#include <cstring>
#include <new>

CBZZStream::CBZZStream(MemoryWork::IMemoryBlock* block, uint64_t maxOutput) : m_maxOutput(maxOutput) {
    const bool valid = block && block->IsValid();
    m_zp = std::make_unique<CZPDecoder>(valid ? block->GetData() : nullptr, valid ? block->GetSize() : 0, block);
}

CBZZStream::CBZZStream(CByteStream* source, uint64_t maxOutput) : m_maxOutput(maxOutput) {
    const uint8_t* data = source ? source->GetCurrentPointer() : nullptr;
    // The comparison keeps the unsigned subtraction from wrapping when the position is at or past
    // the end.
    const uint32_t size = source && source->Tell() < source->GetSize() ? source->GetSize() - source->Tell() : 0;
    m_zp = std::make_unique<CZPDecoder>(data, size, source);
}

CBZZStream::CBZZStream(const uint8_t* data, uint32_t size, uint64_t maxOutput) : m_maxOutput(maxOutput) {
    m_zp = std::make_unique<CZPDecoder>(data, size);
}

uint32_t CBZZStream::readBits(int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) v = (v << 1) | static_cast<uint32_t>(m_zp->DecodeRaw());
    return v;
}

// A k-bit field, most significant bit first, each bit with the context of
// its node in a binary tree rooted at base.
uint32_t CBZZStream::readBinary(int base, int bits) {
    // The leading 1 marks the depth in the tree. For two bits decoded as 1 and 0, node goes 1, 3,
    // 6, using contexts base and base + 2, and 6 - 4 gives 2. A field of k bits owns 2^k - 1
    // contexts.
    uint32_t node = 1;
    for (int i = 0; i < bits; ++i)
        node = (node << 1) | static_cast<uint32_t>(m_zp->Decode(m_contexts[base + node - 1]));
    return node - (1u << bits);
}

bool CBZZStream::decodeSymbols(uint32_t size) {
    int speed = 0;
    if (m_zp->DecodeRaw()) speed = m_zp->DecodeRaw() ? 2 : 1;
    uint8_t mtf[256];
    for (int i = 0; i < 256; ++i) mtf[i] = static_cast<uint8_t>(i);
    uint32_t freq[4] = {0, 0, 0, 0};
    uint32_t increment = 4;
    uint32_t previous = 3;
    bool haveMarker = false;
    // Escape levels after ranks 0 and 1: context of the flag, base of the
    // binary field, its width and the first rank it codes.
    static constexpr struct {
        int flag, base, bits;
        uint32_t first;
    } kLevels[] = {{6, 7, 1, 2},    {8, 9, 2, 4},    {12, 13, 3, 8},    {20, 21, 4, 16},
                   {36, 37, 5, 32}, {68, 69, 6, 64}, {132, 133, 7, 128}};
    for (uint32_t i = 0; i < size; ++i) {
        const uint32_t group = std::min<uint32_t>(previous, 2);
        uint32_t rank = 256;
        if (m_zp->Decode(m_contexts[group])) {
            rank = 0;
        } else if (m_zp->Decode(m_contexts[3 + group])) {
            rank = 1;
        } else {
            // With the flag at 12 set and then bits 1, 0, 1, the rank is 8 + 5 = 13. When all
            // seven flags are clear, rank stays 256, which is the marker.
            for (const auto& level : kLevels) {
                if (m_zp->Decode(m_contexts[level.flag])) {
                    rank = level.first + readBinary(level.base, level.bits);
                    break;
                }
            }
        }
        // Tested every 4096 symbols, so that exhausted input cannot keep the loop running through
        // a block of millions.
        if ((i & 0xFFF) == 0 && m_zp->FillerCount() > kMaxFiller) return false;
        // The marker counts as rank 256 for the next context group (2).
        previous = rank;
        if (rank == 256) {
            // The end-of-block marker; the list stays as it is. As in the
            // published decoder, a later marker replaces an earlier one.
            haveMarker = true;
            m_block[i] = 0;
            m_markerPosition = i;
            continue;
        }
        const uint8_t byte = mtf[rank];
        m_block[i] = byte;
        // The growing step makes recent bytes weigh more: from 4 it becomes 8, 6 or 5 for speed 0,
        // 1 or 2.
        increment += increment >> speed;
        if (increment > 0x10000000) {
            increment >>= 24;
            for (auto& f : freq) f >>= 24;
        }
        const uint32_t f = increment + (rank < 4 ? freq[rank] : 0);
        uint32_t k = rank;
        // From rank 10 the byte jumps to slot 3, pushing slots 3 to 9 down by one, then climbs
        // past neighbours whose frequency is not higher than its own. Slots from 4 on keep no
        // frequency.
        for (; k > 3; --k) mtf[k] = mtf[k - 1];
        for (; k > 0 && f >= freq[k - 1]; --k) {
            mtf[k] = mtf[k - 1];
            freq[k] = freq[k - 1];
        }
        mtf[k] = byte;
        freq[k] = f;
    }
    return haveMarker && m_zp->FillerCount() <= kMaxFiller;
}

bool CBZZStream::inverseTransform(uint32_t size) {
    if (m_markerPosition < 1 || m_markerPosition >= size) return false;
    uint32_t count[256] = {};
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t byte = m_block[i];
        if (i == m_markerPosition) {
            m_links[i] = 0;
            continue;
        }
        // A block has at most 2^22 bytes, so the count fits in the low 24 bits.
        m_links[i] = (uint32_t(byte) << 24) | count[byte];
        ++count[byte];
    }
    // Sorted starts; the marker sorts first, so the byte runs begin at 1.
    uint32_t start = 1;
    for (auto& c : count) {
        const uint32_t n = c;
        c = start;
        start += n;
    }
    // The text comes out last byte first; m_links holds a copy of the bytes, so m_block may be
    // overwritten. For the text "ab" the column is b, marker, a: row 0 gives b and leads to row 2,
    // which gives a and leads to row 1, the marker, where a consistent block must end.
    uint32_t k = 0;
    for (uint32_t last = size - 1; last > 0;) {
        --last;
        const uint32_t link = m_links[k];
        const uint8_t byte = static_cast<uint8_t>(link >> 24);
        m_block[last] = byte;
        k = count[byte] + (link & 0xFFFFFF);
        if (k >= size) return false;
    }
    return k == m_markerPosition;
}

bool CBZZStream::decodeBlock() {
    if (m_ended) return false;
    // Set in advance so that every early return ends the stream; cleared once the block has proved
    // good.
    m_ended = true;
    const uint32_t size = readBits(24);
    if (size == 0 || size > kMaxBlockSize) return false;
    // The marker is not delivered, hence size - 1. A block that would pass the limit is refused
    // whole, not cut.
    if (m_delivered + size - 1 > m_maxOutput) return false;
    try {
        if (m_block.size() < size) {
            m_block.resize(size);
            m_links.resize(size);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!decodeSymbols(size) || !inverseTransform(size)) return false;
    m_ended = false;
    m_left = size - 1;
    m_position = 0;
    return true;
}

uint32_t CBZZStream::Read(void* destination, uint32_t n) {
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t done = 0;
    while (done < n) {
        if (m_left == 0 && !decodeBlock()) break;
        const uint32_t take = std::min(m_left, n - done);
        if (out) std::memcpy(out + done, m_block.data() + m_position, take);
        m_position += take;
        m_left -= take;
        done += take;
        m_delivered += take;
    }
    // Reading exactly up to the last byte does not set this; the next read does.
    if (done < n) m_eof = true;
    return done;
}

uint8_t CBZZStream::ReadByte() {
    uint8_t b = 0;
    return Read(&b, 1) == 1 ? b : 0;
}

uint32_t CBZZStream::ReadU16BE() {
    uint8_t b[2];
    return Read(b, 2) == 2 ? (uint32_t(b[0]) << 8) | b[1] : 0;
}

uint32_t CBZZStream::ReadU24BE() {
    uint8_t b[3];
    return Read(b, 3) == 3 ? (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2] : 0;
}

std::string CBZZStream::ReadString() {
    std::string s;
    for (;;) {
        if (m_left == 0 && !decodeBlock()) {
            m_eof = true;
            return s;
        }
        const uint8_t* start = m_block.data() + m_position;
        const void* nul = std::memchr(start, 0, m_left);
        // A string may cross blocks: without a NUL the rest of this block is appended and the loop
        // goes on with the next one.
        const uint32_t take = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - start) : m_left;
        s.append(reinterpret_cast<const char*>(start), take);
        const uint32_t consumed = take + (nul ? 1 : 0);
        m_position += consumed;
        m_left -= consumed;
        m_delivered += consumed;
        if (nul) return s;
    }
}

std::string CBZZStream::ReadAll() {
    std::string s;
    char buffer[65536];
    for (;;) {
        const uint32_t n = Read(buffer, sizeof buffer);
        s.append(buffer, n);
        if (n < sizeof buffer) break;
    }
    return s;
}
