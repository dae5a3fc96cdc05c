// Font metrics of installed fonts against fontTools, scaled to a size; the
// metrics cache; emboldening widths.
#include "FakeFont.h"
#include "core/FontMetrics.h"
#include "core/TextLayout.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_TRUETYPE_TABLES_H
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// Holds what the helper script prints for one font: named table fields in font units (keys such as
// "head.unitsPerEm"), advances by glyph index, and glyph indices by character. The tests read it
// with at(), so an entry the script did not print throws instead of passing as 0.
struct SToolsReading {
    std::map<std::string, long> fields;
    std::map<uint32_t, uint32_t> advances;
    std::map<uint32_t, uint32_t> cmap;
};

// Runs the helper's dump command and sorts its output by the first word of each line: "adv glyph
// width", "cmap character glyph", or "name=value". Lines of another form are skipped. The exit
// code is not looked at here, so a failed run shows as empty maps, and callers must assert on the
// contents.
SToolsReading ReadWithFontTools(const std::string& path) {
    const std::string helper =
        (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/common/truetype/tests/font_tools.py").string();
    SToolsReading r;
    std::istringstream in(
        orlix::test::run("/usr/bin/python3 " + orlix::test::quote(helper) + " dump " + orlix::test::quote(path))
            .output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string kind;
        row >> kind;
        uint32_t a = 0, b = 0;
        if (kind == "adv") {
            row >> a >> b;
            r.advances[a] = b;
        } else if (kind == "cmap") {
            row >> a >> b;
            r.cmap[a] = b;
        } else if (auto eq = line.find('='); eq != std::string::npos) {
            r.fields[line.substr(0, eq)] = std::stol(line.substr(eq + 1));
        }
    }
    return r;
}

// Puts a string straight into the base class's m_text, so a layout can run without a file to load.
class CStringText final : public CTextDocument {
public:
    explicit CStringText(std::u16string t) { m_text = std::move(t); }
};

} // namespace

TEST(TextFontMetrics, InstalledFontsEqualFontToolsScaled) {
    // The literals are plain ASCII, which is what lets the char-by-char widening below produce
    // correct UTF-16.
    const char* faces[] = {"DejaVu Sans", "Liberation Serif", "Courier New", "Nimbus Sans"};
    const float size = 20.48f;
    for (const char* face : faces) {
        SCOPED_TRACE(face);
        const std::u16string name(face, face + std::strlen(face));
        std::string path;
        uint32_t index = 0;
        ASSERT_TRUE(MatchFontFile(name, false, false, path, index));
        const SToolsReading t = ReadWithFontTools(path);
        // An empty table means the script failed. Stopping here gives a clearer failure than the
        // exception at() would throw further down.
        ASSERT_FALSE(t.advances.empty());
        CTextLayout layout;
        ASSERT_TRUE(layout.Builder().SetFont(name, size, 0, 0x123456));
        const SFontRun& f = layout.Builder().Font();
        // Pixels per font unit. For a face with 2048 units per em this is 20.48 / 2048 = 0.01, so
        // an ascent of 1900 units would come out as 19.
        const float k = size / float(t.fields.at("head.unitsPerEm"));
        EXPECT_FLOAT_EQ(f.ascent, float(t.fields.at("OS2.usWinAscent")) * k);
        EXPECT_FLOAT_EQ(f.descent, float(t.fields.at("OS2.usWinDescent")) * k);
        EXPECT_FLOAT_EQ(f.lineGap, float(t.fields.at("hhea.lineGap")) * k);
        EXPECT_FLOAT_EQ(f.strikeoutSize, float(t.fields.at("OS2.yStrikeoutSize")) * k);
        EXPECT_FLOAT_EQ(f.strikeoutPosition, float(t.fields.at("OS2.yStrikeoutPosition")) * k);
        EXPECT_FLOAT_EQ(f.underlinePosition, float(t.fields.at("post.underlinePosition")) * k);
        const long thickness = t.fields.at("post.underlineThickness");
        // A face that states an underline thickness of 0 gets its strikeout thickness, so that its
        // underline stays visible.
        EXPECT_FLOAT_EQ(f.underlineThickness, float(thickness ? thickness : t.fields.at("OS2.yStrikeoutSize")) * k);
        std::vector<float> advances;
        // Fills the vector with scaled widths indexed by glyph, not by character, hence the
        // GlyphIndex lookup before each comparison.
        f.metrics->ScaleAdvances(size, advances);
        for (char16_t c = 0x20; c < 0x7F; ++c) {
            const uint32_t glyph = f.metrics->GlyphIndex(c);
            // A wrong glyph would make the width comparison meaningless and could index past the
            // vector, so this has to be an ASSERT.
            ASSERT_EQ(glyph, t.cmap.at(c)) << char(c);
            EXPECT_FLOAT_EQ(advances[glyph],
                            float(t.advances.at(glyph)) * size / float(t.fields.at("head.unitsPerEm")));
        }
    }
}

// Asks for the same face plain and bold. Where a bold design exists the emboldened flag must stay
// off. Where none exists the flag is set, and the widths are those of the plain design enlarged by
// 3 percent.
TEST(TextFontMetrics, BoldWidensOnlyFacesWithoutABoldDesign) {
    struct Case {
        const char16_t* face;
        bool widened;
    } cases[] = {{u"Courier New", false}, {u"DejaVu Sans", false}, {u"DejaVu Math TeX Gyre", true}};
    for (const Case& c : cases) {
        CTextLayout regular, bold;
        ASSERT_TRUE(regular.Builder().SetFont(c.face, 16, 0, 0));
        ASSERT_TRUE(bold.Builder().SetFont(c.face, 16, kStyleBold, 0));
        EXPECT_EQ(bold.Builder().Font().emboldened, c.widened);
        // A real bold design has its own widths, so the 3 percent relation below would not hold
        // for it.
        if (!c.widened) continue;
        std::vector<float> plain, wide;
        regular.Builder().Font().metrics->ScaleAdvances(16, plain);
        // Widening is expressed as a larger size: 16 * 1.03 = 16.48. Since advances scale linearly
        // with size, each one grows by the same factor.
        bold.Builder().Font().metrics->ScaleAdvances(16 * 1.03f, wide);
        const uint32_t g = regular.Builder().Font().metrics->GlyphIndex(u'M');
        EXPECT_FLOAT_EQ(wide[g], plain[g] * 1.03f);
    }
}

TEST(TextFontMetrics, CacheFoldsCaseKeysStyleAndKeepsSixteen) {
    int loads = 0;
    // The loader stands in for font lookup and counts its calls, so a rise in loads means a cache
    // miss.
    CFontMetricsCache cache([&](const std::u16string&, bool, bool) {
        ++loads;
        return CRefPtr<CFontMetrics>(new CFakeFontMetrics);
    });
    auto a = cache.Get(u"Courier New", false, false);
    auto b = cache.Get(u"courier new", false, false);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(loads, 1);
    // The same name with another style is an entry of its own, which brings the cache to two.
    cache.Get(u"Courier New", false, true);
    EXPECT_EQ(loads, 2);
    // Fifteen new names make 2 + 15 = 17 loads, one more than the sixteen entries kept. The entry
    // dropped is the plain Courier New, last used before the styled one.
    for (int i = 0; i < 15; ++i) cache.Get(u"Face" + std::u16string(1, char16_t('A' + i)), false, false);
    EXPECT_EQ(cache.Size(), 16u);
    EXPECT_EQ(loads, 17);
    cache.Get(u"COURIER NEW", false, false); // the least recently used was dropped
    EXPECT_EQ(loads, 18);
    EXPECT_EQ(cache.Size(), 16u);
    // A loader that returns null must leave nothing behind: a stored null would take up a slot and
    // hide a later successful load.
    CFontMetricsCache failing([](const std::u16string&, bool, bool) { return CRefPtr<CFontMetrics>(); });
    EXPECT_FALSE(failing.Get(u"x", false, false));
    EXPECT_EQ(failing.Size(), 0u);
}

// SetFont treats a size close to the current one as no change: 20.5 against 20.48 succeeds but
// keeps both the metrics object and the old size. A size of 0 is refused and also drops the font
// that was set.
TEST(TextFontMetrics, SetFontKeepsNearlyEqualFontAndScalesPost) {
    CTextLayout layout;
    UseFakeFont(layout, 20.48f, kStyleUnderline);
    CLineBuilder& b = layout.Builder();
    // The raw pointer serves as an identity to compare with, to show that the metrics were not
    // replaced.
    const CFontMetrics* before = b.Font().metrics.get();
    EXPECT_TRUE(b.SetFont(u"Fake", 20.5f, kStyleUnderline, 0));
    EXPECT_EQ(b.Font().metrics.get(), before);
    EXPECT_FLOAT_EQ(b.Font().size, 20.48f);
    EXPECT_FALSE(b.SetFont(u"Fake", 0, 0, 0));
    EXPECT_FALSE(b.HasFont());
}

// An unknown name is answered with a substitute font, so the lookup and SetFont both succeed. The
// Type 1 file at the end must yield no metrics, since that format has no sfnt tables to read.
TEST(TextFontMetrics, UnknownFaceStillGetsAnSfntFont) {
    std::string path;
    uint32_t index = 0;
    EXPECT_TRUE(MatchFontFile(u"No Such Face At All", false, false, path, index));
    CTextLayout layout;
    EXPECT_TRUE(layout.Builder().SetFont(u"No Such Face At All", 12, 0, 0));
    EXPECT_FALSE(LoadFontFileMetrics("/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1", 0));
}

// The table reader and FreeType read the same numbers from TrueType and CFF
// files: what is measured is what is drawn.
TEST(TextFontMetrics, AdvancesAndGlyphsEqualFreeType) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    for (const char* face : {"DejaVu Sans", "Nimbus Sans", "Courier New", "Nimbus Roman"}) {
        SCOPED_TRACE(face);
        std::string path;
        uint32_t index = 0;
        // The index matters for collection files that hold several faces. Both readers get the
        // same one, so they open the same face.
        ASSERT_TRUE(MatchFontFile(std::u16string(face, face + std::strlen(face)), false, false, path, index));
        CRefPtr<CFontMetrics> m = LoadFontFileMetrics(path, index);
        ASSERT_TRUE(m);
        FT_Face ft = nullptr;
        ASSERT_EQ(FT_New_Face(library, path.c_str(), FT_Long(index), &ft), 0);
        EXPECT_EQ(m->Units().unitsPerEm, ft->units_per_EM);
        EXPECT_EQ(m->NumGlyphs(), uint32_t(ft->num_glyphs));
        for (uint32_t g = 0; g < m->NumGlyphs(); ++g) {
            FT_Fixed advance = 0;
            // FT_LOAD_NO_SCALE returns the advance in font units, without scaling or hinting, so
            // it can be compared exactly. ASSERT ends the test at the first wrong glyph instead of
            // reporting thousands.
            ASSERT_EQ(FT_Get_Advance(ft, g, FT_LOAD_NO_SCALE, &advance), 0);
            ASSERT_EQ(m->AdvanceUnits(g), advance) << "glyph " << g;
        }
        // The range includes many characters a face does not map. For those both sides must answer
        // 0, the missing glyph.
        for (char16_t c = 0x20; c < 0x2000; ++c) ASSERT_EQ(m->GlyphIndex(c), FT_Get_Char_Index(ft, c)) << int(c);
        // The face belongs to the library object, so it has to be released before FT_Done_FreeType
        // below.
        FT_Done_Face(ft);
    }
    FT_Done_FreeType(library);
}

// Faces without an OS/2 table take their line heights from hhea (read by
// fontTools), and without those from the em box: lines never have zero
// height.
TEST(TextFontMetrics, LineHeightsWithoutOs2ComeFromHheaThenTheEmBox) {
    const orlix::test::TempDir temp("orlix-no-os2");
    const std::string dir = temp.str();
    const std::string helper =
        (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/common/truetype/tests/font_tools.py").string();
    // Writes the test fonts into the temporary directory. The exit code is checked here because
    // the cases below have nothing to read if fontTools is not installed.
    ASSERT_EQ(orlix::test::run("/usr/bin/python3 " + orlix::test::quote(helper) + " make " + orlix::test::quote(dir))
                  .exitCode,
              0)
        << "needs python3-fonttools";
    const struct {
        const char* file;
        long ascent, descent; // font units; -1: from fontTools' hhea
    } cases[] = {{"no-os2-no-post.ttf", -1, -1}, {"no-os2-flat-hhea.ttf", 800, 200}, {"simple.ttf", 900, 250}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        const SToolsReading tools = ReadWithFontTools(path);
        const long ascent = c.ascent >= 0 ? c.ascent : tools.fields.at("hhea.ascent");
        // hhea stores the descent as a negative number below the baseline, while winDescent counts
        // downwards as a positive one, hence the sign change.
        const long descent = c.descent >= 0 ? c.descent : -tools.fields.at("hhea.descent");
        ASSERT_GT(ascent, 0);
        CRefPtr<CFontMetrics> metrics = LoadFontFileMetrics(path, 0);
        ASSERT_TRUE(metrics);
        // The fallback values land in the same winAscent and winDescent fields that OS/2 would
        // fill, so the layout code needs no case of its own for such faces.
        EXPECT_EQ(metrics->Units().winAscent, ascent);
        EXPECT_EQ(metrics->Units().winDescent, descent);
        CTextLayout layout;
        // Replaces the font lookup with a loader that hands out these metrics for whatever name is
        // asked, so the generated file need not be installed.
        layout.Builder().Cache().SetLoader([&](const std::u16string&, bool, bool) { return metrics; });
        ASSERT_TRUE(layout.Builder().SetFont(u"Any", 20, 0, 0));
        // The expected values take 1000 units per em: at size 20 an ascent of 800 gives 16 and a
        // descent of 200 gives 4.
        EXPECT_FLOAT_EQ(layout.Builder().Font().ascent, float(ascent) * 20 / 1000);
        EXPECT_FLOAT_EQ(layout.Builder().Font().descent, float(descent) * 20 / 1000);
    }
}

// Characters the face lacks come from the font fontconfig picks for them
// (fc-match with the character's coverage), measured and drawn with it;
// characters no installed font has keep glyph 0.
TEST(TextFontMetrics, MissingCharactersComeFromFontconfigFallbackFonts) {
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    // Opens face 0 of a file, or returns null if FreeType cannot. The caller owns the face.
    const auto openFace = [&](const std::string& file) {
        FT_Face face = nullptr;
        return FT_New_Face(library, file.c_str(), 0, &face) == 0 ? face : nullptr;
    };
    std::string mainPath;
    uint32_t mainIndex = 0;
    ASSERT_TRUE(MatchFontFile(u"Courier New", false, false, mainPath, mainIndex));
    FT_Face mainFace = openFace(mainPath);
    ASSERT_TRUE(mainFace);
    const float size = 20;
    // Counts the characters that really came from another font, so the test cannot pass on a
    // machine where the main face has them all.
    int fromFallbacks = 0;
    // Symbols, Hebrew, Greek, arrows, a CJK ideograph and a private-use
    // character (no installed font has the last two).
    for (char16_t c : {u'\u2603', u'\u2713', u'\u05E9', u'\u03A9', u'\u21D2', u'\u65E5', u'\uE000'}) {
        SCOPED_TRACE(int(c));
        char hex[16];
        // fontconfig patterns take charset as hexadecimal, so U+2603 becomes "Courier
        // New:charset=2603".
        std::snprintf(hex, sizeof hex, "%04x", unsigned(c));
        // The format prints the bare path without a line end, so the output can be opened as it
        // stands.
        std::string file = orlix::test::run("fc-match --format=%{file} " +
                                            orlix::test::quote("Courier New:charset=" + std::string(hex)))
                               .output;
        // Ends in one of three states: the main face if it has the character, else the font
        // fc-match chose, else null when even that one lacks it. fc-match names its best candidate
        // even if the candidate does not cover the character, so coverage is checked again.
        FT_Face expected = mainFace;
        if (FT_Get_Char_Index(mainFace, c) == 0) {
            expected = openFace(file);
            ASSERT_TRUE(expected) << file << " (fc-match from fontconfig)";
            if (FT_Get_Char_Index(expected, c) == 0) expected = nullptr;
        }
        CTextLayout layout;
        SPageMetrics m;
        // An area 1000 wide keeps the three characters on one line, so they can be found by fixed
        // indices and the line height comes from one line.
        m.width = m.right = m.height = m.bottom = 1000;
        layout.SetPageMetrics(m);
        ASSERT_TRUE(layout.Builder().SetFont(u"Courier New", size, 0, 0));
        // The tested character sits at index 1 between two letters of the main face, which forces
        // a change of font and back again.
        CRefPtr<CTextDocument> doc(new CStringText(std::u16string(u"a") + c + u"b"));
        CRefPtr<CTextPageList> pages = layout.LayOut(*doc);
        ASSERT_EQ(pages->pages.size(), 1u);
        const CLinesStore& store = pages->pages[0]->store;
        // Looks for the font run that covers index 1: a range holds it if first <= 1 < first +
        // count. The run carries the metrics the character was measured with.
        const SFontRunRanges* owner = nullptr;
        for (const SFontRunRanges& run : store.runs)
            for (const SCharRange& r : run.ranges)
                if (r.first <= 1 && 1 < r.first + r.count) owner = &run;
        ASSERT_TRUE(owner);
        if (!expected) {
            EXPECT_EQ(store.glyphs[1], 0);
            continue;
        }
        const FT_UInt glyph = FT_Get_Char_Index(expected, c);
        // Adds 1 when another font was used and 0 for the main face.
        fromFallbacks += expected != mainFace;
        EXPECT_EQ(store.glyphs[1], glyph);
        EXPECT_EQ(owner->run.metrics->Units().unitsPerEm, expected->units_per_EM);
        EXPECT_EQ(owner->run.metrics->GlyphIndex(c), glyph);
        FT_Fixed advance = 0;
        ASSERT_EQ(FT_Get_Advance(expected, glyph, FT_LOAD_NO_SCALE, &advance), 0);
        // The distance to the next character is the advance actually used. The tolerance absorbs
        // the rounding of subtracting two float positions.
        EXPECT_NEAR(store.positions[2].x - store.positions[1].x, float(advance) * size / float(expected->units_per_EM),
                    1e-3);
        // The line is as tall as the taller of the two fonts (OS/2 as
        // FreeType reads it).
        const auto winAscent = [](FT_Face f) {
            const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
            return os2 ? float(os2->usWinAscent) / float(f->units_per_EM) : 0.0f;
        };
        ASSERT_EQ(store.lines.size(), 1u);
        EXPECT_NEAR(store.lines[0].ascent, size * std::max(winAscent(mainFace), winAscent(expected)), 1e-3);
        // 'a' and 'b' stay in the face itself.
        for (size_t i : {size_t(0), size_t(2)}) EXPECT_EQ(store.glyphs[i], FT_Get_Char_Index(mainFace, store.text[i]));
        // The lock is held while the FreeType face is looked at, up to the end of this loop pass.
        std::scoped_lock lock(owner->run.metrics->FaceLock());
        ASSERT_TRUE(owner->run.metrics->Face());
        // The test and the metrics opened the font separately, so their handles differ and the
        // family name is compared instead.
        EXPECT_STREQ(owner->run.metrics->Face()->family_name, expected->family_name);
        // The main face is used for the next character too and is released after the loop.
        if (expected != mainFace) FT_Done_Face(expected);
    }
    EXPECT_GE(fromFallbacks, 2); // the snowman and the check mark at least
    FT_Done_Face(mainFace);
    FT_Done_FreeType(library);
}
