// A read-only IStream over a memory block, for code that loads images or
// data through the stream interface. Positions follow CByteStream: a seek
// past the end stops at the end.
#pragma once

#include "base/ByteStream.h"
#include "orlix/com.h"

#include <atomic>

class CStreamOnByteStream final : public IStream {
public:
    // Holds its own reference to the block; the caller may release its one.
    explicit CStreamOnByteStream(MemoryWork::IMemoryBlock* block);

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) override;
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override;
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    ~CStreamOnByteStream();

    std::atomic<ULONG> m_refs{1};
    CByteStream* m_stream = nullptr;
};
