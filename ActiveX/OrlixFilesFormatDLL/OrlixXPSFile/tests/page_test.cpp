// Embedded fonts, the page element tree and its rendering, Glyphs layout and
// page text, checked against mutool and xpstopng renderings of the same
// packages and against the texts the pages were written with.
#include "XpsDocument.h"
#include "XpsGlyphs.h"
#include "XpsPage.h"
#include "XpsReaderDocument.h"
#include "test_util.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

using namespace xpstest;

const char* kGuid = "B2F6D0A1-3C4E-4F5A-8B9C-0D1E2F3A4B5C";

// Binary mode and stream buffer iterators keep every byte, including white space and zeros. A file
// that cannot be opened gives an empty string, so the failure appears later in the comparisons.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The generated font files, made once per run.
const std::filesystem::path& FontDir() {
    // Runs the font script on first use and keeps the directory for the process. The lambda
    // returns a value, where gtest's ASSERT macros cannot be used, so a failed script is recorded
    // with EXPECT and the path is returned anyway.
    static const std::filesystem::path dir = [] {
        const auto path = TempDir() / "fonts";
        std::filesystem::create_directories(path);
        const std::string cmd = "/usr/bin/python3 " + orlix::test::quote(SourceDir() + "/tests/make_fonts.py") + " " +
                                orlix::test::quote(path.string());
        EXPECT_EQ(orlix::test::run(cmd).exitCode, 0);
        return path;
    }();
    return dir;
}

std::string ObfuscatedName() { return std::string(kGuid) + ".odttf"; }

// Parts of a one-page test: the fonts under /Resources/.
void AddFonts(MemoryParts& parts) {
    // Each font keeps its file name under /Resources/, the path the Glyphs markup refers to.
    for (const std::string name : {"plain.ttf", "pair.ttc", "upem0.ttf"})
        parts.parts["/Resources/" + name] = ReadFile(FontDir() / name);
    parts.parts["/Resources/" + ObfuscatedName()] = ReadFile(FontDir() / ObfuscatedName());
}

const char* kPagePart = "/Documents/1/Pages/1.fpage";

// Wraps the body as a page of w x h, stores it under the one page name and loads it. A second call
// replaces the stored page but keeps the fonts, so a test can lay out many pages over the same
// parts. The parts are handed over as a plain pointer, and each test declares them before the page
// so that they outlive it.
CRefPtr<CXPSPageContent> LoadBody(FontParts& parts, const std::string& body, int w = 200, int h = 200) {
    parts.parts.parts[kPagePart] = WrapPage(body, w, h);
    CRefPtr<CXPSPageContent> page(new CXPSPageContent);
    EXPECT_TRUE(page->Load(&parts, kPagePart));
    return page;
}

TEST(XpsFonts, DeobfuscationKeyComesFromTheGuidName) {
    std::string data = ReadFile(FontDir() / ObfuscatedName());
    const std::string plain = ReadFile(FontDir() / "plain.ttf");
    ASSERT_GT(data.size(), 32u);
    ASSERT_NE(data.substr(0, 32), plain.substr(0, 32));
    auto* bytes = reinterpret_cast<uint8_t*>(data.data());
    // With the first character cut off the name has 35 characters and is refused. The bytes must
    // be untouched after this failure, or the successful decode that follows could not restore the
    // plain font.
    EXPECT_FALSE(XPS::DeobfuscateFont(bytes, data.size(), std::string(kGuid).substr(1)));
    ASSERT_TRUE(XPS::DeobfuscateFont(bytes, data.size(), kGuid));
    EXPECT_EQ(data, plain);
    // The base name starts after the last slash or backslash and ends before the last dot:
    // "a/b\c.d.ttf" gives "c.d", with the inner dot kept.
    EXPECT_EQ(XPS::FontBaseName("/Resources/Fonts/" + ObfuscatedName()), kGuid);
    EXPECT_EQ(XPS::FontBaseName("a/b\\c.d.ttf"), "c.d");
    EXPECT_EQ(XPS::FontBaseName("/a/b.c.ttf"), "b.c");
}

// Asks for faces by URI, where a number after "#" picks a face in a collection. URIs that must
// fail give a null face, and the others must deliver metrics and a visible outline.
TEST(XpsFonts, FacesByUriAndIndex) {
    FontParts parts;
    AddFonts(parts.parts);
    // The same obfuscated bytes under a name one character short do not load.
    parts.parts.parts["/Resources/" + std::string(kGuid).substr(1) + ".odttf"] = ReadFile(FontDir() / ObfuscatedName());
    // loads says whether a face is returned, metrics whether it has an Info, and macStyle what its
    // lowest bit must be. The last two matter only when the face loads.
    struct Case {
        std::string uri;
        bool loads;
        bool metrics;
        uint16_t macStyle;
    };
    // Without a fragment the first face is used. The two faces of pair.ttc differ in the bold bit,
    // 1 for the first and 0 for the second, so a wrong index is noticed. Indices past the end or
    // below zero fail and do not fall back to another face.
    const Case cases[] = {
        {"/Resources/plain.ttf", true, true, 0},
        {"/Resources/plain.ttf#0", true, true, 0},
        {"/Resources/plain.ttf#1", false, false, 0},
        {"/Resources/" + ObfuscatedName(), true, true, 0},
        {"/Resources/" + std::string(kGuid).substr(1) + ".odttf", false, false, 0},
        {"/Resources/pair.ttc", true, true, 1},
        {"/Resources/pair.ttc#1", true, true, 0},
        {"/Resources/pair.ttc#2", false, false, 0},
        {"/Resources/pair.ttc#-1", false, false, 0},
        {"/Resources/upem0.ttf", false, false, 0},
        {"/Resources/missing.ttf", false, false, 0},
    };
    for (const Case& c : cases) {
        auto face = parts.fonts.GetFontFace(c.uri);
        EXPECT_EQ(bool(face), c.loads) << c.uri;
        if (!face) continue;
        EXPECT_EQ(face->Info() != nullptr, c.metrics) << c.uri;
        if (face->Info()) {
            // Bit 0 of macStyle in the head table marks a bold face; the other bits are masked
            // out.
            EXPECT_EQ(face->Info()->Head().macStyle & 1, c.macStyle) << c.uri;
        }
        // A face without Info has no character map to ask, so a fixed glyph index stands in for
        // it.
        EXPECT_FALSE(face->GlyphOutline(face->Info() ? face->Info()->GetGlyphIndex('A') : 36, 0).isEmpty()) << c.uri;
    }
    // A plain font part is not changed by loading it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts.OpenPart("/Resources/plain.ttf", {})->GetData()), 32),
              ReadFile(FontDir() / "plain.ttf").substr(0, 32));
    // One load per part: the same face object every time.
    EXPECT_EQ(parts.fonts.GetFontFace("/Resources/pair.ttc#1").get(),
              parts.fonts.GetFontFace("/Resources/pair.ttc#1").get());
}

// Compares the bounding boxes of one glyph with and without simulation. The letter l is little
// more than a vertical stem, so added weight and slant show directly in its width.
TEST(XpsFonts, SimulationsWidenAndLean) {
    FontParts parts;
    AddFonts(parts.parts);
    auto face = parts.fonts.GetFontFace("/Resources/plain.ttf");
    ASSERT_TRUE(face && face->Info());
    const uint16_t l = face->Info()->GetGlyphIndex('l');
    const QRectF plain = face->GlyphOutline(l, 0).boundingRect();
    const QRectF bold = face->GlyphOutline(l, CXPSFontFace::Bold).boundingRect();
    const QRectF italic = face->GlyphOutline(l, CXPSFontFace::Italic).boundingRect();
    // Outlines are in units of the em, so bold adds 1/24, about 0.042 em, to the total width.
    EXPECT_NEAR(bold.width() - plain.width(), 1.0 / 24, 0.01);
    // The top of the stem moves right by tan(12 degrees) of its height.
    EXPECT_NEAR(italic.width() - plain.width(), 0.2126 * plain.height(), 0.01);
    EXPECT_LT(plain.top(), -0.5); // y grows downwards: the ascender is above the baseline
}

// entries is the number of parsed entries and is compared only when ok is true, since nothing is
// asserted about the vector after a failed parse.
struct IndicesCase {
    const char* text;
    bool ok;
    size_t entries;
};

// Entries are separated by ";" and have up to four fields separated by ",", with an optional
// cluster "(characters:glyphs)" in front of the index. Any field may be empty, but malformed text
// must fail as a whole.
TEST(XpsGlyphs, IndicesGrammarAndHostileClusters) {
    // ";;5" counts three entries, two of them empty, while the empty text has none. "1,2,3,4,5"
    // fails because of its fifth field, and cluster counts of zero or below are refused, as is a
    // negative glyph index.
    const IndicesCase cases[] = {
        {"", true, 0},        {";;5", true, 3},         {"(2:1)41", true, 1},
        {",50", true, 1},     {"12,,100,-50", true, 1}, {" 1 , 2 ; 3 ", true, 2},
        {"(1:0)5", false, 0}, {"(0:1)5", false, 0},     {"(-1:1)5", false, 0},
        {"(1:1", false, 0},   {"5x", false, 0},         {"1,2,3,4,5", false, 0},
        {"a", false, 0},      {"-5", false, 0},
    };
    for (const IndicesCase& c : cases) {
        std::vector<SGlyphIndexEntry> entries;
        bool clusters = false;
        EXPECT_EQ(XPS::ParseIndices(c.text, entries, clusters), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(entries.size(), c.entries) << c.text;
        }
    }
    std::vector<SGlyphIndexEntry> entries;
    bool clusters = false;
    // The second field, the advance, is empty. The flags must therefore name just index, u offset
    // and v offset, which lets the layout tell a missing advance from an advance of 0.
    ASSERT_TRUE(XPS::ParseIndices("12,,100,-50", entries, clusters));
    EXPECT_EQ(entries[0].index, 12);
    EXPECT_EQ(entries[0].flags, SGlyphIndexEntry::Index | SGlyphIndexEntry::UOffset | SGlyphIndexEntry::VOffset);
    EXPECT_FLOAT_EQ(entries[0].vOffset, -50);
}

// Fixes the values the position checks rely on: size 20, origin (10, 50) and black fill. The
// attributes are pasted in as they are, so callers must pass complete, quoted XML attributes.
std::string GlyphsMarkup(const std::string& attributes, const std::string& font = "/Resources/plain.ttf") {
    return "<Glyphs FontUri=\"" + font +
           "\" FontRenderingEmSize=\"20\" OriginX=\"10\" OriginY=\"50\" Fill=\"#000000\" " + attributes + "/>";
}

// The kind is checked before the static_cast, which would not notice a wrong type itself. Null
// means the first element is missing or of another kind. The pointer belongs to the page and has
// to be fetched again after each new page.
CXPSGlyphsElement* FirstGlyphs(CXPSPageContent& page) {
    if (page.Elements().empty() || page.Elements()[0]->GetKind() != CXPSElement::Kind::Glyphs) return nullptr;
    return static_cast<CXPSGlyphsElement*>(page.Elements()[0].get());
}

// Lays out one short run per rule and compares glyph positions with values worked out from the
// font's own advances. The last part lists runs that must be dropped with an error message while
// the page itself still loads.
TEST(XpsGlyphs, LayoutCases) {
    FontParts parts;
    AddFonts(parts.parts);
    auto face = parts.fonts.GetFontFace("/Resources/plain.ttf");
    const auto* info = face->Info();
    const double upem = info->UnitsPerEm();
    // Turns a font advance into page units. An advance of 1000 in a font with 2000 units per em
    // gives 10 at size 20.
    auto adv = [&](char16_t c, double size = 20) { return info->AdvanceWidth(info->GetGlyphIndex(c)) * size / upem; };

    // A leading "{}" is an escape that lets the text begin with a brace. It is removed and "{abc}"
    // remains, so the second glyph starts one brace advance after the origin at 10.
    auto page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"{}{abc}\""));
    auto* g = FirstGlyphs(*page);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->UnicodeString(), u"{abc}");
    EXPECT_NEAR(g->Positions()[1].x(), 10 + adv('{'), 1e-3);

    // Empty entries leave the glyph to the character map, so a and b are looked up and only the
    // third glyph is replaced by index 5.
    page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"abc\" Indices=\";;5\""));
    ASSERT_TRUE(g = FirstGlyphs(*page));
    EXPECT_EQ(g->GlyphIndices(), (std::vector<uint16_t>{info->GetGlyphIndex('a'), info->GetGlyphIndex('b'), 5}));

    // Advances in Indices are hundredths of the em: 50 at size 20 gives 20 x 50 / 100 = 10 units,
    // in place of the font's own advance.
    page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"ab\" Indices=\",50\""));
    ASSERT_TRUE(g = FirstGlyphs(*page));
    EXPECT_NEAR(g->Positions()[1].x() - g->Positions()[0].x(), 10, 1e-4);

    // At size 10 the u offset of 100 moves the glyph 10 to the right, from 10 to 20. The v offset
    // counts upwards while page y grows downwards, so -50 moves it 5 down, from 50 to 55.
    page = LoadBody(parts, "<Glyphs FontUri=\"/Resources/plain.ttf\" FontRenderingEmSize=\"10\" OriginX=\"10\" "
                           "OriginY=\"50\" Fill=\"#000000\" UnicodeString=\"a\" Indices=\"12,,100,-50\"/>");
    ASSERT_TRUE(g = FirstGlyphs(*page));
    EXPECT_NEAR(g->Positions()[0].x(), 20, 1e-4);
    EXPECT_NEAR(g->Positions()[0].y(), 55, 1e-4);

    // Simulated bold also spreads the glyphs: the advance of a grows by 3 percent, so the second
    // glyph starts at 10 + 1.03 times that advance.
    page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"ab\" StyleSimulations=\"BoldSimulation\""));
    ASSERT_TRUE(g = FirstGlyphs(*page));
    EXPECT_NEAR(g->Positions()[1].x() - 10, adv('a') * 1.03, 1e-3);

    // An odd bidi level runs from right to left, so the origin at 500 is the right edge of the
    // first glyph and the run extends to the left. The page is made 600 wide to keep that origin
    // on it.
    page = LoadBody(parts,
                    "<Glyphs FontUri=\"/Resources/plain.ttf\" FontRenderingEmSize=\"20\" OriginX=\"500\" "
                    "OriginY=\"50\" Fill=\"#000000\" UnicodeString=\"ab\" BidiLevel=\"1\"/>",
                    600);
    ASSERT_TRUE(g = FirstGlyphs(*page));
    EXPECT_NEAR(g->Positions()[0].x(), 500 - adv('a'), 1e-3);
    EXPECT_LT(g->GetBounds().right(), 500.01);

    // Elements that are dropped, one case each.
    for (const std::string& bad : {GlyphsMarkup("UnicodeString=\"ab\" Indices=\"(1:2)10;,30\""),
                                   GlyphsMarkup("UnicodeString=\"a\" Indices=\"(2:1)5\""),
                                   GlyphsMarkup("UnicodeString=\"a\" Indices=\"(1:0)5\""),
                                   GlyphsMarkup("UnicodeString=\"a\" Indices=\"(-1:1)5\""),
                                   GlyphsMarkup("UnicodeString=\"a\"", "/Resources/upem0.ttf"),
                                   GlyphsMarkup("UnicodeString=\"a\"", "/Resources/none.ttf"),
                                   GlyphsMarkup("UnicodeString=\"a\" IsSideways=\"true\" BidiLevel=\"1\"")}) {
        // Each run breaks one rule, for example a cluster of two characters over a text of one, a
        // font that does not load, or sideways glyphs in a right-to-left run. Both checks are
        // needed: the element must be gone and the reason must be reported.
        page = LoadBody(parts, bad);
        EXPECT_TRUE(page->Elements().empty()) << bad;
        EXPECT_FALSE(page->Errors().messages.empty()) << bad;
    }
}

// Text comes from the characters, not from the glyphs. In the first run one glyph stands for both
// "f" and "i", and still both letters must appear, in order and on one line.
TEST(XpsGlyphs, PageTextFollowsClustersAndDirection) {
    FontParts parts;
    AddFonts(parts.parts);
    auto page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"fi x\" Indices=\"(2:1)41\""));
    CPageText* text = page->GetPageText();
    // Only the first four characters are compared, so a line end after the run does not matter.
    EXPECT_EQ(text->GetText().substr(0, 4), u"fi x");
    ASSERT_EQ(text->LineCount(), 1u);

    // The matrix 0,1,-1,0 turns the run by 90 degrees, and a run turned this way adds nothing to
    // the page text.
    page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"Hello\" RenderTransform=\"0,1,-1,0,100,0\""));
    EXPECT_TRUE(page->GetPageText()->GetText().empty());

    // Bounds span ascent + descent whether the run is laid out from Indices or not.
    page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"ab\" Indices=\"36;37\""));
    EXPECT_GT(FirstGlyphs(*page)->GetBounds().height(), 20);
    page = LoadBody(parts, GlyphsMarkup("UnicodeString=\"ab\""));
    EXPECT_GT(FirstGlyphs(*page)->GetBounds().height(), 20);
}

// Fills a large letter with an image brush and counts pixels by colour, so it shows both that the
// brush paints and that the outline limits it.
TEST(XpsGlyphs, AnyBrushFillsTheGlyphOutlines) {
    FontParts parts;
    AddFonts(parts.parts);
    // A red PNG is encoded in memory and added as a part. PNG is lossless, so the brush delivers
    // exactly (255, 0, 0) and the counts below can compare for equality.
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    parts.parts.parts["/Resources/red.png"] = bytes.toStdString();
    auto page = LoadBody(
        parts, "<Glyphs FontUri=\"/Resources/plain.ttf\" FontRenderingEmSize=\"150\" OriginX=\"20\" "
               "OriginY=\"170\" UnicodeString=\"H\"><Glyphs.Fill><ImageBrush ImageSource=\"/Resources/red.png\" "
               "Viewbox=\"0,0,2,2\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,200,200\" "
               "ViewportUnits=\"Absolute\"/></Glyphs.Fill></Glyphs>");
    ASSERT_EQ(page->Elements().size(), 1u);
    const QImage image = page->RenderImage(1.0);
    // Blending red with white at the soft edges lowers green and blue but keeps red at 255. A
    // pixel with less red must therefore come from some other colour, such as a black fallback
    // fill.
    int redPixels = 0, otherPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (p == qRgb(255, 0, 0))
                ++redPixels;
            else if (qRed(p) != 255)
                ++otherPixels; // anything but red, white or a blend of both
        }
    EXPECT_GT(redPixels, 3000);
    EXPECT_EQ(otherPixels, 0);
    // The white counter of the H stays white: the brush paints only inside the outline.
    EXPECT_EQ(image.pixel(20 + 75, 60), qRgb(255, 255, 255));
}

// Puts several independent cases on one 200 x 200 page, each in its own quarter, and reads single
// pixels. The second page checks element bounds under transforms.
TEST(XpsPage, OpacityClipsAndBounds) {
    FontParts parts;
    // A 0.5 black Path on white gives 127 or 128.
    auto page = LoadBody(
        parts, "<Path Data=\"M 0,0 L 100,0 100,100 0,100 Z\" Fill=\"#000000\" Opacity=\"0.5\"/>"
               "<Path Data=\"M 100,0 L 200,0 200,100 100,100 Z\" Fill=\"#000000\" Opacity=\"0.003\"/>"
               "<Canvas Opacity=\"0.5\"><Path Data=\"M 0,100 L 100,100 100,200 0,200 Z\" Fill=\"#000000\"/>"
               "<Path Data=\"M 0,100 L 100,100 100,200 0,200 Z\" Fill=\"#000000\"/></Canvas>"
               "<Canvas Clip=\"M 100,100 L 150,100 150,150 100,150 Z\"><Path Clip=\"M 120,100 L 200,100 "
               "200,200 120,200 Z\" Data=\"M 100,100 L 200,100 200,200 100,200 Z\" Fill=\"#0000FF\"/></Canvas>");
    const QImage image = page->RenderImage(1.0);
    // The size has to be right before the fixed pixel positions below are read.
    ASSERT_EQ(image.size(), QSize(200, 200));
    EXPECT_NEAR(qRed(image.pixel(50, 50)), 127.5, 1);
    // An opacity of 0.003 would darken white by 255 x 0.003 = 0.77 of a level. The square must
    // stay pure white, so an opacity this small counts as not painting.
    EXPECT_EQ(image.pixel(150, 50), qRgb(255, 255, 255));
    // The Canvas is one layer: two overlapping black paths still blend to half.
    EXPECT_NEAR(qRed(image.pixel(50, 150)), 127.5, 1);
    // Clips intersect: blue only in 120..150.
    EXPECT_EQ(image.pixel(110, 120), qRgb(255, 255, 255));
    // x = 135 is inside both clips, the Canvas clip from 100 to 150 and the Path clip from 120 to
    // 200. The neighbours at 110 and 170 are each inside only one of them and stay white.
    EXPECT_EQ(image.pixel(135, 120), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(170, 120), qRgb(255, 255, 255));

    page =
        LoadBody(parts, "<Canvas RenderTransform=\"2,0,0,2,100,0\"><Path Data=\"M 5,5 L 15,5 15,25 5,25 Z\" "
                        "Fill=\"#000000\"/></Canvas><Image/><Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" "
                        "RenderTransform=\"0.7071,0.7071,-0.7071,0.7071,50,50\" FixedPage.NavigateUri=\"http://x\"/>");
    // The unknown Image element between the two is skipped without an entry, so the rotated path
    // is element 1.
    ASSERT_EQ(page->Elements().size(), 2u);
    // Bounds are in page units with the Canvas transform applied: x from 5 to 15, doubled and
    // moved by 100, gives 110 to 130, and y from 5 to 25 gives 10 to 50.
    EXPECT_EQ(page->Elements()[0]->GetBounds(), QRectF(110, 10, 20, 40));
    const QRectF rotated = page->Elements()[1]->GetBounds();
    // The 10 x 10 square is turned by 45 degrees about its corner at (50, 50). Its far corner lies
    // 7.071 to the left, and the full width is its diagonal, 14.142.
    EXPECT_NEAR(rotated.left(), 50 - 7.071, 1e-2);
    EXPECT_NEAR(rotated.width(), 14.142, 1e-2);

    // Zero, negative, NaN and huge zoom factors must all give a null image, so a caller has to
    // test the result before using it.
    for (double zoom : {0.0, -1.0, std::nan(""), 1e9}) EXPECT_TRUE(page->RenderImage(zoom).isNull()) << zoom;
}

// The share of pixels whose channels differ by more than a quarter of full scale.
double FarOff(const QImage& a, const QImage& b) {
    // Both images are brought to one format first, so that the channels mean the same, and only
    // their common area is compared. Unlike the mean error of Rmse, this count shows shifted or
    // missing shapes on a page that is mostly white.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    const int w = std::min(x.width(), y.width()), h = std::min(x.height(), y.height());
    long off = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            if (std::abs(qRed(p) - qRed(q)) > 64 || std::abs(qGreen(p) - qGreen(q)) > 64 ||
                std::abs(qBlue(p) - qBlue(q)) > 64)
                ++off;
        }
    // The result is a percentage: 528 differing pixels of a 240 x 220 page give 1.0. With no
    // common area it is 100, so an empty rendering fails the limit and does not pass as a perfect
    // match.
    return w && h ? 100.0 * double(off) / (double(w) * h) : 100.0;
}

// Returns an empty pointer both for an index without a page and for a page that does not load, so
// callers assert on it before use.
CRefPtr<CXPSPageContent> LoadPackagePage(CXPSDocument& document, int32_t index) {
    CRefPtr<CXPSPageContent> page(new CXPSPageContent);
    CXPSFixedPage* fixed = document.PageAt(index);
    if (!fixed || !page->Load(document.Package(), fixed->PartName())) return {};
    return page;
}

TEST(XpsGlyphs, EmbeddedFontsRenderLikeMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    const std::string body =
        "<Glyphs FontUri=\"/Resources/plain.ttf\" FontRenderingEmSize=\"28\" OriginX=\"10\" OriginY=\"40\" "
        "Fill=\"#000000\" UnicodeString=\"Plain text\"/>"
        "<Glyphs FontUri=\"/Resources/" +
        ObfuscatedName() +
        "\" FontRenderingEmSize=\"28\" OriginX=\"10\" "
        "OriginY=\"90\" Fill=\"#C00000\" UnicodeString=\"Hidden key\"/>"
        "<Glyphs FontUri=\"/Resources/pair.ttc#1\" FontRenderingEmSize=\"28\" OriginX=\"10\" OriginY=\"140\" "
        "Fill=\"#0000C0\" UnicodeString=\"Second face\"/>"
        "<Glyphs FontUri=\"/Resources/pair.ttc\" FontRenderingEmSize=\"28\" OriginX=\"10\" OriginY=\"190\" "
        "Fill=\"#008000\" UnicodeString=\"Bold face\" Indices=\";;;;,60\"/>";
    // mutool takes the first face of any collection: its reference names the
    // two faces' fonts as separate parts.
    std::string referenceBody = body;
    // The longer name has to be replaced first. Searching for "pair.ttc" first would find it
    // inside "pair.ttc#1" and leave a fragment behind on the wrong run.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"pair.ttc#1", "plain.ttf"}, {"pair.ttc", "bold.ttf"}})
        referenceBody.replace(referenceBody.find(from), from.size(), to);
    // Both packages get the same fonts; the reference body uses the separate bold font where ours
    // uses the collection.
    const std::string extra = "--extra Resources/plain.ttf=" + (FontDir() / "plain.ttf").string() +
                              " --extra Resources/pair.ttc=" + (FontDir() / "pair.ttc").string() +
                              " --extra Resources/bold.ttf=" + (FontDir() / "bold.ttf").string() +
                              " --extra Resources/" + ObfuscatedName() + "=" + (FontDir() / ObfuscatedName()).string();
    const QImage reference = MutoolRender("fonts", referenceBody, 240, 220, extra);
    ASSERT_FALSE(reference.isNull());
    const std::string package = MakePackage("fonts-ours", {body}, "--size 240,220 " + extra);
    CXPSDocument document;
    ASSERT_TRUE(document.Open(package));
    auto page = LoadPackagePage(document, 0);
    ASSERT_TRUE(page);
    // A run whose font failed would be dropped, so the count shows such a failure more clearly
    // than the picture.
    EXPECT_EQ(page->Elements().size(), 4u);
    const QImage ours = page->RenderImage(1.0);
    ASSERT_EQ(ours.size(), reference.size());
    // The mean error limits the overall difference, such as softer edges, and the second limit
    // allows fewer than one percent of pixels to be far off.
    EXPECT_LT(Rmse(ours, reference, ours.rect()), 4.0);
    EXPECT_LT(FarOff(ours, reference), 1.0);
    // With the environment variable set, the rendering is saved even when the test passes, so that
    // it can be looked at next to the reference.
    if (std::getenv("ORLIX_KEEP_TEMP")) ours.save(QString::fromStdString(package + ".ours.png"));

    const std::u16string text = page->GetPageText()->GetText();
    for (const std::u16string_view run : {u"Plain text", u"Hidden key", u"Second face", u"Bold face"})
        EXPECT_NE(text.find(run), std::u16string::npos) << QString::fromStdU16String(text).toStdString();
    // mutool reads the text from our package, not from the reference one, which confirms that the
    // package with the collection is readable to another program.
    const std::string mutoolText =
        orlix::test::run("mutool draw -q -F txt -o - " + orlix::test::quote(package) + " 1 2>/dev/null").output;
    for (const char* run : {"Plain text", "Hidden key", "Second face", "Bold face"})
        EXPECT_NE(mutoolText.find(run), std::string::npos) << run;
}

// Runs that give only glyph indices must still be drawn, add no text and carry a link that can be
// hit. The indices come from laying out "Link me" once as ordinary text, so no glyph numbers are
// fixed in the test.
TEST(XpsGlyphs, IndicesWithoutTextDrawLikeMutoolAndTheirLinkIsHit) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // The glyph indices of "Link me" in the test font.
    FontParts parts;
    AddFonts(parts.parts);
    auto laid = LoadBody(parts, GlyphsMarkup("UnicodeString=\"Link me\""));
    ASSERT_TRUE(FirstGlyphs(*laid));
    std::string indices;
    for (uint16_t glyph : FirstGlyphs(*laid)->GlyphIndices())
        indices += (indices.empty() ? "" : ";") + std::to_string(glyph);
    // The second run spaces its first glyph out and lifts the second.
    std::string spaced = indices;
    // For "1;2;3" the first insert gives "1,150;2;3" and the next one "1,150;2,,,20;3". The
    // separators are searched again the second time because the first insert has moved them. At
    // size 24 this means an advance of 36 and a lift of 4.8 units.
    spaced.insert(spaced.find(';'), ",150");
    spaced.insert(spaced.find(';', spaced.find(';') + 1), ",,,20");
    const std::string body =
        "<Glyphs FontUri=\"/Resources/plain.ttf\" FontRenderingEmSize=\"30\" OriginX=\"20\" OriginY=\"60\" "
        "Fill=\"#000080\" Indices=\"" +
        indices +
        "\" FixedPage.NavigateUri=\"http://example.com/\"/>"
        "<Glyphs FontUri=\"/Resources/plain.ttf\" FontRenderingEmSize=\"24\" OriginX=\"20\" OriginY=\"130\" "
        "Fill=\"#800000\" Indices=\"" +
        spaced + "\"/>";
    const std::string extra = "--extra Resources/plain.ttf=" + (FontDir() / "plain.ttf").string();
    const QImage reference = MutoolRender("indices-only", body, 240, 160, extra);
    ASSERT_FALSE(reference.isNull());
    const std::string package = MakePackage("indices-only-ours", {body}, "--size 240,160 " + extra);
    CXPSDocument document;
    ASSERT_TRUE(document.Open(package));
    auto page = LoadPackagePage(document, 0);
    ASSERT_TRUE(page);
    // Both runs lack a UnicodeString, which alone must not get them dropped.
    ASSERT_EQ(page->Elements().size(), 2u);
    const QImage ours = page->RenderImage(1.0);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LT(Rmse(ours, reference, ours.rect()), 4.0);
    EXPECT_LT(FarOff(ours, reference), 1.0);
    if (std::getenv("ORLIX_KEEP_TEMP")) ours.save(QString::fromStdString(package + ".ours.png"));
    // Glyphs without characters add no text.
    EXPECT_TRUE(page->GetPageText()->GetText().empty() || page->GetPageText()->GetText() == u"\r\n");

    // The link covers the run's height, not just its baseline.
    CRefPtr<CXPSReaderDocument> reader(new CXPSReaderDocument);
    // The reader opens the package on its own, so the link is found through its own page loading
    // and not through the page rendered above.
    ASSERT_TRUE(reader->Open(package));
    // The first run has its baseline at y = 60 and size 30, so the points lie 10 and 20 units
    // above the baseline and both must return link 0. At y = 120 the point falls in the second
    // run, which has no link, and gives -1.
    EXPECT_EQ(reader->HitTest(0, QPointF(40, 50)), 0);
    EXPECT_EQ(reader->HitTest(0, QPointF(40, 40)), 0);
    EXPECT_EQ(reader->HitTest(0, QPointF(40, 120)), -1);
}

// Group opacity multiplies through nesting: the inner canvas has 0.5 inside 0.6, so its black is
// painted at 0.3. Children that touch or leave the layer's area would be cut off if the layer were
// sized too small.
TEST(XpsPage, TranslucentCanvasesAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // Groups whose layers cover only what their children paint: thick
    // strokes past the fill, glyphs, turned and nested canvases, clips.
    // mutool blends element by element, so no two children of a group
    // overlap here.
    const std::string body =
        "<Canvas Opacity='0.5'><Path Data='M 20,20 L 80,20 80,80 20,80 Z' Stroke='#FF0000' StrokeThickness='16'/>"
        "<Path Data='M 90,90 L 110,90 110,110 90,110 Z' Fill='#00A000'/></Canvas>"
        "<Canvas Opacity='0.6' RenderTransform='0.866,0.5,-0.5,0.866,170,10'><Path Data='M 0,0 L 30,0 30,40 0,40 Z' "
        "Fill='#800080'/><Canvas Opacity='0.5' RenderTransform='1,0,0,1,35,0'><Path Data='M 0,0 L 30,0 30,40 0,40 Z' "
        "Fill='#000000'/></Canvas></Canvas>"
        "<Canvas Opacity='0.5' Clip='M 20,130 L 100,130 100,170 20,170 Z'><Path Data='M 10,120 L 110,120 110,180 "
        "10,180 Z' "
        "Fill='#C06000'/></Canvas>"
        "<Canvas Opacity='0.7'><Glyphs FontUri='/Resources/plain.ttf' FontRenderingEmSize='40' OriginX='130' "
        "OriginY='180' Fill='#004080' UnicodeString='Ag'/></Canvas>";
    const std::string extra = "--extra Resources/plain.ttf=" + (FontDir() / "plain.ttf").string();
    // The reference and our package are built from the same body, size and font, so any difference
    // comes from the renderers.
    const QImage reference = MutoolRender("translucent", body, 240, 200, extra);
    ASSERT_FALSE(reference.isNull());
    const std::string package = MakePackage("translucent-ours", {body}, "--size 240,200 " + extra);
    CXPSDocument document;
    ASSERT_TRUE(document.Open(package));
    auto page = LoadPackagePage(document, 0);
    ASSERT_TRUE(page);
    const QImage ours = page->RenderImage(1.0);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LT(Rmse(ours, reference, ours.rect()), 3.0);
    EXPECT_LT(FarOff(ours, reference), 1.0);
    // The stroke's outer half lies outside the fill's bounds and still shows.
    const QRgb edge = ours.pixel(14, 50);
    // A stroke 16 wide centred on x = 20 covers 12 to 28, so x = 14 is outside the fill outline
    // but inside the stroke. Half of red over white leaves red at 255 and brings green to about
    // 128.
    EXPECT_NEAR(qRed(edge), 255, 2);
    EXPECT_NEAR(qGreen(edge), 128, 2);
    if (std::getenv("ORLIX_KEEP_TEMP")) ours.save(QString::fromStdString(package + ".ours.png"));
}

// Covers an OpenType font with CFF outlines, whose glyphs are stored differently from those of the
// TrueType test fonts. Drawing and text extraction are both checked.
TEST(XpsGlyphs, CffFontRendersLikeMutool) {
    const std::string otf = "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf";
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // The font comes from the system, and its absence fails the test at once with a hint, where a
    // missing mutool is left to the macro above.
    ASSERT_TRUE(std::filesystem::exists(otf)) << otf << " is missing: install the Debian package fonts-urw-base35";
    const std::string body =
        "<Glyphs FontUri=\"/Resources/cff.otf\" FontRenderingEmSize=\"30\" OriginX=\"10\" OriginY=\"50\" "
        "Fill=\"#000000\" UnicodeString=\"CFF outlines\"/>";
    const std::string extra = "--extra Resources/cff.otf=" + otf;
    const QImage reference = MutoolRender("cff", body, 240, 80, extra);
    ASSERT_FALSE(reference.isNull());
    const std::string package = MakePackage("cff-ours", {body}, "--size 240,80 " + extra);
    CXPSDocument document;
    ASSERT_TRUE(document.Open(package));
    auto page = LoadPackagePage(document, 0);
    ASSERT_TRUE(page);
    // If the run was dropped, the first recorded error is printed. The list is tested first
    // because it may be empty.
    ASSERT_EQ(page->Elements().size(), 1u) << (page->Errors().messages.empty() ? "" : page->Errors().messages[0]);
    const QImage ours = page->RenderImage(1.0);
    ASSERT_EQ(ours.size(), reference.size());
    EXPECT_LT(Rmse(ours, reference, ours.rect()), 4.0);
    EXPECT_LT(FarOff(ours, reference), 1.0);
    EXPECT_EQ(page->GetPageText()->GetText().substr(0, 12), u"CFF outlines");
}

// Compares two ghostscript pages at half size with xpstopng, a second independent renderer. Text,
// filled and stroked shapes and several fonts appear together, and the limits are tighter than in
// the mutool tests.
TEST(XpsPage, GhostscriptPagesRenderLikeXpstopng) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("xpstopng", "libgxps-utils");
    const auto dir = TempDir();
    const std::string ps = (dir / "shapes.ps").string();
    std::ofstream(ps)
        << "<< /PageSize [300 400] >> setpagedevice /Helvetica findfont 24 scalefont setfont\n"
           "30 330 moveto (Shapes and text) show 0 0 1 setrgbcolor 40 60 120 90 rectfill\n"
           "1 0 0 setrgbcolor 6 setlinewidth 200 200 50 0 360 arc stroke\n"
           "0 0.6 0 setrgbcolor /Times-Roman findfont 18 scalefont setfont 30 250 moveto (Second line) show\n"
           "showpage\n"
           "0 setgray /Courier findfont 30 scalefont setfont 20 200 moveto (Page two) show "
           "newpath 20 20 moveto 280 380 lineto 2 setlinewidth stroke showpage\n";
    const std::string pdf = (dir / "shapes.pdf").string(), xps = (dir / "shapes.xps").string();
    ASSERT_TRUE(XpsFromPostScript(ps, pdf, xps)) << "ghostscript (Debian package ghostscript)";
    CXPSDocument document;
    ASSERT_TRUE(document.Open(xps));
    ASSERT_EQ(document.PageCount(), 2);
    // A 300 x 400 pt page is 400 x 533.3 units and so about 200 x 267 pixels at this zoom. The -r
    // 48 below must change along with it.
    const double zoom = 0.5; // thumbnail scale: 48 dpi
    for (int32_t i = 0; i < 2; ++i) {
        const std::string prefix = (dir / ("gx" + std::to_string(i))).string();
        // xpstopng counts pages from 1 while the document counts from 0, hence i + 1 as both first
        // and last page.
        ASSERT_EQ(orlix::test::run("xpstopng -r 48 -f " + std::to_string(i + 1) + " -l " + std::to_string(i + 1) + " " +
                                   orlix::test::quote(xps) + " " + orlix::test::quote(prefix) + " >/dev/null 2>&1")
                      .exitCode,
                  0);
        QImage reference;
        // xpstopng puts its own page suffix after the prefix, so the result is looked up by how
        // its name starts and by its extension.
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            if (entry.path().filename().string().rfind("gx" + std::to_string(i), 0) == 0 &&
                entry.path().extension() == ".png")
                reference = QImage(QString::fromStdString(entry.path().string()));
        ASSERT_FALSE(reference.isNull()) << i;
        auto page = LoadPackagePage(document, i);
        ASSERT_TRUE(page);
        // gtest evaluates the streamed message only when the check fails, and then the list has a
        // first entry to read.
        EXPECT_TRUE(page->Errors().messages.empty()) << page->Errors().messages.front();
        const QImage ours = page->RenderImage(zoom);
        // The renderers may round a fractional page size differently. One pixel is tolerated, and
        // the comparison is then limited to the area both images have.
        ASSERT_LE(std::abs(ours.width() - reference.width()), 1);
        ASSERT_LE(std::abs(ours.height() - reference.height()), 1);
        const QRect common(0, 0, std::min(ours.width(), reference.width()),
                           std::min(ours.height(), reference.height()));
        EXPECT_LT(Rmse(ours, reference, common), 1.0) << "page " << i;
        EXPECT_LT(FarOff(ours.copy(common), reference.copy(common)), 0.1) << "page " << i;
        if (std::getenv("ORLIX_KEEP_TEMP")) ours.save(QString::fromStdString(prefix + "-ours.png"));
    }
}

} // namespace

namespace {
// Pixels of every alpha over a few colours, drawn into an image of format.
QImage Translucent(QImage::Format format) {
    // The colours are set as straight alpha and converted only at the end, so each format starts
    // from the same picture. The odd width matters too: a grayscale row of 37 bytes is padded to
    // 40 in a QImage, so code that ignores the row length would go wrong.
    QImage straight(37, 9, QImage::Format_ARGB32);
    for (int y = 0; y < straight.height(); ++y)
        for (int x = 0; x < straight.width(); ++x)
            straight.setPixel(x, y, qRgba(x * 7, 255 - y * 20, (x * y) % 256, (x * 7 + y * 29) % 256));
    return straight.convertToFormat(format);
}
} // namespace

// Copies the same picture from five image formats and checks each pixel of the result byte by
// byte, in the order blue, green, red, alpha.
TEST(XpsPageBitmap, CopiesGiveQtsStraightAlphaPixels) {
    // Qt's own conversion to straight ARGB is the reference for each format.
    const QImage::Format formats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_ARGB32, QImage::Format_RGB32,
                                      QImage::Format_Grayscale8, QImage::Format_RGBA8888};
    for (const QImage::Format format : formats) {
        const QImage source = Translucent(format);
        CPageBitmap bitmap;
        ASSERT_TRUE(XPS::ToPageBitmap(source, bitmap)) << format;
        ASSERT_EQ(bitmap.kind, CPageBitmap::BGRA);
        ASSERT_EQ(bitmap.width, source.width());
        ASSERT_EQ(bitmap.height, source.height());
        const QImage expected = source.convertToFormat(QImage::Format_ARGB32);
        // Undoing premultiplication rounds one way or the other by one
        // (Qt's vector code and its per-pixel function differ); alpha and
        // opaque pixels are exact.
        int wrong = 0, worst = 0;
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                // Rows are found through the bitmap's own stride, and each pixel takes four bytes,
                // so p[0] is blue and p[3] is alpha.
                const uint8_t* p = bitmap.pixels.data() + size_t(y) * size_t(bitmap.stride) + 4 * size_t(x);
                const QRgb want = expected.pixel(x, y);
                const int off = std::max(
                    {std::abs(p[0] - qBlue(want)), std::abs(p[1] - qGreen(want)), std::abs(p[2] - qRed(want))});
                worst = std::max(worst, off);
                // A pixel is wrong if its alpha differs at all, if it is opaque and any colour
                // differs, or if a colour is off by more than one. The count and the worst
                // difference are reported once per format, not once per pixel.
                wrong += p[3] != qAlpha(want) || (qAlpha(want) == 255 && off != 0) || off > 1;
            }
        EXPECT_EQ(wrong, 0) << "format " << format << ", worst channel off by " << worst;
    }
    // A null image has no pixels to copy, and the conversion reports this by returning false.
    CPageBitmap none;
    EXPECT_FALSE(XPS::ToPageBitmap(QImage(), none));
}
