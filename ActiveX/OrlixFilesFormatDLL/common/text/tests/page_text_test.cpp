#include "text/PageText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

CRefPtr<CPageText> MakePage(double w = 600, double h = 800) {
    CRefPtr<CPageText> page(new CPageText);
    page->pageWidth = w;
    page->pageHeight = h;
    return page;
}

// Two lines of three words: "ab cd ef" at y 100 and "gh ij kl" at y 200,
// every character 10 wide, words 30 apart.
CRefPtr<CPageText> TwoLines() {
    auto page = MakePage();
    const char16_t* words[2][3] = {{u"ab", u"cd", u"ef"}, {u"gh", u"ij", u"kl"}};
    for (int line = 0; line < 2; ++line)
        for (int w = 0; w < 3; ++w) page->AddTextRun(10 + 50 * w, 100 + 100 * line, 20, 10, words[line][w]);
    page->Finish();
    return page;
}

bool operator==(const STextRect& a, const STextRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

} // namespace

TEST(PageText, WordSpaceOnlyForGapsAboveAThirdOfTheMeanWidth) {
    struct Case {
        float gap;
        const char16_t* text;
    } cases[] = {{0, u"abcd"}, {3.3f, u"abcd"}, {3.4f, u"ab cd"}, {40, u"ab cd"}};
    for (const Case& c : cases) {
        auto page = MakePage();
        page->AddTextRun(0, 0, 20, 10, u"ab"); // mean character width 10
        page->AddTextRun(20 + c.gap, 0, 20, 10, u"cd");
        page->Finish();
        EXPECT_EQ(page->GetText(), std::u16string(c.text) + u"\r\n") << c.gap;
    }
}

TEST(PageText, RunArrivingLeftOfTheLineGoesFirst) {
    auto page = MakePage();
    page->AddTextRun(100, 0, 10, 10, u"B");
    page->AddTextRun(120, 0, 10, 10, u"C");
    page->AddTextRun(0, 0, 10, 10, u"A");
    page->AddTextRun(110, 0, 10, 10, u"b"); // between B and C
    page->Finish();
    EXPECT_EQ(page->GetText(), u"A BbC\r\n");
    ASSERT_EQ(page->LineCount(), 1u);
    const CTextLine& line = page->Line(0);
    for (const auto& r : line.runs)
        EXPECT_EQ(line.text.substr(size_t(r.start), size_t(r.length)).size(), size_t(r.length));
    EXPECT_EQ(line.left, 0);
    EXPECT_EQ(line.width, 130);
}

TEST(PageText, LineMembershipByVerticalCentre) {
    auto page = MakePage();
    page->AddTextRun(0, 100, 10, 10, u"a");
    page->AddTextRun(20, 100.5f, 10, 10, u"b");
    page->AddTextRun(40, 120, 10, 10, u"c");
    page->AddTextRun(60, 100, 10, 10, u"d"); // back to an earlier line: a new line
    page->Finish();
    ASSERT_EQ(page->LineCount(), 3u);
    EXPECT_EQ(page->GetText(), u"a b\r\nc\r\nd\r\n");
}

TEST(PageText, EmptyRunStartsAnEmptyLineOnlyOffTheCurrentLine) {
    auto page = MakePage();
    page->AddTextRun(0, 0, 10, 10, u"a");
    page->AddTextRun(10, 0, 10, 10, u"");
    page->AddTextRun(0, 50, 10, 10, u"");
    page->Finish();
    ASSERT_EQ(page->LineCount(), 2u);
    EXPECT_EQ(page->GetText(), u"a\r\n\r\n");
    EXPECT_EQ(page->Line(1).width, 0);
    EXPECT_TRUE(page->Line(1).runs.empty());
}

TEST(PageText, RectsByRectTable) {
    auto page = TwoLines();
    struct Case {
        STextRect sel;
        std::vector<STextRect> want;
    } cases[] = {
        // whole page; word spaces touch their words, so a line is one rectangle
        {{0, 0, 10000, 10000}, {{10, 100, 130, 110}, {10, 200, 130, 210}}},
        // a single run
        {{12, 105, 18, 105}, {{10, 100, 30, 110}}},
        // one line, from inside "cd" to inside "ef"; spaces are runs of their own
        {{65, 105, 115, 105}, {{60, 100, 130, 110}}},
        // second corner above the first: from line 0 at x 65 to line 1 at x 65
        {{65, 205, 65, 105}, {{60, 100, 130, 110}, {10, 200, 80, 210}}},
        // drag downwards across the lines
        {{65, 105, 65, 205}, {{60, 100, 130, 110}, {10, 200, 80, 210}}},
    };
    for (const Case& c : cases) {
        std::vector<STextRect> got;
        page->GetRectsByRect(c.sel, got);
        ASSERT_EQ(got.size(), c.want.size()) << c.sel.left << "," << c.sel.top;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.want[i]) << i;
    }
}

TEST(PageText, TextIndexByRectWithinOneRun) {
    auto page = TwoLines();
    int32_t start = -1, length = -1;
    page->GetTextIndexByRect({62, 102, 68, 108}, start, length);
    EXPECT_EQ(start, 3); // "ab cd": 'c' is index 3
    EXPECT_EQ(length, 1);
    EXPECT_EQ(page->GetTextByRect({62, 102, 68, 108}), u"c");
    EXPECT_EQ(page->GetTextByRect({12, 102, 65, 205}), u"ab cd ef\r\ngh i");
}

TEST(PageText, RectsByTextIndexFollowLines) {
    auto page = TwoLines();
    ASSERT_EQ(page->GetText(), u"ab cd ef\r\ngh ij kl\r\n");
    std::vector<STextRect> got;
    page->GetRectsByTextIndex(6, 7, got); // "ef\r\ngh "
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0] == (STextRect{110, 100, 130, 110}));
    EXPECT_TRUE(got[1] == (STextRect{10, 200, 60, 210}));
}

TEST(PageText, HostileValuesAreClamped) {
    auto page = MakePage();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    page->AddTextRun(nan, 0, 10, 10, u"a");
    page->AddTextRun(1e30f, 0, 1e30f, 10, u"b");
    page->AddTextRun(-1e30f, 0, 10, 10, u"c");
    page->Finish();
    std::vector<STextRect> got;
    page->GetRectsByRect({INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, got);
    for (const auto& r : got) EXPECT_LE(r.left, r.right);
    got.clear();
    page->GetRectsByTextIndex(-5, 1000000, got);
    page->GetRectsByTextIndex(INT32_MAX, INT32_MAX, got);
    page->GetRectsByTextIndex(2, INT32_MAX, got);
    int32_t start, length;
    page->GetTextIndexByRect({INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN}, start, length);
    EXPECT_GE(start, 0);
    EXPECT_LE(int64_t(start) + length, int64_t(page->GetText().size()));
    EXPECT_EQ(ClampToInt32(std::nan("")), 0);
    EXPECT_EQ(ClampToInt32(1e30), INT32_MAX);
    EXPECT_EQ(ClampToInt32(-1e30), INT32_MIN);
}

TEST(PageText, EmptyPageAnswersNothing) {
    auto page = MakePage();
    page->Finish();
    std::vector<STextRect> got;
    page->GetRectsByRect({0, 0, 100, 100}, got);
    page->GetRectsByTextIndex(0, 10, got);
    EXPECT_TRUE(got.empty());
    int32_t start = 9, length = 9;
    page->GetTextIndexByRect({0, 0, 100, 100}, start, length);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(page->GetTextByRect({0, 0, 100, 100}), u"");
}

namespace {

// The point (x, y) of an unturned 600 x 800 page, turned with the page by
// rotation quarter turns.
void Turn(int rotation, double x, double y, double& px, double& py) {
    switch (rotation) {
    case 1:
        px = 800 - y, py = x;
        break;
    case 2:
        px = 600 - x, py = 800 - y;
        break;
    case 3:
        px = y, py = 600 - x;
        break;
    default:
        px = x, py = y;
        break;
    }
}

} // namespace

// The same two lines turned with the page by each quarter turn: runs come
// in the frame of their direction, queries and rectangles are on the page.
TEST(PageText, TurnedTextAnswersOnThePage) {
    for (int rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE(rotation);
        const double w = rotation % 2 ? 800 : 600, h = rotation % 2 ? 600 : 800;
        auto page = MakePage(w, h);
        const auto turn = [rotation](double x, double y, double& px, double& py) { Turn(rotation, x, y, px, py); };
        const char16_t* words[2][3] = {{u"ab", u"cd", u"ef"}, {u"gh", u"ij", u"kl"}};
        for (int line = 0; line < 2; ++line) {
            for (int k = 0; k < 3; ++k) {
                // The run's top-left and bottom-right corners on the page,
                // taken into the frame of the text's direction.
                double x1, y1, x2, y2, u1, v1, u2, v2;
                turn(10 + 50 * k, 100 + 100 * line, x1, y1);
                turn(30 + 50 * k, 110 + 100 * line, x2, y2);
                TextFrame::ToFrame(rotation, x1, y1, u1, v1);
                TextFrame::ToFrame(rotation, x2, y2, u2, v2);
                page->AddTextRun(float(std::min(u1, u2)), float(std::min(v1, v2)), float(std::fabs(u2 - u1)),
                                 float(std::fabs(v2 - v1)), words[line][k], rotation);
            }
        }
        page->Finish();
        EXPECT_EQ(page->GetText(), u"ab cd ef\r\ngh ij kl\r\n");
        ASSERT_EQ(page->LineCount(), 2u);
        // "cd" on the page.
        std::vector<STextRect> rects;
        page->GetRectsByTextIndex(3, 2, rects);
        ASSERT_EQ(rects.size(), 1u);
        double ex1, ey1, ex2, ey2;
        turn(60, 100, ex1, ey1);
        turn(80, 110, ex2, ey2);
        const STextRect cd{int32_t(std::min(ex1, ex2)), int32_t(std::min(ey1, ey2)), int32_t(std::max(ex1, ex2)),
                           int32_t(std::max(ey1, ey2))};
        EXPECT_TRUE(rects[0] == cd) << rects[0].left << " " << rects[0].top << " " << rects[0].right << " "
                                    << rects[0].bottom;
        // A drag from inside "cd" to inside "kl", given on the page.
        double ax, ay, bx, by;
        turn(65, 105, ax, ay);
        turn(115, 205, bx, by);
        const STextRect drag{int32_t(ax), int32_t(ay), int32_t(bx), int32_t(by)};
        EXPECT_EQ(page->GetTextByRect(drag), u"cd ef\r\ngh ij k");
        rects.clear();
        page->GetRectsByRect(drag, rects);
        EXPECT_EQ(rects.size(), 2u);
        // Corner to corner selects everything (up to the last line's end).
        EXPECT_EQ(page->GetTextByRect({0, 0, int32_t(w), int32_t(h)}), u"ab cd ef\r\ngh ij kl\r");
    }
}

// A word's box given back as a drag selects that word on every turn: its
// own rectangles (grown outwards to whole units) and its exact box rounded
// to the nearest unit, on lines set so tight that their boxes overlap, at
// positions that are not whole units.
TEST(PageText, AWordsBoxSelectsThatWordOnEveryTurn) {
    const char16_t* words[3][3] = {{u"ab", u"cd", u"ef"}, {u"gh", u"ij", u"kl"}, {u"mn", u"op", u"qr"}};
    constexpr double kLeft = 10.37, kTop = 100.61, kPitch = 11.0, kHeight = 11.5, kWord = 20.45, kStep = 26.3;
    for (int rotation = 0; rotation < 4; ++rotation) {
        SCOPED_TRACE(rotation);
        const double w = rotation % 2 ? 800 : 600, h = rotation % 2 ? 600 : 800;
        auto page = MakePage(w, h);
        const auto turn = [rotation](double x, double y, double& px, double& py) { Turn(rotation, x, y, px, py); };
        // Each word's exact box on the page.
        std::vector<std::pair<std::u16string, std::array<double, 4>>> boxes;
        for (int line = 0; line < 3; ++line) {
            for (int k = 0; k < 3; ++k) {
                double x1, y1, x2, y2, u1, v1, u2, v2;
                turn(kLeft + kStep * k, kTop + kPitch * line, x1, y1);
                turn(kLeft + kStep * k + kWord, kTop + kPitch * line + kHeight, x2, y2);
                TextFrame::ToFrame(rotation, x1, y1, u1, v1);
                TextFrame::ToFrame(rotation, x2, y2, u2, v2);
                // Two runs a word, as a reader gives characters.
                const float u = float(std::min(u1, u2)), v = float(std::min(v1, v2));
                const float half = float(std::fabs(u2 - u1) / 2), height = float(std::fabs(v2 - v1));
                const std::u16string word = words[line][k];
                page->AddTextRun(u, v, half, height, word.substr(0, 1), rotation);
                page->AddTextRun(u + half, v, half, height, word.substr(1), rotation);
                boxes.push_back({word, {std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)}});
            }
        }
        page->Finish();
        ASSERT_EQ(page->GetText(), u"ab cd ef\r\ngh ij kl\r\nmn op qr\r\n");
        const std::u16string& text = page->GetText();
        // The selected text without the space a drag from a gap takes, or
        // the line break one past the line's end takes.
        const auto trimmed = [](std::u16string s) {
            const auto blank = [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n'; };
            while (!s.empty() && blank(s.front())) s.erase(0, 1);
            while (!s.empty() && blank(s.back())) s.pop_back();
            return s;
        };
        const auto centre = [](const std::array<double, 4>& b) {
            return std::pair{(b[0] + b[2]) / 2, (b[1] + b[3]) / 2};
        };
        for (const auto& [word, box] : boxes) {
            SCOPED_TRACE(std::string(word.begin(), word.end()));
            std::vector<STextRect> own;
            page->GetRectsByTextIndex(int32_t(text.find(word)), int32_t(word.size()), own);
            ASSERT_EQ(own.size(), 1u);
            const STextRect nearest{int32_t(std::lround(box[0])), int32_t(std::lround(box[1])),
                                    int32_t(std::lround(box[2])), int32_t(std::lround(box[3]))};
            for (const STextRect& drag : {own[0], nearest}) {
                EXPECT_EQ(trimmed(page->GetTextByRect(drag)), word)
                    << drag.left << " " << drag.top << " " << drag.right << " " << drag.bottom;
                std::vector<STextRect> rects;
                page->GetRectsByRect(drag, rects);
                ASSERT_FALSE(rects.empty());
                // Rectangles over the word, none over another.
                for (const auto& [other, otherBox] : boxes) {
                    const auto [cx, cy] = centre(otherBox);
                    const bool covered = std::any_of(rects.begin(), rects.end(), [&](const STextRect& r) {
                        return r.left < cx && cx < r.right && r.top < cy && cy < r.bottom;
                    });
                    EXPECT_EQ(covered, other == word) << std::string(other.begin(), other.end());
                }
            }
        }
    }
}

TEST(PageText, RunsOfAnotherDirectionStartANewLine) {
    auto page = MakePage();
    page->AddTextRun(10, 100, 10, 10, u"a");
    page->AddTextRun(100, -25, 10, 10, u"b", 1); // same band, turned
    page->AddTextRun(30, 100, 10, 10, u"c");
    page->Finish();
    EXPECT_EQ(page->LineCount(), 3u);
    EXPECT_EQ(page->GetText(), u"a\r\nb\r\nc\r\n");
}

// Runs that arrive from the right, or interleaved from both ends, end in
// order of their centres whatever their number; a run with a centre that
// is not a number goes first.
TEST(PageText, LongLinesFilledInAnyOrder) {
    constexpr int kRuns = 200000;
    struct Arrival {
        const char* name;
        int (*at)(int k); // the k-th run to arrive, by position
    };
    const Arrival arrivals[] = {
        {"right to left", [](int k) { return kRuns - 1 - k; }},
        {"left to right", [](int k) { return k; }},
        {"from both ends", [](int k) { return k % 2 ? k / 2 : kRuns - 1 - k / 2; }},
    };
    for (const Arrival& a : arrivals) {
        auto page = MakePage(1e7, 800);
        for (int k = 0; k < kRuns; ++k) {
            const int position = a.at(k);
            ASSERT_TRUE(
                page->AddTextRun(float(position) * 10, 100, 10, 10, std::u16string(1, char16_t(u'a' + position % 26))));
        }
        page->Finish();
        ASSERT_EQ(page->LineCount(), 1u) << a.name;
        const CTextLine& line = page->Line(0);
        ASSERT_EQ(line.runs.size(), size_t(kRuns)) << a.name;
        bool ordered = true;
        for (int i = 0; i < kRuns && ordered; ++i)
            ordered = line.text[size_t(i)] == char16_t(u'a' + i % 26) && line.runs[size_t(i)].start == i;
        EXPECT_TRUE(ordered) << a.name;
    }
    auto page = MakePage();
    page->AddTextRun(10, 100, 10, 10, u"b");
    page->AddTextRun(std::numeric_limits<float>::quiet_NaN(), 100, 10, 10, u"n");
    page->AddTextRun(0, 100, 10, 10, u"a");
    page->Finish();
    EXPECT_EQ(page->GetText(), u"nab\r\n");
}

// Runs with the same horizontal centre (an accent drawn over its letter, a
// character drawn twice in another width): the later one goes first,
// however far apart they arrive and whatever their widths.
TEST(PageText, OfEqualCentresTheLaterRunGoesFirst) {
    struct SRun {
        float x, width;
        const char16_t* text;
    };
    struct SCase {
        const char* name;
        std::vector<SRun> runs; // in arrival order
        std::u16string text;
    };
    const SCase cases[] = {
        {"same box twice", {{10, 10, u"x"}, {10, 10, u"y"}}, u"yx\r\n"},
        {"three on one centre", {{10, 10, u"a"}, {10, 10, u"b"}, {10, 10, u"c"}}, u"cba\r\n"},
        {"narrow over wide", {{0, 30, u"W"}, {10, 10, u"i"}}, u"iW\r\n"},
        {"wide over narrow", {{10, 10, u"i"}, {0, 30, u"W"}}, u"Wi\r\n"},
        {"between neighbours", {{0, 10, u"a"}, {10, 10, u"b"}, {20, 10, u"d"}, {10, 10, u"c"}}, u"acbd\r\n"},
        {"arriving from the right", {{20, 10, u"d"}, {10, 10, u"b"}, {10, 10, u"c"}, {0, 10, u"a"}}, u"acbd\r\n"},
    };
    for (const SCase& c : cases) {
        auto page = MakePage();
        for (const SRun& r : c.runs) ASSERT_TRUE(page->AddTextRun(r.x, 100, r.width, 10, r.text));
        page->Finish();
        EXPECT_EQ(page->GetText(), c.text) << c.name;
    }
}
