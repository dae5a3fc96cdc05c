/*
 * Drives the outline tree with plain counting items instead of COM objects. An entry starts with
 * one reference, so a count of 2 means that the tree holds it and 1 that the tree has let go or
 * never took it. The tests build a shape by alternating AddItem and GotoParent, then compare the
 * cursor's item, its depth and the results of the moves. Entries are declared before the tree,
 * because its destructor still calls EntryRelease on them.
 */
#include "outline/FileContentItemData.h"
#include "outline/FileContentTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A plain item that records what the tree does to it.
struct FakeEntry : IFileContentEntry {
    explicit FakeEntry(std::string n) : name(std::move(n)) {}
    void EntryAddRef() override { ++refs; }
    // Counts down without deleting, so that refs can still be read after the tree has released the
    // entry.
    void EntryRelease() override { --refs; }
    void EntrySetID(int32_t newId) override { id = newId; }
    std::string name;
    int refs = 1; // the creator's
    int32_t id = 0;
};

std::string Current(const CFileContentTree& tree) {
    auto* item = static_cast<FakeEntry*>(tree.CurrentItem());
    return item ? item->name : "<none>";
}

TEST(FileContentTree, NewTreeIsEmptyWithCursorOnRoot) {
    CFileContentTree tree;
    // A nonzero start value shows that the count is written and not just left alone.
    int32_t count = 7;
    EXPECT_TRUE(tree.ChildsCount(count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(tree.GotoChilds());
    EXPECT_EQ(tree.CurrentItem(), nullptr);
    EXPECT_EQ(tree.Item(1), nullptr);
    EXPECT_EQ(tree.CursorDepth(), 0);
}

TEST(FileContentTree, SiblingMovesFollowTheCursorRules) {
    FakeEntry a("A"), b("B"); // outlive the tree that holds them
    CFileContentTree tree;
    ASSERT_TRUE(tree.AddItem(&a));
    EXPECT_EQ(Current(tree), "A"); // the cursor follows the new item
    ASSERT_TRUE(tree.GotoParent());
    ASSERT_TRUE(tree.AddItem(&b));
    tree.GotoParent();

    struct Step {
        bool (CFileContentTree::*move)();
        bool result;
        const char* after;
    };
    tree.GotoRoot();
    // The steps form one walk: each starts where the one before ended, so their order matters. A
    // refused move repeats the previous name because the cursor must stay put, as in the last
    // step, where A has no children.
    const Step steps[] = {
        {&CFileContentTree::GotoChilds, true, "A"},    {&CFileContentTree::GotoNext, true, "B"},
        {&CFileContentTree::GotoNext, false, "B"},     {&CFileContentTree::GotoPrevious, true, "A"},
        {&CFileContentTree::GotoPrevious, false, "A"}, {&CFileContentTree::GotoLast, true, "B"},
        {&CFileContentTree::GotoFirst, true, "A"},     {&CFileContentTree::GotoChilds, false, "A"},
    };
    int i = 0;
    for (const Step& s : steps) {
        EXPECT_EQ((tree.*s.move)(), s.result) << "step " << i;
        EXPECT_EQ(Current(tree), s.after) << "step " << i;
        ++i;
    }
}

TEST(FileContentTree, MovesAtTheRoot) {
    FakeEntry a("A"), lost("lost");
    CFileContentTree tree;
    tree.AddItem(&a);
    tree.GotoRoot();
    EXPECT_TRUE(tree.GotoFirst());
    EXPECT_EQ(tree.CursorDepth(), 0);
    EXPECT_FALSE(tree.GotoLast());
    EXPECT_FALSE(tree.GotoNext());
    EXPECT_FALSE(tree.GotoPrevious());
    EXPECT_TRUE(tree.GotoParent()); // leaves no cursor
    int32_t count = 5;
    // The count is zeroed before the cursor is checked, so 5 becomes 0 even though the call fails.
    EXPECT_FALSE(tree.ChildsCount(count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(tree.GotoParent());
    EXPECT_FALSE(tree.GotoChilds());
    EXPECT_FALSE(tree.GotoFirst());
    EXPECT_EQ(tree.CurrentItem(), nullptr);
    EXPECT_FALSE(tree.AddItem(&lost)); // nowhere to add
    // A refused add takes no reference; only the creator's remains.
    EXPECT_EQ(lost.refs, 1);
    tree.GotoRoot();
    EXPECT_TRUE(tree.ChildsCount(count));
    EXPECT_EQ(count, 1);
}

TEST(FileContentTree, IdentifiersReferencesAndClear) {
    FakeEntry a("A"), a1("A1"), a2("A2"), b("B"), c("C");
    CFileContentTree tree;
    EXPECT_FALSE(tree.AddItem(nullptr));
    // Builds A with the children A1 and A2, then B beside A. After A2 it takes two moves up, to A
    // and then to the root, before B lands on the top level.
    tree.AddItem(&a);
    tree.AddItem(&a1);
    tree.GotoParent();
    tree.AddItem(&a2);
    tree.GotoParent();
    tree.GotoParent();
    tree.AddItem(&b);
    EXPECT_EQ(tree.ItemCount(), 4);
    EXPECT_EQ(a.id, 1);
    EXPECT_EQ(a1.id, 2);
    EXPECT_EQ(a2.id, 3);
    EXPECT_EQ(b.id, 4);
    for (FakeEntry* e : {&a, &a1, &a2, &b}) EXPECT_EQ(e->refs, 2);
    EXPECT_EQ(tree.Item(1), &a);
    EXPECT_EQ(tree.Item(3), &a2);
    // Valid identifiers run from 1 to the item count, here 4, so 0, 5 and -1 all miss.
    EXPECT_EQ(tree.Item(0), nullptr);
    EXPECT_EQ(tree.Item(5), nullptr);
    EXPECT_EQ(tree.Item(-1), nullptr);

    tree.GotoRoot();
    int32_t count = 0;
    tree.ChildsCount(count);
    // Direct children are counted, not descendants: A and B, although the tree holds four items.
    EXPECT_EQ(count, 2);
    tree.GotoChilds();
    tree.GotoChilds();
    EXPECT_EQ(Current(tree), "A1");
    EXPECT_EQ(tree.CursorDepth(), 2);
    tree.GotoLast();
    EXPECT_EQ(Current(tree), "A2");

    tree.Clear();
    for (FakeEntry* e : {&a, &a1, &a2, &b}) EXPECT_EQ(e->refs, 1);
    EXPECT_EQ(tree.ItemCount(), 0);
    EXPECT_EQ(tree.CursorDepth(), 0);
    tree.AddItem(&c);
    EXPECT_EQ(c.id, 1); // identifiers restart
}

TEST(FileContentTree, DestructionReleasesItems) {
    FakeEntry a("A");
    {
        // The inner scope ends the tree's life while the entry is still there to be examined.
        CFileContentTree tree;
        tree.AddItem(&a);
        EXPECT_EQ(a.refs, 2);
    }
    EXPECT_EQ(a.refs, 1);
}

TEST(FileContentTree, VeryDeepTreeClearsWithoutRecursion) {
    // Each add goes below the previous one, giving a single chain of 200000 levels. Letting nested
    // unique_ptrs destroy such a chain would nest one destructor call per level and could exhaust
    // the stack. The vector keeps its size, so the entry addresses given to the tree stay valid.
    std::vector<FakeEntry> entries(200000, FakeEntry("x"));
    CFileContentTree tree;
    for (auto& e : entries) ASSERT_TRUE(tree.AddItem(&e));
    EXPECT_EQ(tree.CursorDepth(), 200000);
    tree.Clear();
    EXPECT_EQ(entries.back().refs, 1);
}

TEST(FileContentItemData, NameStopsAtFirstZero) {
    CFileContentItemData data;
    // Two units precede the first zero, so "ab" is kept and the c behind it is dropped.
    const char16_t withZero[] = {u'a', u'b', 0, u'c', 0};
    data.SetName(withZero);
    EXPECT_EQ(data.name, u"ab");
    data.SetName(nullptr);
    EXPECT_EQ(data.name, u"");
}

} // namespace
