// The table reader against fontTools reading the same files, plus fonts made
// by fontTools on the edges of the tables.
#include "truetype/TrueTypeFontInfo.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace TrueType;
namespace fs = std::filesystem;

namespace {

std::string Helper() {
    return (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/common/truetype/tests/font_tools.py").string();
}

// A file that cannot be opened gives an empty vector rather than an error, so callers notice it
// only through ok or a size check.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// bytes is declared before info, so the file data outlives the parsed font on destruction. info is
// allocated even when parsing fails; check ok before using its values.
struct Loaded {
    std::vector<uint8_t> bytes;
    CRefPtr<CTrueTypeFontInfo> info{new CTrueTypeFontInfo};
    bool ok = false;
};

// offset is where the face's offset table starts, 0 for a plain font file. The local stream and
// block references are dropped on return, so the tests query the font without them.
Loaded Load(const std::string& path, uint32_t offset = 0) {
    Loaded l;
    l.bytes = ReadFile(path);
    CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(l.bytes.data(), uint32_t(l.bytes.size())));
    CRefPtr<CByteStream> stream(new CByteStream(block.get()));
    l.ok = l.info->Parse(*stream, offset);
    return l;
}

class GeneratedFonts : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        temp = std::make_unique<orlix::test::TempDir>("orlix-tt");
        dir = temp->path();
        orlix::test::run("/usr/bin/python3 " + orlix::test::quote(Helper()) + " make " +
                         orlix::test::quote(dir.string()));
    }
    static void TearDownTestSuite() { temp.reset(); }
    static std::string Path(const char* name) { return (dir / name).string(); }
    static std::unique_ptr<orlix::test::TempDir> temp;
    static fs::path dir;
};
std::unique_ptr<orlix::test::TempDir> GeneratedFonts::temp;
fs::path GeneratedFonts::dir;

// Compares every field fontTools prints with what the reader holds.
void ExpectSameAsFontTools(const std::string& path) {
    SCOPED_TRACE(path);
    const Loaded l = Load(path);
    ASSERT_TRUE(l.ok);
    const CTrueTypeFontInfo& f = *l.info;
    // Keys must match the names the helper prints, since an unknown name stops the comparison.
    // Widening to long lets signed and unsigned fields compare by value.
    const std::map<std::string, long> fields = {
        {"head.unitsPerEm", f.Head().unitsPerEm},
        {"head.macStyle", f.Head().macStyle},
        {"head.flags", f.Head().flags},
        {"head.xMin", f.Head().xMin},
        {"head.yMin", f.Head().yMin},
        {"head.xMax", f.Head().xMax},
        {"head.yMax", f.Head().yMax},
        {"head.indexToLocFormat", f.Head().indexToLocFormat},
        {"hhea.ascent", f.Hhea().ascender},
        {"hhea.descent", f.Hhea().descender},
        {"hhea.lineGap", f.Hhea().lineGap},
        {"hhea.advanceWidthMax", f.Hhea().advanceWidthMax},
        {"hhea.numberOfHMetrics", f.Hhea().numberOfHMetrics},
        {"maxp.numGlyphs", f.NumGlyphs()},
        {"OS2.version", f.OS2().version},
        {"OS2.xAvgCharWidth", f.OS2().xAvgCharWidth},
        {"OS2.usWeightClass", f.OS2().usWeightClass},
        {"OS2.usWidthClass", f.OS2().usWidthClass},
        {"OS2.fsType", f.OS2().fsType},
        {"OS2.yStrikeoutSize", f.OS2().yStrikeoutSize},
        {"OS2.yStrikeoutPosition", f.OS2().yStrikeoutPosition},
        {"OS2.sTypoAscender", f.OS2().sTypoAscender},
        {"OS2.sTypoDescender", f.OS2().sTypoDescender},
        {"OS2.sTypoLineGap", f.OS2().sTypoLineGap},
        {"OS2.usWinAscent", f.OS2().usWinAscent},
        {"OS2.usWinDescent", f.OS2().usWinDescent},
        {"OS2.fsSelection", f.OS2().fsSelection},
        {"OS2.usFirstCharIndex", f.OS2().usFirstCharIndex},
        {"OS2.usLastCharIndex", f.OS2().usLastCharIndex},
        {"OS2.sxHeight", f.OS2().sxHeight},
        {"OS2.sCapHeight", f.OS2().sCapHeight},
        {"post.underlinePosition", f.Post().underlinePosition},
        {"post.underlineThickness", f.Post().underlineThickness},
        {"post.isFixedPitch", long(f.Post().isFixedPitch)},
    };
    // The dump has three kinds of line: adv with glyph, advance and bearing, cmap with code and
    // glyph, and name=value for a table field.
    std::istringstream in(
        orlix::test::run("/usr/bin/python3 " + orlix::test::quote(Helper()) + " dump " + orlix::test::quote(path))
            .output);
    std::string line;
    std::map<uint32_t, uint32_t> cmap;
    size_t fieldsSeen = 0, advSeen = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string kind;
        row >> kind;
        if (kind == "adv") {
            uint32_t gid, w;
            int lsb;
            row >> gid >> w >> lsb;
            EXPECT_EQ(f.AdvanceWidth(gid), w) << "glyph " << gid;
            EXPECT_EQ(f.LeftSideBearing(gid), lsb) << "glyph " << gid;
            ++advSeen;
        } else if (kind == "cmap") {
            uint32_t code, gid;
            row >> code >> gid;
            cmap[code] = gid;
        } else {
            const auto eq = line.find('=');
            const auto it = fields.find(line.substr(0, eq));
            ASSERT_NE(it, fields.end()) << line;
            EXPECT_EQ(it->second, std::stol(line.substr(eq + 1))) << line;
            ++fieldsSeen;
        }
    }
    // Guards against a helper that printed little or nothing, which would leave the loop above
    // with nothing to fail on.
    EXPECT_GT(fieldsSeen, 20u);
    EXPECT_EQ(advSeen, f.NumGlyphs());
    ASSERT_FALSE(cmap.empty());
    // Unmapped codes must give 0 as well, so the sweep covers gaps and segment edges. It stops
    // before 0xFFFF, the code that closes a format 4 map. ASSERT ends at the first wrong code
    // instead of reporting thousands.
    for (uint32_t code = 0; code < 0xFFFF; ++code) {
        const auto it = cmap.find(code);
        ASSERT_EQ(f.GetGlyphIndex(uint16_t(code)), it == cmap.end() ? 0u : it->second) << "code " << code;
    }
}

} // namespace

TEST(TrueTypeInstalled, MetricsAndCmapEqualFontTools) {
    const char* fonts[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf",
        "/usr/share/fonts/truetype/liberation/LiberationSerif-Italic.ttf",
        "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", // CFF outlines
    };
    for (const char* font : fonts) {
        // An absent font fails the test instead of skipping it, but the loop goes on, so the other
        // fonts are still compared.
        if (!fs::exists(font)) {
            ADD_FAILURE() << "missing font " << font;
            continue;
        }
        ExpectSameAsFontTools(font);
    }
}

TEST_F(GeneratedFonts, SimpleFontsEqualFontTools) {
    ExpectSameAsFontTools(Path("simple.ttf"));
    ExpectSameAsFontTools(Path("simple-cff.otf"));
}

// One delta serves the whole segment: 3 - 0x20 = -29, so 0x7E (126) gives 97. 0x1F and 0x7F lie
// just outside the two ends and would give 2 and 98 if a bound were off by one.
TEST_F(GeneratedFonts, SegmentWithDeltaMapsSpaceToGlyph3) {
    const Loaded l = Load(Path("simple.ttf"));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.info->GetGlyphIndex(0x20), 3);
    EXPECT_EQ(l.info->GetGlyphIndex(0x7E), 97);
    EXPECT_EQ(l.info->GetGlyphIndex(0x1F), 0);
    EXPECT_EQ(l.info->GetGlyphIndex(0x7F), 0);
    EXPECT_FALSE(l.info->IsSymbol());
}

TEST_F(GeneratedFonts, CffFlavouredFontIsAccepted) {
    const Loaded l = Load(Path("simple-cff.otf"));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.info->SfntVersion(), Tag('O', 'T', 'T', 'O'));
    EXPECT_EQ(l.info->GetGlyphIndex('A'), 0x41 - 0x20 + 3);
}

// Defaults are filled in while HasOS2 stays false, so only the flag tells them from stored values.
// The default underline thickness equals the default strikeout size, 102.
TEST_F(GeneratedFonts, MissingOS2AndPostGiveDefaults) {
    const Loaded l = Load(Path("no-os2-no-post.ttf"));
    ASSERT_TRUE(l.ok);
    EXPECT_FALSE(l.info->HasOS2());
    EXPECT_EQ(l.info->OS2().yStrikeoutSize, 102);
    EXPECT_EQ(l.info->Post().underlinePosition, -75);
    EXPECT_EQ(l.info->Post().underlineThickness, 102);
}

TEST_F(GeneratedFonts, UnderlineThicknessZeroTakesStrikeoutSize) {
    const Loaded l = Load(Path("post-thickness-0.ttf"));
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.info->Post().underlineThickness, 60);
    EXPECT_EQ(l.info->Post().underlinePosition, -100);
}

// 0x41 is looked up again as 0xF000 + 0x41, so both codes give glyph 65 - 32 + 1 = 34. 0xF0FF
// gives 0xFF - 0x20 + 1 = 0xE0.
TEST_F(GeneratedFonts, SymbolMapRetriesInPrivateArea) {
    const Loaded l = Load(Path("symbol.ttf"));
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.info->IsSymbol());
    EXPECT_EQ(l.info->GetGlyphIndex(0xF041), 0x41 - 0x20 + 1);
    EXPECT_EQ(l.info->GetGlyphIndex(0x41), 0x41 - 0x20 + 1);
    EXPECT_EQ(l.info->GetGlyphIndex(0xF0FF), 0xE0);
}

// A font without a usable sub-table is not refused: Parse succeeds, and lookups answer 0 because
// there is no map to ask.
TEST_F(GeneratedFonts, Format12OnlyMapsNothing) {
    const Loaded l = Load(Path("format12-only.ttf"));
    ASSERT_TRUE(l.ok);
    EXPECT_FALSE(l.info->HasCmap());
    EXPECT_EQ(l.info->GetGlyphIndex('A'), 0);
}

// Two metrics serve five glyphs. Glyph 0 has 500 and glyph 1 has 600; glyphs 2 to 4 repeat the
// last advance, and index 5 is past the end, so it gives 0.
TEST_F(GeneratedFonts, ShortHmtxRepeatsLastAdvance) {
    const Loaded l = Load(Path("hmtx-short.ttf"));
    ASSERT_TRUE(l.ok);
    ASSERT_EQ(l.info->NumGlyphs(), 5);
    EXPECT_EQ(l.info->Hhea().numberOfHMetrics, 2);
    EXPECT_EQ(l.info->AdvanceWidth(0), 500);
    for (uint32_t g = 1; g < 5; ++g) EXPECT_EQ(l.info->AdvanceWidth(g), 600);
    EXPECT_EQ(l.info->AdvanceWidth(5), 0);
}

TEST_F(GeneratedFonts, SegCountZeroGivesNoCmap) {
    const Loaded l = Load(Path("segcount-0.ttf"));
    ASSERT_TRUE(l.ok);
    EXPECT_FALSE(l.info->HasCmap());
    EXPECT_EQ(l.info->GetGlyphIndex(' '), 0);
}

TEST_F(GeneratedFonts, UnitsPerEmOutsideRangeIsRefused) {
    EXPECT_FALSE(Load(Path("upem-0.ttf")).ok);
    EXPECT_FALSE(Load(Path("upem-16385.ttf")).ok);
}

TEST_F(GeneratedFonts, CollectionHeaderRefusedFaceOffsetAccepted) {
    const std::vector<uint8_t> bytes = ReadFile(Path("pair.ttc"));
    ASSERT_GE(bytes.size(), 20u);
    EXPECT_FALSE(Load(Path("pair.ttc")).ok);
    // Face offsets in a collection header start at byte 12, four big-endian bytes each, so bytes
    // 16 to 19 locate the second face. The first byte is cast before the shift because 24 places
    // could reach the sign bit of int.
    const uint32_t second = (uint32_t(bytes[16]) << 24) | (bytes[17] << 16) | (bytes[18] << 8) | bytes[19];
    const Loaded l = Load(Path("pair.ttc"), second);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.info->NumGlyphs(), 2);
    EXPECT_EQ(l.info->GetGlyphIndex('B'), 1);
    EXPECT_EQ(l.info->AdvanceWidth(1), 700);
}

// Both outcomes of Parse are allowed, as a cut may cost only optional tables. After a success
// there must be no more metrics than glyphs, and a lookup must still return.
TEST_F(GeneratedFonts, EveryTruncationFailsOrDegradesSafely) {
    const std::vector<uint8_t> bytes = ReadFile(Path("simple.ttf"));
    for (size_t n = 0; n < bytes.size(); n += 7) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
        CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(cut.data(), uint32_t(cut.size())));
        CRefPtr<CByteStream> stream(new CByteStream(block.get()));
        CRefPtr<CTrueTypeFontInfo> info(new CTrueTypeFontInfo);
        if (info->Parse(*stream, 0)) {
            EXPECT_LE(info->HorMetrics().size(), info->NumGlyphs());
            info->GetGlyphIndex('A');
        }
    }
}

TEST(TrueTypeMalformed, GarbageAndOffsetsPastEnd) {
    const uint8_t notFont[] = {'t', 't', 'c', 'f', 0, 1, 0, 0};
    CRefPtr<MemoryWork::CMemoryBlock> block(new MemoryWork::CMemoryBlock(notFont, sizeof notFont));
    CRefPtr<CByteStream> stream(new CByteStream(block.get()));
    CRefPtr<CTrueTypeFontInfo> info(new CTrueTypeFontInfo);
    EXPECT_FALSE(info->Parse(*stream, 0));
    // Adding a 12-byte header and one 16-byte record to this offset wraps a 32-bit sum round to
    // 0x0C, so the offset exercises bounds checks near the top of the range.
    EXPECT_FALSE(info->Parse(*stream, 0xFFFFFFF0u));
}
