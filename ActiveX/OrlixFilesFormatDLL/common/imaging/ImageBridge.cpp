#include "imaging/ImageBridge.h"

#include "budget/DecodeBudget.h"
#include "interfaces/PageImage.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cstring>

namespace ImageBridge {

namespace {

// Qt decodes into at most 4 bytes per pixel for the formats the readers use.
constexpr int64_t kDecodedBytesPerPixel = 4;

int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Whether w x h pixels at 4 bytes stay within limit.
bool within(int64_t w, int64_t h, int64_t limit) {
    return w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX && w * h <= limit / kDecodedBytesPerPixel;
}

} // namespace

namespace {

bool turnsByAQuarter(QImageReader& reader) {
    return reader.autoTransform() && (reader.transformation() & QImageIOHandler::TransformationRotate90);
}

} // namespace

QSize OrientedSize(QImageReader& reader) {
    const QSize size = reader.size();
    return turnsByAQuarter(reader) ? size.transposed() : size;
}

bool PrepareReader(QImageReader& reader, int64_t fileBytes, QSize wanted) {
    const int64_t budget = DecodeBudget::PageBytes();
    // Qt counts whole MiB; our own checks below are exact.
    QImageReader::setAllocationLimit(int(std::max<int64_t>(1, (budget + (int64_t(1) << 20) - 1) >> 20)));
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return true; // Qt's limit decides
    const int64_t w = size.width(), h = size.height();
    // The decoder reduces the stored raster; the orientation turns it after.
    if (turnsByAQuarter(reader)) wanted.transpose();
    const int64_t filled =
        fileBytes > 0 && fileBytes < INT64_MAX / kMaxExpansion ? fileBytes * kMaxExpansion : INT64_MAX;
    const int64_t limit = std::min(budget, std::max(kUnbackedBytes, filled));
    // The reduction asked for: to the wanted size, then to the limit.
    int64_t k = 1;
    if (wanted.isValid() && !wanted.isEmpty())
        while (w / (k * 2) >= wanted.width() && h / (k * 2) >= wanted.height()) k *= 2;
    while (!within(ceilDiv(w, k), ceilDiv(h, k), limit)) {
        if (k >= 65536) return false;
        k *= 2;
    }
    if (k == 1) return true;
    // What the decoder allocates on the way: JPEG reduces by up to 8 while
    // decoding and scales the rest; other formats (some of which take a
    // scaled size only to scale after a whole decode) decode whole first.
    const bool scaledDecode = reader.format() == "jpeg" && reader.supportsOption(QImageIOHandler::ScaledSize);
    const int64_t first = scaledDecode ? std::min<int64_t>(k, 8) : 1;
    if (!within(ceilDiv(w, first), ceilDiv(h, first), limit)) return false;
    // Rounded down so that the decoder's own reduction is the whole k.
    reader.setScaledSize(QSize(int(std::max<int64_t>(1, w / k)), int(std::max<int64_t>(1, h / k))));
    return true;
}

QImage LoadImage(MemoryWork::IMemoryBlock* block, int frame) {
    if (!block || !block->IsValid()) return {};
    // The bytes stay in the block: no copy for Qt to read them.
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(block->GetData()),
                                                     static_cast<qsizetype>(block->GetSize()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    if (frame > 0 && !reader.jumpToImage(frame)) return {};
    if (!PrepareReader(reader, block->GetSize())) return {};
    return reader.read();
}

bool ReadHeader(MemoryWork::IMemoryBlock* block, QSize& size, QImage::Format& format, int64_t dataBytes,
                QByteArray* formatName) {
    if (!block || !block->IsValid()) return false;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(block->GetData()),
                                                     static_cast<qsizetype>(block->GetSize()));
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return false;
    QImageReader reader(&buffer);
    reader.setAutoTransform(true); // as LoadImage decodes it
    if (!PrepareReader(reader, dataBytes < 0 ? int64_t(block->GetSize()) : dataBytes)) return false;
    size = reader.scaledSize().isValid() ? reader.scaledSize() : reader.size();
    if (turnsByAQuarter(reader)) size.transpose();
    format = reader.imageFormat();
    if (formatName) *formatName = reader.format();
    return size.isValid() && !size.isEmpty();
}

bool CreatePageImage(const QImage& bitmap, IUnknown** out) {
    if (!out) return false;
    *out = nullptr;
    if (bitmap.isNull()) return false;
    const QImage pixels =
        bitmap.format() == QImage::Format_BGR888 ? bitmap : bitmap.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull()) return false;
    IPageImage* image = nullptr;
    if (FAILED(
            CoCreateInstance(CLSID_PageImage, nullptr, CLSCTX_ALL, IID_IPageImage, reinterpret_cast<void**>(&image))) ||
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
    if (FAILED(image->AllocateBuffer(-1)) || FAILED(image->get_Buffer(&buffer)) ||
        FAILED(image->get_BufferSize(&size)) || !buffer || int64_t(size) < int64_t(stride) * pixels.height()) {
        image->Release();
        return false;
    }
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(buffer + static_cast<size_t>(y) * stride, pixels.constScanLine(y), static_cast<size_t>(stride));
    image->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
    image->Release();
    return *out != nullptr;
}

} // namespace ImageBridge
