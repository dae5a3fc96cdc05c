// A word's own box given back as a selection must select that word and
// nothing of its neighbours, on real manuals shown upright and turned each
// quarter turn: by the page's /Rotate (qpdf), by a turned content matrix
// (qpdf flattening the rotation) and by turned text matrices (ghostscript
// rewriting the flattened pages). pdftotext's words and boxes are the
// reference.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfPageText.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <PDFDoc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>

using namespace PdfTest;

namespace {

std::string Utf8(const std::u16string& s) { return Utf::Utf16ToUtf8(s); }

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// A selection that starts or ends in the gap beside a word takes the space
// there; only what lies beyond it counts.
std::string Trimmed(const std::u16string& s) {
    size_t from = 0, to = s.size();
    while (from < to && IsSpace(s[from])) ++from;
    while (to > from && IsSpace(s[to - 1])) --to;
    return Utf8(s.substr(from, to - from));
}

struct SToolWord {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

std::string Unescaped(std::string s) {
    static const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"},   {"&gt;", ">"},  {"&quot;", "\""},
                                                                   {"&apos;", "'"}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += std::strlen(to))
            s.replace(at, std::strlen(from), to);
    return s;
}

// pdftotext's words with their boxes on the shown page.
std::vector<SToolWord> ToolWords(const std::string& file, int page) {
    const std::string n = std::to_string(page + 1);
    const std::string html =
        orlix::test::run("pdftotext -cropbox -bbox -f " + n + " -l " + n + " " + orlix::test::quote(file) + " -")
            .output;
    static const std::regex word(
        R"re(<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
    std::vector<SToolWord> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        out.push_back(
            {std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), Unescaped((*it)[5])});
    return out;
}

// The words of our page text, with their place in it.
struct SSpan {
    std::string word;
    int32_t start, length;
};

std::vector<SSpan> Spans(const std::u16string& text) {
    std::vector<SSpan> out;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && IsSpace(text[i])) ++i;
        const size_t from = i;
        while (i < text.size() && !IsSpace(text[i])) ++i;
        if (i > from) out.push_back({Utf8(text.substr(from, i - from)), int32_t(from), int32_t(i - from)});
    }
    return out;
}

STextRect Union(const std::vector<STextRect>& rects) {
    STextRect box = rects.front();
    for (const STextRect& r : rects) {
        box.left = std::min(box.left, r.left);
        box.top = std::min(box.top, r.top);
        box.right = std::max(box.right, r.right);
        box.bottom = std::max(box.bottom, r.bottom);
    }
    return box;
}

// Queries made and missed for one way of turning.
struct STally {
    size_t toolWords = 0;                   // pdftotext's words
    size_t toolQueries = 0, toolMisses = 0; // their boxes to the nearest point, where we have the word
    size_t rectMisses = 0;                  // rectangles of those selections over another word
    size_t ownQueries = 0, ownMisses = 0;   // the reader's own rectangles of each word
    std::vector<std::string> toolExamples, ownExamples, rectExamples;

    static void Miss(std::vector<std::string>& examples, const std::string& what) {
        if (examples.size() < 10) examples.push_back(what);
    }
};

bool Covers(const std::vector<STextRect>& rects, double x, double y) {
    return std::any_of(rects.begin(), rects.end(),
                       [&](const STextRect& r) { return r.left < x && x < r.right && r.top < y && y < r.bottom; });
}

// Every word of the first pages of file queried back by its boxes.
void QueryWords(const std::string& file, int maxPages, STally& tally) {
    CPdfDocument document;
    ASSERT_EQ(document.Open(file, u""), EPdfOpen::Ok) << file;
    CPageTextCache cache;
    cache.Bind(document.Doc());
    const std::string name = std::filesystem::path(file).filename().string();
    for (int page = 0; page < std::min(document.Doc()->getNumPages(), maxPages); ++page) {
        CRefPtr<CPDFPageText> text = cache.Get(page);
        ASSERT_TRUE(text);
        const std::string where = name + " p" + std::to_string(page + 1) + " ";
        const std::vector<SSpan> spans = Spans(text->GetText());
        std::vector<std::vector<STextRect>> own(spans.size());
        for (size_t i = 0; i < spans.size(); ++i) {
            text->GetRectsByTextIndex(spans[i].start, spans[i].length, own[i]);
            ++tally.ownQueries;
            const std::string got = own[i].empty() ? std::string() : Trimmed(text->GetTextByRect(Union(own[i])));
            if (got != spans[i].word) {
                ++tally.ownMisses;
                tally.Miss(tally.ownExamples, where + "own box of [" + spans[i].word + "] gave [" + got + "]");
            }
        }

        const std::vector<SToolWord> tool = ToolWords(file, page);
        for (const SToolWord& w : tool) {
            // Our word at the same place; where pdftotext splits words
            // otherwise (a full stop in another font) there is none.
            const double cx = (w.xMin + w.xMax) / 2, cy = (w.yMin + w.yMax) / 2;
            size_t match = spans.size();
            for (size_t i = 0; i < spans.size() && match == spans.size(); ++i)
                if (spans[i].word == w.word && Covers(own[i], cx, cy)) match = i;
            ++tally.toolWords;
            if (match == spans.size()) continue;
            const STextRect box{int32_t(std::lround(w.xMin)), int32_t(std::lround(w.yMin)),
                                int32_t(std::lround(w.xMax)), int32_t(std::lround(w.yMax))};
            ++tally.toolQueries;
            const std::string got = Trimmed(text->GetTextByRect(box));
            if (got != w.word) {
                ++tally.toolMisses;
                tally.Miss(tally.toolExamples, where + "box of [" + w.word + "] gave [" + got + "]");
            }
            // The selection's rectangles cover no other word that the word's
            // own rectangles leave free: a drag that ends in the gap beside
            // the word takes the space there, never the next word.
            std::vector<STextRect> rects;
            text->GetRectsByRect(box, rects);
            if (rects.empty()) {
                ++tally.rectMisses;
                tally.Miss(tally.rectExamples, where + "box of [" + w.word + "] gave no rectangles");
                continue;
            }
            for (const SToolWord& other : tool) {
                const double ox = (other.xMin + other.xMax) / 2, oy = (other.yMin + other.yMax) / 2;
                if (&other != &w && Covers(rects, ox, oy) && !Covers(own[match], ox, oy)) {
                    ++tally.rectMisses;
                    tally.Miss(tally.rectExamples, where + "rectangles of [" + w.word + "] cover [" + other.word + "]");
                    break;
                }
            }
        }
    }
}

std::string Made(const std::string& command, const std::string& file, const char* package) {
    const auto result = orlix::test::run(command);
    EXPECT_EQ(result.exitCode, 0) << command << ": needs " << package << "\n" << result.output;
    EXPECT_TRUE(std::filesystem::exists(file)) << command;
    return file;
}

double Percent(size_t misses, size_t queries) { return queries ? 100.0 * double(misses) / double(queries) : 100.0; }

TEST(PdfWordQuery, WordBoxesSelectTheirWordOnEveryTurn) {
    ORLIX_REQUIRE_TOOL("qpdf", "qpdf");
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("pdftotext", "poppler-utils");
    std::vector<std::string> sources = {Fixture("manual.pdf")};
    for (const std::string& m : Manuals())
        if (sources.size() < 4) sources.push_back(m);
    ASSERT_EQ(sources.size(), 4u);
    constexpr int kPages = 3;

    for (int turn : {0, 90, 180, 270}) {
        // The page turned by /Rotate, by the content matrix, by text matrices.
        STally rotate, matrix, textMatrix;
        for (const std::string& source : sources) {
            const std::string stem = std::to_string(turn) + "-" + std::filesystem::path(source).stem().string();
            const std::string rotated =
                Made("qpdf --rotate=+" + std::to_string(turn) + " " + orlix::test::quote(source) + " " +
                         orlix::test::quote(Fixture("word-rotate-" + stem + ".pdf")),
                     Fixture("word-rotate-" + stem + ".pdf"), "qpdf");
            const std::string flat = Made("qpdf --flatten-rotation " + orlix::test::quote(rotated) + " " +
                                              orlix::test::quote(Fixture("word-flat-" + stem + ".pdf")),
                                          Fixture("word-flat-" + stem + ".pdf"), "qpdf");
            const std::string rewritten =
                Made("gs -q -dNOPAUSE -dBATCH -dSAFER -dAutoRotatePages=/None -dLastPage=" + std::to_string(kPages) +
                         " -sDEVICE=pdfwrite -o " + orlix::test::quote(Fixture("word-gs-" + stem + ".pdf")) + " " +
                         orlix::test::quote(flat) + " >/dev/null 2>&1",
                     Fixture("word-gs-" + stem + ".pdf"), "ghostscript");
            QueryWords(rotated, kPages, rotate);
            QueryWords(flat, kPages, matrix);
            QueryWords(rewritten, kPages, textMatrix);
        }
        for (const auto& [how, tally] : {std::pair<const char*, const STally&>{"/Rotate", rotate},
                                         {"content matrix", matrix},
                                         {"text matrices", textMatrix}}) {
            SCOPED_TRACE(std::string(how) + " " + std::to_string(turn));
            const auto list = [](const std::vector<std::string>& examples) {
                std::string out;
                for (const std::string& e : examples) out += "\n  " + e;
                return out;
            };
            std::printf("turn %3d %-14s pdftotext boxes %zu of %zu words: text missed %.2f %%, rectangles over "
                        "another word %.2f %%; own boxes %zu: text missed %.2f %%\n",
                        turn, how, tally.toolQueries, tally.toolWords, Percent(tally.toolMisses, tally.toolQueries),
                        Percent(tally.rectMisses, tally.toolQueries), tally.ownQueries,
                        Percent(tally.ownMisses, tally.ownQueries));
            ASSERT_GT(tally.toolQueries, 1000u);
            // Words split otherwise than pdftotext splits them are left out:
            // a few, never enough to hide a fault.
            EXPECT_GE(double(tally.toolQueries), 0.98 * double(tally.toolWords));
            EXPECT_EQ(tally.toolMisses, 0u) << list(tally.toolExamples);
            EXPECT_EQ(tally.ownMisses, 0u) << list(tally.ownExamples);
            EXPECT_EQ(tally.rectMisses, 0u) << list(tally.rectExamples);
        }
    }
}

} // namespace
