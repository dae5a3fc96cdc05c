#include "text/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePageUtf8, RoundTripsAndReplacesLoneSurrogates) {
    const std::u16string s = u"a\u00E9\u20AC\U0001F600";
    const std::string u8 = CodePage::Utf16ToUtf8(s);
    EXPECT_EQ(u8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(CodePage::Utf8ToUtf16(reinterpret_cast<const uint8_t*>(u8.data()), u8.size()), s);
    EXPECT_EQ(CodePage::Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    const uint8_t overlong[] = {0xC0, 0xAF, 0xED, 0xA0, 0x80};
    EXPECT_FALSE(CodePage::IsValidUtf8(overlong, 2));
    EXPECT_FALSE(CodePage::IsValidUtf8(overlong + 2, 3));
}
