/*
 * Exercises the stream adapter and the image bridge with data built in memory: a counting byte
 * pattern for the stream, and small PNG and JPEG files that Qt writes and the bridge reads back.
 * Encoded bytes go into a heap block, through LoadImage or ReadHeader, and the result is compared
 * with the source picture. The page-image tests also need COM and the registered page-image class,
 * which their fixture checks first. The page budget is shared by the whole process, so the test
 * that changes it resets it on each round.
 */
#include "imaging/ImageBridge.h"
#include "budget/DecodeBudget.h"
#include "imaging/StreamOnByteStream.h"
#include "interfaces/PageImage.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <cstring>
#include <vector>

namespace {

using MemoryWork::CHeapMemoryBlock;

// Copies the bytes into a new block. In calls such as LoadImage(blockOf(png).get()) the temporary
// reference keeps the block alive until the full statement ends, which is long enough because the
// returned image does not point into it.
CRefPtr<CHeapMemoryBlock> blockOf(const QByteArray& bytes) {
    CRefPtr<CHeapMemoryBlock> block(new CHeapMemoryBlock(static_cast<uint32_t>(bytes.size())));
    // An empty array has nothing to copy, so the block's data pointer is not touched.
    if (!bytes.isEmpty()) std::memcpy(block->GetWritableData(), bytes.constData(), size_t(bytes.size()));
    return block;
}

// Records what is written to it and counts the largest single write.
struct SinkStream final : IStream {
    std::vector<uint8_t> bytes;
    ULONG largestWrite = 0;
    // The comma operator clears the result first and then returns the error code.
    HRESULT QueryInterface(REFIID, void** ppv) override { return *ppv = nullptr, E_NOINTERFACE; }
    // The counts are fixed because the sink lives on the test's stack and must not be deleted by a
    // Release.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Write(const void* pv, ULONG cb, ULONG* written) override {
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(pv), static_cast<const uint8_t*>(pv) + cb);
        largestWrite = std::max(largestWrite, cb);
        if (written) *written = cb;
        return S_OK;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

TEST(StreamOnByteStream, SeekReadStatAndCopy) {
    QByteArray data(40, '\0');
    // Each byte holds its own index, so a byte read back tells which position it came from.
    for (int i = 0; i < data.size(); ++i) data[i] = char(i);
    auto block = blockOf(data);
    auto* stream = new CStreamOnByteStream(block.get());
    ULARGE_INTEGER pos{};
    // The order of the cases matters, since a relative seek starts where the one before it
    // stopped: 5 and then +3 gives 8, while 100 stops at the end, 40, and then -2 gives 38.
    struct {
        int64_t move;
        DWORD origin;
        uint64_t expected;
    } seeks[] = {{0, STREAM_SEEK_END, 40}, {-4, STREAM_SEEK_END, 36},  {5, STREAM_SEEK_SET, 5},
                 {3, STREAM_SEEK_CUR, 8},  {100, STREAM_SEEK_SET, 40}, {-2, STREAM_SEEK_CUR, 38}};
    for (const auto& s : seeks) {
        ASSERT_EQ(stream->Seek(LARGE_INTEGER{s.move}, s.origin, &pos), S_OK);
        EXPECT_EQ(pos.QuadPart, s.expected) << s.move << "/" << s.origin;
    }
    // 7 is none of the three seek origins.
    EXPECT_EQ(stream->Seek(LARGE_INTEGER{0}, 7, &pos), E_FAIL);

    stream->Seek(LARGE_INTEGER{30}, STREAM_SEEK_SET, nullptr);
    uint8_t out[100];
    ULONG read = 0;
    // From position 30 only 10 of the 40 bytes remain, so a request for 100 succeeds with 10.
    EXPECT_EQ(stream->Read(out, 100, &read), S_OK);
    EXPECT_EQ(read, 10u);
    EXPECT_EQ(out[0], 30);

    STATSTG stat;
    // Filled with a non-zero pattern, so that a field Stat failed to set would show up in the
    // checks below.
    std::memset(&stat, 0xAB, sizeof stat);
    EXPECT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, DWORD(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 40u);
    EXPECT_EQ(stat.pwcsName, nullptr);

    // Copying "everything" takes what remains, in small pieces.
    stream->Seek(LARGE_INTEGER{30}, STREAM_SEEK_SET, nullptr);
    SinkStream sink;
    ULARGE_INTEGER r{}, w{};
    EXPECT_EQ(stream->CopyTo(&sink, ULARGE_INTEGER{~0ull}, &r, &w), S_OK);
    EXPECT_EQ(r.QuadPart, 10u);
    EXPECT_EQ(w.QuadPart, 10u);
    EXPECT_LE(sink.largestWrite, 64u * 1024);
    EXPECT_EQ(stream->CopyTo(nullptr, ULARGE_INTEGER{1}, nullptr, nullptr), E_FAIL);

    IUnknown* unknown = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(stream));
    // Gives back the reference QueryInterface added; the stream's own first reference lasts until
    // the final Release.
    unknown->Release();
    // Starts as a non-null value to prove that a refused interface clears the pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(stream->QueryInterface(IID_IStorage, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    stream->Release();
}

// PNG keeps pixels exactly, so tests may compare colours for equality.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Bit-by-bit CRC-32 as PNG chunks use it. The mask 0u - (c & 1) is all ones when the low bit is
// set and zero otherwise, so the polynomial is mixed in without a branch.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

TEST(ImageBridge, LoadsWhatQtDecodesWithinTheAllocationLimit) {
    QImage small(7, 5, QImage::Format_RGB32);
    small.fill(qRgb(10, 200, 30));
    const QByteArray png = pngOf(small);
    QImage loaded = ImageBridge::LoadImage(blockOf(png).get());
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(7, 5));
    EXPECT_EQ(loaded.pixel(3, 3), qRgb(10, 200, 30));

    // The same PNG claiming 60000 x 60000 pixels (CRC kept valid).
    QByteArray huge = png;
    // Skips the 8-byte PNG signature to the IHDR chunk. Its length and type take 8 bytes, so the
    // width lies at offset 8 and the height at offset 12.
    auto* ihdr = reinterpret_cast<uint8_t*>(huge.data()) + 8;
    // PNG stores numbers with the high byte first: 0xEA60 is 60000.
    const uint8_t side[4] = {0x00, 0x00, 0xEA, 0x60};
    std::memcpy(ihdr + 8, side, 4);
    std::memcpy(ihdr + 12, side, 4);
    const uint32_t crc = crc32(ihdr + 4, 17);
    const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    std::memcpy(ihdr + 25, crcBytes, 4);
    EXPECT_TRUE(ImageBridge::LoadImage(blockOf(huge).get()).isNull());

    EXPECT_TRUE(ImageBridge::LoadImage(blockOf(QByteArray("not an image at all")).get()).isNull());
    EXPECT_TRUE(ImageBridge::LoadImage(nullptr).isNull());
}

// JPEG is lossy even at quality 90, so tests on these pictures compare colours with a tolerance.
QByteArray jpegOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Above the budget a JPEG decodes reduced by a power of two, the header
// read tells the same size, and a format that decodes whole first is
// refused instead.
TEST(ImageBridge, ImagesAboveTheBudgetDecodeReducedOrNotAtAll) {
    // Red grows with x and green with y, so the middle has a known colour at any reduction: 400 *
    // 255 / 800 is 127, and the same holds for green at y = 300.
    QImage photo(800, 600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) photo.setPixel(x, y, qRgb(x * 255 / 800, y * 255 / 600, 128));
    const QByteArray jpeg = jpegOf(photo), png = pngOf(photo);
    // The budgets count 4 bytes per pixel. 200 x 150 x 4 is 120,000 bytes, which the 800 x 600
    // photo meets at a reduction of 4; one byte less forces 8, hence 100 x 75. The explicit
    // budgets lie below kUnbackedBytes, so the length of the file does not affect the outcome.
    struct Case {
        int64_t budget;
        QSize jpegSize; // empty: refused
        bool pngDecodes;
    } const cases[] = {
        {0, QSize(800, 600), true},                  // the default budget
        {800 * 600 * 4, QSize(800, 600), true},      // exactly at the budget
        {800 * 600 * 4 - 1, QSize(400, 300), false}, // one byte less: halved
        {200 * 150 * 4, QSize(200, 150), false},
        {(200 * 150 * 4) - 1, QSize(100, 75), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.budget);
        DecodeBudget::SetPageBytes(c.budget);
        const QImage decoded = ImageBridge::LoadImage(blockOf(jpeg).get());
        QSize header;
        QImage::Format format = QImage::Format_Invalid;
        const bool read = ImageBridge::ReadHeader(blockOf(jpeg).get(), header, format);
        const bool pngDecodes = !ImageBridge::LoadImage(blockOf(png).get()).isNull();
        // Reset before the checks and the next round, since a small budget left behind would
        // change the results of other tests.
        DecodeBudget::SetPageBytes(0);
        EXPECT_EQ(decoded.size(), c.jpegSize);
        EXPECT_TRUE(read);
        EXPECT_EQ(header, c.jpegSize);
        EXPECT_EQ(format, decoded.format());
        EXPECT_EQ(pngDecodes, c.pngDecodes);
        // Reduced, it is still the photo: the middle keeps its colour.
        const QRgb mid = decoded.pixel(decoded.width() / 2, decoded.height() / 2);
        EXPECT_NEAR(qRed(mid), 128, 6);
        EXPECT_NEAR(qGreen(mid), 128, 6);
    }
}

// Sets up COM for each test and makes sure the page-image class can be created. A failed ASSERT in
// SetUp keeps the test body from running, so a missing registration is reported as such and not as
// a failure of CreatePageImage.
class PageImageClass : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        IUnknown* probe = nullptr;
        ASSERT_EQ(
            CoCreateInstance(CLSID_PageImage, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&probe)),
            S_OK)
            << "the page-image module is not registered";
        probe->Release();
    }
    void TearDown() override { CoUninitialize(); }
};

// Kind and orientation start at -1 because 0 is a valid answer for both; a value that was never
// filled in then fails the comparison.
struct PageImageFacts {
    LONG kind = -1, width = 0, height = 0, stride = 0, orientation = -1, size = 0;
    std::vector<uint8_t> bytes;
};

// Reads everything into plain values and copies the pixels, so the result stays usable after the
// caller releases the image. It releases only the reference it obtained itself.
PageImageFacts facts(IUnknown* unknown) {
    PageImageFacts f;
    IPageImage* image = nullptr;
    if (FAILED(unknown->QueryInterface(IID_IPageImage, reinterpret_cast<void**>(&image)))) return f;
    BYTE* buffer = nullptr;
    image->get_PixelFormat(&f.kind);
    image->get_Width(&f.width);
    image->get_Height(&f.height);
    image->get_Stride(&f.stride);
    image->get_Orientation(&f.orientation);
    image->get_BufferSize(&f.size);
    image->get_Buffer(&buffer);
    if (buffer) f.bytes.assign(buffer, buffer + f.size);
    image->Release();
    return f;
}

TEST_F(PageImageClass, BitmapsBecomePageImagesOfKindZeroOrOne) {
    // Three pixels of 3 bytes make 9, padded to a stride of 12; two rows give the 24 bytes
    // expected below.
    QImage bgr(3, 2, QImage::Format_BGR888);
    bgr.fill(QColor(1, 2, 3));
    IUnknown* out = nullptr;
    ASSERT_TRUE(ImageBridge::CreatePageImage(bgr, &out));
    PageImageFacts f = facts(out);
    out->Release();
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(f.width, 3);
    EXPECT_EQ(f.stride, 12); // rows padded to 4 bytes
    EXPECT_EQ(f.size, 24);
    EXPECT_EQ(f.orientation, 0);
    EXPECT_EQ(f.bytes[0], 3); // B, G, R
    EXPECT_EQ(f.bytes[2], 1);

    // Neither 24-bit nor 32-bit, so it takes the conversion path: index 1 is the colour 255, 128,
    // 0, stored as B, G, R, A with full alpha. Two pixels of 4 bytes give the stride of 8.
    QImage indexed(2, 2, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(255, 128, 0)});
    indexed.fill(1);
    ASSERT_TRUE(ImageBridge::CreatePageImage(indexed, &out));
    f = facts(out);
    out->Release();
    EXPECT_EQ(f.kind, 0);
    EXPECT_EQ(f.stride, 8);
    EXPECT_EQ(std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + 4), (std::vector<uint8_t>{0, 128, 255, 255}));

    // The pointer still holds the address of the image released above, so a null afterwards proves
    // that it is cleared on failure too.
    EXPECT_FALSE(ImageBridge::CreatePageImage(QImage(), &out));
    EXPECT_EQ(out, nullptr);
}

} // namespace
