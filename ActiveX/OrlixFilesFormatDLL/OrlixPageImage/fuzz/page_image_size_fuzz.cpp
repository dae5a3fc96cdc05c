// Drives the page image's layout checks with arbitrary kinds, sizes and
// strides: an accepted layout always yields a zeroed buffer of at least
// stride x height bytes and never more than INT32_MAX.
#include "PageImageObject.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using orlix::pageimage::CPageImage;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t v[6] = {};
    if (data && size) std::memcpy(v, data, std::min(size, sizeof v));
    const LONG kind = v[0], width = v[1], height = v[2], stride = v[3], explicitSize = v[4], attachSize = v[5];
    int64_t needed = 0;
    const HRESULT hr = orlix::pageimage::RequiredBufferSize(kind, width, height, stride, &needed);
    if (SUCCEEDED(hr) && (needed <= 0 || needed > INT32_MAX || needed < int64_t(stride) * height)) std::abort();
    // Real allocations stay small so that the fuzzer measures logic, not RAM.
    constexpr int64_t kCap = 1 << 20;
    CPageImage* image = CPageImage::create();
    image->put_PixelFormat(kind);
    image->put_Width(width);
    image->put_Height(height);
    image->put_Stride(stride);
    if (SUCCEEDED(hr) && needed <= kCap) {
        const LONG request = (explicitSize & 1) ? -1 : explicitSize % (kCap + 1);
        if (SUCCEEDED(image->AllocateBuffer(request))) {
            BYTE* buffer = nullptr;
            LONG got = 0;
            image->get_Buffer(&buffer);
            image->get_BufferSize(&got);
            if (!buffer || got < needed || buffer[0] != 0 || buffer[got - 1] != 0) std::abort();
        }
    } else if (FAILED(hr) && image->AllocateBuffer(-1) != hr) {
        std::abort();
    }
    const LONG blockSize = LONG(attachSize % (kCap + 1));
    if (blockSize > 0) {
        auto* block = static_cast<BYTE*>(std::malloc(size_t(blockSize)));
        if (block && FAILED(image->AttachBuffer(block, blockSize))) {
            if (SUCCEEDED(hr) && blockSize >= needed) std::abort();
            std::free(block);
        }
    }
    image->Release();
    return 0;
}
