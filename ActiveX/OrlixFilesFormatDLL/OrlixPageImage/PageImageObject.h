// The page-image class: one rendered page or extracted image with its pixel
// kind, size, stride, orientation and a buffer it owns (allocated zeroed, or
// handed over with AttachBuffer as std::malloc memory). Any thread may use
// it; one mutex guards its fields.
#pragma once

#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImage.h"

#include <mutex>

namespace orlix::pageimage {

inline constexpr orlix::com::ClassInfo kPageImageClass{CLSID_PageImage, "OrlixPageImage.PageImage.1",
                                                       "OrlixPageImage.PageImage", "PageImage Object"};
inline constexpr orlix::com::ModuleInfo kPageImageModule{
    "OrlixPageImage", orlix::com::guid("8973D088-F979-4E46-B7EB-FA44EEE21BA2"), "OrlixPageImage 1.0 Type Library",
    orlix::com::guid("82515CFD-3E6E-4502-BF21-2E70062826DE")};

// Bytes a buffer of the given layout needs, computed in 64 bits: S_OK with
// *bytes, E_INVALIDARG for a non-positive size or a stride shorter than a
// row of pixels (kinds 0-3), E_OUTOFMEMORY above INT32_MAX.
HRESULT RequiredBufferSize(LONG kind, LONG width, LONG height, LONG stride, int64_t* bytes);

class CPageImage final : public orlix::com::CComObject<CPageImage, IPageImage> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = kPageImageClass;
    ~CPageImage() override;

    HRESULT get_PixelFormat(LONG* pVal) override { return get(m_kind, pVal); }
    HRESULT put_PixelFormat(LONG v) override { return put(m_kind, v); }
    HRESULT get_Width(LONG* pVal) override { return get(m_width, pVal); }
    HRESULT put_Width(LONG v) override { return put(m_width, v); }
    HRESULT get_Height(LONG* pVal) override { return get(m_height, pVal); }
    HRESULT put_Height(LONG v) override { return put(m_height, v); }
    HRESULT get_Stride(LONG* pVal) override { return get(m_stride, pVal); }
    HRESULT put_Stride(LONG v) override { return put(m_stride, v); }
    HRESULT get_Orientation(LONG* pVal) override { return get(m_orientation, pVal); }
    HRESULT put_Orientation(LONG v) override { return put(m_orientation, v); }
    HRESULT AllocateBuffer(LONG Size) override;
    HRESULT get_Buffer(BYTE** ppBuffer) override;
    HRESULT get_BufferSize(LONG* pVal) override { return get(m_size, pVal); }
    HRESULT AttachBuffer(BYTE* pBuffer, LONG Size) override;

private:
    HRESULT get(const LONG& field, LONG* out) {
        if (!out) return E_POINTER;
        std::scoped_lock lock(m_mutex);
        *out = field;
        return S_OK;
    }
    HRESULT put(LONG& field, LONG value) {
        std::scoped_lock lock(m_mutex);
        field = value;
        return S_OK;
    }
    void replaceBuffer(BYTE* buffer, LONG size);

    std::mutex m_mutex;
    LONG m_kind = 0;
    LONG m_width = 0;
    LONG m_height = 0;
    LONG m_stride = 0;
    LONG m_orientation = 0;
    BYTE* m_buffer = nullptr;
    LONG m_size = 0;
};

} // namespace orlix::pageimage
