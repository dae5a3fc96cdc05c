// Large real pages written by ghostscript (contour lines, CAD segments,
// scatter markers): every element is drawn, the ink is spread over the page
// as `mutool draw` spreads it, band by band, and the peak memory stays
// bounded. Hairlines and sub-pixel marks take different amounts of ink in
// the two rasterisers, so the totals are compared loosely and the shares
// of each band closely: a page drawn in part leaves bands empty. Each page is opened and
// drawn in a child process, which also reads mutool's image, so that no Qt
// thread is running when a child is forked.
#include "XpsPage.h"
#include "XpsReaderDocument.h"
#include "TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// Counts the Paths a streamed page gives, at any depth.
class CPathCounter final : public IXPSPageVisitor {
public:
    void Enter(CXPSCanvasElement&) override {}
    void Visit(CXPSVisual& element) override { Count(element, 0); }
    void Leave(CXPSCanvasElement&) override {}
    size_t paths = 0;

private:
    void Count(CXPSVisual& element, int depth) {
        if (element.GetKind() == CXPSElement::Kind::Path) ++paths;
        if (const auto* children = element.Children(); children && depth < 64)
            for (const auto& child : *children) Count(*child, depth + 1);
    }
};

constexpr int kBands = 8;

// Darkness (255 - grey) summed over horizontal bands of the image.
std::vector<double> BandInk(const QImage& image) {
    std::vector<double> ink(kBands, 0.0);
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        double sum = 0;
        for (int x = 0; x < grey.width(); ++x) sum += 255 - row[x];
        ink[size_t(y * kBands / grey.height())] += sum;
    }
    return ink;
}

} // namespace

struct LargePage {
    const char* kind;
    size_t paths;  // as written at full size, one per element
    size_t sparse; // rows kept under the sanitizers: one in this many
};

// Each kind is its own test, so that the slow pages are made and drawn side
// by side.
class XpsLargePages : public testing::TestWithParam<LargePage> {};

// Under the sanitizers peak memory is not measured and drawing is many times
// slower: there the pages of many small elements keep a tenth of their rows,
// spread over the same page, which still checks that every element is drawn
// and where the ink goes. (Sparse hairline contours take much less ink in
// ours than in mutool's rasteriser: that page stays whole.)

TEST_P(XpsLargePages, GhostscriptPagesDrawWholeBesideMutool) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3");
    orlix::test::TempDir dir;
    const auto script = orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixXPSFile/tests/make_large.py";
    const LargePage c = GetParam();
    const size_t sparse = orlix::test::kPeakMemoryMeasurable ? 1 : c.sparse;
    const size_t paths = c.paths / sparse;
    const std::string base = orlix::test::quote((dir.path() / c.kind).string());
    ASSERT_EQ(orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script.string()) + " " + c.kind + " " + base +
                               ".ps " + std::to_string(sparse) + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " +
                               base + ".xps " + base + ".ps && mutool draw -q -r 96 -o " + base + ".png " + base +
                               ".xps 1 2>/dev/null")
                  .exitCode,
              0);
    constexpr long kLimitKiB = 300 * 1024;
    const std::string file = (dir.path() / (std::string(c.kind) + ".xps")).string();
    const std::string png = (dir.path() / (std::string(c.kind) + ".png")).string();
    ASSERT_TRUE(std::filesystem::exists(file) && std::filesystem::exists(png));
    const auto outcome = orlix::test::runInChild([&] {
        CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
        if (!document->Open(file)) return 2;
        CPageBitmap bitmap;
        bool incomplete = true;
        if (!document->RenderPage(0, 1.0, bitmap, &incomplete) || incomplete) return 3;
        const QImage ours(bitmap.pixels.data(), bitmap.width, bitmap.height, bitmap.stride, QImage::Format_RGB32);
        const QImage theirs(QString::fromStdString(png));
        if (theirs.size() != ours.size()) return 4;
        const auto a = BandInk(ours), b = BandInk(theirs);
        double totalA = 0, totalB = 0;
        for (int band = 0; band < kBands; ++band) totalA += a[size_t(band)], totalB += b[size_t(band)];
        int code = totalB > 0 && totalA > 0.5 * totalB && totalA < 2.0 * totalB ? 0 : 5;
        for (int band = 0; band < kBands; ++band) {
            const double shareA = a[size_t(band)] / totalA, shareB = b[size_t(band)] / totalB;
            std::printf("%s band %d: ink share %.4f, mutool %.4f\n", c.kind, band, shareA, shareB);
            if (std::abs(shareA - shareB) > 0.15 * shareB) code = 8;
        }
        std::fflush(stdout);
        CPathCounter counter;
        CXPSPageContent* page = document->GetPage(0);
        if (!page || !page->IsStreamed() || !page->Stream(counter)) return 6;
        std::printf("%s: %zu paths drawn\n", c.kind, counter.paths);
        std::fflush(stdout);
        return counter.paths == paths ? code : 7;
    });
    EXPECT_EQ(outcome.exitCode, 0);
    if (orlix::test::kPeakMemoryMeasurable) {
        EXPECT_LT(outcome.maxRssKiB, kLimitKiB);
    }
    std::printf("%s: peak %ld KiB\n", c.kind, outcome.maxRssKiB);
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(Kinds, XpsLargePages,
                         testing::Values(LargePage{"contours", 10000, 1}, LargePage{"segments", 600000, 10},
                                         LargePage{"markers", 500000, 10}),
                         [](const testing::TestParamInfo<LargePage>& info) { return std::string(info.param.kind); });
