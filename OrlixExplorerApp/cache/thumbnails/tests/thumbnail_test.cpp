/*
 * Exercises the way from page pixels to a QImage: sizes and formats, refusals, bilevel conversion,
 * orientation and the choice between the two resizers. Most tests build a Page with known bytes,
 * pass its view to PageImageToBitmap or CopyPageImageToBitmap and compare the result with values
 * worked out from those bytes. Area averaging is also held against the output of an external tool,
 * and FakePageImage feeds the object overload figures that need not match its buffer.
 */
#include "PixelOps.h"
#include "Resize.h"
#include "ThumbnailBitmap.h"
#include "TestSupport.h"
#include "interfaces/PageImage.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace Thumbnails;

struct Page {
    int32_t kind, width, height, stride, orientation;
    std::vector<uint8_t> bytes;
    // The view borrows bytes, so it is good only while the Page lives and its vector is not
    // resized.
    PageImageView view() const {
        return {kind, width, height, stride, orientation, bytes.data(), static_cast<int64_t>(bytes.size())};
    }
};

int bpp(int kind) { return kind == 0 ? 4 : kind == 1 ? 3 : 1; }

// A page whose first channel of pixel (x, y) is x + 10 * y (mod 256).
Page numberedPage(int kind, int w, int h, int orientation = 0) {
    // The stride is rounded up to a multiple of 4: 5 pixels of kind 1 take 15 bytes and get a
    // stride of 16, so padded rows are covered too.
    Page p{kind, w, h, ((w * bpp(kind)) + 3) & ~3, orientation, {}};
    p.bytes.assign(static_cast<size_t>(p.stride) * h, 0);
    // Other channels stay 0. On the 5 x 3 pages of the orientation test the values are 0-4, 10-14
    // and 20-24, all different, so a misplaced pixel shows.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p.bytes[size_t(y) * p.stride + size_t(x) * bpp(kind)] = uint8_t(x + 10 * y);
    return p;
}

// depth() / 8 is the pixel size in bytes: 4, 3 or 1 for the formats made here.
uint8_t firstChannel(const QImage& im, int x, int y) { return im.constScanLine(y)[x * (im.depth() / 8)]; }

// Target sides are truncated, not rounded: 7 x 3 at 0.7 is 4.9 x 2.1 and gives 4 x 2, and 999 *
// 500 / 1399 = 357.04 gives 357.
TEST(Thumbnail, SizesFormatsAndInterpolation) {
    struct Case {
        const char* name;
        int kind, w, h;
        double factor;
        int dw, dh;
        QImage::Format format;
    } cases[] = {
        {"reduced quarter, bgr", 1, 1000, 2000, 0.25, 250, 500, QImage::Format_BGR888},
        {"enlarged", 0, 400, 400, 1.25, 500, 500, QImage::Format_ARGB32},
        {"near one is a copy", 0, 400, 400, 1.005, 400, 400, QImage::Format_ARGB32},
        {"grey", 2, 300, 100, 0.5, 150, 50, QImage::Format_Indexed8},
        {"bilevel becomes grey", 3, 30, 10, 2.0, 60, 20, QImage::Format_Indexed8},
        {"truncated sizes", 1, 999, 1399, 500.0 / 1399, 357, 500, QImage::Format_BGR888},
        {"truncation towards zero", 2, 7, 3, 0.7, 4, 2, QImage::Format_Indexed8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Page page = numberedPage(c.kind, c.w, c.h);
        QImage out;
        const int64_t bytes = PageImageToBitmap(page.view(), out, c.factor);
        ASSERT_FALSE(out.isNull());
        EXPECT_EQ(out.width(), c.dw);
        EXPECT_EQ(out.height(), c.dh);
        EXPECT_EQ(out.format(), c.format);
        // The count leaves out row padding: the 150 x 50 grey bitmap reports 7500 bytes although
        // Qt stores its rows in 152 bytes each.
        EXPECT_EQ(bytes, int64_t(c.dw) * c.dh * bpp(c.kind == 3 ? 2 : c.kind));
    }
}

// Each case breaks one condition and keeps the others valid, so that no other check can hide it. A
// stride of 36 is under the 40 bytes of a row although the 80 bytes would hold both rows, and 32 *
// 9 + 29 is one byte short of what ten rows need.
TEST(Thumbnail, RefusesWhatItCannotReadSafely) {
    struct Case {
        const char* name;
        Page page;
        double factor;
    } cases[] = {
        {"unknown kind", {4, 2, 2, 8, 0, std::vector<uint8_t>(16)}, 0.5},
        {"stride shorter than a row", {0, 10, 2, 36, 0, std::vector<uint8_t>(80)}, 1.0},
        {"buffer shorter than the rows", {1, 10, 10, 32, 0, std::vector<uint8_t>(32 * 9 + 29)}, 0.5},
        {"zero width", {2, 0, 10, 4, 0, std::vector<uint8_t>(40)}, 1.0},
        {"target truncates to zero", {2, 3, 3, 4, 0, std::vector<uint8_t>(12)}, 0.2},
        {"nan factor", {2, 3, 3, 4, 0, std::vector<uint8_t>(12)}, std::nan("")},
        {"absurd enlargement", {2, 3, 3, 4, 0, std::vector<uint8_t>(12)}, 1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a real image, so isNull() below proves that a refusal clears what the caller
        // passed in.
        QImage out(5, 5, QImage::Format_ARGB32);
        EXPECT_EQ(PageImageToBitmap(c.page.view(), out, c.factor), 0);
        EXPECT_TRUE(out.isNull());
    }
    // The tightest buffer that holds every row is enough.
    Page tight{1, 10, 10, 32, 0, std::vector<uint8_t>(32 * 9 + 30)};
    QImage out;
    // 10 x 10 at 0.5 gives 5 x 5; only the missing padding of the last row sets this buffer apart
    // from a full one.
    EXPECT_GT(PageImageToBitmap(tight.view(), out, 0.5), 0);
}

TEST(Thumbnail, BilevelIsConvertedWithoutTouchingTheSource) {
    // Two pixels and two padding bytes. Bilevel 0 comes out white and 1 black; comparing all four
    // bytes afterwards shows that the conversion worked on a copy.
    Page page{3, 2, 1, 4, 0, {0, 1, 7, 7}};
    QImage out;
    ASSERT_GT(CopyPageImageToBitmap(page.view(), out), 0);
    EXPECT_EQ(out.constScanLine(0)[0], 255);
    EXPECT_EQ(out.constScanLine(0)[1], 0);
    EXPECT_EQ(page.bytes, (std::vector<uint8_t>{0, 1, 7, 7}));
}

TEST(Thumbnail, OrientationComesOutUpright) {
    // Stored mirrored, bottom-up or turned: the bitmap shows pixel (x, y) of
    // the upright page at (x, y).
    for (int kind : {0, 1, 2}) {
        // Bit 0 of the orientation reverses columns and bit 1 reverses rows, so 3 does both.
        for (int orientation : {0, 1, 2, 3}) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " orientation " << orientation);
            const int w = 5, h = 3;
            Page page = numberedPage(kind, w, h, orientation);
            QImage out;
            ASSERT_GT(CopyPageImageToBitmap(page.view(), out), 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // The stored position whose value must appear at (x, y): with w = 5 and
                    // orientation 1, x = 0 reads stored column 4.
                    const int sx = orientation & 1 ? w - 1 - x : x;
                    const int sy = orientation & 2 ? h - 1 - y : y;
                    EXPECT_EQ(firstChannel(out, x, y), uint8_t(sx + 10 * sy));
                }
        }
    }
}

// A null buffer gives -1 and a width or height of zero or less gives -2; mode 0 with good
// arguments succeeds with 0.
TEST(Thumbnail, MirrorAndCopyReportBadArguments) {
    uint8_t b[4] = {};
    EXPECT_EQ(MirrorPixels8(1, 4, nullptr, 4, 1), -1);
    EXPECT_EQ(MirrorPixels24(1, 4, b, -1, 1), -2);
    EXPECT_EQ(MirrorPixels32(0, 4, b, 1, 1), 0);
    EXPECT_EQ(CopyPixelRows8(nullptr, 4, b, 4, 1, 1), -1);
    EXPECT_EQ(CopyPixelRows24(b, 4, b, 4, 0, 1), -2);
    EXPECT_EQ(CopyPixelRows32(b, 4, b, 4, 1, 0), -2);
}

// A one-pixel checkerboard at 0.6: averaging gives mid grey everywhere,
// bilinear sampling lands near pure black or white at some pixels.
TEST(Thumbnail, ReductionBelowPointEightAveragesAreas) {
    // At 0.6 a destination pixel covers 1.67 source pixels each way, so along an axis one colour
    // weighs 0.6 and the other 0.4. Over both axes white takes 0.52 or 0.48 of the area, about 133
    // or 122.
    const int n = 100;
    Page board{2, n, n, n, 0, std::vector<uint8_t>(n * n)};
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) board.bytes[size_t(y) * n + x] = (x + y) % 2 ? 255 : 0;
    QImage averaged;
    ASSERT_GT(PageImageToBitmap(board.view(), averaged, 0.6), 0);
    int minAvg = 255, maxAvg = 0;
    for (int y = 0; y < averaged.height(); ++y)
        for (int x = 0; x < averaged.width(); ++x) {
            minAvg = std::min<int>(minAvg, averaged.pixelIndex(x, y));
            maxAvg = std::max<int>(maxAvg, averaged.pixelIndex(x, y));
        }
    // The bounds are a third and two thirds of 255, wide enough for rounding but far from either
    // colour.
    EXPECT_GE(minAvg, 85);
    EXPECT_LE(maxAvg, 170);

    std::vector<uint8_t> linear(60 * 60);
    // Called directly, because PageImageToBitmap would choose area averaging at this factor.
    ResizeLinear({board.bytes.data(), n, n, n}, {linear.data(), 60, 60, 60}, 1, 0.6);
    // Counts values within 40 levels of black or white; more than 100 of the 3600 pixels must be
    // that extreme.
    int extremes = 0;
    for (uint8_t v : linear) extremes += v < 40 || v > 215;
    EXPECT_GT(extremes, 100) << "bilinear should alias on this board";
}

// Area averaging agrees with an independent implementation: ImageMagick's
// -scale, which mixes source pixels by covered area.
TEST(Thumbnail, AreaAveragingMatchesImageMagickScale) {
    ORLIX_REQUIRE_TOOL("/usr/bin/convert", "imagemagick");
    const int w = 120, h = 100;
    const double f = 0.35; // 42 x 35 exactly, so both tools use the same factor
    Page page{1, w, h, ((w * 3) + 3) & ~3, 0, {}};
    page.bytes.assign(size_t(page.stride) * h, 0);
    // A fixed seed gives the same noise on each run with the same C library, so a failure can be
    // repeated.
    srand(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w * 3; ++x) page.bytes[size_t(y) * page.stride + x] = uint8_t(rand());
    const orlix::test::TempDir dir("orlix-thumb");
    const std::string src = (dir / "src.rgb").string(), ref = (dir / "ref.rgb").string();
    {
        // The inner scope closes the stream, which flushes the pixels to disk before the tool
        // reads them.
        std::ofstream raw(src, std::ios::binary);
        for (int y = 0; y < h; ++y)
            raw.write(reinterpret_cast<const char*>(&page.bytes[size_t(y) * page.stride]), w * 3);
    }
    QImage out;
    ASSERT_GT(PageImageToBitmap(page.view(), out, f), 0);
    ASSERT_EQ(out.width(), 42);
    ASSERT_EQ(out.height(), 35);
    // Raw pixels carry no header, so size and depth are given on the command line. The page's
    // bytes are BGR but are passed as rgb: channels are averaged separately, so their order makes
    // no difference as long as both sides keep it. The exclamation mark forces the exact size.
    const std::string cmd = "/usr/bin/convert -size 120x100 -depth 8 " + orlix::test::quote("rgb:" + src) +
                            " -scale '42x35!' -depth 8 " + orlix::test::quote("rgb:" + ref);
    ASSERT_EQ(orlix::test::run(cmd).exitCode, 0);
    std::ifstream in(ref, std::ios::binary);
    std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 4410 bytes: the reference has no header and no row padding, hence the step of 126 per row
    // below, while constScanLine allows for Qt's padding.
    ASSERT_EQ(expected.size(), size_t(42 * 35 * 3));
    int worst = 0;
    for (int y = 0; y < 35; ++y)
        for (int x = 0; x < 42 * 3; ++x)
            worst = std::max(worst, std::abs(int(out.constScanLine(y)[x]) - int(expected[size_t(y) * 126 + x])));
    // One level of difference is left for the two programs' rounding.
    EXPECT_LE(worst, 1);
}

// A page-image object that reports whatever it is given, as a hostile or
// buggy reader might.
struct FakePageImage final : IPageImage {
    // bufferSize is set apart from bytes.size(), so a test can make the two disagree.
    LONG kind, width, height, stride, orientation, bufferSize;
    std::vector<BYTE> bytes;
    // Starts at 1 for the test's own reference. Release only counts down and never deletes, since
    // these objects live on the stack.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IPageImage) {
            *ppv = this;
            // COM rule: a pointer handed out carries a reference, which the receiver releases; on
            // failure the pointer is set to null.
            ++refs;
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
    HRESULT get_PixelFormat(LONG* v) override { return *v = kind, S_OK; }
    HRESULT put_PixelFormat(LONG v) override { return kind = v, S_OK; }
    HRESULT get_Width(LONG* v) override { return *v = width, S_OK; }
    HRESULT put_Width(LONG v) override { return width = v, S_OK; }
    HRESULT get_Height(LONG* v) override { return *v = height, S_OK; }
    HRESULT put_Height(LONG v) override { return height = v, S_OK; }
    HRESULT get_Stride(LONG* v) override { return *v = stride, S_OK; }
    HRESULT put_Stride(LONG v) override { return stride = v, S_OK; }
    HRESULT get_Orientation(LONG* v) override { return *v = orientation, S_OK; }
    HRESULT put_Orientation(LONG v) override { return orientation = v, S_OK; }
    HRESULT AllocateBuffer(LONG) override { return E_NOTIMPL; }
    // Points into the vector, so bytes must not be resized while a caller holds the pointer.
    HRESULT get_Buffer(BYTE** p) override { return *p = bytes.data(), S_OK; }
    HRESULT get_BufferSize(LONG* v) override { return *v = bufferSize, S_OK; }
    HRESULT AttachBuffer(BYTE*, LONG) override { return E_NOTIMPL; }
};

// The first object describes its 8 bytes correctly, and factor 1.0 takes the copy path: 4 x 2 grey
// pixels return 8. With orientation 2 the second stored row comes first, so pixel (0, 0) is 5.
TEST(Thumbnail, PageImageObjectIsCheckedAgainstItsBuffer) {
    FakePageImage honest{};
    honest.kind = 2, honest.width = 4, honest.height = 2, honest.stride = 4, honest.orientation = 2;
    honest.bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    honest.bufferSize = 8;
    QImage out;
    EXPECT_EQ(PageImageToBitmap(&honest, out, 1.0), 8);
    EXPECT_EQ(out.pixelIndex(0, 0), 5); // bottom-up rows come out upright
    // The reference taken by QueryInterface has been released again.
    EXPECT_EQ(honest.refs, 1u);

    // The copy has its own vector, so its buffer pointer leads to its own 8 bytes.
    FakePageImage liar = honest;
    liar.height = 2000; // the buffer holds two rows
    // 2000 rows of stride 4 would need 4 * 1999 + 4 = 8000 bytes, so the view is refused before a
    // pixel is read.
    EXPECT_EQ(PageImageToBitmap(&liar, out, 0.5), 0);
    EXPECT_TRUE(out.isNull());
    EXPECT_EQ(PageImageToBitmap(nullptr, out, 0.5), 0);
}

} // namespace
