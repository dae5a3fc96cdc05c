// Bytes of a chunk payload, BZZ-decoded or as stored; missing bytes read 0
// and set a sticky end flag.
#pragma once

#include "core/BZZStream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

class CChunkReader {
public:
    // Null data counts as an empty payload, so later reads give zeros instead of touching the
    // pointer.
    CChunkReader(const uint8_t* data, uint32_t size, bool compressed) : m_data(data), m_size(data ? size : 0) {
        if (compressed) m_bzz = std::make_unique<CBZZStream>(data, m_size);
    }
    uint32_t Read(void* destination, uint32_t n) {
        uint8_t* out = static_cast<uint8_t*>(destination);
        uint32_t got = 0;
        if (m_bzz) {
            got = m_bzz->Read(out, n);
        } else {
            // The position never passes the size, so the subtraction cannot wrap.
            got = std::min(n, m_size - m_position);
            if (got) std::memcpy(out, m_data + m_position, got);
            m_position += got;
        }
        if (got < n) {
            m_eof = true;
            std::memset(out + got, 0, n - got);
        }
        return got;
    }
    // Reads a big-endian number of at most 4 bytes, the size of the buffer. Missing bytes count as
    // low zeros: with only 0x12 left, Be(2) gives 0x1200.
    uint32_t Be(int bytes) {
        uint8_t b[4] = {};
        Read(b, static_cast<uint32_t>(bytes));
        uint32_t v = 0;
        for (int i = 0; i < bytes; ++i) v = (v << 8) | b[i];
        return v;
    }
    bool IsEOF() const { return m_eof; }

private:
    const uint8_t* m_data;
    uint32_t m_size;
    uint32_t m_position = 0;
    std::unique_ptr<CBZZStream> m_bzz;
    // Set only by asking for more than is left; reading exactly to the end leaves it false.
    bool m_eof = false;
};
