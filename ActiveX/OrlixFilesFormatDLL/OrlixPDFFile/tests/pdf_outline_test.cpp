// The outline against mutool, named destinations, hostile outlines and
// items that outlive their document.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfOutline.h"
#include "core/PdfText.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

using namespace PdfTest;

namespace {

// A plain item for the tree, as the module's COM item is.
struct CTestItem final : IFileContentEntry {
    CPdfContentItemCore core;
    // The count starts at one for the creator's own reference. The tree's later release is weighed
    // against it: 1 from creation, 2 after a test's EntryAddRef, 1 again once the tree has let go.
    int refs = 1;
    void EntryAddRef() override { ++refs; }
    void EntryRelease() override {
        // The item frees itself, so it must come from new, as in MakeItem, and no caller may touch
        // it after the release that brings the count to zero.
        if (--refs == 0) delete this;
    }
    void EntrySetID(int32_t id) override { core.Data().id = id; }
};

// Factory passed to PdfOutline::Build. It copies the title and the target but looks up no page;
// the target stays in the core until PageIndex or OffsetFromTop is asked.
IFileContentEntry* MakeItem(SPdfOutlineEntryInit& init) {
    auto* item = new CTestItem;
    item->core.Data().SetName(init.title.c_str());
    item->core.Data().pageIndex = CFileContentItemData::kUnresolved;
    item->core.SetTarget(init.target);
    return item;
}

// The unchecked downcast holds because the trees in these tests are filled through MakeItem alone,
// so the current item is a CTestItem.
CTestItem* Current(CFileContentTree& tree) { return static_cast<CTestItem*>(tree.CurrentItem()); }

struct SLine {
    int depth;
    std::string title;
    int page;
    double offset;
};

// Depth-first through the cursor, as the content pane walks it.
void Walk(CFileContentTree& tree, int depth, std::vector<SLine>& lines) {
    // A failed GotoChilds means a leaf. The return skips GotoParent, since there was no step down
    // to undo.
    if (!tree.GotoChilds()) return;
    do {
        CTestItem* item = Current(tree);
        lines.push_back({depth, Utf::Utf16ToUtf8(item->core.Data().name), item->core.PageIndex(),
                         double(item->core.OffsetFromTop())});
        // The recursive call must leave the cursor on the item it started from, because GotoNext
        // carries on from there. The GotoParent at the end of each level gives that back.
        Walk(tree, depth + 1, lines);
    } while (tree.GotoNext());
    tree.GotoParent();
}

// Builds the tree and flattens it in reading order. The caller owns the tree, so it can still look
// items up by identifier after the walk.
std::vector<SLine> OurOutline(CPdfDocument& doc, CFileContentTree& tree) {
    PdfOutline::Build(doc, tree, MakeItem);
    std::vector<SLine> lines;
    // The walk starts from the cursor, so it is set to the root first. Depth 1 for top items then
    // equals the single tab that mutool puts before them.
    tree.GotoRoot();
    Walk(tree, 1, lines);
    return lines;
}

// mutool escapes quotes and backslashes in titles.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

std::vector<SLine> MutoolOutline(const std::string& file) {
    std::vector<SLine> lines;
    // Groups: 1 the tabs, 2 the title, 3 the page, 4 and 5 the point. A line with two tabs,
    // "Intro" and #page=3&zoom=100,72,90 gives depth 2, page index 2 and offset 90. The zoom part
    // is optional.
    const std::regex re(R"(^[|+-](\t+)\"(.*)\"\t#page=(\d+)(?:&zoom=[^,]*,([-\d.]+),([-\d.]+))?.*$)");
    std::smatch m;
    for (const std::string& line :
         SplitLines(orlix::test::run("mutool show " + orlix::test::quote(file) + " outline 2>/dev/null").output)) {
        if (!std::regex_match(line, m, re)) {
            // An unknown line fails the test without ending it, so the remaining lines are still
            // read and each one that does not fit is reported.
            ADD_FAILURE() << "unparsed mutool line: " << line;
            continue;
        }
        // mutool counts pages from 1 and our items from 0. A target without a point counts as
        // offset 0, the top of the page.
        lines.push_back(
            {int(m[1].length()), Unescape(m[2]), std::stoi(m[3]) - 1, m[5].matched ? std::stod(m[5]) : 0.0});
    }
    return lines;
}

TEST(PdfOutline, MatchesMutool) {
    std::vector<std::string> files = {Fixture("manual.pdf")};
    for (const std::string& m : Manuals()) files.push_back(m);
    // Two empty outlines compare as equal, so the files that really have one are counted, and at
    // least two are required at the end.
    int withOutline = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
        CFileContentTree tree;
        const std::vector<SLine> ours = OurOutline(doc, tree);
        const std::vector<SLine> ref = MutoolOutline(file);
        // This has to stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(ours.size(), ref.size());
        withOutline += !ref.empty();
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].depth, ref[i].depth) << i;
            EXPECT_EQ(ours[i].title, ref[i].title) << i;
            EXPECT_EQ(ours[i].page, ref[i].page) << i << " " << ours[i].title;
            // The reference is cut to whole points and raised to zero before comparing: 90.7
            // becomes 90 and -3 becomes 0. One point of difference is still accepted.
            EXPECT_NEAR(ours[i].offset, std::max(0.0, std::trunc(ref[i].offset)), 1.0) << i << " " << ours[i].title;
        }
    }
    EXPECT_GE(withOutline, 2);
}

TEST(PdfOutline, Utf8TitlesOfPdf2) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("utf8-strings.pdf"), u""), EPdfOpen::Ok);
    CFileContentTree tree;
    const std::vector<SLine> ours = OurOutline(doc, tree);
    const std::vector<SLine> ref = MutoolOutline(Fixture("utf8-strings.pdf"));
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(ref.size(), 2u);
    EXPECT_EQ(ours[0].title, ref[0].title);
    EXPECT_EQ(ours[0].title, "Gr\u00f6\u00dfe \u20ac \U0001F600");
    // Overlong '/' and NUL, a lone surrogate and a cut sequence: each byte
    // that starts no character is one U+FFFD, never '/' or NUL.
    const std::string r = "\xEF\xBF\xBD";
    // Two marks stand before the B and seven after it, so neighbouring bad bytes are not merged
    // into one mark.
    EXPECT_EQ(ours[1].title, "A" + r + r + "B" + r + r + r + r + r + r + r);
}

TEST(PdfOutline, GhostscriptOutlineHasThreeLevels) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("manual.pdf"), u""), EPdfOpen::Ok);
    CFileContentTree tree;
    const std::vector<SLine> lines = OurOutline(doc, tree);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2].title, "Detail 1.1.1");
    EXPECT_EQ(lines[2].depth, 3);
    EXPECT_EQ(lines[2].page, 1);
    // Identifiers follow the order of reading.
    EXPECT_EQ(static_cast<CTestItem*>(tree.Item(3))->core.Data().name, u"Detail 1.1.1");
}

TEST(PdfOutline, NamedAndExplicitDestinations) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("dests.pdf"), u""), EPdfOpen::Ok);
    CFileContentTree tree;
    PdfOutline::Build(doc, tree, MakeItem);
    struct SExpect {
        const char16_t* title;
        int page;
        int offset;
    } const expected[] = {
        {u"Old dictionary", 1, 100}, {u"Name tree", 2, 149},       {u"Name tree dictionary", 3, 0},
        {u"Missing name", -1, 0},    {u"Explicit", 3, 0},          {u"Web link", -1, 0},
        {u"\u041f\u0440", 0, 0},     {u"Beyond the pages", -1, 0}, {u"No target", -1, 0},
    };
    // Identifiers run from 1 without gaps, so identifier id belongs to expected[id - 1]. The count
    // is checked first to keep that index in range.
    ASSERT_EQ(tree.ItemCount(), int32_t(std::size(expected)));
    for (int32_t id = 1; id <= tree.ItemCount(); ++id) {
        const SExpect& e = expected[id - 1];
        auto* item = static_cast<CTestItem*>(tree.Item(id));
        EXPECT_EQ(item->core.Data().name, e.title);
        // This must be read before the two questions below, since they are what settles the page.
        EXPECT_EQ(item->core.Data().pageIndex, CFileContentItemData::kUnresolved); // nothing resolved at open
        // The offset is asked before the page on purpose of order: it has to resolve the target by
        // itself. A target that leads nowhere gives page -1 and offset 0.
        EXPECT_EQ(item->core.OffsetFromTop(), e.offset) << id;
        EXPECT_EQ(item->core.PageIndex(), e.page) << id;
        EXPECT_EQ(item->core.PageIndex(), e.page) << id; // final after the first question
    }
}

TEST(PdfOutline, DeepAndLoopingOutlinesAreBounded) {
    struct SCase {
        const char* file;
        // In the first three files each level holds one item, so the item count equals the last
        // depth. The sibling loop stays on level 1 and ends after its two items.
        int items, lastDepth, lastPage;
    } const cases[] = {{"deep.pdf", PdfOutline::kMaxDepth, PdfOutline::kMaxDepth, 0},
                       {"deep-loop.pdf", PdfOutline::kMaxDepth, PdfOutline::kMaxDepth, 0},
                       {"loop5.pdf", 5, 5, 0},
                       {"sibling-loop.pdf", 2, 1, -1}};
    for (const SCase& c : cases) {
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(Fixture(c.file), u""), EPdfOpen::Ok) << c.file;
        CFileContentTree tree;
        const std::vector<SLine> lines = OurOutline(doc, tree);
        // The list must be known to be filled before back() is used below; every expected count is
        // above zero.
        ASSERT_EQ(int(lines.size()), c.items) << c.file;
        EXPECT_EQ(lines.back().depth, c.lastDepth) << c.file;
        EXPECT_EQ(lines.back().page, c.lastPage) << c.file;
    }
}

TEST(PdfOutline, ItemsOutliveTheirDocument) {
    // Document and tree are held by pointer so that each can be destroyed in the middle of the
    // test while items are still referenced.
    auto doc = std::make_unique<CPdfDocument>();
    ASSERT_EQ(doc->Open(Fixture("dests.pdf"), u""), EPdfOpen::Ok);
    auto tree = std::make_unique<CFileContentTree>();
    PdfOutline::Build(*doc, *tree, MakeItem);
    auto* resolved = static_cast<CTestItem*>(tree->Item(2));
    auto* pending = static_cast<CTestItem*>(tree->Item(1));
    resolved->EntryAddRef();
    pending->EntryAddRef();
    // Only this item is asked while its document is open. Its answer, page 2 and offset 149, must
    // survive the document; the pending one never got an answer.
    EXPECT_EQ(resolved->core.PageIndex(), 2);

    // Reopening the same file makes a new document: old items do not reach it.
    ASSERT_EQ(doc->Open(Fixture("dests.pdf"), u""), EPdfOpen::Ok);
    auto* stale = static_cast<CTestItem*>(tree->Item(5));
    stale->EntryAddRef();
    tree->Clear();
    // Item 5 is the explicit target that gives page 3 when its document is open, so -1 shows that
    // it does not reach the reopened file.
    EXPECT_EQ(stale->core.PageIndex(), -1);
    doc.reset();
    tree.reset();
    EXPECT_EQ(resolved->core.PageIndex(), 2);
    EXPECT_EQ(resolved->core.OffsetFromTop(), 149);
    EXPECT_EQ(resolved->core.Data().name, u"Name tree");
    EXPECT_EQ(pending->core.PageIndex(), -1);
    EXPECT_EQ(pending->core.OffsetFromTop(), 0);
    EXPECT_EQ(pending->core.Data().name, u"Old dictionary");
    // Creation, the test's EntryAddRef and the tree's release leave one reference each. Releasing
    // it here deletes the item.
    for (CTestItem* item : {resolved, pending, stale}) {
        EXPECT_EQ(item->refs, 1);
        item->EntryRelease();
    }
}

TEST(PdfOutline, NoDocumentOrNoOutlineGivesAnEmptyTree) {
    CPdfDocument doc;
    CFileContentTree tree;
    // The document has not been opened yet. Building from it must leave the tree empty rather than
    // fail.
    PdfOutline::Build(doc, tree, MakeItem);
    EXPECT_EQ(tree.ItemCount(), 0);
    ASSERT_EQ(doc.Open(Fixture("geometry.pdf"), u""), EPdfOpen::Ok);
    PdfOutline::Build(doc, tree, MakeItem);
    EXPECT_EQ(tree.ItemCount(), 0);
    // A factory that cannot make items leaves them out with their children.
    ASSERT_EQ(doc.Open(Fixture("manual.pdf"), u""), EPdfOpen::Ok);
    // The fixture has five outline items. Refusing "Chapter One" also drops the three below it,
    // which leaves one.
    PdfOutline::Build(doc, tree, [](SPdfOutlineEntryInit& init) -> IFileContentEntry* {
        return init.title == u"Chapter One" ? nullptr : MakeItem(init);
    });
    EXPECT_EQ(tree.ItemCount(), 1);
    // The remaining item gets identifier 1, so refused items use up no numbers.
    EXPECT_EQ(static_cast<CTestItem*>(tree.Item(1))->core.Data().name, u"Chapter Two");
}

} // namespace
