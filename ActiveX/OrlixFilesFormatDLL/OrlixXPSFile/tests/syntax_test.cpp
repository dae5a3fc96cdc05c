/*
 * Pins down how XPS attribute text turns into numbers, geometry, colours, enumerations, part names
 * and resource keys, and how the XML reader copes with oversized or malformed markup. Many tests
 * are tables whose loop prints the input beside a mismatch. Malformed text mostly has an expected
 * value too, such as zero, an empty rectangle or a default enumerator, so a changed fallback fails
 * here just as a changed success does. The tests share no objects, but two touch process-wide
 * state: the locale test restores what it changes, and the threading test runs in a child process.
 */
#include "XpsSyntax.h"
#include "XpsXml.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace XPS;

// One row of the number table. An expected 0 covers both a true zero and refused text, because
// ParseNumber hands back a bare float with no failure flag.
struct NumberCase {
    const char* text;
    float value;
};

TEST(XpsSyntax, NumbersReadLikeTheRuntimeButDecimalOnly) {
    // Reading ends at the first character that cannot continue the number: "12abc" gives 12, and
    // "1e" gives 1 because an exponent without digits is not taken. 1e39 is above the largest
    // float, about 3.4e38, and must become 0 instead of infinity.
    const NumberCase cases[] = {{"1.5", 1.5f},
                                {"  -2.25", -2.25f},
                                {"+3", 3.0f},
                                {"1e2", 100.0f},
                                {"1E+2", 100.0f},
                                {"1e-5", 1e-5f},
                                {"12abc", 12.0f},
                                {".5", 0.5f},
                                {"5.", 5.0f},
                                {"1.2.3", 1.2f},
                                {"abc", 0.0f},
                                {"", 0.0f},
                                {"-", 0.0f},
                                {"1e", 1.0f},
                                {"2e+", 2.0f},
                                // Hostile values: not finite as a float, hexadecimal, or special names.
                                {"1e39", 0.0f},
                                {"-1e39", 0.0f},
                                {"1e400", 0.0f},
                                {"inf", 0.0f},
                                {"-INF", 0.0f},
                                {"nan", 0.0f},
                                {"NaN", 0.0f},
                                {"infinity", 0.0f},
                                {"0x10", 0.0f},
                                {"0x1p3", 0.0f},
                                {"1e-400", 0.0f},
                                {"3.4e38", 3.4e38f}};
    for (const auto& c : cases) {
        const float v = ParseNumber(c.text);
        // Checked apart from the value, so an infinity or NaN that leaks through is reported as
        // such.
        EXPECT_TRUE(std::isfinite(v)) << c.text;
        // EXPECT_FLOAT_EQ tolerates a few units in the last place; bit-exact results are the
        // business of the next test.
        EXPECT_FLOAT_EQ(v, c.value) << c.text;
    }
}

// Coordinates are mostly short decimals, read without the library's
// general parser: each must give the very float strtod's double rounds to.
TEST(XpsSyntax, PlainDecimalsRoundAsTheLibraryDoes) {
    // The fixed seed gives the same texts on every run, so a failing one can be reproduced.
    std::mt19937_64 random(7);
    // 16777217 is 2^24 + 1, halfway between the floats 16777216 and 16777218, and the tie goes to
    // the even 16777216. 33554431 is likewise halfway and rounds up to 33554432. "-0" must keep
    // its sign.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "0.1",
                                      "0.3",
                                      "1.0000001",
                                      "16777217",
                                      "-16777217",
                                      "33554431",
                                      "0.000000000001",
                                      "999999999999999",
                                      "0.1000000000000001",
                                      "123456789012345.6",
                                      "1234567890123456"};
    // Seventeen digits can exceed 2^53, about 9.007e15, beyond which a double no longer holds
    // every integer. Longer texts therefore test the range where collecting the digits in a double
    // stops being exact.
    for (int digits = 1; digits <= 17; ++digits) {
        for (int n = 0; n < 400; ++n) {
            std::string text = (n % 3 == 0) ? "-" : "";
            // The position runs from 0 to digits inclusive: 0 puts the point first, as in ".123",
            // while a value equal to digits is never reached by the loop and leaves an integer.
            const int point = int(random() % uint64_t(digits + 1));
            for (int d = 0; d < digits; ++d) {
                if (d == point) text += '.';
                text += char('0' + random() % 10);
            }
            texts.push_back(text);
        }
    }
    for (const std::string& text : texts) {
        // Starts at a value that few of the texts stand for, so a scan that never writes its
        // result shows up.
        float scanned = -1.0f;
        const size_t used = ScanNumber(text, scanned);
        // ScanNumber returns how many characters it used, and every one of these texts is a number
        // to its very end.
        EXPECT_EQ(used, text.size()) << text;
        // The reference rounds twice, first to double and then to float, so strtof could differ in
        // the last bit. strtod also follows LC_NUMERIC and needs a locale with a decimal point
        // here.
        const float expected = float(std::strtod(text.c_str(), nullptr));
        // Compares the bits, since == would accept 0 where -0 is expected.
        EXPECT_EQ(std::memcmp(&scanned, &expected, sizeof expected), 0)
            << text << ": " << scanned << " against " << expected;
    }
}

TEST(XpsSyntax, NumbersIgnoreTheProcessLocale) {
    // A locale with a decimal comma must not change how "1.5" reads.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the string that the pointer
    // refers to.
    const std::string saved = old ? old : "C";
    // On a machine with neither locale installed the checks are skipped and the test still passes.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_FLOAT_EQ(ParseNumber("1.5"), 1.5f);
        // A parser that followed the locale would read 1.5 here; the comma has to end the number.
        EXPECT_FLOAT_EQ(ParseNumber("1,5"), 1.0f);
    }
    // The locale belongs to the whole process, so leaving it changed would affect tests that run
    // later.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(XpsSyntax, IntegersClampAndStop) {
    EXPECT_EQ(ParseInteger("42px"), 42);
    EXPECT_EQ(ParseInteger(" -7"), -7);
    EXPECT_EQ(ParseInteger("99999999999999"), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    EXPECT_EQ(ParseInteger("-99999999999999"), -2147483647 - 1);
    EXPECT_EQ(ParseInteger("x"), 0);
}

TEST(XpsSyntax, BooleansAreExactlyTrue) {
    EXPECT_TRUE(ParseBool("true"));
    // The match is exact in case and length, and a leading space is not trimmed away as it is for
    // points and integers.
    for (const char* text : {"True", "1", "false", "TRUE", " true", ""}) EXPECT_FALSE(ParseBool(text)) << text;
}

TEST(XpsSyntax, PointsRectanglesAndMatrices) {
    EXPECT_EQ(ParsePoint("10, 20"), QPointF(10, 20));
    EXPECT_EQ(ParsePoint(" 1.5 ,-2 "), QPointF(1.5, -2));
    // The comma is required. Without it the whole point falls back to (0, 0) and the readable 10
    // is not kept.
    EXPECT_EQ(ParsePoint("10 20"), QPointF(0, 0));
    EXPECT_EQ(ParsePoint(""), QPointF(0, 0));
    // Each coordinate is refused by itself and becomes 0, which looks the same as a malformed
    // point.
    EXPECT_EQ(ParsePoint("inf,nan"), QPointF(0, 0));

    EXPECT_EQ(ParseRect("0,0,100"), QRectF());
    // An empty field is skipped and not counted as 0, so this text still has four numbers. Three
    // or five numbers give the empty rectangle.
    EXPECT_EQ(ParseRect("0,,0,100,100"), QRectF(0, 0, 100, 100));
    EXPECT_EQ(ParseRect("1, 2, 3, 4"), QRectF(1, 2, 3, 4));
    EXPECT_EQ(ParseRect("1,2,3,4,5"), QRectF());

    // The last two numbers are the offset: (1, 1) moves to (1 + 10, 1 + 20).
    const auto m = ParseMatrix("1,0,0,1,10,20");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->map(QPointF(1, 1)), QPointF(11, 21));
    // Tells the two off-diagonal numbers apart: y becomes m12 * x = 1, while swapped entries would
    // give (0, -1).
    const auto r = ParseMatrix("0,1,-1,0,0,0");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->map(QPointF(1, 0)), QPointF(0, 1));
    EXPECT_FALSE(ParseMatrix("1,0,0,1,10"));
    EXPECT_FALSE(ParseMatrix("1 0 0 1 0 0"));
    EXPECT_FALSE(ParseMatrix(""));
    // Six fields are present, so the matrix is accepted; the unusable numbers are replaced one by
    // one, unlike a wrong count, which yields no matrix.
    const auto hostile = ParseMatrix("1e39,0,0,nan,inf,0x10");
    ASSERT_TRUE(hostile);
    EXPECT_TRUE(std::isfinite(hostile->m11()) && std::isfinite(hostile->m22()) && std::isfinite(hostile->dx()));
}

TEST(XpsSyntax, OpacityClamps) {
    EXPECT_FLOAT_EQ(ParseOpacity("1.5"), 1.0f);
    // 0.003 is below 1/255, about 0.0039, and comes out as fully transparent.
    EXPECT_FLOAT_EQ(ParseOpacity("0.003"), 0.0f);
    EXPECT_FLOAT_EQ(ParseOpacity("-1"), 0.0f);
    EXPECT_FLOAT_EQ(ParseOpacity("0.5"), 0.5f);
    // Comparisons with NaN are false, so a plain clamp could let it through; it has to end as 0.
    EXPECT_FLOAT_EQ(ParseOpacity("nan"), 0.0f);
}

// One row of the colour table, expected as 0xAARRGGBB. A result of 0 is transparent black and also
// the answer for unreadable text.
struct ColorCase {
    const char* text;
    uint32_t argb;
};

TEST(XpsSyntax, Colors) {
    // Hex digits are read as one number: "#FFF" is 0x000FFF made opaque, not a shorthand for
    // white, and "#12G456" stops at the G. Seven digits already reach the alpha byte, so no FF is
    // added. In the sc# form 0.5 * 255 = 127.5 is cut to 0x7F. Plain decimals clamp like integers,
    // so 4278190335 becomes 0x7FFFFFFF.
    const ColorCase cases[] = {{"#80FF0000", 0x80FF0000u},
                               {"#FF0000", 0xFFFF0000u},
                               {"#00000000", 0x00000000u},
                               {"#12", 0xFF000012u},
                               {"#FFF", 0xFF000FFFu},
                               {"#ff00ff", 0xFFFF00FFu},
                               {"#1234567", 0x01234567u},
                               {"#12G456", 0xFF000012u},
                               {"#AABBCCDDEE", 0xAABBCCDDu},
                               {"sc#1,0,0", 0xFFFF0000u},
                               {"sc#0.5,1,0,0", 0x7FFF0000u},
                               {"sc#1", 0u},
                               {"sc#", 0u},
                               {"sc#1,0.5", 0xFFFF7F00u},
                               {"sc# 0.5, 0, 1, 0", 0x7F00FF00u},
                               {"sc#1e39,1,1,1", 0x00FFFFFFu},
                               {"sc#nan,1,0,0", 0x00FF0000u},
                               {"", 0u},
                               {"Red", 0u},
                               {"4278190335", 0x7FFFFFFFu},
                               {"255", 0x000000FFu},
                               {"ContextColor /profile.icc 1,0,0,0", 0u}};
    for (const auto& c : cases) EXPECT_EQ(ParseColor(c.text), c.argb) << c.text;
}

TEST(XpsSyntax, Enumerations) {
    EXPECT_EQ(ParseTileMode("Tile"), TileMode::Tile);
    EXPECT_EQ(ParseTileMode("FlipXY"), TileMode::FlipXY);
    // Names are case-sensitive, and an unknown one selects the default enumerator without
    // reporting an error.
    EXPECT_EQ(ParseTileMode("tile"), TileMode::None);
    EXPECT_EQ(ParseSpreadMethod("Reflect"), SpreadMethod::Reflect);
    EXPECT_EQ(ParseSpreadMethod("Repeat"), SpreadMethod::Repeat);
    EXPECT_EQ(ParseSpreadMethod("x"), SpreadMethod::Pad);
    EXPECT_EQ(ParseLineCap("round"), LineCap::Flat);
    EXPECT_EQ(ParseLineCap("Round"), LineCap::Round);
    EXPECT_EQ(ParseLineCap("Triangle"), LineCap::Triangle);
    // Dash caps have their own parser: Square is read as Flat here.
    EXPECT_EQ(ParseDashCap("Square"), LineCap::Flat);
    EXPECT_EQ(ParseDashCap("Round"), LineCap::Round);
    EXPECT_EQ(ParseLineJoin("Bevel"), LineJoin::Bevel);
    EXPECT_EQ(ParseLineJoin("x"), LineJoin::Miter);
    EXPECT_TRUE(IsNonZeroFillRule("NonZero"));
    EXPECT_FALSE(IsNonZeroFillRule("EvenOdd"));
}

// A reference as written in the part named by base, and the absolute part name it must lead to.
struct ReferenceCase {
    const char* base;
    const char* reference;
    const char* resolved;
};

TEST(XpsSyntax, PartReferences) {
    // The base loses its last segment before the reference is applied: "../Resources/x" from
    // /Documents/1/Pages/1.fpage gives /Documents/1/Resources/x. Surplus ".." steps stop at the
    // root. One expected literal is split before "e.png" because e is a hex digit and would be
    // absorbed into the \x9F escape.
    const ReferenceCase cases[] = {
        {"/Documents/1/Pages/1.fpage", "../Resources/a%20b.png", "/Documents/1/Resources/a b.png"},
        {"/Documents/1/Pages/1.fpage", "/Resources/x.png", "/Resources/x.png"},
        {"/Documents/1/Pages/1.fpage", "./x.png", "/Documents/1/Pages/x.png"},
        {"/Documents/1/Pages/1.fpage", "a/../b.png", "/Documents/1/Pages/b.png"},
        {"/Documents/1/Pages/1.fpage", "../Resources/./c/../d.png", "/Documents/1/Resources/d.png"},
        {"/Documents/1/Pages/1.fpage", "/Resources/../../e.png", "/e.png"},
        {"/Documents/1/Pages/1.fpage", "Gr%C3%B6%C3%9Fe.png",
         "/Documents/1/Pages/Gr\xC3\xB6\xC3\x9F"
         "e.png"},
        {"/Documents/1/Pages/1.fpage", "../../../../x.png", "/x.png"},
        {"/Documents/1/Pages/1.fpage", "x.png", "/Documents/1/Pages/x.png"},
        {"/Documents/1/Pages/1.fpage", "img%20", "/Documents/1/Pages/img "},
        {"/FixedDocumentSequence.fdseq", "Documents/1/FixedDocument.fdoc", "/Documents/1/FixedDocument.fdoc"},
        // Absolute references start at the package root and are canonical.
        {"/Documents/1/FixedDocument.fdoc", "/Documents//1/Pages/1.fpage", "/Documents/1/Pages/1.fpage"},
        {"Documents/1/FixedDocument.fdoc", "Pages/1.fpage", "/Documents/1/Pages/1.fpage"},
        {"/a.fpage", "ab", "/ab"},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveReference(c.base, c.reference), c.resolved) << c.reference;

    // Decoding is a single pass: %25 becomes a percent sign, and the "%41" this forms is not
    // decoded again.
    EXPECT_EQ(UnescapeUri("%2541"), "%41");
    EXPECT_EQ(UnescapeUri("%C3%A9"), "\xC3\xA9"); // the bytes of UTF-8 text
    // An incomplete or non-hex escape stays as written.
    EXPECT_EQ(UnescapeUri("%4"), "%4");
    EXPECT_EQ(UnescapeUri("a%zz"), "a%zz");
    EXPECT_EQ(UnescapeUri("%41"), "A");
    EXPECT_EQ(CanonicalPartName("a//b/"), "/a/b");
    EXPECT_EQ(CanonicalPartName(""), "/");
}

TEST(XpsSyntax, StaticResourceReferences) {
    // The flag tells whether the text has the form of a reference, the returned key whether that
    // reference could be read.
    bool isReference = false;
    auto key = StaticResourceKey("{StaticResource Brush1}", isReference);
    EXPECT_TRUE(isReference);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, "Brush1");
    key = StaticResourceKey("{StaticResource  Brush1}", isReference);
    ASSERT_TRUE(key);
    // Exactly one space separates the keyword from the key; a second one belongs to the key.
    EXPECT_EQ(*key, " Brush1");
    key = StaticResourceKey("{StaticResource Brush1", isReference);
    // Without its closing brace the text still counts as a reference but has no key, so a caller
    // can tell it from an ordinary value.
    EXPECT_TRUE(isReference);
    EXPECT_FALSE(key);
    key = StaticResourceKey("{staticresource B}", isReference);
    // The flag was left true by the call before, so this also shows that it is cleared.
    EXPECT_FALSE(isReference);
}

// Threads that parse at once in a process where no XML was parsed before:
// the parser's global set-up must already be done (checked under the
// thread sanitizer; here it must at least not crash or fail).
TEST(XpsXml, ThreadsParseAtOnceInAFreshProcess) {
    // This style runs the test binary anew for the child, whereas a plain fork would inherit a
    // parser that earlier tests had already set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<std::thread> threads;
            std::atomic<int> parsed{0};
            for (int t = 0; t < 8; ++t)
                threads.emplace_back([&] {
                    const std::string text = "<FixedPage Width='1' Height='2'><Path Data='M 0,0 L 1,1'/></FixedPage>";
                    // Eight threads with 50 parses each make the 400 that the exit code is based
                    // on.
                    for (int i = 0; i < 50; ++i)
                        if (XPS::CXmlDocument::Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
                            ++parsed;
                });
            for (auto& thread : threads) thread.join();
            std::exit(parsed == 400 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A start tag with a flood of attributes keeps the ones the reader reads
// and the first few others; other markup is left as written.
TEST(XpsXml, AttributeFloodsAreThinned) {
    std::string flood;
    for (int i = 0; i < 60000; ++i) flood += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    // The attributes that must survive come after the flood, so simply cutting the tag short would
    // lose them. The comment and the CDATA section hold text that only looks like attributes.
    const std::string page = "<?xml version='1.0'?><!-- a=1 b=2 --><FixedPage Width='10' Height='20'><Path" + flood +
                             " Data='M 0,0 L 5,5' Fill=\"#FF0000\" x:Key='k' xmlns:x='urn:x'/><![CDATA[ c=3 ]]>"
                             "<Canvas Opacity='0.5'/></FixedPage>";
    // An empty result means that nothing needed thinning.
    EXPECT_TRUE(ThinAttributeFloods("<a b='1' c='2'/>").empty());
    const std::string thinned = ThinAttributeFloods(page);
    ASSERT_FALSE(thinned.empty());
    EXPECT_LT(thinned.size(), 10000u);
    // Parse gets the page as written, not the thinned copy, so the missing a256 below shows that
    // it thins by itself.
    const auto doc = CXmlDocument::Parse(reinterpret_cast<const uint8_t*>(page.data()), page.size());
    ASSERT_TRUE(doc);
    const xmlNode* path = FirstElementChild(doc->Root());
    ASSERT_TRUE(path);
    EXPECT_EQ(GetXmlAttribute(path, "Data"), "M 0,0 L 5,5");
    EXPECT_EQ(GetXmlAttribute(path, "Fill"), "#FF0000");
    EXPECT_EQ(GetXmlAttribute(path, "a0"), "0");
    // The first 256 unrecognised attributes, a0 to a255, are kept; a256 is the first to go and
    // reads as empty.
    EXPECT_EQ(GetXmlAttribute(path, "a255"), "255");
    EXPECT_EQ(GetXmlAttribute(path, "a256"), "");
    EXPECT_EQ(GetXmlAttribute(NextElementSibling(path), "Opacity"), "0.5");
    // A tag that is not well-formed stays so.
    const std::string broken = "<FixedPage><Path" + flood + " Data='M 0,0/></FixedPage>";
    // The quote opened by Data is never closed, and thinning must not turn such a tag into one
    // that parses.
    EXPECT_FALSE(CXmlDocument::Parse(reinterpret_cast<const uint8_t*>(broken.data()), broken.size()));
}

// A part with more elements than the cap keeps the tree read up to it.
TEST(XpsXml, ElementFloodsStopAtTheCap) {
    std::string part = "<FixedPage>";
    // Each "<b/>" takes four characters, so five per element leaves room to spare and avoids
    // regrowing the string.
    part.reserve(kMaxElementsPerPart * 5 + 1000);
    for (size_t i = 0; i < kMaxElementsPerPart + 1000; ++i) part += "<b/>";
    part += "</FixedPage>";
    const auto doc = CXmlDocument::Parse(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    ASSERT_TRUE(doc);
    size_t children = 0;
    for (const xmlNode* n = FirstElementChild(doc->Root()); n; n = NextElementSibling(n)) ++children;
    // The root counts towards the cap as well, which leaves one fewer for its children.
    EXPECT_EQ(children, kMaxElementsPerPart - 1);
}

} // namespace
