// Decompressing reader of a BZZ stream (Burrows-Wheeler blocks whose
// move-to-front ranks are coded with the ZP coder). Used for the directory,
// outline, hidden text, compressed annotations and palette indices. Damaged
// data ends the stream quietly: callers see short reads, zeros and IsEOF().
#pragma once

#include "base/BaseObject.h"
#include "base/ByteStream.h"
#include "base/MemoryBlock.h"
#include "core/ZPDecoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CBZZStream : public CBaseObject {
public:
    static constexpr uint32_t kMaxBlockSize = 4194304;
    // What one chunk may expand to: a few hundred bytes of BZZ can announce
    // blocks worth hundreds of megabytes.
    static constexpr uint64_t kDefaultMaxOutput = 64ull << 20;
    // A valid stream never needs this many 0xFF filler bytes past its end.
    static constexpr uint32_t kMaxFiller = 32;

    // A whole chunk payload.
    explicit CBZZStream(MemoryWork::IMemoryBlock* block, uint64_t maxOutput = kDefaultMaxOutput);
    // What follows the stream's current position.
    explicit CBZZStream(CByteStream* source, uint64_t maxOutput = kDefaultMaxOutput);
    // Raw bytes, not held (tests and fuzzing).
    CBZZStream(const uint8_t* data, uint32_t size, uint64_t maxOutput = kDefaultMaxOutput);

    // Bytes delivered, 0..n; a null destination skips.
    uint32_t Read(void* destination, uint32_t n);
    uint8_t ReadByte();
    uint32_t ReadU16BE();
    uint32_t ReadU24BE();
    // Bytes up to a NUL or the end, as raw UTF-8.
    std::string ReadString();
    // The rest of the stream (bounded by the output limit).
    std::string ReadAll();
    bool IsEOF() const { return m_eof; }
    uint64_t Delivered() const { return m_delivered; }

private:
    bool decodeBlock();
    bool decodeSymbols(uint32_t size);
    bool inverseTransform(uint32_t size);
    uint32_t readBits(int count);
    uint32_t readBinary(int base, int bits);

    std::unique_ptr<CZPDecoder> m_zp;
    uint8_t m_contexts[300] = {};
    std::vector<uint8_t> m_block;
    std::vector<uint32_t> m_links; // byte << 24 | rank among equal bytes
    uint32_t m_markerPosition = 0;
    uint32_t m_left = 0;
    uint32_t m_position = 0;
    uint64_t m_delivered = 0;
    uint64_t m_maxOutput;
    bool m_ended = false; // no further block will be decoded
    bool m_eof = false;   // sticky: a read came up short
};
