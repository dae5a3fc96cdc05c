// The folders pane: Back, Forward, Up, the history menus and their
// commands, the edit commands, and the pane installed in the main frame.
#include "FolderTestSupport.h"

#include "AddressBar.h"
#include "AttachFolders.h"
#include "CommandIds.h"
#include "ExplorerApp.h"
#include "FolderView.h"
#include "MainFrame.h"

#include <QDockWidget>
#include <QLineEdit>
#include <QShortcut>
#include <QSettings>
#include <QSignalSpy>

using namespace OrlixShell;
using FolderTest::CFolderFixture;
using FolderTest::MakeDirs;

namespace {

// Drives a folders pane over a few real folders and checks its back and forward lists, its menus,
// its command states and the tree's selection after each step. Go selects a folder by path and
// Current reads the selected path back, so a test is a chain of selections and commands followed
// by comparisons. Both lists run from the nearest place to the farthest, and every step builds on
// the history left by the one before. The last two tests build a main frame and work on the pane
// attached to it instead of the fixture's own view.
class FolderHistory : public CFolderFixture {
protected:
    void SetUp() override {
        CFolderFixture::SetUp();
        for (const char* d : {"f0", "f1", "f2", "f3", "f4", "f5", "f6/sub"}) MakeDirs(P(d));
        view = std::make_unique<CFolderView>(m_manager.get());
        tester = std::make_unique<QAbstractItemModelTester>(view->Tree()->model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The tester watches the model inside the view's tree, so it has to go before the view. The
    // shell manager the view points to belongs to the base fixture and is destroyed after both.
    void TearDown() override {
        tester.reset();
        view.reset();
    }
    // A failed assertion in here returns from Go alone. The test goes on from the old selection,
    // so the first reported folder is the one to look at.
    void Go(const QByteArray& relative) { ASSERT_TRUE(view->SelectFolderByPath(P(relative))) << relative.constData(); }
    QByteArray Current() const { return view->Tree()->GetItemPath(view->Tree()->currentItem()); }
    static std::vector<QString> Names(const std::vector<CFolderView::SNavigationItem>& entries) {
        std::vector<QString> out;
        for (const auto& e : entries) out.push_back(e.name);
        return out;
    }
    static std::vector<QString> MenuTexts(QMenu* menu) {
        std::vector<QString> out;
        for (QAction* a : menu->actions()) out.push_back(a->text());
        return out;
    }
    // An action without data yields 0, so an entry that carries no command id shows up as a
    // mismatch in the comparison.
    static std::vector<int> MenuIds(QMenu* menu) {
        std::vector<int> out;
        for (QAction* a : menu->actions()) out.push_back(a->data().toInt());
        return out;
    }

    std::unique_ptr<CFolderView> view;
    // In Fatal mode an inconsistent model ends the whole test program at the faulty change, not at
    // a later expectation.
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(FolderHistory, FirstSelectionRecordsNothingAndEachChangeRecordsThePlaceLeft) {
    EXPECT_FALSE(view->isCommandEnabled(Cmd::Back));
    Go("f0");
    // The way down selected nothing on its own, and the first selection of
    // a new tree has no place to leave.
    EXPECT_TRUE(view->BackHistory().empty());
    Go("f1");
    Go("f2");
    EXPECT_EQ(Names(view->BackHistory()), (std::vector<QString>{"f1", "f0"}));
    // The name alone could belong to a folder elsewhere, so the entry's id is compared with the
    // one parsed from the full path.
    EXPECT_EQ(view->BackHistory()[0].pidl, CShellNamespace::ParseDisplayName(P("f1")));
    EXPECT_TRUE(view->isCommandEnabled(Cmd::Back));
    EXPECT_FALSE(view->isCommandEnabled(Cmd::Forward));
}

// With f2 current the back list is f1, f0. Two Backs reach f0 and leave f1, f2 ahead; one Forward
// returns to f1 with f0 behind and f2 ahead. Selecting f5 then puts f1 on the back list and drops
// f2.
TEST_F(FolderHistory, BackForwardAndAHandMadeChangeClearsForward) {
    Go("f0");
    Go("f1");
    Go("f2");
    // Created after the three selections, so the single signal counted below comes from the first
    // Back.
    QSignalSpy selected(view.get(), &CFolderView::folderSelected);
    view->runCommand(Cmd::Back);
    EXPECT_EQ(Current(), P("f1"));
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toByteArray(), P("f1"));
    view->runCommand(Cmd::Back);
    EXPECT_EQ(Current(), P("f0"));
    EXPECT_EQ(Names(view->ForwardHistory()), (std::vector<QString>{"f1", "f2"}));
    EXPECT_TRUE(view->BackHistory().empty());
    EXPECT_FALSE(view->isCommandEnabled(Cmd::Back));
    view->runCommand(Cmd::Forward);
    EXPECT_EQ(Current(), P("f1"));
    EXPECT_EQ(Names(view->BackHistory()), std::vector<QString>{"f0"});
    EXPECT_EQ(Names(view->ForwardHistory()), std::vector<QString>{"f2"});
    Go("f5");
    EXPECT_TRUE(view->ForwardHistory().empty());
    EXPECT_EQ(Names(view->BackHistory()), (std::vector<QString>{"f1", "f0"}));
}

TEST_F(FolderHistory, AfterOneHundredAndOneChangesTheOldestPlaceIsGone) {
    Go("f0");
    // Odd steps select f1 and even ones f2. Step 101 ends on f1, so the place left last is f2, and
    // the list keeps 100 of the 101 places.
    for (int i = 1; i <= 101; ++i) Go(i % 2 ? "f1" : "f2");
    ASSERT_EQ(view->BackHistory().size(), 100u);
    // 101 places were left: f0 first, then f1, f2, ... The oldest, f0, fell out.
    EXPECT_EQ(view->BackHistory().back().name, QStringLiteral("f1"));
    EXPECT_EQ(view->BackHistory().front().name, QStringLiteral("f2"));
}

TEST_F(FolderHistory, MenusListTenMostRecentWithTheirCommandIds) {
    const char* places[] = {"f0", "f1", "f2", "f3", "f4", "f5", "f0", "f1", "f2", "f3", "f4", "f5"};
    for (const char* p : places) Go(p);
    // Twelve selections leave eleven places, as the first one records nothing. The menu shows ten
    // of them and omits the oldest, the f0 visited first.
    ASSERT_EQ(view->BackHistory().size(), 11u);
    EXPECT_EQ(MenuTexts(view->BackMenu()),
              (std::vector<QString>{"f4", "f3", "f2", "f1", "f0", "f5", "f4", "f3", "f2", "f1"}));
    std::vector<int> ids(10);
    for (int i = 0; i < 10; ++i) ids[static_cast<size_t>(i)] = 40000 + i;
    EXPECT_EQ(MenuIds(view->BackMenu()), ids);
    EXPECT_TRUE(MenuTexts(view->ForwardMenu()).empty());
    // Choosing a menu entry runs its command.
    view->BackMenu()->actions().at(1)->trigger();
    // The second entry skips over f4. Forward then holds f4 and f5, the place that was current,
    // and its ids start at 40011.
    EXPECT_EQ(Current(), P("f3"));
    EXPECT_EQ(MenuIds(view->ForwardMenu()), (std::vector<int>{40011, 40012}));
}

TEST_F(FolderHistory, ThirdBackEntryMovesThePassedPlacesOntoForwardNearestFirst) {
    for (const char* p : {"f0", "f1", "f2", "f3", "f4"}) Go(p);
    // Back: f3 f2 f1 f0; current f4.
    view->runCommand(40002);
    // 40002 is the third back entry, f1. The skipped f3 and f2 go onto the forward list together
    // with f4, which was current, and f0 stays behind.
    EXPECT_EQ(Current(), P("f1"));
    EXPECT_EQ(Names(view->ForwardHistory()), (std::vector<QString>{"f2", "f3", "f4"}));
    EXPECT_EQ(Names(view->BackHistory()), std::vector<QString>{"f0"});
    EXPECT_EQ(MenuTexts(view->BackMenu()), std::vector<QString>{"f0"});
    // The mirror image forward, and ids past the list choose its last entry.
    view->runCommand(40021);
    // 40021 lies ten past the first forward id while the list has three entries, so the last one,
    // f4, is taken. Below, 40010 does the same on a back list of four and ends at f0.
    EXPECT_EQ(Current(), P("f4"));
    EXPECT_TRUE(view->ForwardHistory().empty());
    EXPECT_EQ(Names(view->BackHistory()), (std::vector<QString>{"f3", "f2", "f1", "f0"}));
    view->runCommand(40010);
    EXPECT_EQ(Current(), P("f0"));
    EXPECT_TRUE(view->BackHistory().empty());
}

TEST_F(FolderHistory, AnEntryWhoseFolderIsGoneLeavesTheSelectionWhereItWas) {
    Go("f6/sub");
    Go("f1");
    const CShellItemId f6 = CShellNamespace::ParseDisplayName(P("f6"));
    // The item must be in the tree before the removal; otherwise the wait below would succeed at
    // once and prove nothing.
    ASSERT_NE(view->Tree()->FindItemByPidl(f6, false), nullptr);
    ASSERT_TRUE(QDir(QFile::decodeName(P("f6"))).removeRecursively());
    // The tree learns of the removal while events run, so Back is held off until the item has
    // gone.
    FOLDERS_WAIT_TRUE(view->Tree()->FindItemByPidl(f6, false) == nullptr);
    view->runCommand(Cmd::Back);
    EXPECT_EQ(Current(), P("f1"));
    // The dead entry is used up although nothing was selected, and f1 goes onto the forward list
    // while it is still the current folder.
    EXPECT_TRUE(view->BackHistory().empty());
    EXPECT_EQ(Names(view->ForwardHistory()), std::vector<QString>{"f1"});
}

TEST_F(FolderHistory, UpSelectsTheParentAndIsRecorded) {
    Go("f6/sub");
    Go("f1");
    Go("f6/sub");
    ASSERT_TRUE(view->isCommandEnabled(Cmd::Up));
    view->runCommand(Cmd::Up);
    EXPECT_EQ(Current(), P("f6"));
    // Up leaves f6/sub like any other change of folder, so "sub" becomes the nearest back entry.
    EXPECT_EQ(view->BackHistory().front().name, QStringLiteral("sub"));
    view->Tree()->SelectItem(view->Tree()->RootItem());
    EXPECT_FALSE(view->isCommandEnabled(Cmd::Up)) << "the root has no parent";
}

TEST_F(FolderHistory, EditCommandsFollowTheTree) {
    view->Tree()->SelectItem(view->Tree()->RootItem());
    for (int id : {Cmd::EditDelete, Cmd::EditCut, Cmd::EditCopy}) EXPECT_FALSE(view->isCommandEnabled(id)) << id;
    // Handling a command and having it enabled are separate answers: the pane claims Refresh but
    // leaves NewFolder and EditUndo to others.
    EXPECT_TRUE(view->handlesCommand(Cmd::Refresh));
    EXPECT_FALSE(view->handlesCommand(Cmd::NewFolder));
    EXPECT_FALSE(view->handlesCommand(Cmd::EditUndo));
    Go("f3");
    for (int id : {Cmd::EditDelete, Cmd::EditCut, Cmd::EditCopy, Cmd::Properties, Cmd::Rename})
        EXPECT_TRUE(view->isCommandEnabled(id)) << id;
    QSignalSpy notes(view.get(), &CFolderView::notifyFrame);
    view->runCommand(Cmd::EditDelete);
    EXPECT_FALSE(FolderTest::Exists(P("f3")));
    // One notification is sent for the delete, the one before it. The selection then moves to the
    // parent, here the temporary root.
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(notes.at(0).at(0).toInt(), Msg::TreeBeforeDelete);
    EXPECT_EQ(Current(), m_root);
}

TEST_F(FolderHistory, AttachedToTheFrameItAnswersHistoryAndFollowsRequests) {
    orlix::test::QtTempDir settingsDir;
    // The frame keeps its settings in a file inside a temporary folder that is removed with the
    // test.
    QSettings settings(settingsDir.filePath("s.ini"), QSettings::IniFormat);
    CMainFrame frame(settings);
    COrlixExplorerApp app;
    CFolderView* attached = AttachFolders(frame, app);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(FindFolderView(frame), attached);
    EXPECT_EQ(frame.dock(CMainFrame::FoldersPane)->widget(), attached);
    QAbstractItemModelTester frameTester(attached->Tree()->model(),
                                         QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The frame has a shell manager of its own, so the quiet answers given to the fixture's
    // manager must be set here again.
    FrameShellManager(frame).SetOperationUi(&m_ui);
    emit frame.folderRequested(QFile::decodeName(P("f1")));
    EXPECT_EQ(attached->Tree()->GetItemPath(attached->Tree()->currentItem()), P("f1"));
    EXPECT_EQ(frame.windowTitle(), QFile::decodeName(P("f1")));
    EXPECT_EQ(frame.addressBar()->GetPathText(), QFile::decodeName(P("f1")));
    emit frame.folderRequested(QFile::decodeName(P("f2")));
    emit frame.folderRequested(QFile::decodeName(P("no/such")));
    // A request for a folder that does not exist leaves the title at f2 and adds no step, since
    // Back below still leads to f1.
    EXPECT_EQ(frame.windowTitle(), QFile::decodeName(P("f2")));
    EXPECT_TRUE(frame.router().isEnabled(Cmd::Back)) << "history goes to the pane whatever has the focus";
    EXPECT_TRUE(frame.OnCommand(Cmd::Back));
    EXPECT_EQ(frame.windowTitle(), QFile::decodeName(P("f1")));
    EXPECT_TRUE(frame.OnCommand(Cmd::Forward));
    EXPECT_EQ(frame.windowTitle(), QFile::decodeName(P("f2")));
    EXPECT_EQ(&FrameShellManager(frame), &FrameShellManager(frame));
}

TEST_F(FolderHistory, WhileALabelIsEditedTheFramesShortcutsAreOff) {
    orlix::test::QtTempDir settingsDir;
    QSettings settings(settingsDir.filePath("s.ini"), QSettings::IniFormat);
    CMainFrame frame(settings);
    COrlixExplorerApp app;
    CFolderView* attached = AttachFolders(frame, app);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    emit frame.folderRequested(QFile::decodeName(P("f1")));
    auto enabledShortcuts = [&] {
        int n = 0;
        // Each enabled shortcut adds one, so the sum is their number anywhere below the frame.
        for (QShortcut* s : frame.findChildren<QShortcut*>()) n += s->isEnabled();
        return n;
    };
    const int before = enabledShortcuts();
    // With no shortcut enabled at the start, the later comparisons would hold without testing
    // anything.
    ASSERT_GT(before, 0);
    // Both ways out of the editor are tried, cancelling with Escape and accepting with Return,
    // because each must bring the shortcuts back.
    for (Qt::Key end : {Qt::Key_Escape, Qt::Key_Return}) {
        ASSERT_TRUE(attached->Tree()->StartRename());
        EXPECT_EQ(enabledShortcuts(), 0);
        QLineEdit* edit = FolderTest::OpenEditor(attached->Tree());
        ASSERT_NE(edit, nullptr);
        QTest::keyClick(edit, end);
        QCoreApplication::processEvents();
        EXPECT_EQ(enabledShortcuts(), before) << "back after the edit ends";
    }
}

} // namespace
