/*
 * Reads bytes and big- or little-endian integers from a window of a reference-counted memory
 * block. The fixed-width readers go through one bounds check that either yields all the bytes or
 * sets the end flag and leaves the position alone. They return 0 on failure, which can also be
 * real data, so a caller needs the flag to tell them apart. A successful read does not clear the
 * flag; Seek does.
 */
#include "base/ByteStream.h"

#include <cstring>

// Only the low byte of width counts, and a width outside 1 to 4 returns 0 without reading.
uint32_t CInputStream::ReadUIntBE(uint32_t width) {
    switch (width & 0xFF) {
    case 1:
        return ReadByte();
    case 2:
        return ReadU16BE();
    case 3:
        return ReadU24BE();
    case 4:
        return ReadU32BE();
    default:
        return 0;
    }
}

uint32_t CInputStream::ReadUIntLE(uint32_t width) {
    switch (width & 0xFF) {
    case 1:
        return ReadByte();
    case 2:
        return ReadU16LE();
    case 3:
        return ReadU24LE();
    case 4:
        return ReadU32LE();
    default:
        return 0;
    }
}

CByteStream::CByteStream(MemoryWork::IMemoryBlock* block, uint32_t offset, uint32_t length) : m_block(block) {
    if (!m_block) return;
    m_block->AddRef();
    const uint32_t size = m_block->IsValid() ? m_block->GetSize() : 0;
    if (offset > size) offset = size;
    const uint32_t available = size - offset;
    // Length 0 means up to the end: with size 10 and offset 4, both 0 and 20 give 6.
    m_length = (length == 0 || length > available) ? available : length;
    m_start = m_block->IsValid() ? m_block->GetData() + offset : nullptr;
    m_eof = m_length == 0;
}

CByteStream::~CByteStream() {
    if (m_block) m_block->Release();
}

const uint8_t* CByteStream::take(uint32_t n) {
    // Subtracting avoids the overflow that m_position + n could have.
    if (m_length - m_position < n) { // position never exceeds length
        m_eof = 1;
        return nullptr;
    }
    const uint8_t* p = m_start + m_position;
    m_position += n;
    return p;
}

uint8_t CByteStream::PeekByte() {
    if (m_position >= m_length) {
        m_eof = 1;
        return 0;
    }
    return m_start[m_position];
}

uint8_t CByteStream::ReadByte() {
    const uint8_t* p = take(1);
    return p ? p[0] : 0;
}

uint32_t CByteStream::ReadU16BE() {
    const uint8_t* p = take(2);
    return p ? (uint32_t(p[0]) << 8) | p[1] : 0;
}

uint32_t CByteStream::ReadU16LE() {
    const uint8_t* p = take(2);
    return p ? (uint32_t(p[1]) << 8) | p[0] : 0;
}

uint32_t CByteStream::ReadU24BE() {
    const uint8_t* p = take(3);
    return p ? (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2] : 0;
}

uint32_t CByteStream::ReadU24LE() {
    const uint8_t* p = take(3);
    return p ? (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0] : 0;
}

uint32_t CByteStream::ReadU32BE() {
    const uint8_t* p = take(4);
    return p ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3] : 0;
}

uint32_t CByteStream::ReadU32LE() {
    const uint8_t* p = take(4);
    return p ? (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0] : 0;
}

// Unlike take, a short read delivers what is left. A null destination still advances the position.
uint32_t CByteStream::Read(void* destination, uint32_t length) {
    uint32_t n = length;
    const uint32_t remaining = m_length - m_position;
    if (remaining < length) {
        m_eof = 1;
        n = remaining;
    }
    if (n > 0 && destination) std::memmove(destination, m_start + m_position, n);
    m_position += n;
    return n;
}

uint32_t CByteStream::Seek(uint32_t position) {
    m_eof = 0;
    if (position > m_length) {
        position = m_length;
        m_eof = 1;
    }
    m_position = position;
    return m_position;
}

int32_t CByteStream::Skip(int32_t count) {
    const uint32_t old = m_position;
    // A negative count works by unsigned wrap-around: from 10, -3 lands on 7 and returns -3.
    return static_cast<int32_t>(Seek(old + static_cast<uint32_t>(count)) - old);
}
