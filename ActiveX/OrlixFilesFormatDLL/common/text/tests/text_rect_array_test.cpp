/*
 * Checks how a list of rectangles is packed into a two-dimensional SAFEARRAY of 32-bit integers,
 * and that the UTF-8 functions reached through CodePage replace or reject malformed text. The
 * array test reads type and bounds first, then compares each element.
 */
#include "text/CodePage.h"
#include "text/TextRectArray.h"

#include <gtest/gtest.h>

TEST(TextRectArray, FourByNOfLongs) {
    const std::vector<STextRect> rects = {{1, 2, 3, 4}, {-5, 6, 70000, 8}, {9, 10, 11, 12}};
    SAFEARRAY* psa = CreateTextRectArray(rects);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(SafeArrayGetDim(psa), 2u);
    VARTYPE vt = 0;
    SafeArrayGetVartype(psa, &vt);
    EXPECT_EQ(vt, VT_I4);
    LONG lo = -1, hi = -1;
    SafeArrayGetLBound(psa, 1, &lo);
    // SAFEARRAY dimensions are numbered from 1: the first spans the four coordinates, the second
    // the rectangles.
    SafeArrayGetUBound(psa, 1, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 3);
    SafeArrayGetUBound(psa, 2, &hi);
    EXPECT_EQ(hi, 2);
    const LONG want[3][4] = {{1, 2, 3, 4}, {-5, 6, 70000, 8}, {9, 10, 11, 12}};
    for (LONG j = 0; j < 3; ++j)
        for (LONG i = 0; i < 4; ++i) {
            // The coordinate index comes before the rectangle index, so {2, 1} reads 70000, the
            // right edge of the second rectangle.
            LONG idx[2] = {i, j};
            LONG v = 0;
            ASSERT_EQ(SafeArrayGetElement(psa, idx, &v), S_OK);
            EXPECT_EQ(v, want[j][i]) << i << "," << j;
        }
    // The caller owns the array and must destroy it. An empty list gives null, so callers must
    // test for that before using the result.
    SafeArrayDestroy(psa);
    EXPECT_EQ(CreateTextRectArray({}), nullptr);
}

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
