/*
 * Serves the bytes of a memory block through IStream by passing reads and seeks to a CByteStream,
 * which holds the position. An object starts with one reference and deletes itself when the last
 * is released. If the inner stream could not be made, Read, Seek and CopyTo return E_FAIL.
 */
#include "imaging/StreamOnByteStream.h"

#include <algorithm>
#include <cstring>
#include <new>

CStreamOnByteStream::CStreamOnByteStream(MemoryWork::IMemoryBlock* block)
    : m_stream(block ? new (std::nothrow) CByteStream(block, 0, 0) : nullptr) {}

CStreamOnByteStream::~CStreamOnByteStream() {
    if (m_stream) m_stream->Release();
}

HRESULT CStreamOnByteStream::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream) {
        *ppv = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CStreamOnByteStream::AddRef() { return m_refs.fetch_add(1) + 1; }

ULONG CStreamOnByteStream::Release() {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const ULONG count = m_refs.fetch_sub(1) - 1;
    if (count == 0) delete this;
    return count;
}

HRESULT CStreamOnByteStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    if (!m_stream) return E_FAIL;
    // A short read at the end still returns S_OK; the count tells how much arrived.
    const ULONG n = m_stream->Read(pv, cb);
    if (pcbRead) *pcbRead = n;
    return S_OK;
}

HRESULT CStreamOnByteStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    if (!m_stream) return E_FAIL;
    // Negative moves rely on 32-bit wrap-around: with size 40, -4 from the end becomes 40 +
    // 0xFFFFFFFC, which is 36.
    const auto low = static_cast<uint32_t>(move.QuadPart);
    switch (origin) {
    case STREAM_SEEK_SET:
        m_stream->Seek(low);
        break;
    case STREAM_SEEK_CUR:
        m_stream->SeekRelative(static_cast<int32_t>(low));
        break;
    case STREAM_SEEK_END:
        m_stream->Seek(m_stream->GetSize() + low);
        break;
    default:
        return E_FAIL;
    }
    if (newPosition) newPosition->QuadPart = m_stream->Tell();
    return S_OK;
}

// Copies in bounded chunks, never more than what remains: asking for "all"
// (cb = 2^64-1) must not allocate gigabytes.
HRESULT CStreamOnByteStream::CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                                    ULARGE_INTEGER* pcbWritten) {
    if (!m_stream || !target) return E_FAIL;
    constexpr uint32_t kChunk = 64 * 1024;
    const uint64_t remaining = m_stream->GetSize() - m_stream->Tell();
    uint64_t left = std::min<uint64_t>(cb.QuadPart, remaining);
    // A small copy gets a small buffer: 10 bytes left allocate 10, and nothing left still
    // allocates 1.
    uint8_t* buffer = new (std::nothrow) uint8_t[std::min<uint64_t>(std::max<uint64_t>(left, 1), kChunk)];
    if (!buffer) return E_FAIL;
    uint64_t read = 0, written = 0;
    HRESULT hr = S_OK;
    while (left > 0) {
        const auto want = static_cast<ULONG>(std::min<uint64_t>(left, kChunk));
        const ULONG got = m_stream->Read(buffer, want);
        if (got == 0) break;
        read += got;
        left -= got;
        ULONG put = 0;
        hr = target->Write(buffer, got, &put);
        written += put;
        // A short write ends the copy but is no error: S_OK comes back with pcbWritten below
        // pcbRead.
        if (FAILED(hr) || put < got) break;
    }
    delete[] buffer;
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CStreamOnByteStream::Stat(STATSTG* stat, DWORD) {
    if (!stat) return S_OK;
    // Zeroing leaves pwcsName null, so the caller has no name to free whichever flag it passed.
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = m_stream ? m_stream->GetSize() : 0;
    return S_OK;
}
