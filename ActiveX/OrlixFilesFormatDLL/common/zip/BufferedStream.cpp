/*
 * Serves bytes from a ring that a subclass refills through FillBuffer. Reads go through ensure,
 * which asks for more only when nothing is unread and remembers the end once a refill brings
 * nothing. The fixed-width reads are built on Read, so a value cut off by the end is completed
 * with zero bytes.
 */
#include "zip/BufferedStream.h"

#include <algorithm>
#include <cstring>

CBufferedStream::CBufferedStream(uint32_t capacity)
    : m_ring(new uint8_t[capacity ? capacity : 32768]()), m_capacity(capacity ? capacity : 32768) {}

bool CBufferedStream::ensure() {
    if (m_unread) return true;
    if (m_end) return false;
    // A refill that reports success but adds nothing also counts as the end; otherwise the loop in
    // Read would spin forever on runs of 0 bytes.
    if (!FillBuffer() || m_unread == 0) {
        m_end = 1;
        return false;
    }
    return true;
}

uint8_t CBufferedStream::PeekByte() { return ensure() ? m_ring[m_readPos] : 0; }

uint8_t CBufferedStream::ReadByte() {
    if (!ensure()) return 0;
    const uint8_t b = m_ring[m_readPos];
    m_readPos = (m_readPos + 1) % m_capacity;
    --m_unread;
    return b;
}

void CBufferedStream::readSmall(uint8_t* out, uint32_t n) {
    std::memset(out, 0, n);
    Read(out, n);
}

uint32_t CBufferedStream::ReadU16BE() {
    uint8_t b[2];
    readSmall(b, 2);
    return (uint32_t(b[0]) << 8) | b[1];
}

uint32_t CBufferedStream::ReadU16LE() {
    uint8_t b[2];
    readSmall(b, 2);
    return (uint32_t(b[1]) << 8) | b[0];
}

uint32_t CBufferedStream::ReadU24BE() {
    uint8_t b[3];
    readSmall(b, 3);
    return (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2];
}

uint32_t CBufferedStream::ReadU24LE() {
    uint8_t b[3];
    readSmall(b, 3);
    return (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

uint32_t CBufferedStream::ReadU32BE() {
    uint8_t b[4];
    readSmall(b, 4);
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

uint32_t CBufferedStream::ReadU32LE() {
    uint8_t b[4];
    readSmall(b, 4);
    return (uint32_t(b[3]) << 24) | (uint32_t(b[2]) << 16) | (uint32_t(b[1]) << 8) | b[0];
}

uint32_t CBufferedStream::Read(void* destination, uint32_t length) {
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t copied = 0;
    while (copied < length && ensure()) {
        // One contiguous run: up to the ring's end or the unread count.
        const uint32_t run = std::min({length - copied, m_unread, m_capacity - m_readPos});
        if (out) std::memcpy(out + copied, m_ring.get() + m_readPos, run);
        // With a capacity of 32768, position 32760 and 20 bytes wanted, the first run is 8 and
        // wraps to 0; the next takes 12.
        m_readPos = (m_readPos + run) % m_capacity;
        m_unread -= run;
        copied += run;
    }
    if (out && copied < length) std::memset(out + copied, 0, length - copied);
    return copied;
}

// The null destination makes Read advance without copying. The answer is below count when the data
// ends first.
int32_t CBufferedStream::Skip(int32_t count) {
    if (count <= 0) return 0;
    return static_cast<int32_t>(Read(nullptr, static_cast<uint32_t>(count)));
}
