/*
 * Checks that a page is known only once its own record has been filled, whatever the size of the
 * array. It also covers overwriting a record, clearing, and both sides of the page limit.
 */
#include "outline/PageInfoCache.h"

#include <gtest/gtest.h>

TEST(PageInfoCache, FillingALaterPageLeavesEarlierOnesUnknown) {
    CPageInfoCache cache;
    EXPECT_EQ(cache.Find(0), nullptr);
    ASSERT_TRUE(cache.SetPageInfo(5, 1, 612, 792, 72, 72));
    EXPECT_EQ(cache.Count(), 6u);
    // Records 0 to 4 now exist but have valid 0, so Find treats them like pages beyond the end.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(cache.Find(i), nullptr) << i;
    const SPageInfo* info = cache.Find(5);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->format, 1);
    EXPECT_EQ(info->width, 612);
    EXPECT_EQ(info->height, 792);
    EXPECT_EQ(info->horizontalResolution, 72);
    EXPECT_EQ(info->verticalResolution, 72);
    EXPECT_EQ(info->valid, 1u);
    EXPECT_EQ(cache.Find(6), nullptr);
    EXPECT_EQ(cache.Find(-1), nullptr);
}

TEST(PageInfoCache, RefillOverwritesAndClearForgets) {
    CPageInfoCache cache;
    cache.SetPageInfo(0, 1, 10, 20, 72, 72);
    cache.SetPageInfo(0, 2, 30, 40, 300, 600);
    const SPageInfo* info = cache.Find(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->format, 2);
    EXPECT_EQ(info->width, 30);
    EXPECT_EQ(info->height, 40);
    EXPECT_EQ(info->horizontalResolution, 300);
    EXPECT_EQ(info->verticalResolution, 600);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_EQ(cache.Find(0), nullptr);
}

TEST(PageInfoCache, AbsurdIndexFailsWithoutCrashing) {
    CPageInfoCache cache;
    // Both indexes are refused before any resize, so the count stays 0.
    EXPECT_FALSE(cache.SetPageInfo(0xFFFFFFFFu, 1, 1, 1, 72, 72));
    EXPECT_FALSE(cache.SetPageInfo(CPageInfoCache::kMaxPages, 1, 1, 1, 72, 72));
    EXPECT_EQ(cache.Count(), 0u);
    // The highest accepted index really allocates: 16777216 records of 24 bytes are 384 MiB, so
    // this step needs that much memory to succeed.
    EXPECT_TRUE(cache.SetPageInfo(CPageInfoCache::kMaxPages - 1, 1, 1, 1, 72, 72));
    EXPECT_NE(cache.Find(CPageInfoCache::kMaxPages - 1), nullptr);
}
