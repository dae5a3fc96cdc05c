// JPEG images drawn at a fraction of their size are decoded reduced. The
// pages must still look like pdftoppm's, which decodes every image in full:
// compared on the mean and the largest sample difference, for grey, colour
// and progressive JPEG made by ImageMagick, and for kinds left to the
// engine (CMYK, an image drawn at full size), which must match exactly.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using orlix::test::quote;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One page of w x h points showing the JPEG file over all of it, its
// bytes as they are (DCTDecode), the way scanners write them.
std::string jpegPage(const std::string& jpeg, int pixelsWide, int pixelsHigh, const char* space, double w, double h) {
    const std::string draw = "q " + std::to_string(w) + " 0 0 " + std::to_string(h) + " 0 0 cm /Im Do Q";
    return orlix::test::pdfFromObjects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(w) + " " + std::to_string(h) +
            "] /Resources << /XObject << /Im 4 0 R >> >> /Contents 5 0 R >>",
        "<< /Type /XObject /Subtype /Image /Width " + std::to_string(pixelsWide) + " /Height " +
            std::to_string(pixelsHigh) + " /ColorSpace " + space + " /BitsPerComponent 8 /Filter /DCTDecode /Length " +
            std::to_string(jpeg.size()) + " >>\nstream\n" + jpeg + "\nendstream",
        "<< /Length " + std::to_string(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
    });
}

struct SDiff {
    double mean = -1;
    int max = -1;
};

// Our page against pdftoppm's at the same resolution, over the area both cover.
SDiff diffAgainstPdftoppm(const SPdfRendered& page, const std::string& pdf, double zoom, const std::string& scratch) {
    const std::string out = scratch + "/ref";
    if (orlix::test::run("pdftoppm -cropbox -r " + std::to_string(72 * zoom) + " -f 1 -l 1 -singlefile " + quote(pdf) +
                         " " + quote(out))
            .exitCode != 0)
        return {};
    PdfTest::SNetpbm ref;
    if (!PdfTest::ReadNetpbm(out + ".ppm", ref) || ref.channels != 3) return {};
    const int w = std::min(ref.width, page.width), h = std::min(ref.height, page.height);
    if (std::abs(ref.width - page.width) > 1 || std::abs(ref.height - page.height) > 1) return {};
    SDiff diff{0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const int ours = page.pixels.get()[size_t(y) * page.stride + 3 * x + (2 - c)]; // B, G, R
                const int theirs = ref.pixels[(size_t(y) * ref.width + x) * 3 + c];
                diff.mean += std::abs(ours - theirs);
                diff.max = std::max(diff.max, std::abs(ours - theirs));
            }
    diff.mean /= double(w) * h * 3;
    return diff;
}

TEST(PdfReducedJpeg, PagesMatchAFullDecode) {
    ASSERT_TRUE(orlix::test::toolInstalled("/usr/bin/convert", "imagemagick"));
    ASSERT_TRUE(orlix::test::toolInstalled("pdftoppm", "poppler-utils"));
    orlix::test::TempDir dir("orlix-pdf-jpeg");
    struct SCase {
        const char* name;
        const char* options; // ImageMagick's, after a 2400 x 1800 landscape
        const char* space;
        double zoom;  // the page is 600 x 450 points
        bool reduced; // whether the reduced decode is expected
        double meanTolerance;
        int maxTolerance;
    };
    const SCase cases[] = {
        {"colour", "-quality 85", "/DeviceRGB", 500.0 / 600, true, 2.5, 24},
        {"colour-progressive", "-quality 85 -interlace Plane", "/DeviceRGB", 500.0 / 600, true, 2.5, 24},
        {"colour-no-subsampling", "-quality 92 -sampling-factor 1x1", "/DeviceRGB", 0.3, true, 2.5, 24},
        {"grey", "-colorspace Gray -quality 80", "/DeviceGray", 500.0 / 600, true, 2.5, 24},
        {"grey-at-half", "-colorspace Gray -quality 80", "/DeviceGray", 2.0, true, 2.5, 24},
        {"cmyk", "-colorspace CMYK -quality 85", "/DeviceCMYK", 500.0 / 600, false, 0, 0},
        {"colour-full-size", "-quality 85", "/DeviceRGB", 4.0, false, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = (dir / (std::string(c.name) + ".jpg")).string();
        const std::string pdf = (dir / (std::string(c.name) + ".pdf")).string();
        ASSERT_EQ(orlix::test::run("/usr/bin/convert -size 120x90 -seed 5 plasma:fractal -resize 2400x1800! " +
                                   std::string(c.options) + " " + quote(jpeg))
                      .exitCode,
                  0);
        std::ofstream(pdf, std::ios::binary) << jpegPage(readAll(jpeg), 2400, 1800, c.space, 600, 450);
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(pdf, u""), EPdfOpen::Ok);
        SPdfRendered page;
        ASSERT_EQ(doc.Render(0, c.zoom, page), EPdfRender::Ok);
        EXPECT_EQ(doc.ReducedImages(), c.reduced ? 1 : 0);
        const SDiff diff = diffAgainstPdftoppm(page, pdf, c.zoom, dir.str());
        ASSERT_GE(diff.max, 0) << "pdftoppm gave nothing comparable";
        EXPECT_LE(diff.mean, c.meanTolerance);
        EXPECT_LE(diff.max, c.maxTolerance);
    }
}

// Damaged data are left to the engine, which draws what it can; nothing
// crashes and the page still renders.
TEST(PdfReducedJpeg, DamagedDataFallBackToTheEngine) {
    ASSERT_TRUE(orlix::test::toolInstalled("/usr/bin/convert", "imagemagick"));
    orlix::test::TempDir dir("orlix-pdf-jpeg");
    const std::string jpeg = (dir / "photo.jpg").string();
    ASSERT_EQ(orlix::test::run("/usr/bin/convert -size 120x90 -seed 9 plasma:fractal -resize 2400x1800! " + quote(jpeg))
                  .exitCode,
              0);
    const std::string bytes = readAll(jpeg);
    struct SCase {
        const char* name;
        std::string data;
        int width, height;
    };
    const SCase cases[] = {
        {"cut in half", bytes.substr(0, bytes.size() / 2), 2400, 1800},
        {"size differs from the header", bytes, 1200, 900},
        {"not a JPEG", std::string(4096, '\x5a'), 2400, 1800},
        {"header only", bytes.substr(0, 600), 2400, 1800},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pdf = (dir / "damaged.pdf").string();
        std::ofstream(pdf, std::ios::binary | std::ios::trunc)
            << jpegPage(c.data, c.width, c.height, "/DeviceRGB", 600, 450);
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(pdf, u""), EPdfOpen::Ok);
        SPdfRendered page;
        EXPECT_EQ(doc.Render(0, 0.5, page), EPdfRender::Ok);
        EXPECT_EQ(page.width, 300);
    }
}

} // namespace
