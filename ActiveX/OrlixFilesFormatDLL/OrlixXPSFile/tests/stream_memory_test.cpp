// Peak memory of pages far larger than what they keep, each opened and
// drawn in a child process. Kept apart from the other page tests: a child
// forked after Qt's thread pool has started would wait on threads it lacks.
#include "XpsPage.h"
#include "XpsReaderDocument.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

struct LargeFile {
    const char* name; // made by make_stalls.py as NAME.xps
    double zoom;
    int x, y;    // a pixel inside the last path drawn there
    QRgb colour; // and its fill
    bool whole;
};

// Each file is its own test, so that the two slow pages are drawn side by side.
class XpsLargeStream : public testing::TestWithParam<LargeFile> {};

// A million small paths, drawn whole, and a deflate bomb of identical paths
// past the element cap, which is not drawn in part but answers incomplete;
// each in a child process.
TEST_P(XpsLargeStream, StaysWithinMemory) {
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3");
    orlix::test::TempDir dir;
    const auto script = orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixXPSFile/bench/make_stalls.py";
    const LargeFile c = GetParam();
    ASSERT_EQ(orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script.string()) + " " +
                               orlix::test::quote(dir.path().string()) + " " + c.name)
                  .exitCode,
              0);
    constexpr long kLimitKiB = 300 * 1024;
    const std::string file = (dir.path() / (std::string(c.name) + ".xps")).string();
    const auto outcome = orlix::test::runInChild([&] {
        CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
        if (!document->Open(file)) return 2;
        CPageBitmap bitmap;
        bool incomplete = false;
        const bool drawn = document->RenderPage(0, c.zoom, bitmap, &incomplete);
        if (!c.whole) return !drawn && incomplete ? 0 : 6;
        if (!drawn || incomplete || bitmap.kind != CPageBitmap::BGRA) return 3;
        const uint8_t* p = bitmap.pixels.data() + size_t(c.y) * size_t(bitmap.stride) + size_t(c.x) * 4;
        if (qRgb(p[2], p[1], p[0]) != c.colour) return 4;
        CXPSPageContent* page = document->GetPage(0);
        return page && page->IsStreamed() ? 0 : 5;
    });
    EXPECT_EQ(outcome.exitCode, 0);
    if (orlix::test::kPeakMemoryMeasurable) {
        EXPECT_LT(outcome.maxRssKiB, kLimitKiB);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, XpsLargeStream,
                         testing::Values(
                             // Path 832,000 (grey 0x20) wraps round onto the first (black).
                             LargeFile{"paths", 1.0, 0, 0, qRgb(0x20, 0x20, 0x20), true},
                             LargeFile{"bomb", 0.5, 8, 6, qRgb(255, 0, 0), false}),
                         [](const testing::TestParamInfo<LargeFile>& info) { return std::string(info.param.name); });
