/*
 * Decodes an image from a memory block with Qt, and copies a bitmap into a new page-image COM
 * object. A QImage is what links the two functions, which share no state of their own; failures
 * come back as a null image or false.
 */
#include "gdiplus/ImageBridge.h"

#include "interfaces/PageImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <cstring>

namespace ImageBridge {

QImage LoadImage(MemoryWork::IMemoryBlock* block, int frame) {
    if (!block || !block->IsValid()) return {};
    // The bytes stay in the block: no copy for Qt to read them.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(block->GetData()),
                                                     static_cast<qsizetype>(block->GetSize()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    // Static in Qt: the limit holds for the whole process, not just for this reader.
    reader.setAllocationLimit(kAllocationLimitMiB);
    if (frame > 0 && !reader.jumpToImage(frame)) return {};
    // The decoded image has its own pixels, so the block need only live until this returns.
    return reader.read();
}

bool CreatePageImage(const QImage& bitmap, IUnknown** out) {
    if (!out) return false;
    *out = nullptr;
    if (bitmap.isNull()) return false;
    const QImage pixels = bitmap.format() == QImage::Format_BGR888 ? bitmap : bitmap.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull()) return false;
    IPageImage* image = nullptr;
    if (FAILED(CoCreateInstance(CLSID_PageImage, nullptr, CLSCTX_ALL, IID_IPageImage, reinterpret_cast<void**>(&image))) ||
        !image)
        return false;
    const auto stride = static_cast<LONG>(pixels.bytesPerLine());
    image->put_Orientation(0);
    image->put_Width(pixels.width());
    image->put_Height(pixels.height());
    image->put_PixelFormat(pixels.format() == QImage::Format_BGR888 ? 1 : 0);
    image->put_Stride(stride);
    BYTE* buffer = nullptr;
    LONG size = 0;
    // The buffer is allocated after the setters have given size and stride. The size check, done
    // in 64 bits, keeps the row copies below inside the buffer.
    if (FAILED(image->AllocateBuffer(-1)) || FAILED(image->get_Buffer(&buffer)) || FAILED(image->get_BufferSize(&size)) ||
        !buffer || int64_t(size) < int64_t(stride) * pixels.height()) {
        image->Release();
        return false;
    }
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(buffer + static_cast<size_t>(y) * stride, pixels.constScanLine(y), static_cast<size_t>(stride));
    // Takes the caller's reference; the Release after it drops only the one from creation.
    image->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    image->Release();
    return *out != nullptr;
}

} // namespace ImageBridge
