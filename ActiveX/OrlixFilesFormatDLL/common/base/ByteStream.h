// Fixed-width reads in both byte orders over a source of bytes. Reads never
// fail loudly: one that does not fit sets a sticky end flag and yields 0, so a
// parser reads a whole structure and tests IsEOF() once.
#pragma once

#include "base/BaseObject.h"
#include "base/MemoryBlock.h"

#include <cstdint>

class CInputStream : public CBaseObject {
public:
    virtual int32_t IsEOF() = 0;
    virtual uint8_t PeekByte() = 0;
    virtual uint8_t ReadByte() = 0;
    virtual uint32_t ReadU16BE() = 0;
    virtual uint32_t ReadU16LE() = 0;
    virtual uint32_t ReadU24BE() = 0;
    virtual uint32_t ReadU24LE() = 0;
    virtual uint32_t ReadU32BE() = 0;
    virtual uint32_t ReadU32LE() = 0;
    // width 1..4 (low 8 bits); any other width reads nothing and gives 0.
    uint32_t ReadUIntBE(uint32_t width);
    uint32_t ReadUIntLE(uint32_t width);
    virtual uint32_t Read(void* destination, uint32_t length) = 0;
    virtual int32_t Skip(int32_t count) = 0;
};

// Random-access window over a memory block; holds one reference to it.
class CByteStream : public CInputStream {
public:
    // length 0 means to the end of the block. An offset past the block gives
    // an empty window; a length past the block is cut to what it holds.
    explicit CByteStream(MemoryWork::IMemoryBlock* block, uint32_t offset = 0, uint32_t length = 0);
    ~CByteStream() override;

    int32_t IsEOF() override { return m_eof || m_position >= m_length; }
    uint8_t PeekByte() override;
    uint8_t ReadByte() override;
    uint32_t ReadU16BE() override;
    uint32_t ReadU16LE() override;
    uint32_t ReadU24BE() override;
    uint32_t ReadU24LE() override;
    uint32_t ReadU32BE() override;
    uint32_t ReadU32LE() override;
    uint32_t Read(void* destination, uint32_t length) override;
    int32_t Skip(int32_t count) override;

    virtual uint32_t GetSize() const { return m_length; }
    virtual uint32_t Tell() const { return m_position; }
    virtual uint32_t Seek(uint32_t position);
    virtual uint32_t SeekRelative(int32_t delta) { return Seek(m_position + static_cast<uint32_t>(delta)); }
    virtual const uint8_t* GetCurrentPointer() const { return m_start + m_position; }
    virtual const uint8_t* GetData() const { return m_start; }

private:
    // Pointer to n bytes at the position, advancing past them; null (and the
    // end flag set, position kept) when fewer remain.
    const uint8_t* take(uint32_t n);

    MemoryWork::IMemoryBlock* m_block = nullptr;
    const uint8_t* m_start = nullptr;
    uint32_t m_length = 0;
    uint32_t m_position = 0;
    int32_t m_eof = 1;
};
