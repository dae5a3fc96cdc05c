// IFF chunks of a DjVu file: views into a memory block (the mapped file),
// never copies. A chunk holds the block it was read from.
#pragma once

#include "base/BaseObject.h"
#include "base/MemoryBlock.h"

#include <cstdint>
#include <vector>

constexpr uint32_t IffId(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

class CIffChunk : public CBaseObject {
public:
    static constexpr uint32_t kHeaderSize = 8;
    // A list longer than this is cut: far more than a directory can name.
    static constexpr size_t kMaxChunksPerList = 1u << 17;

    // The chunk whose header starts at offset of the block; none when fewer
    // than 8 bytes remain. The payload is cut to the bytes present.
    static CRefPtr<CIffChunk> Read(MemoryWork::IMemoryBlock* block, uint64_t offset);
    // The chunks of [begin, end) of the block, each followed by a pad byte
    // when its size is odd. Offsets are relative to the block; the first
    // byte of the region lies on an even file offset.
    static void ReadList(MemoryWork::IMemoryBlock* block, uint64_t begin, uint64_t end,
                         std::vector<CRefPtr<CIffChunk>>& out);

    uint32_t GetId() const { return m_id; }
    const uint8_t* GetData() const { return m_block->GetData() + m_payloadOffset; }
    uint32_t GetSize() const { return m_payloadSize; }
    uint32_t GetDeclaredSize() const { return m_declaredSize; }
    uint64_t GetPayloadOffset() const { return m_payloadOffset; }
    MemoryWork::IMemoryBlock* GetBlock() const { return m_block.get(); }
    // The payload as the first four bytes (the type of a FORM); 0 when short.
    uint32_t GetFormType() const;

private:
    CRefPtr<MemoryWork::IMemoryBlock> m_block;
    uint32_t m_id = 0;
    uint32_t m_declaredSize = 0;
    uint64_t m_payloadOffset = 0;
    uint32_t m_payloadSize = 0;
};

// A FORM chunk with its type and sub-chunks.
class CIffFormChunk : public CBaseObject {
public:
    // None when the chunk is not a FORM.
    static CRefPtr<CIffFormChunk> Create(CIffChunk* chunk);

    CIffChunk* GetChunk() const { return m_chunk.get(); }
    uint32_t GetType() const { return m_type; }
    size_t GetCount() const { return m_children.size(); }
    CIffChunk* GetChunk(size_t i) const { return i < m_children.size() ? m_children[i].get() : nullptr; }
    CIffChunk* FindFirst(uint32_t id) const;
    void FindAll(uint32_t id, std::vector<CIffChunk*>& out) const;

private:
    CRefPtr<CIffChunk> m_chunk;
    uint32_t m_type = 0;
    std::vector<CRefPtr<CIffChunk>> m_children;
};
