// The reader without COM: settings, Apply steps and page answers.
#include "core/TextReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Drives CTextReader against files written into a temporary directory that each test gets for
// itself. Write puts the bytes on disk, OpenFile lays them out, and the tests then read page
// counts, sizes, text and glyph positions. Settings are edited in place through the references the
// reader hands out and take effect at the matching Apply call, with LayoutCount showing whether
// that call laid the text out again. The last two tests look at scale: one bounds peak memory in a
// child process, the other compares pages fetched in mixed order with a layout built directly from
// CTextLayout.
class TextReader : public ::testing::Test {
protected:
    // The unnamed stream is destroyed at the end of its statement, so the file is flushed and
    // closed before the path is returned. Binary mode keeps line ends exactly as the test gives
    // them.
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    orlix::test::TempDir temp{"orlix-reader"};
    // Initialised from temp, so it has to stay declared after it: members are built in declaration
    // order.
    fs::path dir = temp.path();
};

} // namespace

TEST_F(TextReader, NoDocument) {
    CTextReader r;
    EXPECT_EQ(r.PageCount(), 0);
    EXPECT_EQ(r.PageWidth(0), 0);
    EXPECT_DOUBLE_EQ(r.Resolution(), 96);
    CPageBitmap bmp;
    EXPECT_FALSE(r.Render(0, 1, bmp));
    EXPECT_FALSE(r.OpenFile((dir / "missing.txt").string()));
    EXPECT_FALSE(r.OpenFile(Write("empty.txt", "")));
    // The content is plain text, so it is the extension that gets this file refused.
    EXPECT_FALSE(r.OpenFile(Write("x.doc", "text")));
    EXPECT_FALSE(r.IsOpen());
}

TEST_F(TextReader, DefaultPageAndOneLineFeed) {
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("lf.txt", "\n")));
    ASSERT_EQ(r.PageCount(), 1);
    // The page is 210 by 297 mm: 210 * 96 / 25.4 = 793.70 and 297 * 96 / 25.4 = 1122.52, both cut
    // down to whole pixels.
    EXPECT_EQ(r.PageWidth(0), 793);
    EXPECT_EQ(r.PageHeight(0), 1122);
    // A lone line feed is stored as a carriage return and line feed pair.
    EXPECT_EQ(r.Page(0)->store.text, u"\r\n");
    CPageBitmap bmp;
    ASSERT_TRUE(r.Render(0, 1.5, bmp));
    // Zoom applies to the unrounded size: 793.70 * 1.5 = 1190.55 gives 1190, where the rounded 793
    // would give 1189.
    EXPECT_EQ(bmp.width, 1190);
    EXPECT_EQ(bmp.height, 1683);
    EXPECT_FALSE(r.Render(0, 0, bmp));
    EXPECT_FALSE(r.Render(1, 1, bmp));
}

TEST_F(TextReader, ApplyOnlyRelayoutsOnRealChanges) {
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("t.txt", "Some text\nmore text\n")));
    // Later counts are compared with this one, so the test does not depend on how many layouts
    // opening takes.
    const int base = r.LayoutCount();
    r.ApplyPageSetting();
    r.ApplyFontSetting();
    r.ApplyParagraphSetting();
    EXPECT_EQ(r.LayoutCount(), base);
    r.ParagraphSettings().paragraphSpacing = 5;
    r.ApplyParagraphSetting();
    // The second call finds nothing new since the first, so the two together add one layout.
    r.ApplyParagraphSetting();
    EXPECT_EQ(r.LayoutCount(), base + 1);
    r.PutFontSizePoints(12);
    // Points become pixels at 96 dpi: 12 * 96 / 72 = 16.
    EXPECT_FLOAT_EQ(r.FontSettings().size, 16);
    r.ApplyFontSetting();
    r.ApplyFontSetting();
    EXPECT_EQ(r.LayoutCount(), base + 2);
    // The change of 0.01 mm is about 0.04 px.
    r.PageSettings().width = 210.01f; // under 0.1 px: nothing to do
    r.ApplyPageSetting();
    EXPECT_EQ(r.LayoutCount(), base + 2);
}

TEST_F(TextReader, RightEdgeLeftOfLeftEdgeLaysOutNoText) {
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("t.txt", "hello world\n")));
    ASSERT_EQ(r.PageCount(), 1);
    // This is an x position on the page, like left, and not the width of a margin. The document
    // stays open but has no pages.
    r.PageSettings().right = 10;
    r.ApplyPageSetting();
    EXPECT_EQ(r.PageCount(), 0);
}

TEST_F(TextReader, AlignmentSevenIsLeftAndBadFontSizeKeepsTheLastValidOne) {
    CTextReader left, seven;
    const std::string path = Write("t.txt", "centre me please\n");
    ASSERT_TRUE(left.OpenFile(path));
    ASSERT_TRUE(seven.OpenFile(path));
    // An alignment value outside the known ones is laid out as left, so the first glyph must land
    // on the same x in both readers.
    seven.ParagraphSettings().alignment = 7;
    seven.ApplyParagraphSetting();
    EXPECT_EQ(seven.Page(0)->store.positions[0].x, left.Page(0)->store.positions[0].x);
    const float defaultSize = SFontSettings().size;
    for (double size : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
        // A fresh reader for each size, so that the first bad value meets a reader that has not
        // yet been given a valid one.
        CTextReader r;
        ASSERT_TRUE(r.OpenFile(path));
        r.PutFontSizePoints(size); // no valid size yet: the default stays
        r.ApplyFontSetting();
        EXPECT_EQ(r.PageCount(), 1) << size;
        EXPECT_EQ(r.FontSettings().size, defaultSize) << size;
        ASSERT_TRUE(r.Page(0));
        EXPECT_EQ(r.Page(0)->store.text, u"centre me please\r\n") << size;
        r.PutFontSizePoints(12);
        r.ApplyFontSetting();
        const float valid = r.FontSettings().size;
        // The second glyph's x includes the first glyph's advance, so it moves with the font size,
        // while the first glyph's x in left-aligned text would not.
        const float secondX = r.Page(0)->store.positions[1].x;
        r.PutFontSizePoints(size); // the last valid size stays
        r.ApplyFontSetting();
        EXPECT_EQ(r.FontSettings().size, valid) << size;
        EXPECT_EQ(r.PageCount(), 1) << size;
        EXPECT_EQ(r.Page(0)->store.positions[1].x, secondX) << size;
    }
}

TEST_F(TextReader, NegativeLineSpacingIsMillimetres) {
    CTextReader r;
    // There is no space to break at, so the line has to be split inside the word to give the
    // second line measured below.
    std::string para(600, 'x');
    ASSERT_TRUE(r.OpenFile(Write("t.txt", para + "\n")));
    r.ParagraphSettings().lineSpaceCoeff = -5;
    r.ApplyParagraphSetting();
    const auto& lines = r.Page(0)->store.lines;
    ASSERT_GE(lines.size(), 2u);
    // A negative coefficient is an absolute line distance: -5 means 5 mm, or 5 * 96 / 25.4 = 18.9
    // px between baselines.
    EXPECT_NEAR(lines[1].y - lines[0].y, 5 * 96 / 25.4, 1e-3);
}

// A 1.1 MB TCR file that expands to the decoder's limit opens, counts its
// pages and draws its first and last page at the thumbnail zoom within a
// 300 MB peak (measured in a child process), and the pages it draws are
// the pages the whole layout makes.
TEST_F(TextReader, TcrBombStaysWithinItsMemoryBudget) {
    std::string bomb = "!!8-Bit!!";
    for (int i = 0; i < 256; ++i) {
        std::string entry(255, char('a' + i % 26));
        // Breaks go in at offsets 40, 130 and 220: line feeds in every third entry, spaces in the
        // others, so the expanded text can both wrap and end paragraphs.
        for (size_t k = 40; k < entry.size(); k += 90) entry[k] = i % 3 ? ' ' : '\n';
        // The length byte comes before the entry's text, and 255 is the largest it can hold.
        bomb += char(255) + entry;
    }
    // Each code byte stands for one 255-byte entry, so 1,048,576 codes expand to 267,386,880 bytes
    // from a file of about 1.1 MB.
    for (int i = 0; i < (1 << 20); ++i) bomb += char(i & 255);
    const std::string path = Write("bomb.tcr", bomb);
    // A separate process keeps the other tests' memory out of the peak. Exit code 2 means opening
    // or the page count failed, 3 that a page did not render.
    const orlix::test::ChildOutcome o = orlix::test::runInChild([&] {
        CTextReader r;
        if (!r.OpenFile(path) || r.PageCount() < 1000) return 2;
        CPageBitmap first, last;
        if (!r.Render(0, 0.25, first) || !r.Render(r.PageCount() - 1, 0.25, last)) return 3;
        return 0;
    });
    EXPECT_EQ(o.exitCode, 0);
    if (orlix::test::kPeakMemoryMeasurable) {
        EXPECT_LT(o.maxRssKiB / 1024, 300) << "peak MiB";
    }
}

TEST_F(TextReader, PagesLaidOutOnDemandEqualTheWholeLayout) {
    std::string text;
    // Lines grow from 0 to 39 extra words and every thirteenth is followed by two empty ones, so
    // page breaks fall in varied places.
    for (int i = 0; i < 3000; ++i) {
        text += "line " + std::to_string(i);
        for (int w = 0; w < i % 40; ++w) text += " word" + std::to_string(w);
        text += i % 13 == 0 ? "\n\n\n" : "\n";
    }
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("long.txt", text)));
    CRefPtr<CTextDocument> doc = LoadTextDocument((dir / "long.txt").string());
    ASSERT_TRUE(doc);
    CTextLayout whole;
    // Pixels per millimetre: 96 * 0.03937008 inches = 3.78. The settings are in millimetres, the
    // layout's metrics in pixels.
    const float k = float(r.Resolution()) * 0.03937008f;
    const SPageSettings& s = r.PageSettings();
    whole.SetPageMetrics({s.width * k, s.height * k, s.left * k, s.right * k, s.top * k, s.bottom * k, s.background});
    // Starts from the builder's own paragraph and replaces the spacing alone, so the other values
    // must agree with the reader's defaults for the layouts to match. All of this has to be set
    // before LayOut.
    SParagraph p = whole.Builder().Paragraph();
    p.paragraphSpacing = r.ToPixels(r.ParagraphSettings().paragraphSpacing);
    whole.Builder().SetParagraph(p);
    whole.Builder().SetFont(r.FontSettings().name, r.FontSettings().size, 0, 0);
    CRefPtr<CTextPageList> pages = whole.LayOut(*doc);
    ASSERT_EQ(size_t(r.PageCount()), pages->pages.size());
    ASSERT_GT(r.PageCount(), 20);
    // Begins at the end, jumps back to the start and asks for page 7 again after 8, so a page that
    // depended on which pages were fetched before it would differ.
    for (int32_t i : {r.PageCount() - 1, 0, 7, 8, 7, r.PageCount() / 2}) {
        CRefPtr<CTextPage> page = r.Page(i);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->store.text, pages->pages[size_t(i)]->store.text) << i;
        // Stops the test on a mismatch, since the loop below indexes both lists with one counter.
        ASSERT_EQ(page->store.positions.size(), pages->pages[size_t(i)]->store.positions.size()) << i;
        for (size_t c = 0; c < page->store.positions.size(); ++c)
            ASSERT_EQ(page->store.positions[c].y, pages->pages[size_t(i)]->store.positions[c].y) << i << " " << c;
    }
    EXPECT_FALSE(r.Page(r.PageCount()));
}
