// Page text and links against the reference tools: pdftotext for the text
// and character positions, pdfinfo for URIs and named destinations.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfLinks.h"
#include "core/PdfOutline.h"
#include "core/PdfPageText.h"
#include "core/PdfText.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <PDFDoc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

using namespace PdfTest;

namespace {

std::string Utf8(const std::u16string& s) { return Utf::Utf16ToUtf8(s); }
std::u16string Wide(const std::string& s) { return Utf::Utf8ToUtf16(s); }

std::string WithoutSpace(const std::string& s) {
    std::string out;
    // The unsigned type matters: isspace is undefined for negative values, which the bytes of
    // UTF-8 text beyond ASCII would be where char is signed.
    for (const unsigned char c : s)
        if (!std::isspace(c) && c != '\f') out += char(c);
    return out;
}

// Opens a document for the length of a test. Caches bound to Doc() are declared after it in the
// tests, so they are destroyed before the document they point into.
struct COpened {
    // The default value of ok is set before this body runs, so the result assigned here is the one
    // that stays.
    explicit COpened(const std::string& path) { ok = document.Open(path, u"") == EPdfOpen::Ok; }
    // The pointer belongs to document and is good only as long as this object lives.
    PDFDoc* Doc() { return document.Doc(); }
    CPdfDocument document;
    bool ok = false;
};

// ---------------------------------------------------------------- device rules

TEST(PdfTextDevice, CharacterUnits) {
    // The samples cover one unit, two units for a ligature, values above 0xFFFF that need a
    // surrogate pair in UTF-16, and two values that are no characters: a lone surrogate and one
    // past 0x10FFFF.
    const unsigned int ascii[] = {'A', 'x'}, latin[] = {0xE9}, astral[] = {0x1F600}, math[] = {0x1D400},
                       ligature[] = {'f', 'i'}, bad[] = {0xD800, 0x110000};
    EXPECT_EQ(PdfTextDevice::CharText(nullptr, 0), u""); // no Unicode value: skipped
    // A length of zero gives empty text even with a valid pointer, so the length decides and not
    // the pointer alone.
    EXPECT_EQ(PdfTextDevice::CharText(ascii, 0), u"");
    EXPECT_EQ(PdfTextDevice::CharText(ascii, 1), u"A");
    EXPECT_EQ(PdfTextDevice::CharText(ligature, 2), u"fi");
    EXPECT_EQ(PdfTextDevice::CharText(astral, 1), u"\U0001F600");
    EXPECT_EQ(PdfTextDevice::CharText(math, 1), u"\U0001D400");
    // Each bad value is replaced on its own, so two of them give two marks and the text keeps its
    // length.
    EXPECT_EQ(PdfTextDevice::CharText(bad, 2), u"\uFFFD\uFFFD");
    // Values 128..255 are Unicode already, whatever the code page.
    for (const char* codePage : {"1251", "1252"}) {
        // The variable belongs to the whole process, so it is removed after the loop; otherwise
        // later tests in the same run would see the last code page.
        setenv("ORLIX_ANSI_CODEPAGE", codePage, 1);
        EXPECT_EQ(PdfTextDevice::CharText(latin, 1), u"\u00e9") << codePage;
    }
    unsetenv("ORLIX_ANSI_CODEPAGE");
}

TEST(PdfTextDevice, FontBoxAndRotation) {
    // The ascent is 12 x 0.9 = 10.8 and the full height 12 x (0.9 + 0.2) = 13.2, with the descent
    // given as a negative number.
    auto box = PdfTextDevice::FontBox(12, 0.9, -0.2);
    EXPECT_NEAR(box.ascentHeight, 10.8, 1e-9);
    EXPECT_NEAR(box.charHeight, 13.2, 1e-9);
    // Here 20 x (0.5 + 0.1) is only 12, so the height is raised to the size, 20, while the ascent
    // stays at 20 x 0.5 = 10.
    box = PdfTextDevice::FontBox(20, 0.5, -0.1); // height at least the size
    EXPECT_NEAR(box.ascentHeight, 10, 1e-9);
    EXPECT_NEAR(box.charHeight, 20, 1e-9);
    // The longer component picks the quarter turn and its sign the direction: (1, 0.9) is still 0
    // and (-0.2, 3) is 1. A zero vector counts as unturned.
    const struct {
        double dx, dy;
        int rotation;
    } directions[] = {{1, 0, 0},  {0, 0, 0},     {1, 0.9, 0}, {0, 1, 1},   {-0.2, 3, 1},
                      {-1, 0, 2}, {-1, -0.5, 2}, {0, -1, 3},  {0.3, -2, 3}};
    for (const auto& d : directions) EXPECT_EQ(PdfTextDevice::Rotation(d.dx, d.dy), d.rotation) << d.dx << " " << d.dy;
}

// ---------------------------------------------------------------- page text

// pdftotext joins a spacing accent with the letter before it into a
// combining one; the page text keeps the characters as the document draws them.
std::string WithoutAccents(std::string s) {
    // The list holds the spacing and the combining form of diaeresis and acute. Each is two bytes
    // in UTF-8, which is why erase takes 2. Both texts go through this, so either spelling
    // compares as equal.
    for (const char* accent : {"\xC2\xA8", "\xCC\x88", "\xC2\xB4", "\xCC\x81"})
        for (size_t at; (at = s.find(accent)) != std::string::npos;) s.erase(at, 2);
    return s;
}

// Words of a text split at white space.
std::vector<std::string> SplitWords(const std::string& text) {
    // Runs of white space count as one separator and leading or trailing space adds no empty word,
    // so line breaks and spacing do not affect the comparison.
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

TEST(PdfPageText, WordsEqualPdftotext) {
    // Generated documents draw in reading order: the words are equal.
    for (const std::string& file : {Fixture("manual.pdf"), Fixture("links.pdf")}) {
        COpened doc(file);
        ASSERT_TRUE(doc.ok) << file;
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        // At most twelve pages are compared, as pdftotext is started once for every page.
        const int pages = std::min(doc.Doc()->getNumPages(), 12);
        for (int i = 0; i < pages; ++i) {
            // pdftotext counts pages from 1 and the cache from 0, hence i + 1. The final dash
            // sends the text to standard output, where run collects it.
            const std::vector<std::string> expected =
                SplitWords(orlix::test::run("pdftotext -cropbox -raw -f " + std::to_string(i + 1) + " -l " +
                                            std::to_string(i + 1) + " " + orlix::test::quote(file) + " -")
                               .output);
            CRefPtr<CPDFPageText> page = cache.Get(i);
            ASSERT_TRUE(page);
            EXPECT_EQ(SplitWords(Utf8(page->GetText())), expected) << file << " page " << i;
        }
    }
    // Manuals: the raw text follows the content stream, while lines order
    // their runs from left to right (a margin note drawn first lands at the
    // line's end), so the words are compared as multisets.
    size_t total = 0, missing = 0, extra = 0;
    for (const std::string& file : Manuals()) {
        COpened doc(file);
        ASSERT_TRUE(doc.ok) << file;
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        const int pages = std::min(doc.Doc()->getNumPages(), 12);
        for (int i = 0; i < pages; ++i) {
            const std::string page = std::to_string(i + 1);
            // Accents are removed before the split, so that a word with a detached accent and the
            // same word with a joined one end up alike on both sides.
            std::vector<std::string> expected =
                SplitWords(WithoutAccents(orlix::test::run("pdftotext -cropbox -raw -f " + page + " -l " + page + " " +
                                                           orlix::test::quote(file) + " -")
                                              .output));
            std::vector<std::string> ours = SplitWords(WithoutAccents(Utf8(cache.Get(i)->GetText())));
            // set_difference needs both ranges sorted.
            std::sort(expected.begin(), expected.end());
            std::sort(ours.begin(), ours.end());
            // Duplicates count: with ours {a, a, b} and the tool's {a, b, c}, onlyOurs is {a} and
            // onlyTool is {c}. A repeated word that is lost once is therefore noticed.
            std::vector<std::string> onlyOurs, onlyTool;
            std::set_difference(ours.begin(), ours.end(), expected.begin(), expected.end(),
                                std::back_inserter(onlyOurs));
            std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(),
                                std::back_inserter(onlyTool));
            total += expected.size();
            missing += onlyTool.size();
            extra += onlyOurs.size();
            std::string list;
            for (const std::string& w : onlyTool) list += " [" + w + "]";
            // The limit per page is one word in fifty plus one, so a page of 400 words may miss 9
            // and a page of 30 words only 1. The totals below are held to a stricter 0.5 percent.
            EXPECT_LE(onlyTool.size(), expected.size() / 50 + 1) << file << " page " << i << " only pdftotext:" << list;
        }
    }
    // Word boundaries may differ where pdftotext judges gaps by its own
    // rules (22 and 37 of 27,242 words when this was written).
    EXPECT_LE(double(missing), 0.005 * double(total)) << missing << " of " << total;
    EXPECT_LE(double(extra), 0.005 * double(total)) << extra << " of " << total;
}

// Real manuals turned by qpdf: the words of every turn equal pdftotext's
// as closely as those of the upright pages.
TEST(PdfPageText, TurnedManualsGiveThePdftotextWords) {
    // The generated manual comes first and up to two real ones follow, so there is something to
    // turn even if no manuals are found.
    std::vector<std::string> files = {Fixture("manual.pdf")};
    for (const std::string& m : Manuals())
        if (files.size() < 3) files.push_back(m);
    size_t total = 0, missing = 0, extra = 0;
    for (const std::string& source : files) {
        for (int turn : {90, 180, 270}) {
            // The turned copy gets its own name for each angle and source, so the files do not
            // overwrite one another.
            const std::string file =
                Fixture("turned-" + std::to_string(turn) + "-" + std::filesystem::path(source).filename().string());
            // qpdf adds the angle to the rotation a page already has, because of the plus sign. A
            // failed run ends the test, since the document opened next would not be the wanted
            // one.
            ASSERT_EQ(orlix::test::run("qpdf --rotate=+" + std::to_string(turn) + " " + orlix::test::quote(source) +
                                       " " + orlix::test::quote(file))
                          .exitCode,
                      0)
                << "needs qpdf";
            COpened doc(file);
            ASSERT_TRUE(doc.ok) << file;
            CPageTextCache cache;
            cache.Bind(doc.Doc());
            for (int i = 0; i < std::min(doc.Doc()->getNumPages(), 4); ++i) {
                const std::string page = std::to_string(i + 1);
                std::vector<std::string> expected =
                    SplitWords(WithoutAccents(orlix::test::run("pdftotext -cropbox -raw -f " + page + " -l " + page +
                                                               " " + orlix::test::quote(file) + " -")
                                                  .output));
                // Both sides read the turned copy, not the source, so the tool's words come from
                // the same rotation as ours.
                std::vector<std::string> ours = SplitWords(WithoutAccents(Utf8(cache.Get(i)->GetText())));
                std::sort(expected.begin(), expected.end());
                std::sort(ours.begin(), ours.end());
                std::vector<std::string> onlyOurs, onlyTool;
                std::set_difference(ours.begin(), ours.end(), expected.begin(), expected.end(),
                                    std::back_inserter(onlyOurs));
                std::set_difference(expected.begin(), expected.end(), ours.begin(), ours.end(),
                                    std::back_inserter(onlyTool));
                total += expected.size();
                missing += onlyTool.size();
                extra += onlyOurs.size();
                EXPECT_LE(onlyTool.size(), expected.size() / 50 + 1) << file << " page " << i;
            }
        }
    }
    // A percentage of very few words proves little. Above 1000 words the limits below allow at
    // least five.
    ASSERT_GT(total, 1000u);
    EXPECT_LE(double(missing), 0.005 * double(total)) << missing << " of " << total;
    EXPECT_LE(double(extra), 0.005 * double(total)) << extra << " of " << total;
}

// Left and top corner of a word as pdftotext gives them, in points with y running down the page.
struct SWordBox {
    double xMin, yMin;
    std::string word;
};

// Takes a page index from 0. Words come back in the order of the tool's output and with any HTML
// entities still undecoded.
std::vector<SWordBox> BboxWords(const std::string& file, int page) {
    const std::string html = orlix::test::run("pdftotext -cropbox -bbox -f " + std::to_string(page + 1) + " -l " +
                                              std::to_string(page + 1) + " " + orlix::test::quote(file) + " -")
                                 .output;
    static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.-]+)"[^>]*>([^<]*)</word>)re");
    std::vector<SWordBox> out;
    // The matches point into html, so the text has to be a named variable that lives as long as
    // the iterator.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), (*it)[3]});
    return out;
}

// A run starting at the word's left on a line whose top is the word's top.
bool HasRunAt(const CPageText& text, const SWordBox& w, double tolerance) {
    // Lines are first sorted out by their top, then one run with the right left edge is enough.
    // The run's text is not looked at; only the position is tested.
    for (size_t i = 0; i < text.LineCount(); ++i) {
        const CTextLine& line = text.Line(i);
        if (std::fabs(line.top - w.yMin) > tolerance) continue;
        for (const auto& run : line.runs)
            if (std::fabs(run.x - w.xMin) <= tolerance) return true;
    }
    return false;
}

TEST(PdfPageText, WordCornersMatchPdftotextBoxes) {
    // Single-font lines: every word's left and top agree.
    for (const auto& [name, page] : {std::pair{"manual.pdf", 0},
                                     {"manual.pdf", 2},
                                     {"links.pdf", 0},
                                     {"links.pdf", 1},
                                     {"geometry.pdf", 0},
                                     {"geometry.pdf", 2}}) {
        COpened doc(Fixture(name));
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        CRefPtr<CPDFPageText> text = cache.Get(page);
        ASSERT_TRUE(text);
        const auto words = BboxWords(Fixture(name), page);
        // Without this an empty answer from the tool would let the loop below pass with nothing
        // compared.
        ASSERT_FALSE(words.empty());
        for (const SWordBox& w : words) EXPECT_TRUE(HasRunAt(*text, w, 0.01)) << name << " " << w.word;
    }
    // Manuals mix fonts on a line; the line's top is then the highest
    // character's, while pdftotext gives each word its own font's top.
    for (const std::string& file : Manuals()) {
        // The exact test on tops does not fit here, so a word counts as placed when a run starts
        // at its left edge and the word's top falls within the height of that run's line.
        COpened doc(file);
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        size_t total = 0, leftMatches = 0;
        for (int page = 0; page < std::min(doc.Doc()->getNumPages(), 4); ++page) {
            CRefPtr<CPDFPageText> text = cache.Get(page);
            for (const SWordBox& w : BboxWords(file, page)) {
                ++total;
                for (size_t i = 0; i < text->LineCount(); ++i)
                    for (const auto& run : text->Line(i).runs)
                        if (std::fabs(run.x - w.xMin) <= 0.01 && text->Line(i).top <= w.yMin + 0.01 &&
                            w.yMin < text->Line(i).top + text->Line(i).height) {
                            // The jump leaves both loops at the first hit. A plain break would
                            // only end the inner one, and a word found on two lines would be
                            // counted twice.
                            ++leftMatches;
                            goto next;
                        }
            next:;
            }
        }
        // A share is checked rather than every word: of 1000 words at least 970 must start where
        // pdftotext says.
        EXPECT_GE(double(leftMatches), 0.97 * double(total)) << file;
    }
}

// Words of a text split at white space, with their place in it.
struct SWordSpan {
    std::string word;
    // Both count UTF-16 units, not characters or UTF-8 bytes, because they are passed to
    // GetRectsByTextIndex as positions in GetText().
    int32_t start = 0, length = 0;
};

// Same separators for every word, but with positions kept, which the stream-based split cannot
// give. "ab  cd " yields ab at 0 and cd at 4, both of length 2.
std::vector<SWordSpan> WordSpans(const std::u16string& text) {
    std::vector<SWordSpan> out;
    size_t i = 0;
    const auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; };
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        const size_t from = i;
        while (i < text.size() && !space(text[i])) ++i;
        // Trailing white space ends the scan with i equal to from. The check keeps that from
        // adding an empty word.
        if (i > from) out.push_back({Utf8(text.substr(from, i - from)), int32_t(from), int32_t(i - from)});
    }
    return out;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Goes through WordSpans, so that the words compared here and the spans used for the boxes are
// split in the same way.
std::vector<std::string> OurWords(CPageText& text) {
    std::vector<std::string> out;
    for (const SWordSpan& w : WordSpans(text.GetText())) out.push_back(w.word);
    return out;
}

// Takes a page index from 0 and turns it into the tool's number from 1. Empty options select the
// tool's reading order in place of its raw order.
std::string ToolText(const std::string& options, const std::string& file, int page) {
    const std::string n = std::to_string(page + 1);
    return orlix::test::run("pdftotext -cropbox " + options + " -f " + n + " -l " + n + " " + orlix::test::quote(file) +
                            " -")
        .output;
}

// All four edges are kept, because word rectangles are compared in size as well as in place.
struct SToolBox {
    double xMin, yMin, xMax, yMax;
    std::string word;
};

// pdftotext's word boxes, in the shown (turned and cropped) page.
std::vector<SToolBox> ToolBoxes(const std::string& file, int page) {
    const std::string html = ToolText("-bbox", file, page);
    // Groups 1 to 4 are the edges and group 5 the word. The minus sign is accepted because text
    // beside or above the shown area has negative coordinates.
    static const std::regex word(
        R"re(<word xMin="([0-9.-]+)" yMin="([0-9.-]+)" xMax="([0-9.-]+)" yMax="([0-9.-]+)">([^<]*)</word>)re");
    std::vector<SToolBox> out;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5]});
    return out;
}

// Every word equal to pdftotext's (in its raw order) and, when asked, each
// word's rectangles within 2 pt of pdftotext's box.
void ExpectWordsLikePdftotext(const std::string& file, int page, bool boxes, const std::string& mode = "-raw") {
    // A failed ASSERT in here ends only this helper. The calling test goes on with its next page,
    // and the failure is still counted.
    COpened doc(file);
    ASSERT_TRUE(doc.ok) << file;
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    CRefPtr<CPDFPageText> text = cache.Get(page);
    ASSERT_TRUE(text);
    const std::vector<std::string> expected = Words(ToolText(mode, file, page));
    // Two empty lists would be equal, so a page on which the tool finds nothing is treated as a
    // failure.
    ASSERT_FALSE(expected.empty()) << file << " page " << page;
    EXPECT_EQ(OurWords(*text), expected) << file << " page " << page << ":\n" << Utf8(text->GetText());
    if (!boxes) return;
    const std::vector<SWordSpan> spans = WordSpans(text->GetText());
    const std::vector<SToolBox> tool = ToolBoxes(file, page);
    // Equal counts are needed for a pairing in which every span takes one box and no box is left
    // over.
    ASSERT_EQ(spans.size(), tool.size()) << file << " page " << page;
    // A box is given away once. Without this, a word that occurs twice could be matched twice to
    // the same place, hiding a wrong position of the other.
    std::vector<bool> used(tool.size());
    for (size_t i = 0; i < spans.size(); ++i) {
        std::vector<STextRect> rects;
        text->GetRectsByTextIndex(spans[i].start, spans[i].length, rects);
        ASSERT_FALSE(rects.empty()) << spans[i].word;
        // A word may be covered by several rectangles, for instance when it is made of more than
        // one run. Their union is what can be compared with the tool's single box.
        STextRect box = rects[0];
        for (const STextRect& r : rects) {
            box.left = std::min(box.left, r.left);
            box.top = std::min(box.top, r.top);
            box.right = std::max(box.right, r.right);
            box.bottom = std::max(box.bottom, r.bottom);
        }
        // pdftotext lists the boxes in its reading order, which differs from
        // the raw order on some turns: take the nearest unused box of the
        // same word. The rectangles are whole points grown outwards, so 1 pt
        // of rounding comes on top of the 2 pt allowed.
        const auto distance = [&box](const SToolBox& t) {
            // The distance is that of the worst edge: if left, top and right are off by 0.5 and
            // the bottom by 2, it is 2. One wrong edge is therefore enough to fail.
            return std::max({std::fabs(box.left - t.xMin), std::fabs(box.top - t.yMin), std::fabs(box.right - t.xMax),
                             std::fabs(box.bottom - t.yMax)});
        };
        // The size of the list stands for "none yet". It lets the first candidate in without
        // measuring and, if still set after the loop, shows that no free box holds this word.
        size_t best = tool.size();
        for (size_t k = 0; k < tool.size(); ++k)
            if (!used[k] && tool[k].word == spans[i].word &&
                (best == tool.size() || distance(tool[k]) < distance(tool[best])))
                best = k;
        // Must come before best is used as an index, since it may still be one past the end.
        ASSERT_LT(best, tool.size()) << file << " page " << page << " " << spans[i].word;
        used[best] = true;
        const SToolBox& t = tool[best];
        EXPECT_LE(distance(t), 3.0) << file << " page " << page << " " << t.word << ": ours " << box.left << " "
                                    << box.top << " " << box.right << " " << box.bottom << ", pdftotext " << t.xMin
                                    << " " << t.yMin << " " << t.xMax << " " << t.yMax;
    }
}

TEST(PdfPageText, TurnedAndCroppedPagesGiveThePdftotextWordsAndBoxes) {
    // Pages 1-4: /Rotate 0, 90, 180, 270; pages 5-8 the same with a crop box.
    for (int page = 0; page < 8; ++page) ExpectWordsLikePdftotext(Fixture("rotated.pdf"), page, true);
}

TEST(PdfPageText, SelectionsFollowTheTurnedText) {
    // The corners come from pdftotext's boxes of the shown page, so the drag is described in the
    // same turned coordinates that a user would point at.
    COpened doc(Fixture("rotated.pdf"));
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    for (int page = 0; page < 8; ++page) {
        CRefPtr<CPDFPageText> text = cache.Get(page);
        ASSERT_TRUE(text);
        const std::vector<SToolBox> tool = ToolBoxes(Fixture("rotated.pdf"), page);
        // The second and third box are used below, so three are the least the page must have.
        ASSERT_GE(tool.size(), 3u);
        // A drag from the middle of the second word to the middle of the
        // third selects them, whichever way the page is turned.
        const auto mid = [](const SToolBox& b) {
            // The middle is cut to whole points, as the query takes integers.
            return std::pair{int32_t((b.xMin + b.xMax) / 2), int32_t((b.yMin + b.yMax) / 2)};
        };
        const auto [x1, y1] = mid(tool[1]);
        const auto [x2, y2] = mid(tool[2]);
        // Both words are only partly covered, yet each must contribute something, hence two words
        // and not one or none.
        EXPECT_EQ(Words(Utf8(text->GetTextByRect({x1, y1, x2, y2}))).size(), 2u) << page;
        const std::string picked = Utf8(text->GetTextByRect({x1, y1, x2, y2}));
        // The drag starts inside the second word, so only its latter half is certain to be picked:
        // for a word of six letters the last three are looked for.
        EXPECT_NE(picked.find(tool[1].word.substr(tool[1].word.size() / 2)), std::string::npos)
            << page << " " << picked;
        std::vector<STextRect> rects;
        text->GetRectsByRect({x1, y1, x2, y2}, rects);
        ASSERT_FALSE(rects.empty()) << page;
        for (const STextRect& r : rects) {
            // On a turned page the corners of a rectangle can change places. Each one must still
            // come out with left before right and top before bottom.
            EXPECT_LT(r.left, r.right) << page;
            EXPECT_LT(r.top, r.bottom) << page;
        }
        // The whole page from corner to corner.
        EXPECT_EQ(Words(Utf8(text->GetTextByRect({0, 0, 10000, 10000}))), Words(Utf8(text->GetText()))) << page;
    }
}

TEST(PdfPageText, SpacingKerningMatricesAndOverprintsGiveThePdftotextWords) {
    // Word gaps made by Tw, Tc and TJ offsets; a text matrix that grows the
    // font inside one text object (boxes must follow it).
    ExpectWordsLikePdftotext(Fixture("text-cases.pdf"), 0, true);
    // Boxes are compared on the first two pages only; the later ones are checked for their words
    // alone.
    ExpectWordsLikePdftotext(Fixture("text-cases.pdf"), 1, true);
    // Fake bold: pdftotext drops the overprinted copies in its reading mode.
    ExpectWordsLikePdftotext(Fixture("text-cases.pdf"), 2, false, "");
    // U+1F600 and U+1D400 through a ToUnicode map.
    ExpectWordsLikePdftotext(Fixture("text-cases.pdf"), 3, false);
    COpened doc(Fixture("text-cases.pdf"));
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    // White space is removed first, so only the characters and their order count. Both symbols lie
    // above U+FFFF, which makes this a check on surrogate pairs as well.
    EXPECT_EQ(WithoutSpace(Utf8(cache.Get(3)->GetText())), "\U0001F600\U0001D400C");
    // groff's justified lines.
    COpened groff(Fixture("groff.pdf"));
    // The helper opens the file again by itself; this check names a missing or unreadable file
    // before any words are compared.
    ASSERT_TRUE(groff.ok);
    ExpectWordsLikePdftotext(Fixture("groff.pdf"), 0, false);
}

TEST(PdfPageText, CharactersOutsideTheCropBoxAreLeftOut) {
    // Text beside, above and across the crop box, on a page shown as it is
    // and turned: the words are mutool's, which leaves out what the crop box
    // hides (pdftotext keeps them all, even with -cropbox).
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // The box spans x 100 to 400 and y 100 to 600. Text at (150, 400) is inside, x 10 is left of
    // it, y 700 above and y 50 below. The string from x 370 crosses the right edge, and the turned
    // one starts above at y 650.
    const std::string content = "BT /F1 12 Tf 150 400 Td (Inside words here) Tj ET "
                                "BT /F1 12 Tf 10 400 Td (Beside the box) Tj ET "
                                "BT /F1 12 Tf 150 700 Td (Above the box) Tj ET "
                                "BT /F1 12 Tf 150 50 Td (Below the box) Tj ET "
                                "BT /F1 12 Tf 370 300 Td (Crossing the edge) Tj ET "
                                "BT /F1 12 Tf 0 1 -1 0 250 650 Tm (Turned above) Tj ET";
    for (const char* rotate : {"", "/Rotate 90", "/Rotate 180"}) {
        SCOPED_TRACE(rotate);
        // The stream's length is taken from the content string itself, so the strings above can be
        // changed without adjusting a number.
        const std::string pdf = orlix::test::pdfFromObjects({
            "<< /Type /Catalog /Pages 2 0 R >>",
            "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            std::string("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /CropBox [100 100 400 600] ") + rotate +
                " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
            "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        });
        // "/Rotate " has eight characters, so rotate + 8 points at the angle, 90 or 180. The empty
        // string has nothing to skip and is tested first, which gives 0.
        const std::string file = Fixture(std::string("cropped-text") + (*rotate ? rotate + 8 : "0") + ".pdf");
        std::ofstream(file, std::ios::binary) << pdf;
        COpened doc(file);
        ASSERT_TRUE(doc.ok);
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        const std::vector<std::string> expected =
            Words(orlix::test::run("mutool draw -q -F txt " + orlix::test::quote(file) + " 1").output);
        // Guards against an empty reference: mutool must at least report the words of the string
        // that lies inside.
        ASSERT_GE(expected.size(), 4u);
        EXPECT_GT(Words(ToolText("-raw", file, 0)).size(), expected.size() + 6); // the text is there to drop
        // Three strings outside the crop box end in "box" and none inside contains it, so a single
        // hit would mean that the reference itself keeps hidden text.
        EXPECT_EQ(std::count(expected.begin(), expected.end(), "box"), 0);
        // The order of the words is compared too, not only which of them are present.
        EXPECT_EQ(OurWords(*cache.Get(0)), expected);
    }
}

TEST(PdfPageText, RectangleQueryReturnsTheWordsInside) {
    COpened doc(Fixture("links.pdf"));
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    CRefPtr<CPDFPageText> text = cache.Get(0);
    ASSERT_TRUE(text);
    const auto words = BboxWords(Fixture("links.pdf"), 0);
    ASSERT_EQ(words.size(), 2u);
    // The rectangle sits inside the first word's box by 1 pt on the left and 2 pt at the top, and
    // ends 4 pt before the second word, so that rounding cannot pull that word in.
    const STextRect hello{int32_t(words[0].xMin) + 1, int32_t(words[0].yMin) + 2, int32_t(words[1].xMin) - 4,
                          int32_t(words[0].yMin) + 15};
    EXPECT_EQ(WithoutSpace(Utf8(text->GetTextByRect(hello))), "Hello");
    std::vector<STextRect> rects;
    text->GetRectsByRect(hello, rects);
    ASSERT_FALSE(rects.empty());
    // The rectangle returned starts at the word's own edge, not at the edge of the query, which
    // lies about 1 pt further in.
    EXPECT_NEAR(rects[0].left, words[0].xMin, 1.0);
}

TEST(PdfPageText, Type3GlyphsGiveTheirBoxesAndTheRestOfThePageFollows) {
    COpened doc(Fixture("links.pdf"));
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    CRefPtr<CPDFPageText> text = cache.Get(2);
    ASSERT_TRUE(text);
    EXPECT_NE(Utf8(text->GetText()).find("after"), std::string::npos);
    // 20 pt; glyph A's d1 box is 100..900 x 0..800 in 1/1000 units, so the
    // run is 16 x 16 pt from (74, baseline - 16): lines at 700 and 600.
    int found = 0;
    for (size_t i = 0; i < text->LineCount(); ++i) {
        const CTextLine& line = text->Line(i);
        // The prefix test skips every other line of the page. rfind with position 0 is true only
        // for a match at the very start.
        if (line.text.rfind(u"AB", 0) != 0) continue;
        // The longer text stands on baseline 700 and the shorter one on 600. ABAB has to be asked
        // for, because both lines begin with AB.
        const double baseline = line.text.rfind(u"ABAB", 0) == 0 ? 700 : 600;
        ++found;
        ASSERT_GE(line.runs.size(), 2u);
        // Glyph A starts 100/1000 x 20 = 2 pt right of its origin at 72, which gives 74; its width
        // is 800/1000 x 20 = 16.
        EXPECT_NEAR(line.runs[0].x, 74, 0.01);
        EXPECT_NEAR(line.runs[0].width, 16, 0.01);
        EXPECT_NEAR(line.runs[1].x, 92, 0.01); // B: 0..1000 wide, one em after A
        // On a page 792 pt high this gives tops of 792 - 700 - 16 = 76 and 792 - 600 - 16 = 176.
        EXPECT_NEAR(line.top, 792 - baseline - 16, 0.01);
        EXPECT_NEAR(line.height, 16, 0.01);
    }
    // The checks sit inside a condition, so the count makes sure that both lines were really met.
    EXPECT_EQ(found, 2) << Utf8(text->GetText());
}

TEST(PdfPageText, Type3GlyphWithoutBoxAddsNoRun) {
    COpened doc(Fixture("type3-d0.pdf"));
    ASSERT_TRUE(doc.ok);
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    CRefPtr<CPDFPageText> text = cache.Get(0);
    ASSERT_TRUE(text);
    ASSERT_EQ(text->LineCount(), 1u);
    // Glyph A leaves neither text nor a run, but it still moves the position, as the place of B
    // shows.
    EXPECT_EQ(WithoutSpace(Utf8(text->GetText())), "B");
    ASSERT_EQ(text->Line(0).runs.size(), 1u);
    EXPECT_NEAR(text->Line(0).runs[0].x, 70, 0.01); // B follows A's 20 pt advance
    // The top is 300 - 150 - 20 = 130: page height, less the baseline, less the height of the
    // glyph.
    EXPECT_NEAR(text->Line(0).top, 300 - 150 - 20, 0.01);
}

TEST(PdfPageText, CacheKeepsTheFortyNineMostRecentPages) {
    COpened doc(Fixture("pages60.pdf"));
    ASSERT_TRUE(doc.ok);
    CPageTextCache cache;
    cache.Bind(doc.Doc());
    // This reference is held through the whole loop, so the page's text must stay readable after
    // the cache has dropped it.
    CRefPtr<CPDFPageText> first = cache.Get(0);
    for (int i = 1; i < 60; ++i) ASSERT_TRUE(cache.Get(i));
    // Sixty pages less the 49 kept leaves 11 dropped, which are the oldest, 0 to 10.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(cache.IsCached(i), i >= 11) << i;
    // A reference held by the caller outlives eviction; asking again rebuilds.
    EXPECT_EQ(WithoutSpace(Utf8(first->GetText())), "Page1");
    CRefPtr<CPDFPageText> again = cache.Get(0);
    // The addresses can be compared because first is still alive: a new object cannot have been
    // placed at the same address.
    EXPECT_NE(again.get(), first.get());
    EXPECT_TRUE(cache.IsCached(0));
    // Bringing page 0 back pushes out page 11, the one asked for longest ago.
    EXPECT_FALSE(cache.IsCached(11));
    // An index past the last page or below zero gives a null reference and needs no check by the
    // caller beforehand.
    EXPECT_FALSE(cache.Get(60));
    EXPECT_FALSE(cache.Get(-1));
    // Binding to no document also drops what was cached: page 0 was there a moment ago and is now
    // refused.
    cache.Bind(nullptr);
    EXPECT_FALSE(cache.Get(0));
}

TEST(PdfPageText, DamagedDocumentsGivePartialTextWithoutCrashing) {
    {
        COpened doc(Fixture("damaged-content.pdf"));
        ASSERT_TRUE(doc.ok);
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        const std::string cut = Utf8(cache.Get(0)->GetText()), garbage = Utf8(cache.Get(1)->GetText());
        // Only the beginning is compared. What was read before the damage must be there, while the
        // rest of the page is left open.
        EXPECT_EQ(cut.rfind("Line number 0", 0), 0u) << cut;
        EXPECT_EQ(garbage.rfind("Before damage", 0), 0u) << garbage;
    }
    for (const char* name : {"truncated-2.pdf", "truncated-3.pdf", "truncated-10.pdf", "bad-xref.pdf"}) {
        COpened doc(Fixture(name));
        // A file this badly cut may be refused on opening, which is accepted. If it does open,
        // every page is asked for its text and only a crash would fail.
        if (!doc.ok) continue;
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        for (int i = 0; i < doc.Doc()->getNumPages(); ++i)
            if (CRefPtr<CPDFPageText> t = cache.Get(i)) t->GetText();
    }
}

// ---------------------------------------------------------------- links

TEST(PdfLinkText, UriTargets) {
    // Relative targets are taken from the folder of this path, /a/b, and not from the working
    // directory.
    const std::u16string doc = u"/a/b/d.pdf";
    const struct {
        const char* uri;
        const char16_t* expected;
    } cases[] = {
        {"http://x/?q=a%26b", u"http://x/?q=a%26b"}, // a scheme keeps the text verbatim
        {"mailto:a%40b", u"mailto:a%40b"},
        {"a%20b.pdf", u"/a/b/a b.pdf"},
        {"sub/../c.pdf", u"/a/b/c.pdf"},
        {"user@example.com", u"mailto:user@example.com"},
        {"/abs/./x.pdf", u"/abs/x.pdf"},
        {"caf%C3%A9.pdf", u"/a/b/caf\u00e9.pdf"}, // decoded bytes: UTF-8 when valid
        {"caf%E9.pdf", u"/a/b/caf\u00e9.pdf"},    // else the ANSI code page
        {"x%4", u"/a/b/x"},                       // a cut escape ends the text
        {"1http:x", u"/a/b/1http:x"},             // no scheme starts with a digit
    };
    for (const auto& c : cases) EXPECT_EQ(PdfLinkText::UriTarget(c.uri, doc), c.expected) << c.uri;
    // "%zz" has no hex digits and still gives one zero byte, and the cut "%4" ends the text. The
    // expected string is built with a length, since a literal "\0" would be taken as empty.
    EXPECT_EQ(PdfLinkText::PercentDecode("%zz%4"), std::string(1, '\0'));
    // One step up from /a/b gives /a, so the result is /a/o.pdf. The document's own file name does
    // not count as a folder.
    EXPECT_EQ(PdfLinkText::MakeAbsolute(u"../o.pdf", doc), u"/a/o.pdf");
}

// Shares the opened fixture and its link cache. The document is declared before the cache and so
// outlives it on destruction.
class PdfLinksFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // document without asking again.
        ASSERT_TRUE(doc.ok);
        // The path passed along is the base for relative targets in the links, which is why the
        // expected texts are built from Folder().
        cache.Bind(doc.Doc(), Wide(Fixture("links.pdf")));
    }
    std::string Folder() { return std::filesystem::path(Fixture("links.pdf")).parent_path().string(); }
    COpened doc{Fixture("links.pdf")};
    CPageLinkCache cache;
};

TEST_F(PdfLinksFixture, RectanglesFollowTheAnnotationsAndNamedActionsAreLeftOut) {
    CPageLinks* links = cache.Get(0);
    ASSERT_TRUE(links);
    // Checked before the loop, which reads exactly twelve entries.
    ASSERT_EQ(links->Entries().size(), 12u);
    // /Rect values of the annotations, mapped to y down on a 792 pt page.
    const int32_t expected[][4] = {{72, 72, 200, 92},    {72, 122, 200, 142},  {72, 172, 200, 192},
                                   {300, 72, 400, 92},   {300, 122, 400, 142}, {300, 172, 400, 192},
                                   {300, 222, 400, 242}, {300, 272, 400, 292}, {300, 322, 400, 342},
                                   {72, 242, 200, 292},  {150, 242, 250, 292}, {300, 422, 400, 442}};
    for (size_t i = 0; i < 12; ++i) {
        const SPdfLinkEntry& e = links->Entries()[i];
        // The four edges are compared as one vector, so a failure prints the whole rectangle in
        // place of a single number.
        EXPECT_EQ((std::vector<int32_t>{e.left, e.top, e.right, e.bottom}),
                  (std::vector<int32_t>(expected[i], expected[i] + 4)))
            << i;
    }
    // Page 2 is cropped at (50, 40): its link [100 600 200 650] moves up-left.
    CPageLinks* cropped = cache.Get(1);
    ASSERT_EQ(cropped->Entries().size(), 1u);
    const SPdfLinkEntry& e = cropped->Entries()[0];
    // The shown page ends at 742 in PDF coordinates. That gives x 100 - 50 = 50 and 200 - 50 =
    // 150, top 742 - 650 = 92 and bottom 742 - 600 = 142.
    EXPECT_EQ((std::vector<int32_t>{e.left, e.top, e.right, e.bottom}), (std::vector<int32_t>{50, 92, 150, 142}));
    // Page 4 is turned a quarter clockwise: the PDF's bottom-left corner is
    // shown top-left, so x comes from the PDF's y and y from its x.
    CPageLinks* turned = cache.Get(3);
    ASSERT_EQ(turned->Entries().size(), 1u);
    const SPdfLinkEntry& t = turned->Entries()[0];
    // The height of the link, 600 to 650, becomes its x range, and its width, 100 to 200, its y
    // range. No page height is subtracted in this turn.
    EXPECT_EQ((std::vector<int32_t>{t.left, t.top, t.right, t.bottom}), (std::vector<int32_t>{600, 100, 650, 200}));
}

TEST_F(PdfLinksFixture, HitTestIsInclusiveAndTheFirstAnnotationWins) {
    CPageLinks* links = cache.Get(0);
    const struct {
        // (200, 92) is the bottom-right corner of the first link and still hits, while x 201
        // misses. (160, 260) lies in links 9 and 10 and gives 9; at x 220 link 9 has ended and 10
        // is hit.
        int32_t x, y, index;
    } cases[] = {{72, 72, 0},   {200, 92, 0},   {201, 92, -1}, {71, 80, -1},  {350, 80, 3},
                 {160, 260, 9}, {220, 260, 10}, {400, 342, 8}, {350, 410, -1} /* the named action has no area */};
    for (const auto& c : cases) EXPECT_EQ(links->HitTest(c.x, c.y), c.index) << c.x << "," << c.y;
}

TEST_F(PdfLinksFixture, TypesAndDestinationTexts) {
    CPageLinks* links = cache.Get(0);
    const std::string folder = Folder();
    // The text of a link within the document is page, x and y joined by bars, with the page
    // counted from 0. For another file it is the path and then the page or the name. A page of -1
    // means none is known.
    const struct {
        int32_t type;
        std::string text;
        int32_t page, x, y;
    } expected[] = {
        {kLinkUri, "http://x/?q=a%26b", -1, 0, 0},
        {kLinkUri, folder + "/a b.pdf", -1, 0, 0},
        {kLinkUri, "mailto:user@example.com", -1, 0, 0},
        {kLinkGoTo, "1|22|22", 1, 22, 22},     // XYZ 72 720 on the page cropped at (50, 40) to 742
        {kLinkGoTo, "1|50|42", 1, 50, 42},     // /Dests dictionary
        {kLinkGoTo, "2|150|792", 2, 150, 792}, // name tree; FitV keeps x, top 0
        {kLinkGoToRemote, std::filesystem::path(folder).parent_path().string() + "/o.pdf|2", 2, 0, 0},
        {kLinkGoToRemote, folder + "/other.pdf|chap", -1, 0, 0},
        {kLinkLaunch, "tool.sh", -1, 0, 0},
        {kLinkUri, "http://first/", -1, 0, 0},
        {kLinkUri, "http://second/", -1, 0, 0},
        {kLinkGoTo, "", -1, 0, 0}, // the name is nowhere
    };
    for (int32_t i = 0; i < 12; ++i) {
        EXPECT_EQ(links->Type(i), expected[i].type) << i;
        // The last link names a destination that does not exist: Resolve reports false and the
        // text stays empty, yet the type is still that of a jump within the document.
        EXPECT_EQ(links->Resolve(i), !expected[i].text.empty()) << i;
        // Read after Resolve, which is what fills in the destination fields.
        const SPdfLinkEntry& e = links->Entry(i);
        EXPECT_EQ(Utf8(e.destText), expected[i].text) << i;
        EXPECT_EQ((std::vector<int32_t>{e.destPage, e.destX, e.destY}),
                  (std::vector<int32_t>{expected[i].page, expected[i].x, expected[i].y}))
            << i;
    }
    // Index 12 is one past the last link. It is answered with the neutral type and a failed
    // Resolve.
    EXPECT_EQ(links->Type(12), kLinkOther);
    EXPECT_FALSE(links->Resolve(12));
    // FitH on the first page: (0, 500) down from 792.
    ASSERT_TRUE(cache.Get(1)->Resolve(0));
    // FitH gives only a height, so x is 0; y is 792 - 500 = 292.
    EXPECT_EQ(Utf8(cache.Get(1)->Entry(0).destText), "0|0|292");
}

std::vector<std::string> LinkDocuments() {
    std::vector<std::string> files = {Fixture("links.pdf"), Fixture("manual.pdf")};
    for (const std::string& m : Manuals()) files.push_back(m);
    return files;
}

TEST(PdfLinkReference, SchemeUrisEqualPdfinfo) {
    // Group 1 is the page and group 2 the target. The heading line of the table and links of other
    // kinds do not fit the pattern and are passed over.
    static const std::regex row(R"re(^\s*(\d+)\s+Annotation\s+(.*)$)re");
    for (const std::string& file : LinkDocuments()) {
        std::vector<std::string> fromTool;
        for (const std::string& line :
             SplitLines(orlix::test::run("pdfinfo -url " + orlix::test::quote(file)).output)) {
            std::smatch m;
            if (std::regex_match(line, m, row)) fromTool.push_back(m[1].str() + " " + m[2].str());
        }
        COpened doc(file);
        CPageLinkCache cache;
        cache.Bind(doc.Doc(), Wide(file));
        std::vector<std::string> ours;
        for (int page = 0; page < doc.Doc()->getNumPages(); ++page) {
            CPageLinks* links = cache.Get(page);
            // Entries are visited page by page in their stored order and written as page number,
            // space and target, the same form as the rows taken from the tool.
            for (int32_t i = 0; i < int32_t(links->Entries().size()); ++i)
                if (links->Type(i) == kLinkUri && links->Resolve(i))
                    ours.push_back(std::to_string(page + 1) + " " + Utf8(links->Entry(i).destText));
        }
        // Entries are compared by position, so a missing or extra link must stop the test here
        // before all later pairs are shifted.
        ASSERT_EQ(ours.size(), fromTool.size()) << file;
        for (size_t i = 0; i < ours.size(); ++i)
            if (PdfLinkText::HasScheme(fromTool[i].substr(fromTool[i].find(' ') + 1))) {
                // Only targets with a scheme are compared. Relative ones are turned into absolute
                // paths on our side, while the tool prints its own form of them.
                EXPECT_EQ(ours[i], fromTool[i]) << file;
            }
    }
}

// Crop box origin and top of a page, from pdfinfo; unrotated pages only.
bool CropBox(const std::string& file, int page, double& x, double& top) {
    const std::string n = std::to_string(page + 1);
    const std::string out =
        orlix::test::run("pdfinfo -box -f " + n + " -l " + n + " " + orlix::test::quote(file)).output;
    std::smatch m;
    static const std::regex rot(R"re(rot:\s+(\d+))re"),
        crop(R"re(CropBox:\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+)\s+([-0-9.]+))re");
    // A turned page is given up at once, because left and top of the crop box would then no longer
    // be the left and top of what is shown.
    if (!std::regex_search(out, m, rot) || m[1] != "0") return false;
    if (!std::regex_search(out, m, crop)) return false;
    // The four numbers are left, bottom, right and top. Only the first and the last are needed to
    // move a PDF point to the shown page.
    x = std::stod(m[1]);
    top = std::stod(m[4]);
    return true;
}

TEST(PdfLinkReference, NamedDestinationsResolveWherePdfinfoPutsThem) {
    // pdfinfo prints the numbers rounded to whole points and the point is
    // truncated: together up to 1.5 pt apart.
    static const std::regex row(R"re(^\s*(\d+)\s+\[\s*(\w+)\s+([-0-9.]+|null)(?:\s+([-0-9.]+|null))?.*"(.*)"$)re");
    for (const std::string& file : LinkDocuments()) {
        COpened doc(file);
        // No more than 150 destinations are checked per file; lines beyond that are skipped.
        int checked = 0;
        // Keeps the crop box of each page, so that pdfinfo is not started again for every
        // destination on the same page.
        std::map<int, std::pair<double, double>> boxes;
        for (const std::string& text :
             SplitLines(orlix::test::run("pdfinfo -dests " + orlix::test::quote(file)).output)) {
            std::smatch m;
            if (!std::regex_match(text, m, row) || checked >= 150) continue;
            const int page = std::stoi(m[1]) - 1;
            const std::string kind = m[2];
            // A "null" in the file, or a number that is missing from the line, counts as 0.
            const auto number = [](const std::ssub_match& v) { return v.matched && v != "null" ? std::stod(v) : 0.0; };
            double left = 0, top = 0;
            if (kind == "XYZ")
                left = number(m[3]), top = number(m[4]);
            else if (kind == "FitH" || kind == "FitBH")
                top = number(m[3]);
            else if (kind == "FitV" || kind == "FitBV")
                left = number(m[3]);
            else if (kind != "Fit" && kind != "FitB")
                continue;
            if (!boxes.count(page)) {
                double x = 0, t = 0;
                // Pages without a usable box are skipped and not remembered, so further
                // destinations on them ask again and are skipped as well.
                if (!CropBox(file, page, x, t)) continue;
                boxes[page] = {x, t};
            }
            // The lookup must find each name that the tool lists. It has to stop on failure, since
            // the result is dereferenced in the next step.
            auto dest = PdfOutline::FindDest(doc.Doc(), m[5]);
            ASSERT_TRUE(dest) << file << " " << m[5];
            const SPdfDestPoint p = PdfLinks::Locate(doc.Doc(), *dest, false);
            EXPECT_EQ(p.page, page) << file << " " << m[5];
            // The left edge of the crop box is taken off: with a box starting at 50, a destination
            // at x 72 is expected at 22.
            EXPECT_NEAR(p.x, left - boxes[page].first, 1.5) << file << " " << m[5];
            // y is counted down from the top of the crop box, so 720 on a page ending at 792 is
            // expected at 72.
            EXPECT_NEAR(p.y, boxes[page].second - top, 1.5) << file << " " << m[5];
            ++checked;
        }
        // Destinations can be skipped for several reasons, so at least one per file must have been
        // compared.
        EXPECT_GT(checked, 0) << file;
    }
}

TEST(PdfLinkCache, GhostscriptLinkMarksResolve) {
    // /LNK and /DEST pdfmarks of the generated manual (A4 pages, 842 pt high).
    COpened doc(Fixture("manual.pdf"));
    CPageLinkCache cache;
    // The links expected here are two jumps within the document and one full URI, so the path
    // serves only as a base and need not exist.
    cache.Bind(doc.Doc(), u"/docs/manual.pdf");
    CPageLinks* links = cache.Get(0);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->Entries().size(), 3u);
    // Both jumps give page, x and y. The URI has a scheme and keeps its escapes, so %20 and %26
    // must appear undecoded.
    const char* expected[] = {"2|72|342", "https://example.org/a%20b?x=1%262", "1|100|242"};
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(links->Resolve(i)) << i;
        EXPECT_EQ(Utf8(links->Entry(i).destText), expected[i]) << i;
        const SPdfLinkEntry& e = links->Entry(i);
        EXPECT_EQ(e.top, 842 - 60) << i; // /Rect [.. 40 .. 60]
        EXPECT_EQ(e.bottom, 842 - 40) << i;
    }
}

TEST(PdfLinkCache, KeepsTheFortyNineMostRecentPages) {
    COpened doc(Fixture("pages60.pdf"));
    CPageLinkCache cache;
    cache.Bind(doc.Doc(), u"/x/pages60.pdf");
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(cache.Get(i));
    // The same limit as for page text: of sixty pages the first eleven have been dropped.
    for (int i = 0; i < 60; ++i) EXPECT_EQ(cache.IsCached(i), i >= 11) << i;
    EXPECT_TRUE(cache.Get(0));
    EXPECT_TRUE(cache.IsCached(0));
    // Reading page 0 again took the place of page 11. IsCached itself must not count as a use, or
    // the loop above would have changed nothing only by luck of its order.
    EXPECT_FALSE(cache.IsCached(11));
    // Past the last page the cache gives a null pointer, so callers have to test the result before
    // using it.
    EXPECT_EQ(cache.Get(60), nullptr);
}

TEST(PdfLinkCache, ManualLinksResolveWithoutFailure) {
    for (const std::string& file : Manuals()) {
        COpened doc(file);
        CPageLinkCache cache;
        cache.Bind(doc.Doc(), Wide(file));
        // Twenty pages per manual are enough here, as each link on them is resolved one by one.
        for (int i = 0; i < std::min(doc.Doc()->getNumPages(), 20); ++i) {
            CPageLinks* links = cache.Get(i);
            for (int32_t k = 0; k < int32_t(links->Entries().size()); ++k)
                if (links->Type(k) == kLinkGoTo) {
                    // Only jumps within the document are required to resolve, because their
                    // destination must be found in the same file.
                    EXPECT_TRUE(links->Resolve(k)) << file << " " << i << " " << k;
                }
        }
    }
}

} // namespace
