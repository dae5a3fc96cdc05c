// Renders within the page budget and the render deadline: hostile pages
// made here, byte by byte.
#include "core/PdfDocument.h"
#include "core/PdfPageText.h"

#include "budget/DecodeBudget.h"
#include "TestSupport.h"

#include <TestSupport.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A one-page document: the page runs `content`; image, when given, is the
// XObject /Im0 (its dictionary entries and its data).
std::string MakePdf(const std::string& content, const std::string& imageDict = {}, const std::string& imageData = {}) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> "
        "/Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
        "<< /Type /XObject /Subtype /Image " + imageDict + " /Length " + std::to_string(imageData.size()) +
            " >>\nstream\n" + imageData + "\nendstream",
    };
    return orlix::test::pdfFromObjects(objects);
}

std::string Write(const orlix::test::TempDir& dir, const std::string& name, const std::string& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A page of many strokes: a second of work for the rasteriser.
std::string SlowContent() {
    std::string content;
    for (int i = 0; i < 100000; ++i) content += "1 1 m 600 780 l S\n";
    return content;
}

struct DeadlineScope {
    DeadlineScope(int64_t thumbnail, int64_t preview) { DecodeBudget::SetRenderDeadlinesMs(thumbnail, preview); }
    ~DeadlineScope() { DecodeBudget::SetRenderDeadlinesMs(0, 0); }
};

TEST(PdfBudget, ImagesTheirDataCannotFillAreSkippedAtOnce) {
    const orlix::test::TempDir dir;
    struct Case {
        const char* name;
        std::string dict;
        std::string data;
    } const cases[] = {
        {"gray-100000-square", "/Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8",
         std::string(4000, '\0')},
        {"rgb-60000-square", "/Width 60000 /Height 60000 /ColorSpace /DeviceRGB /BitsPerComponent 8",
         std::string(4000, '\x7f')},
        {"mask-200000-square", "/Width 200000 /Height 200000 /ImageMask true", std::string(4000, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            Write(dir, std::string(c.name) + ".pdf", MakePdf("q 612 0 0 792 0 0 cm /Im0 Do Q", c.dict, c.data));
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
        const auto start = Clock::now();
        CPageBitmap page;
        // The thumbnail zoom of the explorer's worker (500 pixels high).
        ASSERT_EQ(doc.Render(0, 500.0 / 792.0, page), EPdfRender::Ok);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5)); // the thumbnail deadline, with room
        EXPECT_EQ(page.height, 500);
        // Nothing was drawn: the paper shows.
        for (uint8_t b : page.pixels) ASSERT_EQ(b, 0xFF);
    }
}

TEST(PdfBudget, ImagesWithAllTheirDataAreDrawn) {
    // 9000 x 9000 grey, above the size that is read through first.
    const orlix::test::TempDir dir;
    const int side = 9000;
    const std::string data(size_t(side) * side, '\0');
    const std::string dict = "/Width " + std::to_string(side) + " /Height " + std::to_string(side) +
                             " /ColorSpace /DeviceGray /BitsPerComponent 8";
    const std::string file = Write(dir, "black.pdf", MakePdf("q 612 0 0 792 0 0 cm /Im0 Do Q", dict, data));
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
    CPageBitmap page;
    // 81 M samples take seconds; a loaded machine must not turn that into a
    // stop at the default deadline.
    const DeadlineScope ample(60000, 60000);
    ASSERT_EQ(doc.Render(0, 0.1, page), EPdfRender::Ok);
    EXPECT_EQ(page.row(page.height / 2)[3 * (page.width / 2)], 0); // black, as the image is
}

TEST(PdfBudget, ARenderPastItsDeadlineOrCancelledStops) {
    const orlix::test::TempDir dir;
    const std::string file = Write(dir, "slow.pdf", MakePdf(SlowContent()));
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
    CPageBitmap page;
    {
        const DeadlineScope scope(1, 1);
        const auto start = Clock::now();
        EXPECT_EQ(doc.Render(0, 0.5, page), EPdfRender::Stopped);
        EXPECT_EQ(doc.Render(0, 2.0, page), EPdfRender::Stopped);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    }
    // A caller that is closing stops the render before it starts drawing.
    const std::atomic<bool> closing{true};
    SPdfRendered rendered;
    EXPECT_EQ(doc.Render(0, 0.5, rendered, &closing), EPdfRender::Stopped);
    EXPECT_FALSE(rendered.pixels);
    // Within its deadlines the page renders: a minute each, since the page
    // takes seconds and a loaded machine stretches them past the default 5 s.
    const DeadlineScope ample(60000, 60000);
    ASSERT_EQ(doc.Render(0, 0.1, page), EPdfRender::Ok);
    EXPECT_EQ(page.width, 61);
}

TEST(PdfBudget, PagesAboveTheBudgetAreRefusedAndTheEngineKeepsNoBitmap) {
    const orlix::test::TempDir dir;
    const std::string file = Write(dir, "plain.pdf", MakePdf("0 0 m 612 792 l S"));
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
    SPdfRendered rendered;
    // 612 x 792 x 4 bytes is 1.9 MB.
    DecodeBudget::SetPageBytes(int64_t(1) << 20);
    EXPECT_EQ(doc.Render(0, 1.0, rendered), EPdfRender::Refused);
    EXPECT_EQ(doc.Render(0, 0.5, rendered), EPdfRender::Ok);
    DecodeBudget::SetPageBytes(0);
    ASSERT_TRUE(rendered.pixels);
    EXPECT_EQ(rendered.width, 306);
    EXPECT_EQ(rendered.stride, 3 * 306);
    // The same again: the engine made a new bitmap for it.
    SPdfRendered again;
    ASSERT_EQ(doc.Render(0, 0.5, again), EPdfRender::Ok);
    EXPECT_EQ(0, std::memcmp(again.pixels.get(), rendered.pixels.get(), size_t(306) * 3 * 396));
}

TEST(PdfBudget, ContentOfWhiteSpaceStopsAtTheDeadline) {
    // 1 MB whose content stream inflates to 1 GiB of spaces between two
    // operators: the engine lexes it without reaching an operator, so only
    // the guarded content stream can stop it. Processor time, in a child.
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3");
    const orlix::test::TempDir dir;
    const std::string file = (dir / "white-space.pdf").string();
    const std::string script =
        (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixPDFFile/tests/make_whitespace_pdf.py").string();
    ASSERT_EQ(
        orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " + orlix::test::quote(file)).exitCode,
        0);
    // The thumbnail at the default 5 s deadline.
    const orlix::test::ChildOutcome thumbnail = orlix::test::runInChild([&] {
        CPdfDocument doc;
        if (doc.Open(file, u"") != EPdfOpen::Ok) return 2;
        CPageBitmap page;
        return doc.Render(0, 500.0 / 792.0, page) == EPdfRender::Stopped ? 0 : 3;
    });
    EXPECT_EQ(thumbnail.exitCode, 0);
    EXPECT_LT(thumbnail.cpuSeconds, 6.0);
    // The page's text within a 1 s text deadline, keeping what came first.
    const orlix::test::ChildOutcome text = orlix::test::runInChild([&] {
        const DeadlineScope scope(1000, 1000);
        CPdfDocument doc;
        if (doc.Open(file, u"") != EPdfOpen::Ok) return 2;
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        return cache.Get(0) ? 0 : 3;
    });
    EXPECT_EQ(text.exitCode, 0);
    EXPECT_LT(text.cpuSeconds, 2.0);
}

} // namespace
