#include "PageImageObject.h"

#include <cstdlib>

namespace orlix::pageimage {

HRESULT RequiredBufferSize(LONG kind, LONG width, LONG height, LONG stride, int64_t* bytes) {
    if (!bytes) return E_POINTER;
    *bytes = 0;
    if (width <= 0 || height <= 0 || stride <= 0) return E_INVALIDARG;
    // Bytes per pixel of the known kinds; other kinds are stored but never
    // drawn, so only the stride itself is checked for them.
    static constexpr int64_t kBytesPerPixel[] = {4, 3, 1, 1};
    if (kind >= 0 && kind <= 3 && int64_t(stride) < int64_t(width) * kBytesPerPixel[kind]) return E_INVALIDARG;
    const int64_t total = int64_t(stride) * int64_t(height);
    if (total > INT32_MAX) return E_OUTOFMEMORY;
    *bytes = total;
    return S_OK;
}

CPageImage::~CPageImage() { std::free(m_buffer); }

void CPageImage::replaceBuffer(BYTE* buffer, LONG size) {
    std::free(m_buffer);
    m_buffer = buffer;
    m_size = size;
}

HRESULT CPageImage::AllocateBuffer(LONG Size) {
    std::scoped_lock lock(m_mutex);
    int64_t needed = 0;
    const HRESULT hr = RequiredBufferSize(m_kind, m_width, m_height, m_stride, &needed);
    if (FAILED(hr)) return hr;
    // -1 is what writers pass; an explicit size may only be larger.
    if (Size != -1 && Size < needed) return E_INVALIDARG;
    const int64_t bytes = Size == -1 ? needed : Size;
    auto* buffer = static_cast<BYTE*>(std::calloc(static_cast<std::size_t>(bytes), 1));
    if (!buffer) return E_OUTOFMEMORY;
    replaceBuffer(buffer, static_cast<LONG>(bytes));
    return S_OK;
}

HRESULT CPageImage::get_Buffer(BYTE** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    std::scoped_lock lock(m_mutex);
    *ppBuffer = m_buffer;
    return S_OK;
}

HRESULT CPageImage::AttachBuffer(BYTE* pBuffer, LONG Size) {
    if (!pBuffer || Size <= 0) return E_INVALIDARG;
    std::scoped_lock lock(m_mutex);
    int64_t needed = 0;
    const HRESULT hr = RequiredBufferSize(m_kind, m_width, m_height, m_stride, &needed);
    if (FAILED(hr)) return hr;
    if (Size < needed) return E_INVALIDARG; // the caller keeps its block
    replaceBuffer(pBuffer, Size);
    return S_OK;
}

} // namespace orlix::pageimage
