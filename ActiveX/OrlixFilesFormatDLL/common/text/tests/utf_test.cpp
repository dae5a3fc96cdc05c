/*
 * Pins down the strict UTF-8 and UTF-16 conversions with a table of malformed and valid byte
 * strings, then with exact encodings and round trips. Each table row goes through the UTF-16
 * decoder, the UTF-32 decoder and the validity check, so the three have to agree on what is well
 * formed.
 */
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The string converts to a view with its size, so an embedded NUL does not end the input.
std::u16string Decode(const std::string& bytes) { return Utf::Utf8ToUtf16(bytes); }

} // namespace

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
    const std::u16string r(1, u'\uFFFD');
    const struct {
        const char* name;
        std::string bytes;
        std::u16string expected;
    } cases[] = {
        {"overlong slash", "\xC0\xAF", r + r},
        {"overlong NUL", "\xC0\x80", r + r},
        {"overlong slash, three bytes", "\xE0\x80\xAF", r + r + r},
        {"overlong slash, four bytes", "\xF0\x80\x80\xAF", r + r + r + r},
        {"C1 lead", "\xC1\xBF", r + r},
        {"lone high surrogate", "\xED\xA0\x80", r + r + r},
        {"lone low surrogate", "\xED\xB0\x80", r + r + r},
        {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", std::u16string(6, u'\uFFFD')},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 lead", "\xF5\x80\x80\x80", r + r + r + r},
        {"FE and FF", "\xFE\xFF", r + r},
        {"stray continuation", "a\x80z", u"a" + r + u"z"},
        {"truncated two-byte at end", "a\xC3", u"a" + r},
        {"truncated three-byte at end", "\xE2\x82", r + r},
        {"truncated four-byte before ASCII", "\xF0\x9F\x98/", r + r + r + u"/"},
        {"lead then lead", "\xC3\xC3\xA9", r + u"\u00E9"},
        {"valid mix", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded NUL stays NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    // After a bad byte decoding resumes at the very next one: in C3 C3 A9 the first C3 is replaced
    // and the other two still give U+00E9.
    for (const auto& c : cases) {
        EXPECT_EQ(Decode(c.bytes), c.expected) << c.name;
        // Code points: the same replacements, one per code point.
        EXPECT_EQ(Utf::Utf8ToUtf32(c.bytes), Utf::Utf16ToUtf32(c.expected)) << c.name;
        // Validity is inferred from the expected text, so a row that properly encodes U+FFFD (EF
        // BF BD) would be taken for malformed and fail here.
        const bool valid = c.expected.find(u'\uFFFD') == std::u16string::npos;
        EXPECT_EQ(Utf::IsValidUtf8(c.bytes), valid) << c.name;
        // Malformed bytes never decode to '/' or NUL.
        if (!valid) {
            // A '/' in the output is accepted only if the input has a real '/' byte, as in the
            // truncated four-byte row.
            for (char16_t u : Decode(c.bytes))
                EXPECT_TRUE(u != u'/' || c.bytes.find('/') != std::string::npos) << c.name;
        }
    }
}

TEST(Utf, EncodesAndRoundTrips) {
    // U+1D400 becomes the pair D835 DC00, whose second half is the lowest low surrogate, so it
    // tests the edge of that range.
    const std::u16string text = u"a\u00E9\u20AC\U0001F600\U0001D400";
    const std::string bytes = Utf::Utf16ToUtf8(text);
    EXPECT_EQ(bytes, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF0\x9D\x90\x80");
    EXPECT_EQ(Decode(bytes), text);
    EXPECT_EQ(Utf::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // A low surrogate with nothing before it is replaced alone; the x after it must survive.
    EXPECT_EQ(Utf::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf::Utf16ToUtf32(text), U"a\u00E9\u20AC\U0001F600\U0001D400");
    EXPECT_EQ(Utf::Utf8ToUtf32(bytes), U"a\u00E9\u20AC\U0001F600\U0001D400");
    EXPECT_EQ(Utf::Utf16ToUtf32(std::u16string{char16_t(0xDC00), u'x', char16_t(0xD800)}), U"\uFFFDx\uFFFD");
    std::u16string out;
    for (char32_t cp : {char32_t(0x41), char32_t(0x1F600), char32_t(0xD800), char32_t(0x110000)})
        Utf::AppendCodePoint(cp, out);
    // The calls append to one string, so the result also shows that earlier output is kept.
    EXPECT_EQ(out, u"A\U0001F600\uFFFD\uFFFD");
}
