// The folder tree over real temporary folders: lazy reading, look-up by
// identifier, Refresh, and changes made behind the tree's back.
#include "FolderTestSupport.h"

#include "ResponsivenessProbe.h"

#include <QSignalSpy>
#include <cstdio>
#include <unistd.h>

using namespace OrlixShell;
using FolderTest::CFolderFixture;
using FolderTest::MakeDirs;

namespace {

// Each test starts from the same folders under m_root: a holding a1/a11, a2 and file.txt, then b
// with nothing in it, c9, c10 and .hidden/h1. The expected labels and child counts below depend on
// this exact set, so a folder added here changes several of them.
class FolderTree : public CFolderFixture {
protected:
    void SetUp() override {
        CFolderFixture::SetUp();
        // c9 and c10 tell number-aware sorting from plain text sorting, which would put c10 first.
        for (const char* d : {"a/a1/a11", "a/a2", "b", "c10", "c9", ".hidden/h1"}) MakeDirs(P(d));
        FolderTest::App();
        // The file stays empty; it only has to exist, as something the tree must leave out and as
        // a path that leads to its folder.
        QFile f(QFile::decodeName(P("a/file.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
};

TEST_F(FolderTree, RootShowsTheAnchorsAndNothingDeeperIsRead) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* root = tree->RootItem();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->text(0), QStringLiteral("Computer"));
    EXPECT_TRUE(root->isExpanded());
    ASSERT_GT(root->childCount(), 0);
    for (int i = 0; i < root->childCount(); ++i) {
        EXPECT_EQ(root->child(i)->childCount(), 0) << "anchor read before expansion";
        // An anchor sits directly below the root, so its absolute list holds a single identifier.
        EXPECT_EQ(COrlixShellFolderCtrl::ItemData(root->child(i))->absolute.Count(), 1);
    }
    EXPECT_EQ(tree->GetItemPath(root), QByteArray());
}

TEST_F(FolderTree, ExpandingReadsOneLevelSortedWithHiddenFoldersAndNoFiles) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    // Find with true reads the folders on the way to m_root but not m_root itself, so the item
    // still has no children here.
    QTreeWidgetItem* top = Find(*tree, m_root, true);
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->childCount(), 0);
    // The flag that gives an item its expand button is known before any child is read, so it can
    // be true while childCount() is 0.
    EXPECT_TRUE(tree->ChildrenFlag(top));
    tree->ExpandItem(top);
    const std::vector<QString> expected{".hidden", "a", "b", "c9", "c10"};
    EXPECT_EQ(Labels(top), expected);
    QTreeWidgetItem* a = top->child(1);
    EXPECT_EQ(a->childCount(), 0) << "grandchildren are read only on expansion";
    EXPECT_TRUE(tree->ChildrenFlag(a));
    EXPECT_FALSE(tree->ChildrenFlag(top->child(2))) << "b has no subfolder";
    tree->ExpandItem(a);
    EXPECT_EQ(Labels(a), (std::vector<QString>{"a1", "a2"})); // file.txt is not a folder
    // Collapsing keeps the children; expanding again reads nothing new.
    a->setExpanded(false);
    MakeDirs(P("a/a0"));
    a->setExpanded(true);
    // a0 is on disk by now, so a count of 3 would mean that the second expansion had read the
    // folder again.
    EXPECT_EQ(a->childCount(), 2);
}

TEST_F(FolderTree, FindItemByPidlTable) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    struct Case {
        const char* what;
        CShellItemId id;
        bool expand;
        bool found;
    };
    // The cases share one tree, so their order matters. The unread path must come before anything
    // expands a, and the last case finds a/a1 without expanding only because earlier cases have
    // read the path to it. The missing folder's list is joined by hand from the list of a and a
    // name that is not on disk.
    const Case cases[] = {
        {"null list", CShellItemId(), true, false},
        {"root", CShellItemId::Root(), false, true},
        {"unread path without expanding", CShellNamespace::ParseDisplayName(P("a/a1/a11")), false, false},
        {"missing folder", ConcatPidls(CShellNamespace::ParseDisplayName(P("a")), CShellItemId::Single("zz")), true,
         false},
        {"deep path expanding", CShellNamespace::ParseDisplayName(P("a/a1/a11")), true, true},
        {"now read, without expanding", CShellNamespace::ParseDisplayName(P("a/a1")), false, true},
    };
    for (const Case& c : cases) {
        QTreeWidgetItem* item = tree->FindItemByPidl(c.id, c.expand);
        EXPECT_EQ(item != nullptr, c.found) << c.what;
        // The root is left out here and compared by item pointer after the loop.
        if (item && !c.id.IsRoot()) {
            EXPECT_EQ(COrlixShellFolderCtrl::ItemData(item)->absolute, c.id) << c.what;
        }
    }
    EXPECT_EQ(tree->FindItemByPidl(CShellItemId::Root(), false), tree->RootItem());
}

// Each item shows its kind's icon, and a selected folder the open one: the
// same drawings the namespace gives, at every size asked for.
TEST_F(FolderTree, ItemIconsAreTheNamespaceIconsAndASelectedFolderIsOpen) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* root = tree->RootItem();
    ASSERT_NE(root, nullptr);
    ASSERT_GT(root->childCount(), 0);
    QTreeWidgetItem* folder = tree->FindItemByPidl(CShellNamespace::ParseDisplayName(P("a/a1")), true);
    ASSERT_NE(folder, nullptr);
    // Icons cannot be compared directly, so they are compared as rendered pixels. The common
    // format keeps two equal drawings from differing merely in how they are stored.
    const auto image = [](const QIcon& icon, int size, QIcon::Mode mode) {
        return icon.pixmap(QSize(size, size), mode).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    const CShellItemId folderId = COrlixShellFolderCtrl::ItemData(folder)->absolute;
    ASSERT_NE(image(CShellNamespace::Icon(folderId, false), 16, QIcon::Normal),
              image(CShellNamespace::Icon(folderId, true), 16, QIcon::Normal))
        << "the theme's open folder looks like the closed one: nothing to tell apart";
    for (QTreeWidgetItem* item : {root, root->child(0), folder}) {
        const CShellItemId id = COrlixShellFolderCtrl::ItemData(item)->absolute;
        const QIcon normal = CShellNamespace::Icon(id, false);
        const QIcon open = CShellNamespace::Icon(id, true);
        const QIcon shown = item->icon(0);
        // Null icons render to null images, and these compare equal, so without this check an icon
        // missing on both sides would pass.
        ASSERT_FALSE(shown.isNull()) << item->text(0).toStdString();
        for (int size : {16, 22, 32, 48}) {
            const std::string what = item->text(0).toStdString() + " at " + std::to_string(size);
            EXPECT_EQ(image(shown, size, QIcon::Normal), image(normal, size, QIcon::Normal)) << what;
            EXPECT_EQ(image(shown, size, QIcon::Disabled), image(normal, size, QIcon::Disabled)) << what;
            // The open drawing is held in the icon's Selected mode, so it is compared with the
            // open icon in Normal mode. No item has to be selected for this check.
            EXPECT_EQ(image(shown, size, QIcon::Selected), image(open, size, QIcon::Normal)) << what;
            EXPECT_EQ(shown.actualSize(QSize(size, size)), normal.actualSize(QSize(size, size))) << what;
        }
    }
}

TEST_F(FolderTree, SelectFolderByPathSelectsAndAFileSelectsItsFolder) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QSignalSpy changed(tree, &COrlixShellFolderCtrl::selectionChanged);
    EXPECT_TRUE(tree->SelectFolderByPath(P("a/a1")));
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), P("a/a1"));
    EXPECT_TRUE(tree->SelectFolderByPath(P("a/file.txt")));
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), P("a"));
    EXPECT_FALSE(tree->SelectFolderByPath(P("nothing/here")));
    EXPECT_FALSE(tree->SelectFolderByPath("relative/path"));
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), P("a"));
    // One signal is for a/a1 and one for a. The two calls that fail leave the current item alone
    // and send nothing.
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(FolderTree, CollapsingAnAncestorMovesTheSelectionToIt) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    ASSERT_TRUE(tree->SelectFolderByPath(P("a/a1/a11")));
    // No expanding is needed, because selecting a11 has already read every folder above it.
    QTreeWidgetItem* a = Find(*tree, P("a"), false);
    ASSERT_NE(a, nullptr);
    // Makes sure a is open first, since collapsing an item that is already closed does nothing in
    // Qt and the selection would not be tested.
    a->setExpanded(true);
    a->setExpanded(false);
    EXPECT_EQ(tree->currentItem(), a);
}

TEST_F(FolderTree, RefreshAddsSortsAndDropsWhatChanged) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* top = Find(*tree, m_root, true);
    tree->ExpandItem(top);
    // Changes made while nobody watches: the hub is kept quiet by removing
    // the watch, so only Refresh can find them.
    m_manager->ChangeHub().Unwatch(CShellNamespace::ParseDisplayName(m_root));
    MakeDirs(P("b0"));
    MakeDirs(P(".dot"));
    ASSERT_TRUE(QDir(QFile::decodeName(P("c9"))).removeRecursively());
    // No item is named, yet the refresh has to reach top, which lies further down. Both new
    // folders must land in sorted places, .dot before .hidden and b0 between b and c10, and c9
    // must go.
    tree->Refresh(nullptr);
    EXPECT_EQ(Labels(top), (std::vector<QString>{".dot", ".hidden", "a", "b", "b0", "c10"}));
    m_manager->ChangeHub().Watch(CShellNamespace::ParseDisplayName(m_root));
}

TEST_F(FolderTree, RefreshOfAFolderThatIsGoneRemovesItAndSelectsTheParent) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    ASSERT_TRUE(tree->SelectFolderByPath(P("a/a1/a11")));
    QTreeWidgetItem* a = Find(*tree, P("a"), false);
    // Both watches go, the one on the parent and the one on the folder itself, so that the removal
    // is left for Refresh to find.
    m_manager->ChangeHub().Unwatch(CShellNamespace::ParseDisplayName(P("a")));
    m_manager->ChangeHub().Unwatch(CShellNamespace::ParseDisplayName(P("a/a1")));
    ASSERT_TRUE(QDir(QFile::decodeName(P("a/a1"))).removeRecursively());
    tree->Refresh(a);
    EXPECT_EQ(Labels(a), std::vector<QString>{"a2"});
    // The selected a11 vanished along with a1, so the selection has to climb two levels, to the
    // nearest folder that still exists.
    EXPECT_EQ(tree->currentItem(), a);
}

// Another program changes the folders; the tree follows through the hub.
TEST_F(FolderTree, FolderCreatedBehindTheTreesBackAppearsInAnExpandedFolder) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* a = Find(*tree, P("a"), true);
    tree->ExpandItem(a);
    MakeDirs(P("a/new"));
    // The notification comes some time after the folder is made, so the count is waited for and
    // not checked at once.
    FOLDERS_WAIT_EQ(a->childCount(), 3);
    // Appended after its siblings, not sorted into place.
    EXPECT_EQ(Labels(a), (std::vector<QString>{"a1", "a2", "new"}));
    // A hidden one is not added by a notification.
    MakeDirs(P("a/.secret"));
    // zz is made after .secret to mark the point where .secret has had its turn. A count of 4 with
    // zz last shows that the hidden folder was passed over and is not just late.
    MakeDirs(P("a/zz"));
    FOLDERS_WAIT_EQ(a->childCount(), 4);
    EXPECT_EQ(Labels(a).back(), QStringLiteral("zz"));
    // new and zz would come last in sorted order too. a0 would sort first, so finding it at the
    // end is what proves that notifications append.
    MakeDirs(P("a/a0"));
    FOLDERS_WAIT_EQ(a->childCount(), 5);
    EXPECT_EQ(Labels(a), (std::vector<QString>{"a1", "a2", "new", "zz", "a0"}));
    // Refresh reads the hidden one too, and sorts because it added something.
    tree->Refresh(a);
    EXPECT_EQ(Labels(a), (std::vector<QString>{".secret", "a0", "a1", "a2", "new", "zz"}));
}

// Many folders made and removed at once come as batches: each is applied
// with one name index and one listing of the parent, whatever its size.
TEST_F(FolderTree, ManyFoldersCreatedAndRemovedTogetherAppearOnceAndGoAgain) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* a = Find(*tree, P("a"), true);
    tree->ExpandItem(a);
    ASSERT_EQ(a->childCount(), 2);
    CResponsivenessProbe probe(tree);
    constexpr int kCount = 1500;
    // a1 is missing from the start of the list because it is removed together with the new folders
    // being made.
    std::vector<QString> expected{"a2"};
    for (int i = 0; i < kCount; ++i) {
        // Counting from 10000 gives every number five digits, n10000 to n11499, so the order of
        // creation is also the order of the names.
        const QByteArray name = "n" + QByteArray::number(10000 + i);
        MakeDirs(P("a/" + name));
        expected.push_back(QString::fromLatin1(name));
    }
    // a11 goes before a1, because rmdir only removes empty folders.
    ASSERT_EQ(::rmdir(P("a/a1/a11").constData()), 0);
    ASSERT_EQ(::rmdir(P("a/a1").constData()), 0);
    probe.Reset(); // what the tree does, not the making of the folders
    // a held a1 and a2; a1 goes and 1500 folders come, which makes 2 - 1 + 1500 = 1501.
    FOLDERS_WAIT_EQ(a->childCount(), kCount + 1);
    int seen = probe.Delivered();
    // Lets the probe be delivered a few more times before its worst time is read, so that work
    // done just as the count was reached can still be measured. The time is only printed; no limit
    // is checked.
    FOLDERS_WAIT_TRUE(probe.Delivered() > seen + 2);
    std::printf("longest wait of the event loop while adding: %.1f ms\n", probe.WorstMs());
    EXPECT_EQ(Labels(a), expected); // appended in the order the hub told them
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(::rmdir(P("a/n" + QByteArray::number(10000 + i)).constData()), 0);
    probe.Reset();
    FOLDERS_WAIT_EQ(a->childCount(), 1);
    EXPECT_EQ(Labels(a), std::vector<QString>{"a2"});
    seen = probe.Delivered();
    FOLDERS_WAIT_TRUE(probe.Delivered() > seen + 2);
    std::printf("longest wait of the event loop while removing: %.1f ms\n", probe.WorstMs());
}

TEST_F(FolderTree, FolderCreatedInsideACollapsedFolder) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* top = Find(*tree, m_root, true);
    // With top expanded, b is a shown child and is therefore watched, which is how a change inside
    // it is heard of.
    tree->ExpandItem(top);
    QTreeWidgetItem* b = Find(*tree, P("b"), false);
    ASSERT_NE(b, nullptr);
    // If the flag were already set, the wait for it below would end at once and prove nothing.
    ASSERT_FALSE(tree->ChildrenFlag(b));
    // Never read: the new folder gives b its expand button, and is there
    // on the first expansion.
    MakeDirs(P("b/inner"));
    FOLDERS_WAIT_TRUE(tree->ChildrenFlag(b));
    EXPECT_EQ(b->childCount(), 0);
    tree->ExpandItem(b);
    EXPECT_EQ(Labels(b), std::vector<QString>{"inner"});
    // Read before and collapsed: the old children stay until a Refresh.
    b->setExpanded(false);
    // The tree is not meant to change this time, so there is nothing in it to wait for, and the
    // hub's own signal is used. The spy has to exist before the folder is made, or the batch could
    // be missed.
    QSignalSpy batches(&m_manager->ChangeHub(), &CShellChangeHub::BatchDone);
    MakeDirs(P("b/later"));
    FOLDERS_WAIT_TRUE(batches.count() > 0); // the hub has reported the new folder
    EXPECT_TRUE(tree->ChildrenFlag(b));
    EXPECT_EQ(b->childCount(), 1);
    tree->Refresh(b);
    EXPECT_EQ(Labels(b), (std::vector<QString>{"inner", "later"}));
}

TEST_F(FolderTree, ChildrenOfALargeFolderGetTheirButtonsAtRefresh) {
    // The loop includes the limit itself, so big gets one folder more than kWatchVisibleLimit.
    for (int i = 0; i <= COrlixShellFolderCtrl::kWatchVisibleLimit; ++i) MakeDirs(P("big/d" + QByteArray::number(i)));
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QTreeWidgetItem* big = Find(*tree, P("big"), true);
    tree->ExpandItem(big);
    QTreeWidgetItem* d0 = Find(*tree, P("big/d0"), false);
    ASSERT_NE(d0, nullptr);
    // Above the limit the shown children are not watched one by one, so the folder made inside d0
    // next goes unheard until its parent is refreshed.
    EXPECT_FALSE(m_manager->ChangeHub().IsWatched(COrlixShellFolderCtrl::ItemData(d0)->absolute));
    MakeDirs(P("big/d0/inner"));
    tree->Refresh(big);
    EXPECT_TRUE(tree->ChildrenFlag(d0));
}

TEST_F(FolderTree, RemovingTheSelectedFolderSelectsItsParent) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    ASSERT_TRUE(tree->SelectFolderByPath(P("a/a2")));
    QTreeWidgetItem* a = Find(*tree, P("a"), false);
    // Nobody calls Refresh here: unlike in the test of a vanished folder above, the removal has to
    // arrive through the hub.
    ASSERT_TRUE(QDir().rmdir(QFile::decodeName(P("a/a2"))));
    FOLDERS_WAIT_EQ(a->childCount(), 1);
    EXPECT_EQ(tree->currentItem(), a);
}

TEST_F(FolderTree, RenamingTheSelectedFolderRelabelsItAndTellsTheListeners) {
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    // Selecting a11 first makes the tree read a1, so that a1 has a child to lose when it is
    // renamed.
    ASSERT_TRUE(tree->SelectFolderByPath(P("a/a1/a11")));
    ASSERT_TRUE(tree->SelectFolderByPath(P("a/a1")));
    QTreeWidgetItem* a1 = tree->currentItem();
    ASSERT_EQ(a1->childCount(), 1);
    // Both spies are made after the selections above, so they count only what the rename causes.
    QSignalSpy changing(tree, &COrlixShellFolderCtrl::selectionChanging);
    QSignalSpy changed(tree, &COrlixShellFolderCtrl::selectionChanged);
    ASSERT_EQ(std::rename(P("a/a1").constData(), P("a/renamed").constData()), 0);
    FOLDERS_WAIT_EQ(a1->text(0), QStringLiteral("renamed"));
    EXPECT_EQ(tree->currentItem(), a1);
    EXPECT_EQ(tree->GetItemPath(a1), P("a/renamed"));
    EXPECT_EQ(a1->childCount(), 0) << "children are dropped";
    EXPECT_FALSE(a1->isExpanded());
    // The dropped children are not forgotten for good: the button stays, so the next expansion can
    // read them under the new path.
    EXPECT_TRUE(tree->ChildrenFlag(a1));
    // The current item is the same, but its path is new, so listeners are told once that the
    // selection changed.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changing.count(), 0);
    // A rename into another folder removes it here and adds it there.
    QTreeWidgetItem* top = Find(*tree, m_root, false);
    QTreeWidgetItem* b = Find(*tree, P("b"), true);
    tree->ExpandItem(b);
    b->setExpanded(true);
    ASSERT_EQ(std::rename(P("a/a2").constData(), P("b/moved").constData()), 0);
    FOLDERS_WAIT_EQ(b->childCount(), 1);
    // The arrival in b and the removal from a are waited for separately, as either may come first.
    // The folder renamed above is the one child left in a.
    FOLDERS_WAIT_EQ(Find(*tree, P("a"), false)->childCount(), 1);
    EXPECT_NE(Find(*tree, P("b/moved"), false), nullptr);
    EXPECT_NE(top, nullptr);
}

TEST_F(FolderTree, NamesThatAreNotUtf8KeepTheirBytes) {
    // The byte e9 would begin a longer UTF-8 sequence, which the hyphen breaks off, and ff never
    // occurs in UTF-8. A path that went through text on its way would not come back with the same
    // bytes.
    const QByteArray odd = P("a/caf\xe9-\xff");
    // The temporary folder's own clean-up works on text paths and cannot
    // remove these names.
    struct SCleanUp {
        QByteArray dir;
        // The inner folders go first, as rmdir needs an empty folder. Being declared before
        // holder, this runs after the tree is gone, and it also runs when a failed ASSERT leaves
        // the test early.
        ~SCleanUp() {
            ::rmdir((dir + "/inner").constData());
            ::rmdir((dir + "/second").constData());
            ::rmdir(dir.constData());
        }
    } cleanUp{odd};
    MakeDirs(odd + "/inner");
    auto holder = NewTree();
    COrlixShellFolderCtrl* tree = holder->get();
    QSignalSpy changed(tree, &COrlixShellFolderCtrl::selectionChanged);
    ASSERT_TRUE(tree->SelectFolderByPath(odd + "/inner"));
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()), odd + "/inner");
    EXPECT_EQ(tree->GetItemPath(tree->currentItem()->parent()), odd);
    // The label cannot show these bytes faithfully, so it only has to be something visible; the
    // exact name is checked through the path.
    EXPECT_FALSE(tree->currentItem()->parent()->text(0).isEmpty());
    // Changes inside it are still followed (the hub polls such folders).
    MakeDirs(odd + "/second");
    FOLDERS_WAIT_EQ(tree->currentItem()->parent()->childCount(), 2);
}

TEST_F(FolderTree, NoManagerLeavesTheTreeEmpty) {
    COrlixShellFolderCtrl tree(nullptr);
    EXPECT_EQ(tree.topLevelItemCount(), 0);
    // Even the root is not found, although expanding is allowed, because without a manager no root
    // item is made.
    EXPECT_EQ(tree.FindItemByPidl(CShellItemId::Root(), true), nullptr);
    EXPECT_FALSE(tree.SelectFolderByPath("/"));
    EXPECT_FALSE(tree.CanDelete());
    EXPECT_FALSE(tree.Delete());
}

TEST_F(FolderTree, ItemsRemovedWithTheirTreeStopBeingWatched) {
    // The identifiers are parsed outside the block because they are needed after the tree and its
    // items are gone.
    const CShellItemId a = CShellNamespace::ParseDisplayName(P("a"));
    const CShellItemId a1 = CShellNamespace::ParseDisplayName(P("a/a1"));
    {
        auto holder = NewTree();
        COrlixShellFolderCtrl* tree = holder->get();
        QTreeWidgetItem* item = Find(*tree, P("a"), true);
        tree->ExpandItem(item);
        EXPECT_TRUE(m_manager->ChangeHub().IsWatched(a));
        EXPECT_TRUE(m_manager->ChangeHub().IsWatched(a1)) << "shown children are watched";
        item->setExpanded(false);
        EXPECT_FALSE(m_manager->ChangeHub().IsWatched(a1)) << "and no longer once hidden";
        item->setExpanded(true);
        EXPECT_TRUE(m_manager->ChangeHub().IsWatched(a1));
    }
    // The hub belongs to the fixture's manager and outlives the tree, so a watch left behind by
    // the tree would show here.
    EXPECT_FALSE(m_manager->ChangeHub().IsWatched(a));
    EXPECT_FALSE(m_manager->ChangeHub().IsWatched(a1));
}

} // namespace
