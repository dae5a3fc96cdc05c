// Layout rules over a fake font with round numbers, and pagination of a
// long text in a real font against an independent computation.
#include "FakeFont.h"
#include "core/TextLayout.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Gives the layout a text from memory by filling the base class's m_text.
class CStringDocument final : public CTextDocument {
public:
    explicit CStringDocument(std::u16string t) { m_text = std::move(t); }
};

// One row of the wrapping table. The expected x list has an entry for every character of the page
// text, including the closing \r and \n, which both sit where their line ends.
struct SLayoutCase {
    const char* name;
    std::u16string text;
    float left = 0, right = 45;
    int32_t alignment = 0;
    float indent = 0;
    // expected: the page's text and the x of every character
    std::u16string pageText;
    std::vector<float> xs;
};

// Lays out a text in the fake font. The paragraph's left and right are overwritten with the
// page's, so callers set just the other paragraph fields. At size 10 a letter is 10 wide, a space
// 5, the ascent 8, the descent 2 and the line gap 1, which the expected numbers below build on.
CRefPtr<CTextPageList> Lay(const std::u16string& text, SPageMetrics m, SParagraph p, float size = 10,
                           uint32_t style = 0) {
    CTextLayout layout;
    layout.SetPageMetrics(m);
    p.left = m.left;
    p.right = m.right;
    layout.Builder().SetParagraph(p);
    UseFakeFont(layout, size, style);
    CRefPtr<CStringDocument> doc(new CStringDocument(text));
    return layout.LayOut(*doc);
}

// Page with a text area 45 wide by default: four letters fit (40), a fifth would need 50. The
// bottom of 1000 keeps short texts on one page unless a test sets it lower.
SPageMetrics Page(float left = 0, float right = 45, float top = 0, float bottom = 1000) {
    SPageMetrics m;
    m.width = 100;
    m.height = bottom + 10;
    m.left = left;
    m.right = right;
    m.top = top;
    m.bottom = bottom;
    return m;
}

} // namespace

TEST(TextLayout, WrappingAndAlignmentTable) {
    // Worked rows: "ab cd" fills exactly 45, and the space after it starts at 45 and may hang over
    // the edge. Centring "ab" gives (45 - 20) / 2 = 12.5. With the indent the first line starts at
    // 5 + 10 = 15, so three letters reach 45 and a fourth would pass 50, while the second line
    // starts at 5 again.
    const SLayoutCase cases[] = {
        {"word longer than the line breaks between characters",
         u"abcdefghij",
         0,
         45,
         0,
         0,
         u"abcdefghij\r\n",
         {0, 10, 20, 30, 0, 10, 20, 30, 0, 10, 20, 20}},
        {"leading spaces are no break points",
         u"  abcdef",
         0,
         45,
         0,
         0,
         u"  abcdef\r\n",
         {0, 5, 10, 20, 30, 0, 10, 20, 30, 30}},
        {"break after the last space",
         u"ab cd ef",
         0,
         45,
         0,
         0,
         u"ab cd ef\r\n",
         {0, 10, 20, 25, 35, 45, 0, 10, 20, 20}},
        {"centre", u"ab", 0, 45, 1, 0, u"ab\r\n", {12.5f, 22.5f, 32.5f, 32.5f}},
        {"right", u"ab", 0, 45, 2, 0, u"ab\r\n", {25, 35, 45, 45}},
        {"alignment out of range is left", u"ab", 0, 45, 7, 0, u"ab\r\n", {0, 10, 20, 20}},
        {"justified single line is left", u"a b", 0, 45, 3, 0, u"a b\r\n", {0, 10, 15, 25, 25}},
        // "ab cd " is 50 wide in 58: the inner space takes the 8 px more.
        {"justify stretches inner spaces",
         u"ab cd ef",
         0,
         58,
         3,
         0,
         u"ab cd ef\r\n",
         {0, 10, 20, 33, 43, 53, 0, 10, 20, 20}},
        {"first-line indent", u"abcdef", 5, 50, 0, 10, u"abcdef\r\n", {15, 25, 35, 5, 15, 25, 35, 35}},
        {"tab is four spaces wide", u"a\tb", 0, 100, 0, 0, u"a\tb\r\n", {0, 10, 30, 40, 40}},
    };
    for (const SLayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        SParagraph p;
        p.alignment = c.alignment;
        p.firstLineIndent = c.indent;
        auto pages = Lay(c.text, Page(c.left, c.right), p);
        ASSERT_EQ(pages->pages.size(), 1u);
        const CLinesStore& s = pages->pages[0]->store;
        EXPECT_EQ(s.text, c.pageText);
        // The sizes must agree before the loop indexes one list by the length of the other.
        ASSERT_EQ(s.positions.size(), c.xs.size());
        for (size_t i = 0; i < c.xs.size(); ++i) EXPECT_FLOAT_EQ(s.positions[i].x, c.xs[i]) << i;
        // Line break characters have a glyph entry as well, so text, positions and glyphs share
        // one index.
        EXPECT_EQ(s.glyphs.size(), s.text.size());
    }
}

// A positive coefficient multiplies the natural line distance of 8 + 2 + 1 = 11, so 2 gives 22. A
// negative one is the distance itself with the sign removed: -5 gives 5. Zero puts both lines on
// the same baseline.
TEST(TextLayout, LineSpacingCoefficient) {
    struct Case {
        float coeff;
        float distance;
    } cases[] = {{1, 11}, {2, 22}, {-5, 5}, {0, 0}};
    for (const Case& c : cases) {
        SParagraph p;
        p.lineSpaceCoeff = c.coeff;
        auto pages = Lay(u"abcdefgh", Page(), p);
        const auto& lines = pages->pages[0]->store.lines;
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FLOAT_EQ(lines[1].y - lines[0].y, c.distance) << c.coeff;
    }
}

TEST(TextLayout, ParagraphSpacingAndPageBreaks) {
    SParagraph p;
    p.paragraphSpacing = 4;
    // Each paragraph is two lines, 11 apart; text area from y 10 to 50.
    auto pages = Lay(u"abcdefgh\nabcdefgh\nabcdefgh", Page(0, 45, 10, 50), p);
    // The first page takes three lines. The third has its baseline at 48 and its descent at
    // exactly 50, and touching the bottom still counts as fitting.
    ASSERT_EQ(pages->pages.size(), 2u);
    const auto& first = pages->pages[0]->store.lines;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_FLOAT_EQ(first[0].y, 10 + 4 + 8); // top + spacing + ascent
    EXPECT_FLOAT_EQ(first[1].y, 22 + 11);
    // The second paragraph's first line still fits (its descent reaches 50).
    EXPECT_FLOAT_EQ(first[2].y, 33 + 2 + 1 + 4 + 8);
    // Its second line continues on a new page at top + ascent, without spacing.
    const auto& second = pages->pages[1]->store.lines;
    ASSERT_EQ(second.size(), 3u);
    EXPECT_FLOAT_EQ(second[0].y, 10 + 8);
    EXPECT_FLOAT_EQ(second[1].y, 18 + 2 + 1 + 4 + 8);
    EXPECT_FLOAT_EQ(second[2].y, 33 + 11);
    // Line breaks made by wrapping add no characters. The page text therefore starts in the middle
    // of a paragraph, and \r\n appears where a paragraph ends.
    EXPECT_EQ(pages->pages[1]->store.text, u"efgh\r\nabcdefgh\r\n");
}

TEST(TextLayout, EmptyLinesStackAndBreakPages) {
    SParagraph p;
    // Baselines 8, 19, 30 (the area ends at 30); the next would be 41: a new
    // page starts at once, so the text ends with a page without lines.
    auto pages = Lay(u"\n\n\n", Page(0, 45, 0, 30), p);
    ASSERT_EQ(pages->pages.size(), 2u);
    const auto& lines = pages->pages[0]->store.lines;
    // The third empty line is kept with its baseline at 30, although a descent of 2 would pass the
    // bottom. A line with text is judged by its descent instead, as in the test above.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FLOAT_EQ(lines[0].y, 8);
    EXPECT_FLOAT_EQ(lines[1].y, 19);
    EXPECT_FLOAT_EQ(lines[2].y, 30);
    EXPECT_EQ(pages->pages[0]->store.text, u"\r\n\r\n\r\n");
    EXPECT_TRUE(pages->pages[1]->store.lines.empty());
    // A fourth empty line fills the page that was already begun, so the page count stays at two.
    auto more = Lay(u"\n\n\n\n", Page(0, 45, 0, 30), p);
    ASSERT_EQ(more->pages.size(), 2u);
    ASSERT_EQ(more->pages[1]->store.lines.size(), 1u);
    EXPECT_FLOAT_EQ(more->pages[1]->store.lines[0].y, 8);
}

TEST(TextLayout, NoTextWithoutUsableFontOrArea) {
    SParagraph p;
    p.alignment = 3;
    // Without a usable size no font is set, and the paragraphs with letters leave nothing, not
    // even their breaks. NAN and INFINITY are included because a plain comparison with zero does
    // not catch both.
    for (float size : {0.0f, -3.0f, NAN, INFINITY}) {
        auto pages = Lay(u"abc\n\nabc", Page(), p, size);
        ASSERT_EQ(pages->pages.size(), 1u) << size;
        EXPECT_EQ(pages->pages[0]->store.text, u"\r\n") << size; // only the empty line's break
    }
    // Left equal to right leaves no width to place anything in, and the result is a list without
    // pages instead of an endless attempt to wrap.
    auto pages = Lay(u"abc def ghi", Page(20, 20), p);
    EXPECT_TRUE(pages->pages.empty());
}

TEST(TextLayout, FontRunsAndBreaks) {
    SParagraph p;
    auto pages = Lay(u"ab cd ef\nxy", Page(), p, 10, kStyleUnderline);
    const CLinesStore& s = pages->pages[0]->store;
    // One font gives one run, even though the first paragraph wraps into two lines. Its eight
    // characters are 0 to 7, the break takes 8 and 9, and "xy" begins at 10.
    ASSERT_EQ(s.runs.size(), 1u);
    // The break of the first paragraph separates the ranges.
    ASSERT_EQ(s.runs[0].ranges.size(), 2u);
    EXPECT_EQ(s.runs[0].ranges[0].first, 0);
    EXPECT_EQ(s.runs[0].ranges[0].count, 8);
    EXPECT_EQ(s.runs[0].ranges[1].first, 10);
    EXPECT_FLOAT_EQ(s.runs[0].run.underlinePosition, -1);
    EXPECT_FLOAT_EQ(s.runs[0].run.underlineThickness, 0.5f);
}

// Pages placed in batches of lines, and pages laid out again one at a time
// from where a pagination says they start, equal the pages of one layout.
TEST(TextLayout, LongParagraphsPlacedInBatchesAndPagesLaidOutAloneGiveTheSamePages) {
    std::u16string text;
    for (int p = 0; p < 6; ++p) {
        // Paragraphs have 40, 5040 or 10040 words, depending on p % 3, and words are 1 to 6
        // letters long. The long ones span many pages and the short ones end in the middle of a
        // page.
        for (int w = 0; w < 5000 * (p % 3) + 40; ++w)
            text += std::u16string(1 + (w * 7 + p) % 6, char16_t(u'a' + w % 26)) + u" ";
        text += p == 2 ? u"\n\n" : u"\n";
    }
    // Runs of empty lines that cross page ends, and short paragraphs.
    for (int p = 0; p < 120; ++p) text += p % 9 == 0 ? std::u16string(size_t(p % 40) + 1, u'\n') : u"short line\n";
    for (float coeff : {1.0f, 2.0f, 0.5f, -3.0f}) {
        for (int32_t alignment : {0, 3}) {
            SCOPED_TRACE(testing::Message() << "coefficient " << coeff << " alignment " << alignment);
            // Three ways to the same pages: 0 places two lines at a time, 1 places everything in
            // one batch and is the reference, 2 asks for each page by itself.
            CRefPtr<CTextPageList> results[3];
            for (int k = 0; k < 3; ++k) {
                // A new layout for each way, so that nothing kept from one run can help the next.
                CTextLayout layout;
                layout.SetPageMetrics(Page(5, 300, 7, 400));
                SParagraph p;
                p.alignment = alignment;
                p.lineSpaceCoeff = coeff;
                p.paragraphSpacing = 3;
                p.firstLineIndent = 12;
                p.left = 5;
                p.right = 300;
                layout.Builder().SetParagraph(p);
                UseFakeFont(layout, 10, kStyleUnderline);
                layout.SetBatchLines(k == 0 ? 2 : 1000000);
                CRefPtr<CStringDocument> doc(new CStringDocument(text));
                if (k < 2) {
                    results[k] = layout.LayOut(*doc);
                    continue;
                }
                // Last page first, so that no page relies on an earlier call.
                const std::vector<SPageStart> starts = layout.Paginate(*doc);
                // Long paragraphs make pages that begin inside them.
                EXPECT_TRUE(std::any_of(starts.begin(), starts.end(),
                                        [](const SPageStart& st) { return st.insideParagraph && st.offset > 0; }));
                results[k] = CRefPtr<CTextPageList>(new CTextPageList);
                results[k]->pages.resize(starts.size());
                // The condition tests i before decreasing it, so the body sees the last index down
                // to 0 and the unsigned counter never wraps inside the loop.
                for (size_t i = starts.size(); i-- > 0;) results[k]->pages[i] = layout.LayOutPage(*doc, starts, i);
                // An index one past the last page must give null.
                EXPECT_FALSE(layout.LayOutPage(*doc, starts, starts.size()));
            }
            ASSERT_GT(results[1]->pages.size(), 3u);
            for (int k : {0, 2})
                for (size_t i = 0; i < results[k]->pages.size(); ++i) {
                    SCOPED_TRACE(k == 0 ? "batches" : "alone");
                    // Checked before the reference list is indexed with a position taken from the
                    // other list.
                    ASSERT_EQ(results[k]->pages.size(), results[1]->pages.size());
                    ASSERT_TRUE(results[k]->pages[i]);
                    EXPECT_EQ(results[k]->pages[i]->width, results[1]->pages[i]->width);
                    EXPECT_EQ(results[k]->pages[i]->height, results[1]->pages[i]->height);
                    const CLinesStore& a = results[k]->pages[i]->store;
                    const CLinesStore& b = results[1]->pages[i]->store;
                    // Text, glyphs and line counts use ASSERT because the loops below index both
                    // stores with the sizes of the first.
                    ASSERT_EQ(a.text, b.text) << "page " << i;
                    ASSERT_EQ(a.glyphs, b.glyphs);
                    ASSERT_EQ(a.lines.size(), b.lines.size());
                    for (size_t j = 0; j < a.lines.size(); ++j) {
                        EXPECT_EQ(a.lines[j].first, b.lines[j].first);
                        EXPECT_EQ(a.lines[j].count, b.lines[j].count);
                        EXPECT_FLOAT_EQ(a.lines[j].y, b.lines[j].y) << "page " << i << " line " << j;
                        EXPECT_FLOAT_EQ(a.lines[j].endX, b.lines[j].endX);
                    }
                    for (size_t j = 0; j < a.positions.size(); ++j) {
                        ASSERT_FLOAT_EQ(a.positions[j].x, b.positions[j].x) << j;
                        ASSERT_FLOAT_EQ(a.positions[j].y, b.positions[j].y) << j;
                    }
                    ASSERT_EQ(a.runs.size(), b.runs.size());
                    for (size_t r = 0; r < a.runs.size(); ++r) {
                        ASSERT_EQ(a.runs[r].ranges.size(), b.runs[r].ranges.size());
                        for (size_t q = 0; q < a.runs[r].ranges.size(); ++q) {
                            EXPECT_EQ(a.runs[r].ranges[q].first, b.runs[r].ranges[q].first);
                            EXPECT_EQ(a.runs[r].ranges[q].count, b.runs[r].ranges[q].count);
                        }
                    }
                }
        }
    }
}

TEST(TextPageQueries, IndexAndRectangles) {
    SParagraph p;
    auto pages = Lay(u"abcdefghij", Page(0, 100), p);
    const CTextPage& page = *pages->pages[0];
    // One line: chars at 0,10,...,90; baseline 8, descent 2.
    EXPECT_EQ(page.IndexAt(-5, 5), 0);
    EXPECT_EQ(page.IndexAt(35, 500), 3); // below the last line
    EXPECT_EQ(page.IndexAt(500, 5), 11); // right of the end: the line's last character
    int32_t start = -1, length = -1;
    // Both edges count whole characters: 35 lies in character 3 and 75 in character 7, so the
    // length is 7 - 3 + 1 = 5.
    page.IndexRangeByRect({35, 4, 75, 6}, start, length);
    EXPECT_EQ(start, 3);
    EXPECT_EQ(length, 5);
    // An empty rectangle beyond the text still selects one character, the \n at index 11.
    page.IndexRangeByRect({500, 500, 500, 500}, start, length);
    EXPECT_EQ(start, 11);
    EXPECT_EQ(length, 1);
    std::vector<STextRect> rects;
    page.RangeRects(3, 0, rects);
    EXPECT_TRUE(rects.empty());
    page.RangeRects(3, 5, rects);
    ASSERT_EQ(rects.size(), 1u);
    // Characters 3 to 7 reach from 30 to 80. Vertically the rectangle goes from baseline minus
    // ascent (0) to baseline plus descent (10).
    EXPECT_EQ(rects[0].left, 30);
    EXPECT_EQ(rects[0].right, 80);
    EXPECT_EQ(rects[0].top, 0);
    EXPECT_EQ(rects[0].bottom, 10);
    rects.clear();
    page.RangeRects(10, 2, rects); // the line break: no width
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, rects[0].right);
    rects.clear();
    // A range that starts before the text is clipped to it and gives one rectangle. The next call
    // starts past the end and adds none. Its start and count together exceed int32_t, so the range
    // end must not be formed by a plain 32-bit addition.
    page.RangeRects(-5, 1000, rects);
    page.RangeRects(INT32_MAX, INT32_MAX, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(rects[0].left, 0);
}

TEST(TextLayoutRealFont, PageCountEqualsIndependentComputation) {
    namespace fs = std::filesystem;
    const orlix::test::TempDir temp("orlix-pages");
    const fs::path dir = temp.path();
    std::u16string text;
    std::string utf8;
    for (int i = 0; i < 400; ++i) {
        std::string para;
        // Paragraphs have 0 to 59 words of 1 to 9 letters, each followed by a space, and every
        // fifth one is emptied, so wrapping, spacing and empty lines all affect the page count.
        for (int w = 0; w < (i * 7) % 60; ++w) para += std::string(1 + (i + w) % 9, char('a' + (i + w) % 26)) + " ";
        if (i % 5 == 4) para.clear();
        utf8 += para + "\n";
    }
    // Each byte becomes one UTF-16 unit, which is right because the text is pure ASCII. The layout
    // and the script thus read the same characters.
    text.assign(utf8.begin(), utf8.end());
    const std::string textPath = (dir / "long.txt").string();
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script opens it.
    std::ofstream(textPath) << utf8;

    // Defaults of the reader at 96 dpi.
    const float mm = 96 * 0.03937008f;
    SPageMetrics m{210 * mm, 297 * mm, 10 * mm, 200 * mm, 10 * mm, 287 * mm, 0xFFFFFF};
    CTextLayout layout;
    layout.SetPageMetrics(m);
    SParagraph p;
    p.lineSpaceCoeff = 1;
    p.paragraphSpacing = 1 * mm;
    p.left = m.left;
    p.right = m.right;
    layout.Builder().SetParagraph(p);
    ASSERT_TRUE(layout.Builder().SetFont(u"Courier New", 8, 0, 0));
    std::string fontPath;
    uint32_t index = 0;
    // Finds the file for the same face, so that the script measures the font the layout used.
    ASSERT_TRUE(MatchFontFile(u"Courier New", false, false, fontPath, index));
    CRefPtr<CStringDocument> doc(new CStringDocument(text));
    auto pages = layout.LayOut(*doc);

    const std::string script =
        (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixTextFile/tests/paginate.py").string();
    // The script receives just the font and the text. The page size, margins, spacing and font
    // size set above are not passed on, so a change to them here needs the same change there.
    const orlix::test::CommandResult counted =
        orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " + orlix::test::quote(fontPath) + " " +
                         orlix::test::quote(textPath));
    // Checked before atoi, which would turn an error message into 0 pages.
    ASSERT_EQ(counted.exitCode, 0) << "needs python3-fonttools";
    const int expected = std::atoi(counted.output.c_str());
    EXPECT_GT(expected, 3);
    EXPECT_EQ(int(pages->pages.size()), expected);
}
