// The page-image object: one rendered page or extracted image travelling
// from a reader to its user. Writers create it with CoCreateInstance
// (CLSID_PageImage, IID_IPageImage), set orientation, width, height, pixel
// kind and stride, then AllocateBuffer(-1) and fill get_Buffer, or hand over
// a std::malloc block with AttachBuffer. Pixel kinds: 0 = B,G,R,A; 1 = B,G,R;
// 2 = grey (0 black); 3 = one byte bilevel (0 white, 1 black). Orientation
// bit 0 = rows mirrored, bit 1 = rows bottom-up.
#pragma once

#include "orlix/com.h"

struct IPageImage : IDispatch {
    virtual HRESULT get_PixelFormat(LONG* pVal) = 0;
    virtual HRESULT put_PixelFormat(LONG newVal) = 0;
    virtual HRESULT get_Width(LONG* pVal) = 0;
    virtual HRESULT put_Width(LONG newVal) = 0;
    virtual HRESULT get_Height(LONG* pVal) = 0;
    virtual HRESULT put_Height(LONG newVal) = 0;
    virtual HRESULT get_Stride(LONG* pVal) = 0;
    virtual HRESULT put_Stride(LONG newVal) = 0;
    virtual HRESULT get_Orientation(LONG* pVal) = 0;
    virtual HRESULT put_Orientation(LONG newVal) = 0;
    // Size -1 (what every writer passes) = stride x height. The buffer is
    // zeroed and owned by the object.
    virtual HRESULT AllocateBuffer(LONG Size) = 0;
    virtual HRESULT get_Buffer(BYTE** ppBuffer) = 0;
    virtual HRESULT get_BufferSize(LONG* pVal) = 0;
    // Takes ownership of a std::malloc block of Size bytes (freed with
    // std::free). When the call is refused the caller keeps the block.
    virtual HRESULT AttachBuffer(BYTE* pBuffer, LONG Size) = 0;

protected:
    ~IPageImage() = default;
};
ORLIX_DECLARE_IID(IPageImage, "3905360D-3C87-498C-93D2-27E002B941B1")

inline constexpr CLSID CLSID_PageImage = orlix::com::guid("2BB2E135-4B81-4840-B7CD-A744DD236AB0");
