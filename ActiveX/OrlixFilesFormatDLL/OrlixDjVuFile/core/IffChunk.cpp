/*
 * Parses IFF chunks out of a memory block without copying payloads: each chunk shares the block
 * and keeps an offset and a clamped size. Read decodes one header, ReadList walks siblings through
 * it, and Create wraps a FORM chunk and lists its direct children. A nested FORM stays a plain
 * chunk until it is passed to Create itself.
 */
#include "core/IffChunk.h"

#include <new>

CRefPtr<CIffChunk> CIffChunk::Read(MemoryWork::IMemoryBlock* block, uint64_t offset) {
    if (!block || !block->IsValid()) return {};
    const uint64_t n = block->GetSize();
    // Subtracting after the first test keeps a huge offset from wrapping around, as offset +
    // kHeaderSize could.
    if (offset > n || n - offset < kHeaderSize) return {};
    const uint8_t* p = block->GetData() + offset;
    CRefPtr<CIffChunk> chunk(new (std::nothrow) CIffChunk);
    if (!chunk) return {};
    chunk->m_block = CRefPtr<MemoryWork::IMemoryBlock>::share(block);
    chunk->m_id = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    chunk->m_declaredSize = (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7];
    chunk->m_payloadOffset = offset + kHeaderSize;
    const uint64_t left = n - offset - kHeaderSize;
    // A truncated block shortens the payload: with 12 bytes left and 50 declared, the size becomes
    // 12, while m_declaredSize keeps 50.
    chunk->m_payloadSize = static_cast<uint32_t>(left < chunk->m_declaredSize ? left : chunk->m_declaredSize);
    return chunk;
}

void CIffChunk::ReadList(MemoryWork::IMemoryBlock* block, uint64_t begin, uint64_t end,
                         std::vector<CRefPtr<CIffChunk>>& out) {
    if (!block || !block->IsValid()) return;
    if (end > block->GetSize()) end = block->GetSize();
    uint64_t s = begin;
    while (s < end && out.size() < kMaxChunksPerList) {
        if (end - s < kHeaderSize) break;
        CRefPtr<CIffChunk> chunk = Read(block, s);
        // An id of zero, as in zero padding, ends the list.
        if (!chunk || chunk->m_id == 0) break;
        // A child's payload never reaches past its parent.
        if (chunk->m_payloadOffset + chunk->m_payloadSize > end)
            chunk->m_payloadSize = static_cast<uint32_t>(end - chunk->m_payloadOffset);
        const uint64_t next = s + kHeaderSize + chunk->m_payloadSize;
        try {
            out.push_back(chunk);
        } catch (const std::bad_alloc&) {
            out.clear();
            return;
        }
        // Chunks start at even offsets within the block, so 13 moves on to 14 and 14 stays.
        s = next + (next & 1);
    }
}

uint32_t CIffChunk::GetFormType() const {
    // The type occupies the first four payload bytes; a shorter payload gives 0.
    if (m_payloadSize < 4) return 0;
    const uint8_t* p = GetData();
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

CRefPtr<CIffFormChunk> CIffFormChunk::Create(CIffChunk* chunk) {
    if (!chunk || chunk->GetId() != IffId("FORM")) return {};
    CRefPtr<CIffFormChunk> form(new (std::nothrow) CIffFormChunk);
    if (!form) return {};
    form->m_chunk = CRefPtr<CIffChunk>::share(chunk);
    // Too short for a type: the form is still returned, without children.
    if (chunk->GetSize() < 4) return form;
    form->m_type = chunk->GetFormType();
    const uint64_t begin = chunk->GetPayloadOffset() + 4;
    CIffChunk::ReadList(chunk->GetBlock(), begin, chunk->GetPayloadOffset() + chunk->GetSize(), form->m_children);
    return form;
}

// The pointer is borrowed from m_children; null when no child matches.
CIffChunk* CIffFormChunk::FindFirst(uint32_t id) const {
    for (const auto& c : m_children)
        if (c->GetId() == id) return c.get();
    return nullptr;
}

// Appends matches in list order, keeping what out already holds.
void CIffFormChunk::FindAll(uint32_t id, std::vector<CIffChunk*>& out) const {
    for (const auto& c : m_children)
        if (c->GetId() == id) out.push_back(c.get());
}
