// Configuration file and text conversions.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfEngine.h"
#include "core/PdfText.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks how settings text and PDF strings are turned into values. One group parses configuration
// text directly, then has LoadConfig pick a file between two folders, and last proves in a child
// process that the picked settings change rendered pixels. The other group converts document
// strings and code points to and from UTF-16, including broken input and a code page taken from
// the environment. Environment variables and files named "temp" are shared state here, so the
// steps inside a test depend on their order.
TEST(PdfEngineConfig, KnownKeysAreReadAndOthersIgnored) {
    const SPdfEngineConfig c = PdfEngine::ParseConfig("# comment\n"
                                                      "antialias no\r\n"
                                                      "vectorAntialias   no   # trailing\n"
                                                      "textEncoding UTF-8\n"
                                                      "fontFile Foo-Bold \"/usr/share/fonts/a b.ttf\"\n"
                                                      "displayFontT1 Times-Roman /t1/times.pfb\n"
                                                      "printCommands yes\n"
                                                      "launchCommand /bin/rm\n"
                                                      "antialias maybe\n"
                                                      "unknownKey 1 2 3\n");
    // The last "antialias maybe" is not a valid value and leaves the earlier "no" in force; it
    // does not bring the default back. The carriage return after that "no" must not become part of
    // the value either.
    EXPECT_FALSE(c.fontAntialias);
    EXPECT_FALSE(c.vectorAntialias);
    EXPECT_EQ(c.textEncoding, "UTF-8");
    // fontFile and displayFontT1 feed one list in the order of the text, so the quoted path with a
    // space is entry 0 and the Type 1 font is entry 1.
    ASSERT_EQ(c.fonts.size(), 2u);
    EXPECT_EQ(c.fonts[0].first, "Foo-Bold");
    EXPECT_EQ(c.fonts[0].second, "/usr/share/fonts/a b.ttf");
    EXPECT_EQ(c.fonts[1].second, "/t1/times.pfb");
    const SPdfEngineConfig defaults = PdfEngine::ParseConfig("");
    EXPECT_TRUE(defaults.fontAntialias);
    EXPECT_TRUE(defaults.vectorAntialias);
    EXPECT_TRUE(defaults.fonts.empty());
}

TEST(PdfEngineConfig, HomeFileWinsOverProgramFolderAndOnlyRegularFilesCount) {
    const fs::path root = fs::path(PdfTest::FixtureDir()) / "config";
    const fs::path home = root / "home", program = root / "program";
    fs::create_directories(home);
    fs::create_directories(program);
    // This must come first: it needs both folders without a "temp" file. An empty sourceFile is
    // how a caller can tell that the settings are the defaults.
    EXPECT_TRUE(PdfEngine::LoadConfig(home, program).sourceFile.empty()); // neither: defaults
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before LoadConfig reads it.
    std::ofstream(program / "temp") << "antialias no\n";
    SPdfEngineConfig c = PdfEngine::LoadConfig(home, program);
    EXPECT_EQ(c.sourceFile, (program / "temp").string());
    EXPECT_FALSE(c.fontAntialias);
    fs::create_directories(home / "temp"); // a folder named temp is not a file
    c = PdfEngine::LoadConfig(home, program);
    EXPECT_EQ(c.sourceFile, (program / "temp").string());
    // The folder has to go before the next line, because a stream cannot open a directory for
    // writing. fs::remove deletes it since it is empty.
    fs::remove(home / "temp");
    std::ofstream(home / "temp") << "vectorAntialias no\n";
    c = PdfEngine::LoadConfig(home, program);
    EXPECT_EQ(c.sourceFile, (home / "temp").string());
    // The two files turn off different settings, which shows that they are not merged: a merge
    // would have made this false through the program folder's "antialias no".
    EXPECT_TRUE(c.fontAntialias); // the program folder's file is not read
    EXPECT_FALSE(c.vectorAntialias);
    EXPECT_FALSE(PdfEngine::ProgramFolder().empty());
}

// The configuration file is read once per process, so the check runs in a
// child copy of this program whose HOME holds a "temp" that turns
// anti-aliasing off; its pages must then equal pdftoppm's without it.
TEST(PdfEngineConfig, HomeConfigurationReachesTheRenderer) {
    // The same test body serves both processes. The variable is set only on the child's command
    // line, so the parent skips this branch and the child returns before it could start another
    // child.
    if (std::getenv("ORLIX_PDF_CONFIG_CHILD")) {
        ASSERT_EQ(PdfEngine::Config().sourceFile, std::string(std::getenv("HOME")) + "/temp");
        EXPECT_FALSE(PdfEngine::Config().fontAntialias);
        EXPECT_FALSE(PdfEngine::Config().vectorAntialias);
        const std::string file = PdfTest::Fixture("geometry.pdf");
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
        CPageBitmap page;
        ASSERT_EQ(doc.Render(0, 1.5, page), EPdfRender::Ok);
        // The pixels must match exactly, with both of pdftoppm's anti-aliasing switches off like
        // the two settings in the file.
        EXPECT_EQ(PdfTest::MaxDiffAgainstPdftoppm(page.pixels.data(), page.width, page.height, page.stride, file, 0,
                                                  1.5, "-aa no -aaVector no"),
                  0);
        EXPECT_GT(
            PdfTest::MaxDiffAgainstPdftoppm(page.pixels.data(), page.width, page.height, page.stride, file, 0, 1.5),
            1); // and differ from the anti-aliased rendering
        return;
    }
    const fs::path home = fs::path(PdfTest::FixtureDir()) / "aa-home";
    fs::create_directories(home);
    std::ofstream(home / "temp") << "# rendering\nantialias no\nvectorAntialias no\nprintCommands yes\n";
    // The parent's own process number is used because "/proc/self/exe" would name the shell that
    // runs the command. The link stays valid as the parent waits for the output.
    const std::string command = "HOME=" + orlix::test::quote(home.string()) + " ORLIX_PDF_CONFIG_CHILD=1 /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_filter=PdfEngineConfig.HomeConfigurationReachesTheRenderer 2>&1";
    const std::string out = orlix::test::run(command).output;
    // The text also proves that the filter matched: with no match the summary would count 0 tests.
    // Renaming this test therefore means changing the filter as well.
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
}

TEST(PdfText, InfoStrings) {
    struct SCase {
        // Cases with a zero byte pass an explicit length, or the string would end at that byte.
        // Some literals are split because a hex escape takes in every hex digit that follows:
        // "\x9F" directly before "e" would be read as one longer escape.
        std::string bytes;
        std::u16string expected;
    } const cases[] = {
        {std::string("\xFE\xFF\x00\xE9\x00\x74\x00\xE9", 8), u"\u00e9t\u00e9"},
        {std::string("\xFE\xFF\x04\x1F\x04\x40\x00", 7), u"\u041f\u0440"}, // odd last byte dropped
        {std::string("\xFE\xFF\x00\x41\x00\x00\x00\x42", 8), u"A"},
        {"\xE9\x74\xE9", u"\u00e9t\u00e9"},
        {std::string("ab\0cd", 5), u"ab"},
        {"\x80\x81\x9F", u"\u20ac\u0081\u0178"},
        {"", u""},
        {"\xFE\xFF", u""},
        // PDF 2.0 UTF-8, up to the first 0 byte; malformed bytes give U+FFFD.
        {"\xEF\xBB\xBFGr\xC3\xB6\xC3\x9F"
         "e \xF0\x9F\x98\x80",
         u"Gr\u00f6\u00dfe \U0001F600"},
        {std::string("\xEF\xBB\xBF"
                     "a\0b",
                     6),
         u"a"},
        {"\xEF\xBB\xBF"
         "a\xC0\xAF"
         "b\xC0\x80",
         u"a\uFFFD\uFFFDb\uFFFD\uFFFD"},
        {"\xEF\xBB\xBF", u""},
        {"\xEF\xBB", u"\u00ef\u00bb"}, // no mark: the code page
    };
    for (const SCase& c : cases) EXPECT_EQ(PdfText::InfoStringToUtf16(c.bytes), c.expected) << c.bytes;
}

TEST(PdfText, AnsiCodePageFollowsTheEnvironment) {
    // Expects the variable to be unset at this point; 1252 is the answer without it.
    EXPECT_EQ(PdfText::AnsiCodePage(), 1252);
    // The euro sign is byte 0x80 in code page 1252, while U+4E00 has no place there and becomes a
    // question mark.
    EXPECT_EQ(PdfText::Utf16ToAnsi(u"p\u00e4ss\u20ac\u4e00"), "p\xe4ss\x80?");
    ::setenv("ORLIX_ANSI_CODEPAGE", "1251", 1);
    // The new value is seen at once, so the code page is looked up again after the first call. The
    // same byte 0xE9 now reads as U+0439 instead of U+00E9.
    EXPECT_EQ(PdfText::AnsiCodePage(), 1251);
    EXPECT_EQ(PdfText::InfoStringToUtf16("\xE9\x74\xE9"), u"\u0439t\u0439");
    EXPECT_EQ(PdfText::Utf16ToAnsi(u"\u0439"), "\xE9");
    ::unsetenv("ORLIX_ANSI_CODEPAGE");
}

TEST(PdfText, Utf8RoundTripAndCodePoints) {
    const std::u16string text = u"a\u00e9\u20ac\U0001F600";
    // The four characters need one, two, three and four bytes in UTF-8, so each sequence length is
    // covered.
    EXPECT_EQ(Utf::Utf16ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf::Utf8ToUtf16(Utf::Utf16ToUtf8(text)), text);
    EXPECT_EQ(Utf::Utf8ToUtf16("\xC3"), u"\uFFFD");
    // 0x110000 is one past the last code point and turns into U+FFFD. 0x1F600 needs a surrogate
    // pair, so three inputs give four UTF-16 units.
    const uint32_t points[] = {0x41, 0x1F600, 0x110000};
    EXPECT_EQ(PdfText::CodePointsToUtf16(points, 3), u"A\U0001F600\uFFFD");
    EXPECT_EQ(PdfText::CodePointsToUtf16(nullptr, 0), u"");
}

} // namespace
