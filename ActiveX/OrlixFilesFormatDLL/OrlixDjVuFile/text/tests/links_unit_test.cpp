// Annotations: the list syntax, map areas, link targets, the link cache
// bounds and the outline tree transfer.
#include "DjVuLinks.h"
#include "DjVuOutline.h"
#include "SExpression.h"
#include "outline/FileContentTree.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace DjVuTextTest;

namespace {

// Returns the top-level expressions; nested lists stay inside their items. The same object goes
// into each Next call, so Next must replace its old content or items would carry over.
std::vector<SExpression> ReadAll(const std::string& text) {
    CSExpressionReader reader(text);
    std::vector<SExpression> out;
    SExpression e;
    while (reader.Next(e)) out.push_back(e);
    return out;
}

// Loads the annotation through a real one-page document and cache. Both are local, so the result
// shares ownership of the links; a plain pointer would be left dangling. Null when the cache gives
// no links.
CRefPtr<CDjVuPageLinks> LinksOf(const std::string& annotation, uint16_t height = 1000, uint8_t flags = 1) {
    auto document = OpenPage(Info(600, height, flags), {Chunk("ANTa", Bytes(annotation))});
    CDjVuLinkCache cache;
    cache.Attach(document.get());
    const CDjVuPageLinks* links = cache.Get(0);
    return links ? CRefPtr<CDjVuPageLinks>::share(const_cast<CDjVuPageLinks*>(links)) : CRefPtr<CDjVuPageLinks>();
}

} // namespace

TEST(SExpression, TokensAndNesting) {
    const auto all = ReadAll(" (a \"b \\\"q\\\" \\\\ \\n \\101 \\z\"\t(c\n(d 12)) -7)\r\nsym \"s\" ) (e");
    // The list, the symbol, the string and the open list make four; the lone closing parenthesis
    // after "s" is skipped.
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(all[0].kind, SExpression::List);
    ASSERT_EQ(all[0].items.size(), 4u);
    EXPECT_TRUE(all[0].items[0].IsSymbol("a"));
    EXPECT_EQ(all[0].items[1].kind, SExpression::String);
    // Known escapes are resolved, with octal 101 giving "A", while an unknown one such as \z keeps
    // its backslash.
    EXPECT_EQ(all[0].items[1].text, "b \"q\" \\ \n A \\z");
    // Item 2 is (c (d 12)); its item 1 is (d 12), whose item 1 is the number.
    EXPECT_EQ(all[0].items[2].items[1].items[1].AsInteger(), 12);
    EXPECT_EQ(all[0].items[3].AsInteger(), -7);
    EXPECT_TRUE(all[1].IsSymbol("sym"));
    EXPECT_EQ(all[2].text, "s");
    // A list left open at the end is closed there.
    ASSERT_EQ(all[3].kind, SExpression::List);
    EXPECT_TRUE(all[3].items[0].IsSymbol("e"));
}

TEST(SExpression, Integers) {
    // Values out of range stop at the nearest limit: 2147483648, one too many, reads as INT32_MAX.
    // Text that is not wholly a number gives no value.
    const struct {
        const char* text;
        std::optional<int32_t> value;
    } cases[] = {{"0", 0},
                 {"+5", 5},
                 {"-12", -12},
                 {"2147483647", INT32_MAX},
                 {"2147483648", INT32_MAX},
                 {"99999999999999999999", INT32_MAX},
                 {"-99999999999999999999", INT32_MIN},
                 {"1.5", std::nullopt},
                 {"-", std::nullopt},
                 {"x1", std::nullopt},
                 {"", std::nullopt}};
    for (const auto& c : cases) {
        // The kind keeps its default, under which digits count as a number. The String case after
        // the loop shows that the same digits in quotes do not.
        SExpression e;
        e.text = c.text;
        EXPECT_EQ(e.AsInteger(), c.value) << c.text;
    }
    SExpression s;
    s.kind = SExpression::String;
    s.text = "5";
    EXPECT_FALSE(s.AsInteger());
}

TEST(SExpression, DeepNestingIsReadPastNotKept) {
    std::string text = "(top ";
    for (int i = 0; i < 200000; ++i) text += '(';
    text += "x";
    for (int i = 0; i < 200000; ++i) text += ')';
    text += " tail) (next)";
    const auto all = ReadAll(text);
    // Parentheses below the depth limit must still be counted though their lists are dropped.
    // Otherwise "tail" would not come back to the outer list and "(next)" would not be an
    // expression of its own.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_TRUE(all[0].items.back().IsSymbol("tail"));
    EXPECT_TRUE(all[1].items[0].IsSymbol("next"));
    int depth = 0;
    // Follows the nesting inward: in the outer list the nested one is item 1, after "top"; further
    // in it is item 0.
    for (const SExpression* e = &all[0]; e->kind == SExpression::List && !e->items.empty();
         e = &e->items[e->items.size() > 1 ? 1 : 0])
        ++depth;
    EXPECT_LE(depth, CSExpressionReader::kMaxDepth);
}

TEST(DjVuLinks, MapAreasWithQuotedCommentsAndEffects) {
    const auto links = LinksOf("(maparea \"#3\" \"\" (rect 10 20 30 40) (xor))\n"
                               "(maparea \"#3\" \"\" (rect 10 20 30 40))"
                               "(maparea \"http://example.org/\" \"a \\\"quoted\\\" comment (\" (rect 0 0 5 5))"
                               "(maparea \"#1\" \"oval\" (oval 1 1 5 5)) (maparea \"#1\" \"\" (poly 1 1 5 5 9 9))"
                               "(maparea (url \"#1\" \"_self\") \"\" (rect 100 100 10 10))"
                               "(maparea \"#1\" \"\" (rect a b c d)) (maparea \"#1\" \"\" (rect 1 2 3))"
                               "(background #FFFFFF) (maparea \"#1\" (rect 1 1 1 1))");
    ASSERT_TRUE(links);
    // The two "#3" areas, the web link and the (url ...) form remain. The oval, the polygon, the
    // rect with letters, the rect with three numbers and the area without a comment give no link.
    ASSERT_EQ(links->links.size(), 4u);
    const CDjVuLink& a = links->links[0];
    // The page is 1000 high, so y 20 with height 40 gives top 1000 - 20 - 40 = 940 and bottom 1000
    // - 20 = 980.
    EXPECT_EQ(std::vector<int32_t>({a.left, a.top, a.right, a.bottom, a.page, a.x, a.y}),
              std::vector<int32_t>({10, 940, 40, 980, -1, 0, 0})); // one page: #3 names none
    EXPECT_EQ(links->links[1].top, 940);
    EXPECT_EQ(links->links[2].page, -1);
    EXPECT_EQ(links->hrefs[2], "http://example.org/");
    // The (url "#1" "_self") form resolves like a plain "#1".
    EXPECT_EQ(links->links[3].page, 0);
    EXPECT_EQ(links->Destination(3), u"0|0|0");
    EXPECT_EQ(links->Destination(2), u"http://example.org/"); // a web link gives its URL
    // Four links have indices 0 to 3; an index on either side of that gives an empty string, not a
    // failure.
    EXPECT_EQ(links->Destination(4), u"");
    EXPECT_EQ(links->Destination(-1), u"");
}

TEST(DjVuLinks, TargetsOutsideTheDocumentGiveTheirUrl) {
    // Types as the PDF and XPS readers answer: 1 in the document, 3 a file
    // URL, 4 any other URL.
    struct SRow {
        const char* href;
        int32_t type;
        std::u16string destination;
    };
    // "#9" names no page of a one-page document but stays internal, with page -1. The file scheme
    // is matched in either case. A relative name is joined to the folder, ".." drops one level,
    // and a leading slash ignores the folder.
    const SRow rows[] = {
        {"#1", 1, u"0|0|0"},
        {"#9", 1, u"-1|0|0"},
        {"", 1, u"-1|0|0"},
        {"http://example.org/a?b=1#c", 4, u"http://example.org/a?b=1#c"},
        {"mailto:someone@example.org", 4, u"mailto:someone@example.org"},
        {"file:///tmp/other.djvu", 3, u"file:///tmp/other.djvu"},
        {"FILE:other.djvu", 3, u"FILE:other.djvu"},
        {"other.djvu", 4, u"/docs/other.djvu"},
        {"../up/other.djvu#2", 4, u"/up/other.djvu#2"},
        {"/abs/other.djvu", 4, u"/abs/other.djvu"},
        {"caf\303\251.djvu", 4, u"/docs/caf\u00e9.djvu"},
    };
    std::string annotation;
    // One area per row in the same order, so link i belongs to row i; the count check below guards
    // that pairing.
    for (const SRow& row : rows) annotation += "(maparea \"" + std::string(row.href) + "\" \"\" (rect 0 0 5 5))";
    const auto links = LinksOf(annotation);
    ASSERT_TRUE(links);
    ASSERT_EQ(links->Count(), int32_t(std::size(rows)));
    // Set after the links were loaded, so Destination must join the folder when it is called, not
    // while parsing.
    links->folder = "/docs/"; // relative URLs name files beside the document
    for (int32_t i = 0; i < links->Count(); ++i) {
        SCOPED_TRACE(rows[i].href);
        EXPECT_EQ(links->Type(i), rows[i].type);
        EXPECT_EQ(links->Destination(i), rows[i].destination);
    }
    EXPECT_EQ(links->Type(links->Count()), 0);
    EXPECT_EQ(links->Type(-1), 0);
}

TEST(DjVuLinks, OverlapsAndHitTests) {
    const auto links =
        LinksOf("(maparea \"#1\" \"\" (rect 0 0 100 100)) (maparea \"\" \"\" (rect 50 50 100 100))", 200);
    ASSERT_TRUE(links);
    // Shown page: first (0, 100)-(100, 200), second (50, 50)-(150, 150).
    EXPECT_EQ(links->IndexAt(75, 125), 0);
    EXPECT_EQ(links->LastAt(75, 125), &links->links[1]);
    EXPECT_EQ(links->IndexAt(0, 200), 0); // edges are inside
    // The second area ends at x = 150, so 151 is the first column outside.
    EXPECT_EQ(links->IndexAt(151, 100), -1);
    EXPECT_EQ(links->LastAt(151, 100), nullptr);
}

TEST(DjVuLinks, UnbalancedParenthesesAreTolerated) {
    const auto links = LinksOf(") ) (maparea \"#1\" \"\" (rect 1 2 3 4)) (maparea \"#1\" \"unclosed (rect 5 6 7 8))"
                               "(maparea \"#1\" \"\" (rect 9 9 9 9)");
    ASSERT_TRUE(links);
    // The unclosed comment runs on to the next quote, inside the third area. From there the quotes
    // pair up differently, and both later rects end up within strings, so only the first area is
    // left.
    ASSERT_EQ(links->links.size(), 1u);
    EXPECT_EQ(links->links[0].left, 1);
}

TEST(DjVuLinks, TargetsOnASinglePage) {
    auto document = OpenPage(Info(100, 100), {});
    // Page numbers after "#" count from one, so "#1" is index 0 and "#0" is nothing. A sign makes
    // the number relative to the current page, here 0: "#+0" stays on it, while "#+1" and "#-1"
    // leave the document. Without "#" there is no page target.
    const struct {
        const char* href;
        int32_t page;
    } cases[] = {{"#1", 0},
                 {"# 1 ", 0},
                 {"#01", 0},
                 {"#0", -1},
                 {"#2", -1},
                 {"#+0", 0},
                 {"#+1", -1},
                 {"#-1", -1},
                 {"#", -1},
                 {"# ", -1},
                 {"", -1},
                 {"1", -1},
                 {"#id.djvu", -1},
                 {"#99999999999999999999", -1},
                 {"http://example.org/#1", -1}};
    for (const auto& c : cases) EXPECT_EQ(DjVuAnnotations::ParseLinkTarget(c.href, *document, 0), c.page) << c.href;
    // With no valid current page, even an offset of zero has nothing to start from.
    EXPECT_EQ(DjVuAnnotations::ParseLinkTarget("#+0", *document, -1), -1);
}

TEST(DjVuLinks, CacheNeedsAPageOfTheDocument) {
    auto document = OpenPage(Info(100, 100), {Chunk("ANTa", Bytes("(maparea \"#1\" \"\" (rect 1 2 3 4))"))});
    CDjVuLinkCache cache;
    EXPECT_EQ(cache.Get(0), nullptr); // no document yet
    cache.Attach(document.get());
    // The only page is 0, so these are the nearest indices outside and both extremes of the type.
    for (int32_t page : {-1, 1, INT32_MAX, INT32_MIN}) EXPECT_EQ(cache.Get(page), nullptr) << page;
    ASSERT_NE(cache.Get(0), nullptr);
    EXPECT_EQ(cache.Get(0)->Count(), 1);
    // Two calls for page 0 fill one entry, and the refused indices left none behind.
    EXPECT_EQ(cache.CachedPages(), 1u);
    // Clear also lets go of the document, so Get(0) is null again, as it was before Attach.
    cache.Clear();
    EXPECT_EQ(cache.Get(0), nullptr);
}

TEST(DjVuLinks, AnnotationChunksInOrderAndCapped) {
    // The second text is built with an explicit length of 38: 32 characters of the area, the NUL
    // and 5 of junk. Without the length the string would stop at the NUL and the case would not be
    // tested.
    auto document = OpenPage(Info(100, 100),
                             {Chunk("ANTa", Bytes("(maparea \"#1\" \"\" (rect 1 1 1 1))")),
                              Chunk("ANTa", Bytes(std::string("(maparea \"#1\" \"\" (rect 2 2 2 2))\0(junk", 38)))});
    CDjVuLinkCache cache;
    cache.Attach(document.get());
    auto page = document->GetPage(0);
    // Chunks are joined in order with nothing between them, and each contributes its text only up
    // to a NUL.
    EXPECT_EQ(cache.PageAnnotationText(*page),
              "(maparea \"#1\" \"\" (rect 1 1 1 1))(maparea \"#1\" \"\" (rect 2 2 2 2))");
    std::string big(100, 'x');
    // The limit covers the whole string, not just what is added: 100 characters are there already,
    // so only 20 of the chunks' text fit.
    DjVuAnnotations::AppendChunks(*page->GetForm(), big, 120);
    EXPECT_EQ(big.size(), 120u);
}

namespace {

// Counts itself in a counter owned by the test, which must outlive every entry. It starts with the
// one reference that passes to the tree and deletes itself on the last release.
class CFakeEntry final : public IFileContentEntry {
public:
    explicit CFakeEntry(std::u16string name, int32_t* live) : name(std::move(name)), m_live(live) { ++*m_live; }
    void EntryAddRef() override { ++refs; }
    void EntryRelease() override {
        if (--refs == 0) {
            --*m_live;
            delete this;
        }
    }
    void EntrySetID(int32_t value) override { id = value; }
    std::u16string name;
    int32_t refs = 1, id = 0;

private:
    int32_t* m_live;
};

} // namespace

TEST(DjVuOutline, TreeFollowsTheDepths) {
    // The first number is the depth. The list mixes normal nesting, an entry the callback refuses,
    // and a jump from depth 1 to 3.
    std::vector<SDjVuBookmark> marks = {{0, u"A", "#1", 0},         {1, u"A1", "", -1}, {2, u"A1a", "", -1},
                                        {1, u"A2", "", -1},         {0, u"B", "", -1},  {1, u"skip", "", -1},
                                        {2, u"skip child", "", -1}, {1, u"B2", "", -1}, {3, u"jump", "", -1}};
    int32_t live = 0;
    {
        // The inner scope destroys the tree before the last check, so live returns to 0 only if
        // the tree released each entry.
        CFileContentTree tree;
        DjVuOutline::BuildTree(marks, tree, [&](const SDjVuBookmark& b) -> IFileContentEntry* {
            if (b.title == u"skip") return nullptr;
            return new CFakeEntry(b.title, &live);
        });
        // Of nine bookmarks, "skip" and its child fall out, and so does "jump", which has no
        // parent at depth 2.
        EXPECT_EQ(tree.ItemCount(), 6);
        EXPECT_EQ(tree.CursorDepth(), 0);
        int32_t count = 0;
        tree.ChildsCount(count);
        EXPECT_EQ(count, 2);
        const char16_t* names[] = {u"A", u"A1", u"A1a", u"A2", u"B", u"B2"};
        // IDs start at 1 and follow the outline order, with no gaps for the entries left out.
        for (int32_t id = 1; id <= 6; ++id) EXPECT_EQ(static_cast<CFakeEntry*>(tree.Item(id))->name, names[id - 1]);
        ASSERT_TRUE(tree.GotoChilds());
        tree.ChildsCount(count);
        EXPECT_EQ(count, 2); // A1, A2
        // The cursor was on A; its next sibling is B.
        ASSERT_TRUE(tree.GotoNext());
        tree.ChildsCount(count);
        EXPECT_EQ(count, 1); // B2 only: the left-out item took its child along
        EXPECT_EQ(live, 6);
    }
    EXPECT_EQ(live, 0);
}
