/*
 * Checks the page budget, the fit and reduction arithmetic, the inflate bound and the render
 * deadlines against fixed numbers. Budget and deadlines are static settings of DecodeBudget, so a
 * test that changes one sets it back to 0, which restores the default, before the next test runs.
 */
#include "budget/DecodeBudget.h"

#include <gtest/gtest.h>

namespace {

// Holds a budget for one test and drops back to the default when the scope ends. It needs a named
// variable: an unnamed one would be destroyed, and the budget reset, before the first check.
struct BudgetScope {
    explicit BudgetScope(int64_t bytes) { DecodeBudget::SetPageBytes(bytes); }
    ~BudgetScope() { DecodeBudget::SetPageBytes(0); }
};

TEST(DecodeBudget, DefaultIs256MiB) {
    // The test environment sets no budget.
    EXPECT_EQ(DecodeBudget::PageBytes(), int64_t(256) << 20);
}

TEST(DecodeBudget, FitsAtTheBoundaryAndRefusesAbsurdSizes) {
    const BudgetScope scope(int64_t(1) << 20);
    struct Case {
        int64_t w, h, bpp;
        bool fits;
    } const cases[] = {
        {512, 512, 4, true},          // exactly 1 MiB
        {512, 513, 4, false},         // one row more
        {1, 1, 4, true},
        {0, 10, 4, false},            // empty sizes never fit
        {10, -1, 4, false},
        {INT32_MAX, INT32_MAX, 4, false},
        {int64_t(1) << 40, 1, 1, false}, // no overflow of the product
        {1 << 20, 1, 1, true},
        {(1 << 20) + 1, 1, 1, false},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeBudget::Fits(c.w, c.h, c.bpp), c.fits) << c.w << "x" << c.h << "x" << c.bpp;
}

TEST(DecodeBudget, ReductionIsThePowerOfTwoThatFits) {
    const BudgetScope scope(int64_t(1) << 20);
    EXPECT_EQ(DecodeBudget::ReductionToFit(512, 512, 4), 1);
    // 513 x 512 x 4 is 1,050,624 bytes, 2,048 above the budget, so one halving is needed.
    EXPECT_EQ(DecodeBudget::ReductionToFit(513, 512, 4), 2);
    EXPECT_EQ(DecodeBudget::ReductionToFit(7000, 10000, 4), 32); // 219 x 313 x 4 fits, 438 x 625 x 4 does not
    EXPECT_EQ(DecodeBudget::ReductionToFit(0, 5, 4), 0);
    // A width no reduction brings under the budget.
    EXPECT_EQ(DecodeBudget::ReductionToFit(int64_t(1) << 40, 1, 4), 0);
}

TEST(DecodeBudget, InflateBoundFollowsTheDeflateRatio) {
    EXPECT_EQ(DecodeBudget::InflateBound(0), 1024u);
    EXPECT_EQ(DecodeBudget::InflateBound(100), 100u * 1032 + 1024);
    // The product would overflow 64 bits here, so the bound stops at the largest value instead of
    // wrapping to a small one.
    EXPECT_EQ(DecodeBudget::InflateBound(UINT64_MAX / 2), UINT64_MAX);
}

TEST(DecodeBudget, RenderDeadlinesBySizeAndSetting) {
    // 200,000 pixels get the short deadline, 6,000,000 the long one.
    EXPECT_EQ(DecodeBudget::RenderDeadlineMs(500, 400), 5000);
    EXPECT_EQ(DecodeBudget::RenderDeadlineMs(2000, 3000), 30000);
    DecodeBudget::SetRenderDeadlinesMs(100, 200);
    EXPECT_EQ(DecodeBudget::RenderDeadlineMs(500, 400), 100);
    EXPECT_EQ(DecodeBudget::RenderDeadlineMs(2000, 3000), 200);
    DecodeBudget::SetRenderDeadlinesMs(0, 0);
    EXPECT_EQ(DecodeBudget::RenderDeadlineMs(500, 400), 5000);
}

} // namespace
