/*
 * Checks conversion between UTF-16 and byte encodings: UTF-8 through Utf, and the ANSI code page
 * through CodePage. The ANSI part steers the choice through ORLIX_ANSI_CODEPAGE, which it rewrites
 * between calls in one process, so the variable has to be consulted again after each change.
 */
#include "text/CodePage.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(CodePageUtf8, RoundTripsAndReplacesLoneSurrogates) {
    const std::u16string s = u"a\u00E9\u20AC\U0001F600";
    const std::string u8 = Utf::Utf16ToUtf8(s);
    EXPECT_EQ(u8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf::Utf8ToUtf16(u8), s);
    EXPECT_EQ(Utf::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    // Two samples share the array: C0 AF spells '/' in two bytes, and ED A0 80 spells the
    // surrogate U+D800.
    const uint8_t overlong[] = {0xC0, 0xAF, 0xED, 0xA0, 0x80};
    EXPECT_FALSE(Utf::IsValidUtf8(overlong, 2));
    EXPECT_FALSE(Utf::IsValidUtf8(overlong + 2, 3));
}

TEST(CodePageAnsi, EnvironmentChoosesTheCodePage) {
    const uint8_t japanese[] = {0x93, 0xFA, 0x96, 0x7B, 'a'};
    const uint8_t chinese[] = {0xC8, 0xD5, 0xB1, 0xBE};
    setenv("ORLIX_ANSI_CODEPAGE", "932", 1);
    EXPECT_EQ(CodePage::AnsiCodePage(), 932u);
    EXPECT_EQ(CodePage::AnsiToUtf16(japanese, sizeof japanese), u"\u65E5\u672Ca");
    // A lead byte without its trail byte.
    EXPECT_EQ(CodePage::AnsiToUtf16(japanese, 3), u"\u65E5\uFFFD");
    setenv("ORLIX_ANSI_CODEPAGE", "936", 1);
    EXPECT_EQ(CodePage::AnsiToUtf16(chinese, sizeof chinese), u"\u65E5\u672C");
    // Empty, non-numeric and unaccepted numbers all fall back to 1252.
    for (const char* bad : {"", "abc", "99999", "1", "12510"}) {
        setenv("ORLIX_ANSI_CODEPAGE", bad, 1);
        EXPECT_EQ(CodePage::AnsiCodePage(), 1252u) << bad;
    }
    // Removing the variable also keeps the last bad value from reaching later tests.
    unsetenv("ORLIX_ANSI_CODEPAGE");
    const uint8_t euro = 0x80;
    EXPECT_EQ(CodePage::AnsiToUtf16(&euro, 1), u"\u20AC");
}
