// A face that fontconfig can only match to a Type 1 file falls back to the
// default monospace face, so the page still has ink. Runs with a private
// fontconfig setup holding one Type 1 font and one TrueType font.
#include "TestSupport.h"
#include "core/TextReader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const char* kType1 = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";
const char* kTrueType = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";

// Set up before the first fontconfig call of the process.
struct SPrivateFonts {
    orlix::test::TempDir temp{"orlix-fc"};
    fs::path dir = temp.path();
    SPrivateFonts() {
        fs::create_directories(dir / "fonts");
        std::error_code ec;
        fs::copy_file(kType1, dir / "fonts" / "type1-only.t1", ec);
        fs::copy_file(kTrueType, dir / "fonts" / "mono.ttf", ec);
        std::ofstream(dir / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
            << "  <dir>" << (dir / "fonts").string() << "</dir>\n"
            << "  <cachedir>" << (dir / "cache").string() << "</cachedir>\n"
            << "  <alias><family>Courier New</family><prefer><family>Liberation Mono</family></prefer></alias>\n"
            << "</fontconfig>\n";
        setenv("FONTCONFIG_FILE", (dir / "fonts.conf").c_str(), 1);
    }
} g_fonts;

} // namespace

TEST(TextFontFallback, Type1OnlyFaceDrawsWithTheDefaultFace) {
    ASSERT_TRUE(fs::exists(kType1));
    std::string path;
    uint32_t index = 0;
    EXPECT_FALSE(MatchFontFile(u"Nimbus Sans", false, false, path, index));
    EXPECT_EQ(fs::path(path).extension(), ".t1");

    const fs::path text = g_fonts.dir / "t.txt";
    std::ofstream(text) << "Ink please\n";
    CTextReader reader;
    reader.FontSettings().name = u"Nimbus Sans";
    reader.ApplyFontSetting();
    ASSERT_TRUE(reader.OpenFile(text.string()));
    ASSERT_EQ(reader.PageCount(), 1);
    CPageBitmap bmp;
    ASSERT_TRUE(reader.Render(0, 1.0, bmp));
    int dark = 0;
    for (int y = 0; y < bmp.height; ++y)
        for (int x = 0; x < bmp.width; ++x) dark += bmp.row(y)[4 * x] < 128;
    EXPECT_GT(dark, 20);
}
