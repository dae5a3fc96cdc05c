/*
 * Checks the shared test helpers against real folders, shell commands and forked children. The
 * scratch folder tests copy the path out of an inner scope, so they can look for it after the
 * destructor has run.
 */
#include "TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

using namespace orlix::test;

TEST(TestSupport, TempDirIsRemovedWithReadOnlyContent) {
    std::filesystem::path kept;
    {
        TempDir dir;
        kept = dir.path();
        std::filesystem::create_directories(dir / "a/b");
        std::ofstream(dir / "a/b/file") << "x";
        // Without write permission on a, its subfolder b cannot be removed until the destructor
        // adds the permission back.
        std::filesystem::permissions(dir / "a",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        ASSERT_TRUE(std::filesystem::is_directory(kept));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(TestSupport, TempDirIsMadeInTheBaseItIsGiven) {
    TempDir base;
    std::filesystem::path kept;
    {
        TempDir dir("inner", base.path());
        kept = dir.path();
        EXPECT_EQ(kept.parent_path(), base.path());
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(kept.filename().string().rfind("inner.", 0), 0u) << kept;
        EXPECT_TRUE(std::filesystem::is_directory(kept));
    }
    EXPECT_FALSE(std::filesystem::exists(kept));
    // mkdtemp does not create parent folders, so a missing base makes the constructor throw.
    EXPECT_THROW(TempDir("inner", base / "missing"), std::system_error);
}

TEST(TestSupport, RunQuotesAndCollectsOutput) {
    // Unquoted, the spaces would split the text into several arguments and printf would join them
    // without spaces.
    const auto r = run("printf %s " + quote("it's a b"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "it's a b");
    EXPECT_EQ(run("exit 3").exitCode, 3);
}

TEST(TestSupport, MissingToolNamesItsPackage) {
    EXPECT_TRUE(toolInstalled("sh", "dash"));
    const auto missing = toolInstalled("orlix-no-such-tool", "orlix-package");
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("install the Debian package orlix-package"), std::string::npos);
}

TEST(TestSupport, ChildReportsItsExitAndItsOwnPeak) {
    EXPECT_EQ(runInChild([] { return 5; }).exitCode, 5);
    // abort ends the child by a signal, so no exit code replaces the initial -1.
    EXPECT_EQ(runInChild([]() -> int { std::abort(); }).exitCode, -1);
    const ChildOutcome big = runInChild([] {
        std::vector<char> block(64 << 20);
        // Writing every byte makes the pages resident, which the peak counts; reserved address
        // space alone would not.
        std::fill(block.begin(), block.end(), 1);
        return block[12345] == 1 ? 0 : 1;
    });
    EXPECT_EQ(big.exitCode, 0);
    if (kPeakMemoryMeasurable) {
        // 64 << 20 bytes are 64 << 10 KiB, that is 65536, the unit of maxRssKiB.
        EXPECT_GE(big.maxRssKiB, 64 << 10);
        EXPECT_LT(runInChild([] { return 0; }).maxRssKiB, big.maxRssKiB);
    }
}

TEST(TestSupport, SourceDirHoldsThisTest) {
    EXPECT_TRUE(std::filesystem::exists(sourceDir() / "testing/support/test_support_test.cpp"));
}

} // namespace
