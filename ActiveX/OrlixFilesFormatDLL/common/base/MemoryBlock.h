// Byte sources seen through one interface: a heap buffer, a view into another
// block, or a whole file mapped read-only. A block never changes its address
// or size after construction; test IsValid() before use.
#pragma once

#include "base/BaseObject.h"

#include <cstdint>
#include <string>

namespace MemoryWork {

class IMemoryBlock : public CBaseObject {
public:
    virtual int32_t IsValid() const = 0;
    virtual const uint8_t* GetData() const = 0;
    virtual uint32_t GetSize() const = 0;
};

// Owns size bytes on the heap, zero-filled. Size 0 (or a failed allocation)
// gives an invalid block.
class CHeapMemoryBlock final : public IMemoryBlock {
public:
    explicit CHeapMemoryBlock(uint32_t size);
    ~CHeapMemoryBlock() override;

    int32_t IsValid() const override { return m_data != nullptr; }
    const uint8_t* GetData() const override { return m_data; }
    uint32_t GetSize() const override { return m_size; }
    // The creator fills the block before handing it out.
    uint8_t* GetWritableData() { return m_data; }

private:
    uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

// A view of bytes that live inside another block; the creator keeps that
// block alive while the view is used.
class CMemoryBlock final : public IMemoryBlock {
public:
    CMemoryBlock(const uint8_t* data, uint32_t size) : m_data(data), m_size(data ? size : 0) {}

    int32_t IsValid() const override { return m_data != nullptr; }
    const uint8_t* GetData() const override { return m_data; }
    uint32_t GetSize() const override { return m_size; }

private:
    const uint8_t* m_data;
    uint32_t m_size;
};

// A whole regular file mapped read-only and private. The writable flag of the
// original interface is accepted and ignored: documents are never written.
// Empty files, files of 4 GiB or more, and anything that is not a regular
// file give an invalid block. If another program truncates the file while it
// is mapped, the pages past the new end read as zeros instead of raising
// SIGBUS (see SigbusGuard.cpp).
class CMappedFileMemoryBlock final : public IMemoryBlock {
public:
    CMappedFileMemoryBlock(const std::string& path, int32_t writable = 0);
    ~CMappedFileMemoryBlock() override;

    int32_t IsValid() const override { return m_data != nullptr; }
    const uint8_t* GetData() const override { return m_data; }
    uint32_t GetSize() const override { return m_size; }
    // Lets the whole pages within [offset, offset + length) leave the
    // process's memory once read: a mapped file reads them again when they
    // are touched, so reading a large file part by part does not keep all
    // of it resident. A block that had to copy the file keeps its bytes.
    void ReleasePages(uint64_t offset, uint64_t length) const;

private:
    void* m_viewBase = nullptr;
    size_t m_viewSize = 0;
    bool m_guarded = false;
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
};

} // namespace MemoryWork
