/*
 * Checks a page image against its own buffer, then copies or scales its pixels into a QImage and
 * mirrors that upright. The IUnknown overload of PageImageToBitmap fills a view from the object's
 * getters and hands it to the view overload, which goes to CopyPageImageToBitmap for factors near
 * 1 and to one of the two resizers otherwise. Both paths run isDrawable before pixels are read,
 * and turn kind 3 into a grey copy so that later steps deal with kinds 0 to 2. The caller's out is
 * cleared at the start and assigned last, so a refusal leaves it null and returns 0.
 */
#include "ThumbnailBitmap.h"

#include "PixelOps.h"
#include "interfaces/PageImage.h"
#include "Resize.h"

#include <cmath>
#include <vector>

namespace Thumbnails {
namespace {

int bytesPerPixel(int32_t kind) { return kind == 0 ? 4 : kind == 1 ? 3 : 1; }

// The kind has to be checked here, since bytesPerPixel gives 1 for a number it does not know. A
// negative stride is refused as well, being less than a row.
bool isDrawable(const PageImageView& im) {
    if (im.kind < 0 || im.kind > 3 || !im.buffer || im.width <= 0 || im.height <= 0) return false;
    const int64_t rowBytes = int64_t(im.width) * bytesPerPixel(im.kind);
    if (im.stride < rowBytes) return false;
    // The last row needs its pixels but not its padding: 10 x 10 at 3 bytes with stride 32 needs
    // 32 * 9 + 30 = 318 bytes. The 64-bit product keeps large sizes from wrapping.
    return im.bufferSize >= int64_t(im.stride) * (im.height - 1) + rowBytes;
}

QImage makeBitmap(int32_t kind, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide) return {};
    QImage image(w, h, kind == 0 ? QImage::Format_ARGB32 : kind == 1 ? QImage::Format_BGR888 : QImage::Format_Indexed8);
    if (image.isNull()) return {};
    if (image.format() == QImage::Format_Indexed8) {
        // An indexed image takes its colours from a table; this one makes index i the grey level
        // i, so grey bytes can be copied in as indexes.
        QList<QRgb> grey(256);
        for (int i = 0; i < 256; ++i) grey[i] = qRgb(i, i, i);
        image.setColorTable(grey);
    }
    return image;
}

void mirror(QImage& image, int32_t kind, int32_t orientation) {
    const int mode = MirrorModeFromOrientation(orientation);
    const auto stride = static_cast<int32_t>(image.bytesPerLine());
    switch (bytesPerPixel(kind)) {
    case 4:
        MirrorPixels32(mode, stride, image.bits(), image.width(), image.height());
        break;
    case 3:
        MirrorPixels24(mode, stride, image.bits(), image.width(), image.height());
        break;
    default:
        MirrorPixels8(mode, stride, image.bits(), image.width(), image.height());
        break;
    }
}

// Bilevel pixels become grey in a private copy: the caller's page image keeps
// its bytes.
PageImageView greyCopyOfBilevel(const PageImageView& im, std::vector<uint8_t>& storage) {
    storage.resize(static_cast<size_t>(im.width) * static_cast<size_t>(im.height));
    CopyPixelRows8(im.buffer, im.stride, storage.data(), im.width, im.width, im.height);
    ConvertBilevelToGray(storage.data(), im.width, im.width, im.height);
    PageImageView grey = im;
    grey.kind = 2;
    // The view points into storage, so the caller must keep storage alive and unresized while it
    // uses the view.
    grey.buffer = storage.data();
    grey.stride = im.width;
    grey.bufferSize = static_cast<int64_t>(storage.size());
    return grey;
}

} // namespace

int64_t CopyPageImageToBitmap(const PageImageView& source, QImage& out) {
    out = QImage();
    if (!isDrawable(source)) return 0;
    std::vector<uint8_t> greyStorage;
    const PageImageView im = source.kind == 3 ? greyCopyOfBilevel(source, greyStorage) : source;
    QImage bitmap = makeBitmap(im.kind, im.width, im.height);
    if (bitmap.isNull()) return 0;
    const auto dstStride = static_cast<int32_t>(bitmap.bytesPerLine());
    switch (bytesPerPixel(im.kind)) {
    case 4:
        CopyPixelRows32(im.buffer, im.stride, bitmap.bits(), dstStride, im.width, im.height);
        break;
    case 3:
        CopyPixelRows24(im.buffer, im.stride, bitmap.bits(), dstStride, im.width, im.height);
        break;
    default:
        CopyPixelRows8(im.buffer, im.stride, bitmap.bits(), dstStride, im.width, im.height);
        break;
    }
    mirror(bitmap, im.kind, im.orientation);
    out = bitmap;
    return int64_t(im.width) * im.height * bytesPerPixel(im.kind);
}

int64_t PageImageToBitmap(const PageImageView& source, QImage& out, double factor) {
    if (std::fabs(factor - 1.0) < 0.01) return CopyPageImageToBitmap(source, out);
    out = QImage();
    // NaN fails factor > 0, which is why the test is written as a negation.
    if (!isDrawable(source) || !(factor > 0) || !std::isfinite(factor)) return 0;
    const double dwf = std::trunc(factor * source.width), dhf = std::trunc(factor * source.height);
    // Compared as doubles, because converting one that int32_t cannot hold is undefined behaviour.
    if (dwf < 1 || dhf < 1 || dwf > kMaxBitmapSide || dhf > kMaxBitmapSide) return 0;
    const auto dw = static_cast<int32_t>(dwf), dh = static_cast<int32_t>(dhf);
    std::vector<uint8_t> greyStorage;
    const PageImageView im = source.kind == 3 ? greyCopyOfBilevel(source, greyStorage) : source;
    QImage bitmap = makeBitmap(im.kind, dw, dh);
    if (bitmap.isNull()) return 0;
    const ImageView from{im.buffer, im.width, im.height, im.stride};
    const ImageTarget to{bitmap.bits(), dw, dh, static_cast<int32_t>(bitmap.bytesPerLine())};
    if (factor >= 0.8)
        ResizeLinear(from, to, bytesPerPixel(im.kind), factor);
    else
        ResizeAreaAverage(from, to, bytesPerPixel(im.kind), factor);
    mirror(bitmap, im.kind, im.orientation);
    out = bitmap;
    // Row padding is not counted: 357 x 500 at 3 bytes gives 535500, though Qt pads each 1071-byte
    // row to 1072.
    return int64_t(dw) * dh * bytesPerPixel(im.kind);
}

int64_t PageImageToBitmap(IUnknown* pageImage, QImage& out, double factor) {
    out = QImage();
    IPageImage* image = nullptr;
    if (!pageImage || FAILED(pageImage->QueryInterface(IID_IPageImage, reinterpret_cast<void**>(&image))) || !image)
        return 0;
    // A width, height, stride, buffer or size that its getter leaves alone stays zero, and
    // isDrawable then refuses the view.
    PageImageView view;
    BYTE* buffer = nullptr;
    LONG size = 0;
    image->get_PixelFormat(&view.kind);
    image->get_Width(&view.width);
    image->get_Height(&view.height);
    image->get_Stride(&view.stride);
    image->get_Orientation(&view.orientation);
    image->get_Buffer(&buffer);
    image->get_BufferSize(&size);
    view.buffer = buffer;
    view.bufferSize = size;
    const int64_t bytes = PageImageToBitmap(view, out, factor);
    // Gives back the reference from QueryInterface, and only now, because the view reads the
    // object's buffer until the bitmap is made.
    image->Release();
    return bytes;
}

} // namespace Thumbnails
