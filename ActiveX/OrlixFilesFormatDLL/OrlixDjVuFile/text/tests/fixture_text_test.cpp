// Hidden text, links and outlines of documents made by djvused and
// pdf2djvu, against the tools' own output (make_text_fixtures.sh,
// reference.py): print-pure-txt, print-txt, print-ant, print-outline, and
// ddjvu's renders of rotated pages.
#include "DjVuLinks.h"
#include "DjVuOutline.h"
#include "DjVuTextLayer.h"
#include "outline/FileContentTree.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace DjVuTextTest;

namespace {

const std::string kDir = DJVU_TEXT_FIXTURE_DIR;

struct SDoc {
    std::string name; // reference prefix
    std::string path;
    int32_t pages = 0;
};

// Builds the work list from list.txt. The page count comes from the reference files, not from the
// document: it probes p0, p1 and so on until an .info file is absent, so a gap in the numbering
// hides the pages after it.
std::vector<SDoc> Documents() {
    std::vector<SDoc> docs;
    for (const std::string& line : ReadLines(kDir + "/list.txt")) {
        SDoc d;
        d.path = kDir + "/" + line;
        // Cuts a five-character extension and flattens folders, as reference files all sit in one
        // folder: "sub/a.djvu" becomes "sub-a".
        d.name = line.substr(0, line.size() - 5);
        for (char& c : d.name)
            if (c == '/') c = '-';
        while (std::filesystem::exists(kDir + "/ref/" + d.name + "-p" + std::to_string(d.pages) + ".info")) ++d.pages;
        docs.push_back(d);
    }
    return docs;
}

// Pages count from zero here: "doc-text", 2 and "zones" give ref/doc-text-p2.zones.
std::string Ref(const SDoc& d, int32_t page, const char* kind) {
    return kDir + "/ref/" + d.name + "-p" + std::to_string(page) + "." + kind;
}

struct SInfo {
    int32_t width = 0, height = 0, turns = 0; // unrotated size, quarter turns counter-clockwise
};

// An empty info file throws at at(0), and a field that is no number throws in stoi, so a broken
// reference fails the test instead of giving a zero size.
SInfo ReadInfo(const SDoc& d, int32_t page) {
    const auto f = Split(ReadLines(Ref(d, page, "info")).at(0));
    return {std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2])};
}

// print-txt rectangle (xmin ymin xmax ymax, bottom-up, unrotated) on the
// shown page, turned one quarter at a time.
STextRect Shown(const SInfo& info, int32_t xmin, int32_t ymin, int32_t xmax, int32_t ymax) {
    // Flips to top-down rows and makes the far edges inclusive. On a page 100 high, ymin 10 and
    // ymax 30 become top 70 and bottom 89, still 20 rows.
    STextRect r{xmin, info.height - ymax, xmax - 1, info.height - ymin - 1};
    int32_t w = info.width, h = info.height;
    // Each pass builds the whole new rectangle from the old one before assigning it. With w = 100,
    // left 10, top 20, right 29, bottom 24 turn into left 20, top 70, right 24, bottom 89.
    for (int32_t k = 0; k < info.turns; ++k) {
        // A counter-clockwise quarter turn sends pixel (u, v) to (v, w - 1 - u).
        r = {r.top, w - 1 - r.right, r.bottom, w - 1 - r.left};
        // The sides trade places after a turn; without this the next turn would mirror against the
        // wrong width on a page that is not square.
        std::swap(w, h);
    }
    return r;
}

std::string Trim(std::string s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    return s;
}

// The zones in pre-order with their depth.
std::vector<std::pair<int32_t, int32_t>> PreOrder(const CDjVuTextLayer& layer) {
    std::vector<std::pair<int32_t, int32_t>> out;
    const auto& zones = layer.Zones();
    // Children hang in a list: firstChild leads to the first, nextSibling to the rest, and a
    // negative index ends it. A std::function is used because the lambda calls itself.
    std::function<void(int32_t, int32_t)> walk = [&](int32_t z, int32_t depth) {
        out.emplace_back(z, depth);
        for (int32_t c = zones[size_t(z)].firstChild; c >= 0; c = zones[size_t(c)].nextSibling) walk(c, depth + 1);
    };
    // Zone 0 is taken as the root. A zone not reachable from it is missing from the result, which
    // the callers notice by comparing the size with the reference.
    if (!zones.empty()) walk(0, 0);
    return out;
}

// Gives the position in the list plus one, so "page" is 1 and "char" is 7; 0 means an unknown
// name.
int32_t ZoneType(const std::string& name) {
    static const char* kNames[] = {"page", "column", "region", "para", "line", "word", "char"};
    for (int32_t i = 0; i < 7; ++i)
        if (name == kNames[i]) return i + 1;
    return 0;
}

bool Same(const STextRect& a, const STextRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Str(const STextRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

class DjVuTextFixtures : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. Without the minimum, an empty or
    // missing list would let the loops over docs pass without checking anything.
    void SetUp() override {
        docs = Documents();
        ASSERT_GE(docs.size(), 5u);
    }
    std::vector<SDoc> docs;
};

} // namespace

TEST_F(DjVuTextFixtures, PageTextEqualsPrintPureTxt) {
    int32_t checked = 0;
    for (const SDoc& d : docs) {
        CRefPtr<CDjVuDocument> document(new CDjVuDocument);
        ASSERT_TRUE(document->Open(d.path)) << d.path;
        // The loop below runs over the reference pages, so a document with more pages than
        // references must fail here or the extra pages would go unchecked.
        ASSERT_EQ(document->PageCount(), d.pages) << d.name;
        CDjVuTextLayerCache cache;
        for (int32_t p = 0; p < d.pages; ++p) {
            const auto pure = ReadFile(Ref(d, p, "pure"));
            const auto layer = cache.Get(*document, p);
            // A page without a layer counts as empty text, which must match an empty reference.
            const std::string ours = layer ? Utf8(layer->GetText()) : std::string();
            EXPECT_EQ(ours, std::string(pure.begin(), pure.end())) << d.name << " page " << p;
            // Counts only pages that have text, so that the minimum at the end cannot be met by
            // comparing empty strings.
            checked += !pure.empty();
        }
    }
    EXPECT_GE(checked, 12);
}

TEST_F(DjVuTextFixtures, ZonesEqualPrintTxtOnTheShownPage) {
    for (const SDoc& d : docs) {
        CRefPtr<CDjVuDocument> document(new CDjVuDocument);
        ASSERT_TRUE(document->Open(d.path));
        CDjVuTextLayerCache cache;
        for (int32_t p = 0; p < d.pages; ++p) {
            const SInfo info = ReadInfo(d, p);
            const auto expected = ReadLines(Ref(d, p, "zones"));
            const auto layer = cache.Get(*document, p);
            // With no reference zones the page is skipped, whether or not a layer came back.
            if (expected.empty()) continue;
            ASSERT_TRUE(layer) << d.name << " page " << p;
            const auto ours = PreOrder(*layer);
            // Line i of the reference is matched with zone i of the walk, which makes sense only
            // when both have the same length; hence the fatal check before the loop.
            ASSERT_EQ(ours.size(), expected.size()) << d.name << " page " << p;
            for (size_t i = 0; i < ours.size(); ++i) {
                // The fields are depth, type name, xmin, ymin, xmax, ymax and the text in hex, or
                // "-" where there is no text to compare.
                const auto f = Split(expected[i]);
                const auto& zone = layer->Zones()[size_t(ours[i].first)];
                const std::string where = d.name + " page " + std::to_string(p) + " zone " + std::to_string(i);
                EXPECT_EQ(ours[i].second, std::stoi(f[0])) << where;
                EXPECT_EQ(zone.type, ZoneType(f[1])) << where;
                const STextRect want = Shown(info, std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]));
                EXPECT_TRUE(Same(zone.rect, want)) << where << ": " << Str(zone.rect) << " vs " << Str(want);
                if (f[6] != "-") {
                    const std::u16string text =
                        layer->GetText().substr(size_t(zone.charStart), size_t(zone.charLength));
                    // White space at both ends is ignored, so a separator that one side counts to
                    // the zone and the other does not makes no difference; inner spacing must
                    // still match.
                    EXPECT_EQ(Trim(Utf8(text)), Trim(FromHex(f[6]))) << where;
                }
            }
        }
    }
}

TEST_F(DjVuTextFixtures, LinksEqualPrintAnt) {
    int32_t checked = 0;
    for (const SDoc& d : docs) {
        CRefPtr<CDjVuDocument> document(new CDjVuDocument);
        ASSERT_TRUE(document->Open(d.path));
        CDjVuLinkCache cache;
        cache.Attach(document.get());
        for (int32_t p = 0; p < d.pages; ++p) {
            const SInfo info = ReadInfo(d, p);
            // Lines hold the href in hex, the shape, x, y, width, height and target page. Only
            // "rect" lines are kept, because other shapes give no link and would shift the pairing
            // by index.
            std::vector<std::string> expected;
            // print-ant shows the page's own annotations; the shared ones come first.
            if (d.name == "doc-shared") expected.push_back(std::string("2331 rect 5 5 20 10 0"));
            for (const std::string& line : ReadLines(Ref(d, p, "links")))
                if (Split(line)[1] == "rect") expected.push_back(line);
            const CDjVuPageLinks* links = cache.Get(p);
            ASSERT_NE(links, nullptr);
            ASSERT_EQ(links->links.size(), expected.size()) << d.name << " page " << p;
            // Link coordinates refer to the page as shown. After an odd number of quarter turns
            // its height is the unrotated width: a 600 by 800 page turned once is 600 high.
            const int32_t shownHeight = info.turns & 1 ? info.width : info.height;
            for (size_t i = 0; i < expected.size(); ++i) {
                const auto f = Split(expected[i]);
                const int32_t x = std::stoi(f[2]), y = std::stoi(f[3]), w = std::stoi(f[4]), h = std::stoi(f[5]);
                const CDjVuLink& link = links->links[i];
                const std::string where = d.name + " page " + std::to_string(p) + " link " + std::to_string(i);
                // Only the y axis is flipped. With a shown height of 1000, x 10, y 20, width 30
                // and height 40 give left 10, top 940, right 40, bottom 980. Unlike zone
                // rectangles, the far edges are not reduced by one.
                EXPECT_TRUE(Same({link.left, link.top, link.right, link.bottom},
                                 {x, shownHeight - y - h, x + w, shownHeight - y}))
                    << where;
                EXPECT_EQ(link.page, std::stoi(f[6])) << where << " " << FromHex(f[0]);
                EXPECT_EQ(links->hrefs[i], FromHex(f[0])) << where;
                // A target in the document is "page|0|0", an URL itself.
                const std::string href = FromHex(f[0]);
                // An empty href also counts as a target in the document; its page then comes from
                // the reference field, like that of a "#" href.
                const bool internal = href.empty() || href[0] == '#';
                const std::string destination = internal ? f[6] + "|0|0" : href;
                // The expected string is widened byte by byte, which equals the UTF-16 text only
                // while the fixture hrefs are plain ASCII.
                EXPECT_EQ(links->Destination(int32_t(i)), std::u16string(destination.begin(), destination.end()))
                    << where;
                // Only types 1 and 4 are told apart here, so a fixture with a file URL, which has
                // type 3, would need its own case.
                EXPECT_EQ(links->Type(int32_t(i)), internal ? 1 : 4) << where;
                ++checked;
            }
        }
    }
    EXPECT_GE(checked, 40);
}

TEST_F(DjVuTextFixtures, OutlineEqualsPrintOutline) {
    int32_t checked = 0;
    for (const SDoc& d : docs) {
        CRefPtr<CDjVuDocument> document(new CDjVuDocument);
        ASSERT_TRUE(document->Open(d.path));
        const auto expected = ReadLines(kDir + "/ref/" + d.name + ".outline");
        const auto marks = DjVuOutline::Load(*document);
        // Bookmarks are compared in stored order, one per reference line, so the counts must agree
        // before either side is indexed.
        ASSERT_EQ(marks.size(), expected.size()) << d.name;
        for (size_t i = 0; i < marks.size(); ++i) {
            // The fields are depth, title in hex, URL in hex and the resolved page index.
            const auto f = Split(expected[i]);
            EXPECT_EQ(marks[i].depth, std::stoi(f[0])) << d.name << " " << i;
            EXPECT_EQ(Utf8(marks[i].title), FromHex(f[1])) << d.name << " " << i;
            EXPECT_EQ(marks[i].url, FromHex(f[2])) << d.name << " " << i;
            EXPECT_EQ(marks[i].pageIndex, std::stoi(f[3])) << d.name << " " << i;
            ++checked;
        }
    }
    EXPECT_GE(checked, 15);
}

// Rotated pages: each word's rectangle holds, in ddjvu's render of the shown
// page, exactly the ink that the source image has in the word's box.
TEST_F(DjVuTextFixtures, RotatedTextAndLinksLandWhereDdjvuShowsThem) {
    // Points into docs, which must not change while the pointer is in use.
    const SDoc* doc = nullptr;
    for (const SDoc& d : docs)
        if (d.name == "doc-text") doc = &d;
    ASSERT_TRUE(doc);
    CRefPtr<CDjVuDocument> document(new CDjVuDocument);
    ASSERT_TRUE(document->Open(doc->path));
    CDjVuTextLayerCache cache;
    CDjVuLinkCache links;
    links.Attach(document.get());
    // Page p of this document is turned by p quarter turns, as checked below, so the four pages
    // cover every rotation.
    for (int32_t p = 0; p < 4; ++p) {
        SPbm shown, source;
        const std::string base = kDir + "/render/doc-text-p" + std::to_string(p);
        ASSERT_TRUE(ReadPbm(base + ".pbm", shown));
        ASSERT_TRUE(ReadPbm(base + "-source.pbm", source));
        const SInfo info = ReadInfo(*doc, p);
        EXPECT_EQ(info.turns, p);
        const auto layer = cache.Get(*document, p);
        ASSERT_TRUE(layer);
        const auto expected = ReadLines(Ref(*doc, p, "zones"));
        const auto ours = PreOrder(*layer);
        ASSERT_EQ(ours.size(), expected.size());
        int32_t words = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            const auto f = Split(expected[i]);
            if (f[1] != "word") continue;
            // Zero turns leave only the vertical flip, which places the word's box on the
            // unrotated source image. The layer's own rectangle is used on the rotated render.
            const STextRect unrotated =
                Shown({info.width, info.height, 0}, std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4]), std::stoi(f[5]));
            // Turning a page moves pixels but keeps their number, so both counts agree when the
            // layer's rectangle was turned correctly.
            const int64_t ink = source.CountBlack(unrotated.left, unrotated.top, unrotated.right, unrotated.bottom);
            const STextRect& r = layer->Zones()[size_t(ours[i].first)].rect;
            // Rules out a blank area, where 0 would equal 0 wherever the rectangle lay.
            EXPECT_GT(ink, 20);
            EXPECT_EQ(shown.CountBlack(r.left, r.top, r.right, r.bottom), ink) << "page " << p << " " << Str(r);
            ++words;
        }
        EXPECT_GE(words, 4);
        // Page 0 has no box comparison; the link checks below apply to the turned pages only.
        if (p == 0) continue;
        // The box link was placed from the render; it covers exactly the box.
        const auto box = Split(ReadLines(Ref(*doc, p, "box")).at(0));
        const CDjVuPageLinks* pageLinks = links.Get(p);
        ASSERT_TRUE(pageLinks && pageLinks->Count() >= 1);
        const CDjVuLink& link = pageLinks->links[0];
        EXPECT_TRUE(Same({link.left, link.top, link.right, link.bottom},
                         {std::stoi(box[0]), std::stoi(box[1]), std::stoi(box[2]), std::stoi(box[3])}));
        // Both edges belong to the rectangle, hence the added ones: left 10 to right 19 is 10
        // columns.
        const int64_t area = int64_t(link.right - link.left + 1) * (link.bottom - link.top + 1);
        // A black count equal to the area means that no pixel inside is white, so the link is not
        // too large. The next check widens it by one pixel on each side and finds no more ink, so
        // it is not too small either.
        EXPECT_EQ(shown.CountBlack(link.left, link.top, link.right, link.bottom), area);
        EXPECT_EQ(shown.CountBlack(link.left - 1, link.top - 1, link.right + 1, link.bottom + 1), area);
    }
}

TEST_F(DjVuTextFixtures, TenTextLayersStayCached) {
    CRefPtr<CDjVuDocument> document(new CDjVuDocument);
    ASSERT_TRUE(document->Open(kDir + "/doc-51.djvu"));
    ASSERT_EQ(document->PageCount(), 51);
    CDjVuTextLayerCache cache;
    // Plain pointers, kept only to compare identity. They hold no reference, so one must not be
    // followed once its page has left the cache.
    std::vector<CDjVuTextLayer*> first;
    for (int32_t p = 0; p < 10; ++p) first.push_back(cache.Get(*document, p).get());
    EXPECT_EQ(cache.Count(), 10u);
    // The newest page is in front: after loading 0 to 9, page p sits at position 9 - p.
    EXPECT_EQ(cache.PageAt(0), 9);
    EXPECT_EQ(cache.PageAt(9), 0);
    // A hit comes first and keeps its layer.
    EXPECT_EQ(cache.Get(*document, 4).get(), first[4]);
    // Page 4 was at position 5. A hit exchanges it with the front, so page 9 lands at 5 and the
    // other positions stay as they were.
    EXPECT_EQ(cache.PageAt(0), 4);
    EXPECT_EQ(cache.PageAt(5), 9); // swapped with the front
    // The eleventh page goes first and the last position leaves.
    ASSERT_TRUE(cache.Get(*document, 10));
    EXPECT_EQ(cache.Count(), 10u);
    EXPECT_EQ(cache.PageAt(0), 10);
    // Page 0 was still last after the swap, so it is the one that made room for page 10.
    for (size_t i = 0; i < cache.Count(); ++i) EXPECT_NE(cache.PageAt(i), 0);
    // An evicted page can be asked for again and is simply loaded anew.
    EXPECT_NE(cache.Get(*document, 0).get(), nullptr);
}

TEST_F(DjVuTextFixtures, LinksOf49PagesStayCached) {
    CRefPtr<CDjVuDocument> document(new CDjVuDocument);
    ASSERT_TRUE(document->Open(kDir + "/doc-51.djvu"));
    CDjVuLinkCache cache;
    cache.Attach(document.get());
    // Fills the cache to its limit of 49 pages, with page 0 the oldest.
    for (int32_t p = 0; p < 49; ++p) ASSERT_NE(cache.Get(p), nullptr);
    EXPECT_EQ(cache.CachedPages(), 49u);
    ASSERT_NE(cache.Get(0), nullptr); // page 0 becomes the most recent
    // Page 49 needs room. Since page 0 was just used, page 1 is now the oldest and leaves.
    ASSERT_NE(cache.Get(49), nullptr);
    EXPECT_EQ(cache.CachedPages(), 49u);
    EXPECT_TRUE(cache.IsCached(0));
    EXPECT_FALSE(cache.IsCached(1));
    // Loading page 1 again pushes out page 2, the next oldest, as checked below. The earlier
    // pointers from Get are not used after such a load.
    const CDjVuPageLinks* again = cache.Get(1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Count(), 11); // loaded again: the rect areas of the first page's annotations
    EXPECT_FALSE(cache.IsCached(2));
    // Pages are 0 to 50, so 51 is the first index past the end.
    EXPECT_EQ(cache.Get(51), nullptr);
    EXPECT_EQ(cache.Get(INT32_MAX), nullptr);
}

namespace {

// Starts with one reference, which passes to the tree. The last release deletes the object, so it
// must be created with new.
class CItem final : public IFileContentEntry {
public:
    explicit CItem(const SDjVuBookmark& b) : bookmark(b) {}
    void EntryAddRef() override { ++refs; }
    void EntryRelease() override {
        if (--refs == 0) delete this;
    }
    void EntrySetID(int32_t value) override { id = value; }
    SDjVuBookmark bookmark;
    int32_t refs = 1, id = 0;
};

} // namespace

// The reader's walk: bookmarks into the content tree, read back through the
// cursor as the content pane does.
TEST_F(DjVuTextFixtures, ContentTreeOfThePdf2djvuOutline) {
    CRefPtr<CDjVuDocument> document(new CDjVuDocument);
    ASSERT_TRUE(document->Open(kDir + "/doc-pdf.djvu"));
    CFileContentTree tree;
    // The callback makes one entry per bookmark; BuildTree places it by depth.
    DjVuOutline::BuildTree(DjVuOutline::Load(*document), tree,
                           [](const SDjVuBookmark& b) -> IFileContentEntry* { return new CItem(b); });
    EXPECT_EQ(tree.ItemCount(), 4);
    int32_t count = 0;
    ASSERT_TRUE(tree.ChildsCount(count));
    // Before any move the cursor is at the root, so this counts the top-level items, Introduction
    // and Appendix.
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(tree.GotoChilds());
    auto* intro = static_cast<CItem*>(tree.CurrentItem());
    EXPECT_EQ(intro->bookmark.title, u"Introduction");
    EXPECT_EQ(intro->bookmark.pageIndex, 0);
    // Reading the current item adds no reference, so the caller must not release it.
    EXPECT_EQ(intro->refs, 1); // the tree's own reference
    tree.ChildsCount(count);
    EXPECT_EQ(count, 2);
    // Goes down to the first child of Introduction, then on to the second, "More".
    ASSERT_TRUE(tree.GotoChilds());
    ASSERT_TRUE(tree.GotoNext());
    EXPECT_EQ(static_cast<CItem*>(tree.CurrentItem())->bookmark.title, u"More");
    EXPECT_EQ(static_cast<CItem*>(tree.CurrentItem())->bookmark.pageIndex, 2);
    // Back up to Introduction, whose next sibling is the second top-level item.
    ASSERT_TRUE(tree.GotoParent());
    ASSERT_TRUE(tree.GotoNext());
    EXPECT_EQ(static_cast<CItem*>(tree.CurrentItem())->bookmark.title, u"Appendix");
    tree.Clear();
}
