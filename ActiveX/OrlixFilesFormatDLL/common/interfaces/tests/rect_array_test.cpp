// Rectangle lists as 4 x n SAFEARRAYs: layout, the empty list, and shapes
// that are refused.
#include "interfaces/RectArray.h"

#include <gtest/gtest.h>

namespace {

using orlix::readers::CreateRectArray;
using orlix::readers::ReadRectArray;

TEST(RectArray, FourValuesOfOneRectangleAreAdjacent) {
    const std::vector<tagRECT> rects = {{1, 2, 3, 4}, {-5, 6, 70000, 8}, {9, 10, 11, 12}};
    SAFEARRAY* array = CreateRectArray(rects);
    ASSERT_NE(array, nullptr);
    // SafeArrayGetElement takes the leftmost dimension first, so idx[0] = 2 picks the field (left,
    // top, right, bottom) and idx[1] = 1 picks the rectangle.
    LONG idx[2] = {2, 1}; // right of the second rectangle
    LONG value = 0;
    ASSERT_EQ(SafeArrayGetElement(array, idx, &value), S_OK);
    EXPECT_EQ(value, 70000);
    void* data = nullptr;
    SafeArrayAccessData(array, &data);
    const auto* v = static_cast<const int32_t*>(data);
    // The leftmost dimension varies fastest in memory, so field f of rectangle r lies at r * 4 +
    // f: v[4] is 1 * 4 + 0, the second left, and v[11] is 2 * 4 + 3, the third bottom.
    EXPECT_EQ(v[4], -5);
    EXPECT_EQ(v[11], 12);
    SafeArrayUnaccessData(array);
    std::vector<tagRECT> back;
    ASSERT_TRUE(ReadRectArray(array, back));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1].right, 70000);
    EXPECT_EQ(back[2].top, 10);
    SafeArrayDestroy(array);
}

TEST(RectArray, NoRectangleNoArrayButEmptyArraysAreRead) {
    EXPECT_EQ(CreateRectArray({}), nullptr);
    // The leftover rectangle shows that a refused null array also empties the output vector.
    std::vector<tagRECT> back{{1, 1, 1, 1}};
    EXPECT_FALSE(ReadRectArray(nullptr, back));
    EXPECT_TRUE(back.empty());
    // Another reader may hand out 4 x 0.
    SAFEARRAYBOUND empty[2] = {{4, 0}, {0, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, empty);
    ASSERT_NE(array, nullptr);
    EXPECT_TRUE(ReadRectArray(array, back));
    EXPECT_TRUE(back.empty());
    SafeArrayDestroy(array);
}

TEST(RectArray, OtherShapesAreRefused) {
    // The first shape has three fields per column, the second starts its fields at index 1 instead
    // of 0, and the third holds eight values, enough for two rectangles, but in a single
    // dimension.
    SAFEARRAYBOUND threeByTwo[2] = {{3, 0}, {2, 0}};
    SAFEARRAYBOUND shifted[2] = {{4, 1}, {2, 0}};
    SAFEARRAYBOUND one[1] = {{8, 0}};
    SAFEARRAY* cases[] = {SafeArrayCreate(VT_I4, 2, threeByTwo), SafeArrayCreate(VT_I4, 2, shifted),
                          SafeArrayCreate(VT_I4, 1, one), SafeArrayCreate(VT_R8, 2, threeByTwo)};
    for (SAFEARRAY* array : cases) {
        std::vector<tagRECT> back;
        EXPECT_FALSE(ReadRectArray(array, back));
        SafeArrayDestroy(array);
    }
}

} // namespace
