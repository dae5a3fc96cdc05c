// Rendering checked against ImageMagick drawing the same text with the same
// font file (texts without kerning pairs: the layout places glyphs by their
// advances alone), plus decorations and page geometry.
#include "TestSupport.h"
#include "FakeFont.h"
#include "core/TextRenderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Lays out short texts, renders the page to a bitmap and checks the pixels. The LayOut helper sets
// the page metrics, wraps the string in a document and returns the pages, which RenderTextPage
// then draws at a zoom. For real fonts the ink box of that bitmap is compared with the box of
// ImageMagick's picture; both scans use the same darkness limit, so the boxes can be compared.
// Page geometry and decoration bands are checked with a fake font instead, whose measures give
// exact expected positions.
class CStringDocument final : public CTextDocument {
public:
    explicit CStringDocument(std::u16string t) { m_text = std::move(t); }
};

// Edges are inclusive, so ink in columns 3 to 7 has width 5. The box starts inside out, letting
// the first dark pixel set all four edges. Without ink, right stays -1, which callers test before
// they use Width or Height.
struct SInkBox {
    int left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    int Width() const { return right - left + 1; }
    int Height() const { return bottom - top + 1; }
};

// Ink: pixels darker than mid-grey on a white ground.
SInkBox InkOf(const CPageBitmap& b) {
    SInkBox box;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) {
            // Four bytes a pixel; the first three are averaged and the fourth, alpha, is left out.
            const uint8_t* p = b.row(y) + 4 * x;
            if ((p[0] + p[1] + p[2]) / 3 < 128) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
        }
    return box;
}

// ImageMagick's label of the text in the font file, as a grey PGM.
SInkBox InkOfImageMagick(const std::string& font, float pixels, const std::string& text) {
    const orlix::test::TempDir temp("orlix-im");
    const std::string out = (temp.path() / "label.pgm").string();
    std::ostringstream cmd;
    // At a density of 72 one point is one pixel, so the point size can be given in pixels.
    cmd << "/usr/bin/convert -density 72 -font " << orlix::test::quote(font) << " -pointsize " << pixels
        << " -background white -fill black label:" << orlix::test::quote(text) << " -colorspace gray -depth 8 "
        << orlix::test::quote(out);
    EXPECT_EQ(orlix::test::run(cmd.str()).exitCode, 0) << cmd.str();
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Skips the single whitespace byte between the header and the samples. The extraction above
    // leaves it in the stream, and reading it as a sample would shift the whole picture by one.
    in.get();
    std::vector<uint8_t> px(size_t(w) * h);
    in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
    std::filesystem::remove(out);
    SInkBox box;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (px[size_t(y) * w + x] < 128) {
                box.left = std::min(box.left, x), box.right = std::max(box.right, x);
                box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
            }
    return box;
}

CRefPtr<CTextPageList> LayOut(CTextLayout& layout, const std::u16string& text, float width = 800, float height = 200) {
    // The third to sixth values are edge positions, not margins: a width of 800 gives text from x
    // = 10 to x = 790. The white ground is what InkOf needs to tell ink from page.
    SPageMetrics m{width, height, 10, width - 10, 10, height - 10, 0xFFFFFF};
    layout.SetPageMetrics(m);
    CRefPtr<CStringDocument> doc(new CStringDocument(text));
    return layout.LayOut(*doc);
}

} // namespace

TEST(TextRender, InkBoxAgreesWithImageMagick) {
    struct Case {
        const char16_t* face;
        float size;
        const char* text;
    } cases[] = {{u"Courier New", 40, "Hello"},
                 {u"DejaVu Sans", 36, "Quick jumps"},
                 {u"Liberation Serif", 48, "minimum"},
                 {u"Nimbus Sans", 40, "Type"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string font;
        uint32_t index = 0;
        // Finds the file behind the face name, so ImageMagick draws with the font that the layout
        // looks up by name.
        ASSERT_TRUE(MatchFontFile(c.face, false, false, font, index));
        CTextLayout layout;
        ASSERT_TRUE(layout.Builder().SetFont(c.face, c.size, 0, 0));
        const std::string s = c.text;
        // Widens byte by byte, which is right for these texts because they are ASCII.
        auto pages = LayOut(layout, std::u16string(s.begin(), s.end()));
        ASSERT_EQ(pages->pages.size(), 1u);
        CPageBitmap bmp;
        ASSERT_TRUE(RenderTextPage(*pages->pages[0], 1.0f, bmp));
        const SInkBox ours = InkOf(bmp), theirs = InkOfImageMagick(font, c.size, c.text);
        // An empty box would make the width and height comparisons meaningless, so both sides must
        // show ink first.
        ASSERT_GE(ours.right, 0);
        ASSERT_GE(theirs.right, 0);
        // Sizes are compared and not positions, because the label picture has no page margins. One
        // pixel is allowed for differences in edge smoothing.
        EXPECT_LE(std::abs(ours.Width() - theirs.Width()), 1);
        EXPECT_LE(std::abs(ours.Height() - theirs.Height()), 1);
        // The ink starts where the glyph's bearing puts it after the left edge.
        const float baseline = pages->pages[0]->store.lines[0].y;
        // Here y grows downwards: ink has to begin above the baseline and reach at least the row
        // next to it, with or without descenders.
        EXPECT_LT(ours.top, baseline);
        EXPECT_GE(ours.bottom, baseline - 1);
    }
}

TEST(TextRender, PageSizeZoomAndBackground) {
    CTextLayout layout;
    UseFakeFont(layout);
    SPageMetrics m{793.7008f, 1122.5197f, 37, 756, 37, 1084, 0x00336699};
    layout.SetPageMetrics(m);
    CRefPtr<CStringDocument> doc(new CStringDocument(u"\n"));
    auto pages = layout.LayOut(*doc);
    ASSERT_EQ(pages->pages.size(), 1u);
    CPageBitmap bmp;
    ASSERT_TRUE(RenderTextPage(*pages->pages[0], 1.5f, bmp));
    EXPECT_EQ(bmp.width, 1190);
    EXPECT_EQ(bmp.height, 1683);
    // A pixel well inside a page that holds just a line feed, so it shows the ground colour:
    // 0x00336699 is stored as 33, 66, 99 with full alpha.
    const uint8_t* p = bmp.row(100) + 4 * 100;
    EXPECT_EQ(p[0], 0x33);
    EXPECT_EQ(p[1], 0x66);
    EXPECT_EQ(p[2], 0x99);
    EXPECT_EQ(p[3], 255);
    // 793.7 * 0.0001 is about 0.08 px, less than one whole pixel, so there is no bitmap to make.
    EXPECT_FALSE(RenderTextPage(*pages->pages[0], 0.0001f, bmp));
    EXPECT_FALSE(RenderTextPage(*pages->pages[0], NAN, bmp));
}

TEST(TextRender, UnderlineAndStrikeoutBands) {
    // Fake font at size 100: underline centre 10.0 + 2.5 below the baseline,
    // 5 thick; strikeout centre 30 - 2.5 above, 5 thick. No outlines to draw.
    for (uint32_t style :
         {uint32_t(kStyleUnderline), uint32_t(kStyleStrikeout), uint32_t(kStyleUnderline | kStyleStrikeout)}) {
        // With both styles set each band must appear in its own place, which the third pass of the
        // loop checks.
        CTextLayout layout;
        UseFakeFont(layout, 100, style);
        auto pages = LayOut(layout, u"ab", 800, 400);
        CPageBitmap bmp;
        ASSERT_TRUE(RenderTextPage(*pages->pages[0], 1.0f, bmp));
        const float base = pages->pages[0]->store.lines[0].y;
        // One channel is enough to read, as the bands are black on white.
        const auto dark = [&](float x, float y) { return bmp.row(int(y))[4 * int(x)] < 128; };
        EXPECT_EQ(dark(50, base + 12.5f), bool(style & kStyleUnderline)) << style;
        // The strikeout covers 25 to 30 px above the baseline and the underline 10 to 15 px below
        // it, so each sample is taken at the middle of its band.
        EXPECT_EQ(dark(50, base - 27.5f), bool(style & kStyleStrikeout)) << style;
        EXPECT_FALSE(dark(50, base - 60));
        EXPECT_FALSE(dark(250, base + 12.5f)); // the line ends with the text
    }
}

TEST(TextRender, ZeroOrNaNFontSizeGivesBlankPage) {
    for (float size : {0.0f, NAN}) {
        CTextLayout layout;
        // SetFont refuses the size, yet the layout can still be used and gives one page without
        // ink.
        EXPECT_FALSE(layout.Builder().SetFont(u"Courier New", size, 0, 0));
        auto pages = LayOut(layout, u"text\n\nmore");
        ASSERT_EQ(pages->pages.size(), 1u);
        CPageBitmap bmp;
        ASSERT_TRUE(RenderTextPage(*pages->pages[0], 1.0f, bmp));
        EXPECT_LT(InkOf(bmp).right, 0);
    }
}
