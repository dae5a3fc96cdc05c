// The reader without COM: settings, Apply steps and page answers.
#include "core/TextReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class TextReader : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("orlix-reader-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path dir;
};

} // namespace

TEST_F(TextReader, NoDocument) {
    CTextReader r;
    EXPECT_EQ(r.PageCount(), 0);
    EXPECT_EQ(r.PageWidth(0), 0);
    EXPECT_DOUBLE_EQ(r.Resolution(), 96);
    CPageBitmap bmp;
    EXPECT_FALSE(r.Render(0, 1, bmp));
    EXPECT_FALSE(r.OpenFile((dir / "missing.txt").string()));
    EXPECT_FALSE(r.OpenFile(Write("empty.txt", "")));
    EXPECT_FALSE(r.OpenFile(Write("x.doc", "text")));
    EXPECT_FALSE(r.IsOpen());
}

TEST_F(TextReader, DefaultPageAndOneLineFeed) {
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("lf.txt", "\n")));
    ASSERT_EQ(r.PageCount(), 1);
    EXPECT_EQ(r.PageWidth(0), 793);
    EXPECT_EQ(r.PageHeight(0), 1122);
    EXPECT_EQ(r.Page(0)->store.text, u"\r\n");
    CPageBitmap bmp;
    ASSERT_TRUE(r.Render(0, 1.5, bmp));
    EXPECT_EQ(bmp.width, 1190);
    EXPECT_EQ(bmp.height, 1683);
    EXPECT_FALSE(r.Render(0, 0, bmp));
    EXPECT_FALSE(r.Render(1, 1, bmp));
}

TEST_F(TextReader, ApplyOnlyRelayoutsOnRealChanges) {
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("t.txt", "Some text\nmore text\n")));
    const int base = r.LayoutCount();
    r.ApplyPageSetting();
    r.ApplyFontSetting();
    r.ApplyParagraphSetting();
    EXPECT_EQ(r.LayoutCount(), base);
    r.ParagraphSettings().paragraphSpacing = 5;
    r.ApplyParagraphSetting();
    r.ApplyParagraphSetting();
    EXPECT_EQ(r.LayoutCount(), base + 1);
    r.PutFontSizePoints(12);
    EXPECT_FLOAT_EQ(r.FontSettings().size, 16);
    r.ApplyFontSetting();
    r.ApplyFontSetting();
    EXPECT_EQ(r.LayoutCount(), base + 2);
    r.PageSettings().width = 210.01f; // under 0.1 px: nothing to do
    r.ApplyPageSetting();
    EXPECT_EQ(r.LayoutCount(), base + 2);
}

TEST_F(TextReader, RightEdgeLeftOfLeftEdgeLaysOutNoText) {
    CTextReader r;
    ASSERT_TRUE(r.OpenFile(Write("t.txt", "hello world\n")));
    ASSERT_EQ(r.PageCount(), 1);
    r.PageSettings().right = 10;
    r.ApplyPageSetting();
    EXPECT_EQ(r.PageCount(), 0);
}

TEST_F(TextReader, AlignmentSevenIsLeftAndBadFontSizeIsBlank) {
    CTextReader left, seven;
    const std::string path = Write("t.txt", "centre me please\n");
    ASSERT_TRUE(left.OpenFile(path));
    ASSERT_TRUE(seven.OpenFile(path));
    seven.ParagraphSettings().alignment = 7;
    seven.ApplyParagraphSetting();
    EXPECT_EQ(seven.Page(0)->store.positions[0].x, left.Page(0)->store.positions[0].x);
    for (double size : {0.0, std::nan("")}) {
        CTextReader r;
        ASSERT_TRUE(r.OpenFile(path));
        r.PutFontSizePoints(size);
        r.ApplyFontSetting();
        EXPECT_EQ(r.PageCount(), 0); // one paragraph with characters, no font: nothing
    }
}

TEST_F(TextReader, NegativeLineSpacingIsMillimetres) {
    CTextReader r;
    std::string para(600, 'x');
    ASSERT_TRUE(r.OpenFile(Write("t.txt", para + "\n")));
    r.ParagraphSettings().lineSpaceCoeff = -5;
    r.ApplyParagraphSetting();
    const auto& lines = r.Page(0)->store.lines;
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NEAR(lines[1].y - lines[0].y, 5 * 96 / 25.4, 1e-3);
}
