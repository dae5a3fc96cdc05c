// An input stream served from a ring buffer that a subclass refills on
// demand. The ring doubles as history for decoders that copy from earlier
// output (inflate), so FillBuffer is only called once every byte already in
// the ring has been read.
#pragma once

#include "base/ByteStream.h"

#include <cstdint>
#include <memory>

class CBufferedStream : public CInputStream {
public:
    // capacity 0 means 32768 bytes. The ring starts zeroed.
    explicit CBufferedStream(uint32_t capacity = 0);

    // True once the data has ended (or a decoder met an error) and every
    // byte produced before has been read.
    int32_t IsEOF() override { return m_end && m_unread == 0; }
    uint8_t PeekByte() override;
    uint8_t ReadByte() override;
    uint32_t ReadU16BE() override;
    uint32_t ReadU16LE() override;
    uint32_t ReadU24BE() override;
    uint32_t ReadU24LE() override;
    uint32_t ReadU32BE() override;
    uint32_t ReadU32LE() override;
    // Copies up to length bytes; bytes that do not exist are written as 0.
    // Answers the count really copied.
    uint32_t Read(void* destination, uint32_t length) override;
    int32_t Skip(int32_t count) override;

protected:
    // Adds at least one unread byte and answers true, or answers false at the
    // end of the data. Called only when no unread byte is left.
    virtual bool FillBuffer() = 0;

    uint8_t* RingStart() { return m_ring.get(); }
    uint32_t Capacity() const { return m_capacity; }
    uint32_t ReadPosition() const { return m_readPos; }
    uint32_t Unread() const { return m_unread; }
    // Position where the next produced byte goes.
    uint32_t WritePosition() const { return (m_readPos + m_unread) % m_capacity; }
    void AddProduced(uint32_t count) { m_unread += count; }
    void SetEnd() { m_end = 1; }
    bool Ended() const { return m_end != 0; }

private:
    // Makes sure a byte is unread; false at the end of the data.
    bool ensure();
    // Fills n (<= 4) bytes into out, zero for missing ones.
    void readSmall(uint8_t* out, uint32_t n);

    int32_t m_end = 0;
    std::unique_ptr<uint8_t[]> m_ring;
    uint32_t m_capacity;
    uint32_t m_readPos = 0;
    uint32_t m_unread = 0;
};
