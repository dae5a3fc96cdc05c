/*
 * Carries page pixels across the COM boundary in both directions. CreatePageImage copies a bitmap
 * into a new page-image object and passes its reference to the caller, while ReadPageImage checks
 * such an object's layout and copies it back. Both copy the pixels, so neither side depends on the
 * other's memory afterwards.
 */
#include "interfaces/PageImageFactory.h"

#include <algorithm>
#include <cstring>

namespace orlix::readers {

IPageImage* CreateEmptyPageImage() {
    IPageImage* image = nullptr;
    if (FAILED(
            CoCreateInstance(CLSID_PageImage, nullptr, CLSCTX_ALL, IID_IPageImage, reinterpret_cast<void**>(&image))))
        return nullptr;
    return image;
}

HRESULT CreatePageImage(const CPageBitmap& bitmap, IUnknown** ppImage) {
    if (!ppImage) return E_POINTER;
    *ppImage = nullptr;
    IPageImage* image = CreateEmptyPageImage();
    if (!image) return S_FALSE;
    // The layout must be set before AllocateBuffer(-1), which sizes the buffer as stride x height:
    // a stride of 300 and 50 rows give 15000 bytes.
    image->put_Orientation(bitmap.orientation);
    image->put_Width(bitmap.width);
    image->put_Height(bitmap.height);
    image->put_PixelFormat(bitmap.kind);
    image->put_Stride(bitmap.stride);
    BYTE* buffer = nullptr;
    LONG size = 0;
    if (FAILED(image->AllocateBuffer(-1)) || FAILED(image->get_Buffer(&buffer)) ||
        FAILED(image->get_BufferSize(&size)) || !buffer) {
        image->Release();
        return S_FALSE;
    }
    // The smaller size bounds the copy on both sides. If the bitmap has fewer bytes, the rest of
    // the buffer keeps its zeros.
    std::memcpy(buffer, bitmap.pixels.data(), std::min<std::size_t>(bitmap.pixels.size(), std::size_t(size)));
    *ppImage = image; // IPageImage is an IUnknown of the same object
    return S_OK;
}

bool ReadPageImage(IUnknown* unknown, CPageBitmap& out) {
    if (!unknown) return false;
    IPageImage* image = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IPageImage, reinterpret_cast<void**>(&image))) || !image) return false;
    LONG kind = 0, width = 0, height = 0, stride = 0, orientation = 0, size = 0;
    BYTE* buffer = nullptr;
    image->get_PixelFormat(&kind);
    image->get_Width(&width);
    image->get_Height(&height);
    image->get_Stride(&stride);
    image->get_Orientation(&orientation);
    image->get_BufferSize(&size);
    image->get_Buffer(&buffer);
    // The kind is checked before bytesPerPixel uses it. Products are 64-bit because a width of
    // 1000000000 at 4 bytes per pixel already exceeds a 32-bit LONG.
    const bool ok = buffer && width > 0 && height > 0 && stride > 0 && kind >= 0 && kind <= 3 &&
                    int64_t(stride) >= int64_t(width) * CPageBitmap::bytesPerPixel(kind) &&
                    int64_t(size) >= int64_t(stride) * height;
    // On failure the output bitmap stays untouched. On success bytes beyond stride x height are
    // left out.
    if (ok) {
        out.kind = kind;
        out.width = width;
        out.height = height;
        out.stride = stride;
        out.orientation = orientation;
        out.pixels.assign(buffer, buffer + std::size_t(stride) * std::size_t(height));
    }
    image->Release();
    return ok;
}

} // namespace orlix::readers
