// The user's operations on tree folders over real temporary folders:
// rename, delete to the trash, cut/copy/paste, properties, drag and drop.
#include "FolderTestSupport.h"

#include "CommandIds.h"
#include "RightDrag.h"
#include "GuiDrive.h"

#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <QLineEdit>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>

using namespace OrlixShell;
using FolderTest::CFolderFixture;
using FolderTest::Exists;
using FolderTest::MakeDirs;

namespace {

// Runs rename, delete, clipboard, properties and drop operations on a tree over real temporary
// folders, then checks the disk, the tree's items, the notifications and the returned effects.
// Select makes a folder current for operations that work on the selection, while Item looks one up
// for those that are handed an item or a target. The tree goes through the fixture's shell
// manager, so deleted folders land in a trash below the temporary root and questions get fixed
// answers. Tests that send mouse, key or drag events show the tree first, and steps within a test
// often depend on what earlier ones left on disk.
class FolderOps : public CFolderFixture {
protected:
    void SetUp() override {
        CFolderFixture::SetUp();
        for (const char* d : {"a/a1/a11", "a/a2", "b", "c"}) MakeDirs(P(d));
        m_holder = NewTree();
        tree = m_holder->get();
        // The clipboard is shared by the whole process. A folder copied by an earlier test would
        // otherwise make CanPaste true where a test expects nothing to paste.
        QApplication::clipboard()->clear();
    }
    // The tree and its tester go while the shell manager is still alive. The plain pointer in tree
    // is not valid after this.
    void TearDown() override { m_holder.reset(); }
    QTreeWidgetItem* Select(const QByteArray& relative) {
        // A function that returns a value cannot use ASSERT, so a failed selection is reported and
        // the item that happens to be current is returned.
        EXPECT_TRUE(tree->SelectFolderByPath(P(relative))) << relative.constData();
        return tree->currentItem();
    }
    // The last argument lets the search expand folders on its way down, so a folder the tree has
    // not read yet is found too.
    QTreeWidgetItem* Item(const QByteArray& relative) { return Find(*tree, P(relative), true); }
    QTreeWidgetItem* HomeItem() { return Find(*tree, qgetenv("HOME"), true); }
    // A folder outside Home, so that a drop of Home there is refused for
    // being Home and not for going into itself.
    QTreeWidgetItem* Outside() {
        // Made at the first call and kept until the fixture goes, so repeated calls within one
        // test give the same folder.
        if (!m_outside) {
            m_outside = std::make_unique<orlix::test::QtTempDir>("orlix-folders-out");
            m_outsideRoot = QFile::encodeName(QDir(m_outside->path()).canonicalPath());
        }
        return Find(*tree, m_outsideRoot, true);
    }
    std::unique_ptr<orlix::test::QtTempDir> m_outside;
    // Empty until Outside has run, so a test may read it only after that call.
    QByteArray m_outsideRoot;

    std::unique_ptr<FolderTest::CTreeHolder> m_holder;
    // Borrowed from m_holder, which owns the tree.
    COrlixShellFolderCtrl* tree = nullptr;
};

TEST_F(FolderOps, RenameRefusesNamesThatAreNotOnePlainEntry) {
    QTreeWidgetItem* a1 = Select("a/a1");
    QSignalSpy notes(tree, &COrlixShellFolderCtrl::notifyParent);
    // 256 one-byte characters, one more than the longest name accepted at the end of this test.
    const QString tooLong(256, QChar('n'));
    for (const QString& name : {QStringLiteral("../x"), QStringLiteral("a/b"), QString(), QStringLiteral("."),
                                QStringLiteral(".."), tooLong}) {
        EXPECT_FALSE(tree->RenameItem(a1, name)) << name.left(10).toStdString();
        EXPECT_TRUE(Exists(P("a/a1")));
    }
    // From a/a1 the name "../x" would have landed at x and "a/b" at a/a/b, so these two places
    // show that neither name was followed as a path.
    EXPECT_FALSE(Exists(P("x")));
    EXPECT_FALSE(Exists(P("a/a/b")));
    EXPECT_EQ(notes.count(), 0) << "a refused name touches nothing";
    EXPECT_EQ(a1->text(0), QStringLiteral("a1"));
    // 255 bytes is still a name.
    EXPECT_TRUE(tree->RenameItem(a1, QString(255, QChar('m'))));
    EXPECT_TRUE(Exists(P("a/" + QByteArray(255, 'm'))));
}

TEST_F(FolderOps, RenameSendsBeforeAndAfterAndTheLabelFollowsTheFolder) {
    QTreeWidgetItem* a1 = Select("a/a1");
    QSignalSpy notes(tree, &COrlixShellFolderCtrl::notifyParent);
    EXPECT_TRUE(tree->RenameItem(a1, QStringLiteral("first")));
    // Both notifications have arrived by the time RenameItem returns, first the one before the
    // rename and then the one after it.
    ASSERT_EQ(notes.count(), 2);
    EXPECT_EQ(notes.at(0).at(0).toInt(), Msg::TreeBeforeRename);
    EXPECT_EQ(notes.at(1).at(0).toInt(), Msg::TreeAfterRename);
    EXPECT_TRUE(Exists(P("a/first")));
    // The path stored in the item may follow later than the rename on disk, so it is waited for.
    // The same item is kept and relabelled; a1 stays valid.
    FOLDERS_WAIT_EQ(tree->GetItemPath(a1), P("a/first"));
    EXPECT_EQ(a1->text(0), QStringLiteral("first"));
    // Onto an existing sibling: refused by the engine, nothing replaced.
    EXPECT_FALSE(tree->RenameItem(a1, QStringLiteral("a2")));
    EXPECT_TRUE(Exists(P("a/first")));
}

TEST_F(FolderOps, TheRootAndTheAnchorsCannotBeRenamedOrDeleted) {
    // The root item, Home and "/" are fixed points of the tree. Home is itself a real folder on
    // disk, which is why its survival is checked at the end.
    for (QTreeWidgetItem* item : {tree->RootItem(), HomeItem(), Find(*tree, "/", true)}) {
        ASSERT_NE(item, nullptr);
        tree->SelectItem(item);
        EXPECT_FALSE(tree->CanRename(item)) << item->text(0).toStdString();
        EXPECT_FALSE(tree->StartRename());
        EXPECT_FALSE(tree->CanDelete());
        EXPECT_FALSE(tree->CanCut());
        // Delete is called although CanDelete said no: the operation has to refuse by itself, not
        // rely on its callers asking first.
        EXPECT_FALSE(tree->Delete());
    }
    tree->SelectItem(tree->RootItem());
    EXPECT_FALSE(tree->CanCopy()) << "the root is not a file";
    EXPECT_TRUE(Exists(qgetenv("HOME")));
}

TEST_F(FolderOps, DeleteMovesTheFolderToTheTrashAndSelectsTheParent) {
    // Looked up before the delete so that the current item can be compared with this very pointer
    // afterwards.
    QTreeWidgetItem* a = Item("a");
    Select("a/a2");
    ASSERT_TRUE(tree->CanDelete());
    QSignalSpy notes(tree, &COrlixShellFolderCtrl::notifyParent);
    EXPECT_TRUE(tree->Delete());
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toInt(), Msg::TreeBeforeDelete);
    EXPECT_FALSE(Exists(P("a/a2")));
    // The trash keeps the folder under its own name in a "files" folder below the trash root set
    // by the fixture.
    EXPECT_TRUE(Exists(m_root + "/.trash/files/a2"));
    EXPECT_EQ(tree->currentItem(), a);
    EXPECT_EQ(Labels(a), std::vector<QString>{"a1"});
}

TEST_F(FolderOps, CutMarksTheFolderUntilTheClipboardMovesOn) {
    QTreeWidgetItem* a1 = Select("a/a1");
    ASSERT_TRUE(tree->Cut());
    EXPECT_TRUE(tree->IsCutMarked(a1));
    QTreeWidgetItem* b = Select("b");
    EXPECT_TRUE(tree->CanPaste());
    // Copying b replaces the cut of a1 on the clipboard, so a1 loses its mark. b gets none because
    // it was copied, not cut.
    ASSERT_TRUE(tree->Copy());
    FOLDERS_WAIT_TRUE(!tree->IsCutMarked(a1));
    EXPECT_FALSE(tree->IsCutMarked(b));
}

TEST_F(FolderOps, CopyThenPasteCopiesTheFolderIntoTheSelectedOne) {
    Select("c");
    EXPECT_FALSE(tree->CanPaste()) << "nothing on the clipboard";
    Select("a");
    ASSERT_TRUE(tree->Copy());
    QTreeWidgetItem* b = Select("b");
    ASSERT_TRUE(tree->CanPaste());
    EXPECT_TRUE(tree->Paste());
    // The folder itself goes into b with everything below it, so a/a1/a11 appears as b/a/a1/a11
    // and the source stays complete.
    EXPECT_TRUE(Exists(P("b/a/a1/a11")));
    EXPECT_TRUE(Exists(P("a/a1/a11")));
    // b was never read: the hub's report gives it its expand button at the
    // next Refresh, and the copy is there on expansion.
    tree->Refresh(b->parent());
    // Asked before the expansion, so the flag must already say that b has children while none of
    // them is loaded.
    EXPECT_TRUE(tree->ChildrenFlag(b));
    tree->ExpandItem(b);
    EXPECT_EQ(Labels(b), std::vector<QString>{"a"});
}

TEST_F(FolderOps, PropertiesShowTheSelectedFolder) {
    Select("a/a1");
    EXPECT_TRUE(tree->ShowItemProperties());
    // The stub records each request and reports success, so one entry means one request, and it
    // must hold just the selected path.
    ASSERT_EQ(m_properties.shown.size(), 1u);
    EXPECT_EQ(m_properties.shown[0], std::vector<QByteArray>{P("a/a1")});
}

TEST_F(FolderOps, DragEffectsOfItems) {
    // The root stands for no path, so there is nothing to drag and no effect to offer.
    EXPECT_TRUE(tree->DragPaths(tree->RootItem()).empty());
    EXPECT_EQ(tree->DragEffects(tree->RootItem()), kDropNone);
    EXPECT_EQ(tree->DragEffects(HomeItem()), kDropCopy) << "Home drags as copy only";
    EXPECT_EQ(tree->DragEffects(Find(*tree, "/", true)), kDropCopy);
    // An ordinary folder offers both effects as combined bits; Home and "/" above offer copy
    // alone.
    EXPECT_EQ(tree->DragEffects(Item("a/a1")), kDropCopy | kDropMove);
    EXPECT_EQ(tree->DragPaths(Item("a/a1")), std::vector<QByteArray>{P("a/a1")});
}

TEST_F(FolderOps, DragOverDecisions) {
    // One row holds the dragged path, the item under the pointer, the state of Ctrl, the effects
    // the source allows and the effect the tree should answer.
    struct Case {
        const char* what;
        QByteArray source;
        QTreeWidgetItem* target;
        bool ctrl;
        uint32_t allowed;
        uint32_t expected;
    };
    const uint32_t both = kDropCopy | kDropMove;
    // Without Ctrl the wish is a move, with Ctrl a copy. Moving a/a1 onto a changes nothing and is
    // refused, but copying it there is allowed. If the source allows copy alone, a plain drag to b
    // becomes a copy. Home differs: when a move is on offer, the plain drag is refused and not
    // turned into a copy.
    const Case cases[] = {
        {"onto itself", P("a/a1"), Item("a/a1"), false, both, kDropNone},
        {"onto itself with Ctrl", P("a/a1"), Item("a/a1"), true, both, kDropNone},
        {"into its descendant", P("a/a1"), Item("a/a1/a11"), false, both, kDropNone},
        {"move onto its parent", P("a/a1"), Item("a"), false, both, kDropNone},
        {"copy onto its parent", P("a/a1"), Item("a"), true, both, kDropCopy},
        {"onto the root", P("a/a1"), tree->RootItem(), false, both, kDropNone},
        {"onto no item", P("a/a1"), nullptr, false, both, kDropNone},
        {"elsewhere", P("a/a1"), Item("b"), false, both, kDropMove},
        {"elsewhere with Ctrl", P("a/a1"), Item("b"), true, both, kDropCopy},
        {"source offers copy only", P("a/a1"), Item("b"), false, kDropCopy, kDropCopy},
        {"Home as its drag offers it", qgetenv("HOME"), Outside(), false, kDropCopy, kDropCopy},
        {"Home with a forced move", qgetenv("HOME"), Outside(), false, both, kDropNone},
    };
    // This asks for the effect without dropping anything, so all rows can share the same folders
    // and items.
    for (const Case& c : cases)
        EXPECT_EQ(tree->DragOverEffect(c.target, {c.source}, c.ctrl, c.allowed), c.expected) << c.what;
}

TEST_F(FolderOps, DropsMoveOrCopyByCtrlAndTheRightButtonMenu) {
    const uint32_t both = kDropCopy | kDropMove;
    // The arguments after the sources are Ctrl, the allowed effects and whether the right button
    // was used. a/a1 now lies in b, and the steps below build on that.
    EXPECT_EQ(tree->DropFiles(Item("b"), {P("a/a1")}, false, both, false), kDropMove);
    EXPECT_TRUE(Exists(P("b/a1/a11")));
    EXPECT_FALSE(Exists(P("a/a1")));
    EXPECT_EQ(tree->DropFiles(Item("c"), {P("a/a2")}, true, both, false), kDropCopy);
    EXPECT_TRUE(Exists(P("c/a2")));
    EXPECT_TRUE(Exists(P("a/a2")));
    // No Ctrl, yet a source that allows copy alone gives a copy. b therefore stays and takes the
    // moved a1 along into c/b.
    EXPECT_EQ(tree->DropFiles(Item("c"), {P("b")}, false, kDropCopy, false), kDropCopy) << "copy-only source";
    EXPECT_TRUE(Exists(P("c/b/a1")));
    EXPECT_TRUE(Exists(P("b/a1")));

    // Right button: the menu decides, its default follows Ctrl.
    std::vector<bool> defaults;
    // The chooser captures this by reference, so assigning a new value changes what the next menu
    // answers.
    EDropMenuChoice answer = EDropMenuChoice::Cancel;
    tree->SetDropMenuChooser([&](bool copyIsDefault) {
        defaults.push_back(copyIsDefault);
        return answer;
    });
    // Cancel yields no effect and leaves a/a2 in place, ready for the next drop.
    EXPECT_EQ(tree->DropFiles(Item("b"), {P("a/a2")}, false, both, true), kDropNone);
    EXPECT_TRUE(Exists(P("a/a2")));
    answer = EDropMenuChoice::Move;
    // Ctrl makes copy the default entry, but the choice made in the menu wins and the folder is
    // moved.
    EXPECT_EQ(tree->DropFiles(Item("b"), {P("a/a2")}, true, both, true), kDropMove);
    EXPECT_TRUE(Exists(P("b/a2")));
    EXPECT_FALSE(Exists(P("a/a2")));
    // One value for each right-button drop, equal to its Ctrl state: false for the cancelled drop,
    // true for the move.
    EXPECT_EQ(defaults, (std::vector<bool>{false, true}));
}

TEST_F(FolderOps, DropsThatWouldHarmAreRefused) {
    const FolderTest::CFolderFixture* self = this;
    (void)self;
    const uint32_t both = kDropCopy | kDropMove;
    // A folder into its own subfolder, with or without Ctrl.
    EXPECT_EQ(tree->DropFiles(Item("a/a1/a11"), {P("a")}, false, both, false), kDropNone);
    EXPECT_EQ(tree->DropFiles(Item("a/a1/a11"), {P("a")}, true, both, false), kDropNone);
    // A copy that started before the refusal would have left a folder here.
    EXPECT_FALSE(Exists(P("a/a1/a11/a")));
    // Pressed and released on one folder: nothing happens.
    EXPECT_EQ(tree->DropFiles(Item("a"), {P("a")}, false, both, false), kDropNone);
    // Home with a forced move from the menu: refused, Home stays.
    MakeDirs(qgetenv("HOME") + "/inside");
    // The chooser picks Move without looking at the default, so the refusal has to come from the
    // drop itself.
    tree->SetDropMenuChooser([](bool) { return EDropMenuChoice::Move; });
    EXPECT_EQ(tree->DropFiles(Outside(), {qgetenv("HOME")}, false, both, true), kDropNone);
    EXPECT_TRUE(Exists(qgetenv("HOME") + "/inside"));
    // The last part of Home's path is the name it would have had inside the outside folder, had it
    // been moved or copied there.
    const QByteArray homeName = qgetenv("HOME").mid(qgetenv("HOME").lastIndexOf('/') + 1);
    EXPECT_FALSE(Exists(m_outsideRoot + "/" + homeName));
    // The root has no folder to receive anything.
    EXPECT_EQ(tree->DropFiles(tree->RootItem(), {P("a")}, false, both, false), kDropNone);
}

TEST_F(FolderOps, DragEventsOverTheViewAnswerByTheTable) {
    // Item rectangles are needed as drop positions, and they are meaningful only once the tree has
    // a size and is shown.
    tree->resize(400, 800);
    tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
    QTreeWidgetItem* a1 = Select("a/a1");
    QTreeWidgetItem* b = Item("b");
    tree->scrollToItem(b);
    // Sends a drag of a/a1 into the viewport, first the enter event and then the move, as in a
    // real drag. The result is the action the tree set on the move, or IgnoreAction if it did not
    // accept it.
    auto over = [&](QTreeWidgetItem* target, Qt::KeyboardModifiers mods) {
        std::unique_ptr<QMimeData> data(CreateDropFiles({P("a/a1")}));
        const QPoint at = tree->visualItemRect(target).center();
        QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, mods);
        QCoreApplication::sendEvent(tree->viewport(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, mods);
        QCoreApplication::sendEvent(tree->viewport(), &move);
        return move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    };
    // The position sent is the centre of the item's rectangle, so the item has to be scrolled into
    // view before each call.
    tree->scrollToItem(a1);
    EXPECT_EQ(over(a1, Qt::NoModifier), Qt::IgnoreAction) << "its own source";
    tree->scrollToItem(b);
    EXPECT_EQ(over(b, Qt::NoModifier), Qt::MoveAction);
    EXPECT_EQ(over(b, Qt::ControlModifier), Qt::CopyAction);
    // The drop itself.
    std::unique_ptr<QMimeData> data(CreateDropFiles({P("a/a1")}));
    // The event keeps a plain pointer to the data, so data must outlive the sending. Ctrl asks for
    // a copy, and a/a1 must therefore still exist afterwards.
    QDropEvent drop(QPointF(tree->visualItemRect(b).center()), Qt::CopyAction | Qt::MoveAction, data.get(),
                    Qt::LeftButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(Exists(P("b/a1/a11")));
    EXPECT_TRUE(Exists(P("a/a1/a11")));
}

TEST_F(FolderOps, RightButtonDragOffersCopyMoveCancelAndDoesTheChoice) {
    tree->resize(400, 800);
    tree->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
    QWidget* viewport = tree->viewport();
    QWindow* window = tree->window()->windowHandle();
    // Mouse events go to the window, while item rectangles are in viewport coordinates, so each
    // point is converted through global coordinates.
    auto inWindow = [&](const QPoint& p) { return window->mapFromGlobal(viewport->mapToGlobal(p)); };
    int drags = 0;
    QByteArray dropTarget;
    // Takes the place of running the drag: it counts the call and at once delivers a right-button
    // drop on the item named by dropTarget. That item is looked up at this moment because the
    // target changes with every drag.
    SetDragExecutor([&](QDrag* drag, Qt::DropActions actions, Qt::DropAction) {
        ++drags;
        orlix::test::rightDropAt(viewport, tree->visualItemRect(Item(dropTarget)).center(), drag->mimeData(), actions);
        return Qt::IgnoreAction;
    });
    // Real mouse events: right press, a move past the drag distance, release.
    auto rightDrag = [&](const QByteArray& from, const QByteArray& to, int key, QStringList* entries) {
        dropTarget = to;
        // The answer is prepared before the mouse events because the menu opens while they are
        // being handled.
        orlix::test::answerNextMenu(key, entries);
        const QPoint start = tree->visualItemRect(Item(from)).center();
        QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, inWindow(start));
        // Thirty pixels exceed Qt's default start distance of ten, so this move turns the press
        // into a drag.
        QTest::mouseMove(window, inWindow(start + QPoint(0, 30)));
        QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, inWindow(start + QPoint(0, 30)));
    };
    QStringList entries;
    // The keys are the underlined letters of the menu: M moves, C copies, N cancels. a/a2 is moved
    // to c, copied from there to b, and the last drag of b onto c is cancelled.
    rightDrag("a/a2", "c", Qt::Key_M, &entries);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("&Copy Here"), QStringLiteral("&Move Here"), QStringLiteral("Ca&ncel")}));
    EXPECT_TRUE(Exists(P("c/a2")));
    EXPECT_FALSE(Exists(P("a/a2")));
    rightDrag("c/a2", "b", Qt::Key_C, &entries);
    EXPECT_TRUE(Exists(P("b/a2")));
    EXPECT_TRUE(Exists(P("c/a2")));
    rightDrag("b", "c", Qt::Key_N, &entries);
    // The cancelled drag still counts, as the choice comes only after the drop; no folder has
    // changed.
    EXPECT_EQ(drags, 3);
    EXPECT_FALSE(Exists(P("c/b")));
    EXPECT_TRUE(Exists(P("b/a2")));

    // A right click without a move is no drag: the context menu opens.
    orlix::test::answerNextMenu(Qt::Key_Escape, &entries);
    // Drops the entries of the last drop menu, which would otherwise satisfy the wait below before
    // the context menu opens.
    entries.clear();
    const QPoint at = inWindow(tree->visualItemRect(Item("b")).center());
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !entries.isEmpty(); }));
    // The rename entry tells the context menu apart from the drop menu, which has just copy, move
    // and cancel.
    EXPECT_TRUE(entries.contains(QStringLiteral("Rena&me")));
    EXPECT_EQ(drags, 3);
    // The executor refers to variables of this test, so it must be removed before they go out of
    // scope.
    SetDragExecutor({});
}

TEST_F(FolderOps, FailedRenamesShowTheItemAndTheReason) {
    QTreeWidgetItem* a1 = Select("a/a1");
    // Messages begin with the quoted path of the folder they are about, followed by a colon.
    const QString item = "\"" + QString::fromUtf8(P("a/a1")) + "\": ";
    struct Row {
        QString name, message;
    };
    // A name already taken is reported for the existing folder a/a2; the other refusals are
    // reported for a/a1, the folder being renamed.
    const Row rows[] = {
        {QStringLiteral("a2"), "\"" + QString::fromUtf8(P("a/a2")) + "\": An item with this name already exists."},
        {QStringLiteral("a/b"), item + "A name cannot contain \"/\"."},
        {QString(), item + "A name cannot be empty."},
        {QString(256, QChar('n')), item + "The name is too long."},
    };
    for (const Row& row : rows) {
        // Emptied for each row, so the count of one below belongs to this rename alone.
        m_ui.shown.clear();
        EXPECT_FALSE(tree->RenameItem(a1, row.name));
        ASSERT_EQ(m_ui.shown.size(), 1u) << row.message.toStdString();
        EXPECT_EQ(m_ui.shown[0], row.message);
    }
    EXPECT_TRUE(Exists(P("a/a1")));
}

} // namespace

namespace {

// Adds a shown tree to the operations fixture, because the label editor can be found only while it
// is visible and clicks need laid-out items. EditLabel opens the editor on the selected item,
// replaces its text and ends the edit with the given key.
class FolderOpsView : public FolderOps {
protected:
    void SetUp() override {
        FolderOps::SetUp();
        tree->resize(400, 800);
        tree->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tree));
    }
    // Edits the label of the selected item and ends the edit with a key.
    void EditLabel(const QString& text, Qt::Key key) {
        ASSERT_TRUE(tree->StartRename());
        QLineEdit* edit = FolderTest::OpenEditor(tree);
        ASSERT_NE(edit, nullptr);
        edit->setText(text);
        QTest::keyClick(edit, key);
        QCoreApplication::processEvents();
    }
};

// The refused "../x" and the edit dropped with Escape both put the old label back, so the same
// item can be edited three times in a row. Only the last name reaches the disk.
TEST_F(FolderOpsView, LabelEditingRenamesOnlyAcceptedNames) {
    QTreeWidgetItem* a1 = Select("a/a1");
    EditLabel(QStringLiteral("../x"), Qt::Key_Return);
    EXPECT_EQ(a1->text(0), QStringLiteral("a1"));
    EXPECT_TRUE(Exists(P("a/a1")));
    EXPECT_FALSE(Exists(P("x")));
    EditLabel(QStringLiteral("dropped"), Qt::Key_Escape);
    EXPECT_EQ(a1->text(0), QStringLiteral("a1"));
    EXPECT_FALSE(Exists(P("a/dropped")));
    EditLabel(QStringLiteral("edited"), Qt::Key_Return);
    EXPECT_TRUE(Exists(P("a/edited")));
    EXPECT_EQ(a1->text(0), QStringLiteral("edited"));
    // The label is right at once, but the item's path may take until the change has been noticed.
    FOLDERS_WAIT_EQ(tree->GetItemPath(a1), P("a/edited"));
}

TEST_F(FolderOpsView, RightClickSelectsTheItemAndEmptySpaceClearsTheSelection) {
    Select("a");
    QTreeWidgetItem* b = Item("b");
    tree->scrollToItem(b);
    QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, tree->visualItemRect(b).center());
    EXPECT_EQ(tree->currentItem(), b);
    // With the root collapsed (the selection moves up to it) most of the
    // view is empty space.
    tree->RootItem()->setExpanded(false);
    // Collapsing hides the current item b, and the selection moves to the nearest item still
    // visible, the root.
    EXPECT_EQ(tree->currentItem(), tree->RootItem());
    // Three pixels above the bottom edge lies below the last remaining row, so the click hits no
    // item and leaves the tree without a current one.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, Qt::NoModifier, QPoint(5, tree->viewport()->height() - 3));
    EXPECT_EQ(tree->currentItem(), nullptr);
}

} // namespace
