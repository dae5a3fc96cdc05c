// The shell file list on real temporary folders: rows, sorting, views,
// keyboard, live updates and the file operations through the engine.
#include "CommandIds.h"
#include "ListTestSupport.h"
#include "ShellClipboard.h"
#include "ShellListCtrl.h"
#include "RightDrag.h"
#include "ResponsivenessProbe.h"
#include "ShellProperties.h"
#include "Trash.h"
#include "GuiDrive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QDrag>
#include <QMenu>
#include <QTimer>
#include <QWindow>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QSignalSpy>
#include "QtFiles.h"
#include <QTreeView>

#include <sys/stat.h>

using namespace OrlixShell;

namespace {

// Keeps the paths of the latest ShowViaFileManager call and reports success. Each call overwrites
// the one before, so a test that runs two commands must check "shown" after each of them.
struct RecordingProperties : IPropertiesBackend {
    std::vector<QByteArray> shown;
    bool ShowViaFileManager(const std::vector<QByteArray>& paths) override {
        shown = paths;
        return true;
    }
    // Reports failure and records nothing. A list that went this way instead of through the file
    // manager would leave "shown" unchanged, and the checks on it would fail.
    bool ShowDialog(const std::vector<QByteArray>&, QWidget*) override { return false; }
};

// Gives each test a new temporary folder with a list over it. The list shows "root", one level
// down, so that the trash, copy targets and outside files can lie beside it without becoming rows.
class ShellList : public testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs. It only resets pointers
    // and clears the clipboard, so it also works on a half-built fixture.
    void SetUp() override {
        testApp();
        ASSERT_TRUE(dir.isValid());
        root = dir.filePath("root");
        QDir().mkpath(root);
        // The manager comes first because the list is given a plain pointer to it.
        manager = std::make_unique<COrlixShellManager>();
        manager->SetOperationUi(&ui);
        manager->SetPropertiesBackend(&properties);
        // The trash lies in the temporary folder, so deleting does not touch the user's own, and a
        // test can look under Trash/files for what arrived.
        manager->SetTrash(CTrash(QFile::encodeName(dir.filePath("Trash"))));
        manager->ChangeHub().SetSettleInterval(20);
        list = std::make_unique<COrlixShellListCtrl>(manager.get());
        list->Init();
        list->resize(800, 600);
        // Watches the model's signals during the whole test and checks that rows and indexes stay
        // consistent. In Fatal mode a broken rule ends the program at once, so even a test about
        // something else catches a wrong insert or remove.
        tester = std::make_unique<QAbstractItemModelTester>(list->Model(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // The tester goes before the list because it watches the list's model. The clipboard belongs
    // to the application, not to the fixture: files cut or copied in one test would otherwise
    // still be there in the next.
    void TearDown() override {
        tester.reset();
        list.reset();
        QApplication::clipboard()->clear();
    }
    // Returns false at once if the folder is refused, without waiting for a fill. On true the rows
    // are there to be checked.
    bool show(const QString& path) {
        return list->DisplayFolderId(CShellNamespace::ParseDisplayName(QFile::encodeName(path))) && waitFilled(*list);
    }
    // The names in row order, top to bottom, so a comparison checks the sort as well as the
    // contents.
    std::vector<QString> names() const {
        std::vector<QString> out;
        for (int i = 0; i < list->Model()->RowCount(); ++i) out.push_back(list->Model()->Row(i)->name);
        return out;
    }
    // The row is -1 when no item has the name. Sorts and merges shift rows, so look the number up
    // again after a change instead of keeping it.
    int row(const QString& name) const { return list->FindItemIndexByName(name); }
    // Clears once and then adds the names one after another: SetFocusedRow leaves the rows
    // selected before it selected. The last name given ends up with the focus. The names must be
    // listed, or the row passed on is -1.
    void select(std::initializer_list<QString> items) {
        list->ClearSelection();
        for (const QString& n : items) list->SetFocusedRow(row(n));
    }
    QString text(const QString& name, int column) const {
        return list->Model()->index(row(name), column).data().toString();
    }

    // Members are destroyed from the bottom up. The manager holds pointers to "ui" and
    // "properties", so both must stay declared above it, and the temporary folder goes last, when
    // nothing shows it any more.
    orlix::test::QtTempDir dir;
    QString root;
    SkippingUi ui;
    RecordingProperties properties;
    std::unique_ptr<COrlixShellManager> manager;
    std::unique_ptr<COrlixShellListCtrl> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(ShellList, ShowsEveryItemWithSizesAndHiddenOnesDimmed) {
    writeFile(root + "/empty.txt", "");
    writeFile(root + "/one.txt", "x");
    writeFile(root + "/kilo.txt", QByteArray(1024, 'k'));
    writeFile(root + "/.hidden", "h");
    QDir().mkpath(root + "/sub");
    ASSERT_TRUE(show(root));
    EXPECT_EQ(list->Model()->RowCount(), 5);
    EXPECT_EQ(text("empty.txt", 1), "0 KB");
    EXPECT_EQ(text("one.txt", 1), "1 KB");
    // 1024 bytes show as 2 KB, while 1 byte shows as 1 KB and an empty file as 0 KB. Plain
    // rounding up would give 1 KB here, so this size tells the two rules apart.
    EXPECT_EQ(text("kilo.txt", 1), "2 KB");
    EXPECT_EQ(text("sub", 1), "");
    EXPECT_FALSE(text("one.txt", 2).isEmpty());
    // Only the dimmed row supplies a colour of its own. An ordinary row returns an invalid value,
    // which leaves the view to use its palette.
    EXPECT_TRUE(list->Model()->index(row(".hidden"), 0).data(Qt::ForegroundRole).isValid());
    EXPECT_FALSE(list->Model()->index(row("one.txt"), 0).data(Qt::ForegroundRole).isValid());
    EXPECT_EQ(list->GetFolderPath(), QFile::encodeName(root));
    EXPECT_EQ(list->IsFolderItem(row("sub")), 1);
    EXPECT_EQ(list->IsFolderItem(row("one.txt")), 0);
    // There are three answers: 1 for a folder, 0 for another item and -1 for a row outside the
    // list. Testing the result as a plain bool would take -1 for a folder.
    EXPECT_EQ(list->IsFolderItem(99), -1);
    // A folder that cannot be shown leaves the old one.
    EXPECT_FALSE(show(root + "/one.txt"));
    EXPECT_EQ(list->GetFolderPath(), QFile::encodeName(root));
}

TEST_F(ShellList, SortsByEveryColumnWithFoldersFirst) {
    writeFile(root + "/file10", QByteArray(5000, 'a'));
    writeFile(root + "/file9", QByteArray(10, 'a'));
    writeFile(root + "/File2", QByteArray(3000, 'a'));
    QDir().mkpath(root + "/zdir");
    QDir().mkpath(root + "/adir");
    ASSERT_TRUE(show(root));
    list->SortByColumn(0, 0);
    // Digits compare as numbers and case is ignored: 2, 9, 10. Byte order would put "File2" first
    // for its capital and "file10" before "file9", so these three names show both rules.
    EXPECT_EQ(names(), (std::vector<QString>{"adir", "zdir", "File2", "file9", "file10"}));
    list->SortByColumn(0, 0); // the same column again: descending
    EXPECT_FALSE(list->IsAscending());
    // Descending by name turns the whole list round, folders included, so "zdir" and "adir" come
    // last.
    EXPECT_EQ(names(), (std::vector<QString>{"file10", "file9", "File2", "zdir", "adir"}));
    list->SortByColumn(0, 1); // another column: ascending; folders first in name order
    EXPECT_EQ(names(), (std::vector<QString>{"adir", "zdir", "file9", "File2", "file10"}));
    list->SortByColumn(0, 1);
    // Descending by size turns round only the files: 5000, 3000, then 10 bytes. The folders stay
    // first and in ascending name order, unlike in the name column.
    EXPECT_EQ(names(), (std::vector<QString>{"adir", "zdir", "file10", "File2", "file9"}));
    // The first argument chooses between starting afresh and flipping: with 0 the same column
    // turns round, with -1 it is ascending whatever was set before.
    list->SortByColumn(-1, 1); // reset -1 always starts ascending
    EXPECT_TRUE(list->IsAscending());
    // Icons order is Details order: the sort holds after every fill.
    list->SetViewType(COrlixShellListCtrl::kIcons);
    list->Populate();
    ASSERT_TRUE(waitFilled(*list));
    EXPECT_EQ(names(), (std::vector<QString>{"adir", "zdir", "file9", "File2", "file10"}));
}

TEST_F(ShellList, SelectionAndFocusFollowTheRowsThroughASort) {
    for (const char* n : {"c", "a", "b"}) writeFile(root + "/" + n, n);
    ASSERT_TRUE(show(root));
    // "c" is last in ascending order and first in descending order, so the second sort moves it
    // from row 2 to row 0. A selection kept by row number would end up on "a".
    select({"c"});
    list->SortByColumn(0, 0);
    list->SortByColumn(0, 0);
    // The row is looked up after the sorts, so this holds only if the focus moved with the item.
    ASSERT_EQ(list->FocusedRow(), row("c"));
    std::vector<QByteArray> paths;
    EXPECT_EQ(list->GetSelectedPaths(paths), 1);
    EXPECT_EQ(paths, (std::vector<QByteArray>{QFile::encodeName(root + "/c")}));
}

// A folder that cannot be read says why in the list's empty area; a
// readable one says nothing there. (Tests run as root, where permission
// bits do not stop reading, so the folder goes away instead.)
TEST_F(ShellList, AnUnreadableFolderSaysWhyInTheEmptyArea) {
    const QString gone = QDir(root).filePath("gone");
    ASSERT_TRUE(QDir().mkpath(gone));
    // The folder has to exist while it is first shown, since one that cannot be shown is refused
    // and the old one stays. Only then is it removed and read again.
    ASSERT_TRUE(show(gone));
    // The folder has no items, yet the text is empty: it tells of a failed read, not of an empty
    // folder.
    EXPECT_EQ(list->EmptyText(), "");
    ASSERT_TRUE(QDir(gone).removeRecursively());
    list->Populate();
    ASSERT_TRUE(waitFilled(*list));
    EXPECT_EQ(list->Model()->RowCount(), 0);
    EXPECT_EQ(list->EmptyText(), QString::fromLocal8Bit(std::strerror(ENOENT)));
    // The view draws the reason.
    list->show();
    // A picture of the view with nothing drawn in it, in the base colour and of the same size.
    // Both pictures are in RGB32, because images of different formats can compare as unequal with
    // the same pixels, and the check would then pass for no reason.
    QImage blank(list->CurrentView()->viewport()->size(), QImage::Format_RGB32);
    blank.fill(list->CurrentView()->viewport()->palette().color(QPalette::Base));
    const QImage drawn = list->CurrentView()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_NE(drawn, blank);
    // A successful read must also take the old reason away again.
    ASSERT_TRUE(show(root));
    EXPECT_EQ(list->EmptyText(), "");
}

TEST_F(ShellList, ViewsAndArrowKeysWrapInIconViews) {
    for (const char* n : {"a", "b", "c"}) writeFile(root + "/" + n, n);
    ASSERT_TRUE(show(root));
    // Starts from ascending names, so the rows are a, b, c and the ends the arrow keys wrap round
    // are known.
    list->SortByColumn(-1, 0);
    list->SetViewType(COrlixShellListCtrl::kIcons);
    // Icons and List are two modes of one view widget, told apart by viewMode. Details has a
    // widget of its own, so code that keeps CurrentView() must fetch it again after a change of
    // type.
    EXPECT_EQ(list->CurrentView(), list->IconView());
    EXPECT_EQ(list->IconView()->viewMode(), QListView::IconMode);
    list->show();
    list->CurrentView()->setFocus();
    // Focus arrives through the event loop, so it is waited for before keys are sent.
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list->CurrentView(); }));
    select({"a"});
    // Left on row 0 goes to row 2, and Right from there comes back to row 0. The selection goes
    // along with the focus and stays a single row.
    QTest::keyClick(list->CurrentView(), Qt::Key_Left);
    EXPECT_EQ(list->FocusedRow(), row("c"));
    QTest::keyClick(list->CurrentView(), Qt::Key_Right);
    EXPECT_EQ(list->FocusedRow(), row("a"));
    EXPECT_EQ(list->SelectedRows(), std::vector<int>{row("a")});
    list->SetViewType(COrlixShellListCtrl::kList);
    EXPECT_EQ(list->IconView()->viewMode(), QListView::ListMode);
    list->SetViewType(COrlixShellListCtrl::kDetails);
    EXPECT_EQ(list->CurrentView(), list->DetailsView());
    list->SetViewType(COrlixShellListCtrl::kDetails); // unchanged
    EXPECT_EQ(list->ViewType(), COrlixShellListCtrl::kDetails);
}

TEST_F(ShellList, OpensRegularFilesAndAsksForFolders) {
    writeFile(root + "/doc.txt", "x");
    QDir().mkpath(root + "/sub");
    // Opening a FIFO for reading blocks until something writes to it. The name ends in ".pdf" so
    // that a check by extension would let it through: the kind of file has to decide.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/a.pdf").constData(), 0600), 0);
    ASSERT_TRUE(show(root));
    std::vector<QByteArray> opened;
    // Collects the paths instead of starting a program for them.
    list->SetOpener([&](const QByteArray& path) { opened.push_back(path); });
    // The list does not enter the folder by itself here: it emits the item's id and leaves the
    // move to whoever is connected.
    QSignalSpy folders(list.get(), &COrlixShellListCtrl::openFolderRequested);
    list->OpenItem(row("a.pdf")); // a FIFO: nothing opens
    EXPECT_TRUE(opened.empty());
    list->OpenItem(row("sub"));
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0][0].value<CShellItemId>().Path(), QFile::encodeName(root + "/sub"));
    EXPECT_TRUE(opened.empty());
    list->show();
    list->CurrentView()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list->CurrentView(); }));
    select({"doc.txt"});
    // Return takes the focused row to the same opener as OpenItem.
    QTest::keyClick(list->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(opened, (std::vector<QByteArray>{QFile::encodeName(root + "/doc.txt")}));
}

TEST_F(ShellList, OutsideChangesAreMergedInPlaceWithoutASort) {
    writeFile(root + "/keep", "k");
    writeFile(root + "/gone", "g");
    writeFile(root + "/old", "o");
    ASSERT_TRUE(show(root));
    list->SortByColumn(-1, 0);
    select({"gone"});
    // Read after the sort and before the changes, so any further sort shows up as a higher number.
    const int sortsBefore = list->SortCount();
    QSignalSpy batches(&manager->ChangeHub(), &CShellChangeHub::BatchDone);
    // The names are padded to four digits, n0000 to n0999, and fall between "keep" and "renamed"
    // in the order.
    for (int i = 0; i < 1000; ++i) writeFile(root + QString("/n%1").arg(i, 4, 10, QChar('0')), "n");
    QFile::remove(root + "/gone");
    ASSERT_TRUE(QFile::rename(root + "/old", root + "/renamed"));
    // Three files at first, 1000 added, "gone" removed and "old" only renamed: 3 + 1000 - 1 =
    // 1002. The count alone could match for a moment with the wrong rows, so the two names are
    // waited for too.
    ASSERT_TRUE(waitUntil([&] { return list->Model()->RowCount() == 1002 && row("renamed") >= 0 && row("gone") < 0; }));
    // Each new row went to its sorted place: the rows were never sorted again.
    EXPECT_EQ(list->SortCount(), sortsBefore);
    // More than a thousand changes must come in fewer than 100 batches: they are gathered, not
    // told one by one.
    EXPECT_LT(batches.size(), 100);
    const std::vector<QString> now = names();
    EXPECT_EQ(now.front(), "keep");
    EXPECT_EQ(now[1], "n0000");
    EXPECT_EQ(now.back(), "renamed");
    // The item that took the deleted one's place is selected.
    EXPECT_FALSE(list->SelectedRows().empty());
}

// One batch that adds thousands of files, removes a thousand and turns a
// file into a folder: the rows end up exactly as the folder is, sorted,
// merged in place without sorting the rows again.
TEST_F(ShellList, ALargeBatchIsAppliedAsAWhole) {
    for (int i = 0; i < 1000; ++i) writeFile(root + QString("/old%1").arg(i, 4, 10, QChar('0')), "o");
    // "swap" changes from a file to a folder under the same name, so it never shows in the row
    // count and its record has to be read again.
    writeFile(root + "/swap", "file first");
    ASSERT_TRUE(show(root));
    // The rows must have settled before the sort count is taken, or a sort from the fill could be
    // counted against the batch.
    ASSERT_TRUE(waitUntil([&] { return !list->IsFilling(); }));
    list->SortByColumn(-1, 0);
    ASSERT_EQ(list->Model()->RowCount(), 1001);
    QSignalSpy inserted(list->Model(), &QAbstractItemModel::rowsInserted);
    const int sortsBefore = list->SortCount();
    for (int i = 0; i < 3000; ++i) writeFile(root + QString("/new%1").arg(i, 4, 10, QChar('0')), "n");
    for (int i = 0; i < 1000; ++i) QFile::remove(root + QString("/old%1").arg(i, 4, 10, QChar('0')));
    QFile::remove(root + "/swap");
    QDir().mkdir(root + "/swap");
    CResponsivenessProbe probe(list.get());
    // Asks for the comparison with the disk at once, after all the changes are made, so they are
    // found together.
    manager->ChangeHub().RescanNow(QFile::encodeName(root));
    // The count can be reached before the changed row ("swap", now a
    // folder) is read again: both are waited for.
    ASSERT_TRUE(waitUntil([&] {
        const int swap = row("swap");
        return list->Model()->RowCount() == 3001 && swap >= 0 && list->Model()->Row(swap)->folder;
    }));
    // A model reset would bring the same rows without this signal, so at least one shows that rows
    // were inserted into the existing list.
    EXPECT_GE(inserted.size(), 1);
    EXPECT_EQ(list->SortCount(), sortsBefore);
    const std::vector<QString> now = names();
    EXPECT_EQ(now.front(), "swap"); // a folder now, so first
    EXPECT_TRUE(list->Model()->Row(0)->folder);
    EXPECT_EQ(now[1], "new0000");
    EXPECT_EQ(now.back(), "new2999");
    EXPECT_EQ(row("old0500"), -1);
    // "swap" holds row 0 and "new0000" row 1, so file number 1234 is at 1234 + 1.
    EXPECT_EQ(row("new1234"), 1235);

    // Events from elsewhere that no batch closes still arrive.
    writeFile(root + "/late", "l");
    const CShellItemId late = CShellNamespace::ParseDisplayName(QFile::encodeName(root + "/late"));
    // Emitted directly, with no BatchDone after it. A list that held events back until a batch
    // closed would never show "late".
    emit manager->ChangeHub().ShellChange(kEventCreate, late, CShellItemId());
    ASSERT_TRUE(waitUntil([&] { return row("late") >= 0; }));
    // The longest wait is only printed: no limit is checked, as it depends on the machine.
    std::printf("longest wait of the event loop: %.1f ms\n", probe.WorstMs());
}

// A large folder's rows are read on threads in any order and shown in
// turns; at the end they are every name the system lists, in the order a
// full sort gives, whatever the column, and when the sort changes mid-fill.
TEST_F(ShellList, ALargeFolderFillsInTheOrderOfAFullSort) {
    struct SCase {
        int column;
        bool descending;
        bool resortWhileFilling;
    };
    // The last case sets descending order and flips it back while the rows are still coming in, so
    // rows placed by the old order have to end up in the new one.
    const SCase cases[] = {{0, false, false}, {0, true, false}, {1, false, false}, {2, true, false}, {1, true, true}};
    // 7919 shares no factor with 12000, so the numbers in the names run through all of 0 to 11999
    // and no two names are equal. File 1 is "h doc7919.txt" with 31 bytes. The sizes run through 0
    // to 1499, so eight files share each size. If the count is changed, it must still share no
    // factor with 7919.
    constexpr int kFiles = 12000;
    // Names whose natural order differs from their byte order, sizes that tie.
    for (int i = 0; i < kFiles; ++i)
        writeFile(root + QString("/%1 doc%2.txt").arg(QChar('a' + (i * 7) % 26)).arg((i * 7919) % kFiles),
                  QByteArray((i * 31) % 1500, 'x'));
    QDir().mkdir(root + "/a folder");
    const int listed = int(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size());
    // The files plus "a folder". This checks that the names were really different before the list
    // is measured against the number.
    ASSERT_EQ(listed, kFiles + 1);
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.descending ? " descending" : " ascending")
                                        << (c.resortWhileFilling ? ", sorted again while filling" : ""));
        // Starts ascending from a known state whatever the last case left. The flip is a second
        // call with 0 on the same column.
        list->SortByColumn(-1, c.column);
        if (c.descending) list->SortByColumn(0, c.column);
        // Called directly instead of through show(), which would wait for the fill: the next sort
        // has to come while rows are still being read.
        list->DisplayFolderId(CShellNamespace::ParseDisplayName(QFile::encodeName(root)));
        if (c.resortWhileFilling) list->SortByColumn(0, c.column); // flips the direction
        ASSERT_TRUE(waitFilled(*list));
        ASSERT_EQ(list->Model()->RowCount(), listed);
        const std::vector<QString> filled = names();
        // The row count is already right, so a name listed twice would hide a missing one. The set
        // shows that none is.
        EXPECT_EQ(std::set<QString>(filled.begin(), filled.end()).size(), size_t(listed));
        // Each of the two settings flips the direction once, so both or neither give ascending.
        // Case {1, true, true} is flipped twice and ends ascending; {0, true, false} is flipped
        // once and ends descending.
        EXPECT_EQ(list->IsAscending(), c.descending == c.resortWhileFilling);
        // Column -1 keeps the column and the direction and only sorts again. If the filled order
        // were wrong anywhere, ties in size included, this would change it.
        list->SortByColumn(0, -1); // the same order, sorted in one piece
        EXPECT_TRUE(names() == filled);
        // The rows are found by name.
        for (int i = 0; i < listed; i += 997) EXPECT_EQ(row(filled[size_t(i)]), i);
    }
}

// A single file made or deleted outside goes in or out exactly at its sorted
// place, in every order: one row inserted or removed, no reordering.
TEST_F(ShellList, OneNewOrGoneFileMovesOnlyItsOwnRow) {
    struct SCase {
        int column;
        bool descending;
        QByteArray contents; // of the new file "m new"
    };
    const SCase cases[] = {
        {0, false, "x"}, {0, true, "x"}, {1, false, QByteArray(2500, 'x')}, {1, true, QByteArray(2500, 'x')}};
    // File f00 has 0 bytes, f01 has 100 and so on up to 3900. The new file's 2500 bytes tie with
    // "f25", so the size cases also check where a tie is placed. By name, "m new" goes to an end
    // of the list: last when ascending, first when descending.
    for (int i = 0; i < 40; ++i) writeFile(root + QString("/f%1").arg(i, 2, 10, QChar('0')), QByteArray(i * 100, 'x'));
    QDir().mkdir(root + "/a folder");
    ASSERT_TRUE(show(root));
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.descending ? " descending" : " ascending"));
        list->SortByColumn(-1, c.column);
        if (c.descending) list->SortByColumn(0, c.column);
        const int sorts = list->SortCount();
        // The spies are made after this round's sorts, so they count only what the new file and
        // the check below cause.
        QSignalSpy inserted(list->Model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(list->Model(), &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(list->Model(), &QAbstractItemModel::layoutChanged);
        writeFile(root + "/m new", c.contents);
        ASSERT_TRUE(waitUntil([&] { return row("m new") >= 0; }));
        // The signal carries the parent, the first row and the last row. One signal with both rows
        // equal means a single row went in, directly at its final place and not at the end with a
        // move afterwards.
        ASSERT_EQ(inserted.size(), 1);
        EXPECT_EQ(inserted[0][1].toInt(), row("m new"));
        EXPECT_EQ(inserted[0][2].toInt(), row("m new"));
        // Its place is the one a full sort gives.
        const std::vector<QString> merged = names();
        list->SortByColumn(0, -1);
        EXPECT_EQ(names(), merged);
        EXPECT_EQ(moved.size(), 1); // the check's own sort only
        // Read before the file goes: afterwards the name has no row to compare the signal with.
        const int at = row("m new");
        ASSERT_TRUE(QFile::remove(root + "/m new"));
        ASSERT_TRUE(waitUntil([&] { return row("m new") < 0; }));
        ASSERT_EQ(removed.size(), 1);
        EXPECT_EQ(removed[0][1].toInt(), at);
        // The one extra sort is the check's own. Neither the insert nor the removal may add
        // another.
        EXPECT_EQ(list->SortCount(), sorts + 1);
    }
}

// A large folder gets one batch of creates told for names it already lists
// (some while it is still being read), a few new files, rewritten files that
// move in the order and scattered removals: the rows are then exactly the
// folder's listing, each with its size on disk, in sorted order, without the
// rows being sorted again.
TEST_F(ShellList, ABatchOnALargeFolderLeavesExactlyItsListingInOrder) {
    struct SCase {
        int column;
        bool descending;
        bool toldWhileFilling;
    };
    // Both columns run in both directions, and each column has one case with creates told during
    // the fill.
    const SCase cases[] = {{0, false, false}, {0, true, true}, {1, false, true}, {1, true, false}};
    // Under the sanitizers a quarter: still a batch among thousands of rows,
    // with scattered removals past the runs that go one by one.
    constexpr int kFiles = orlix::test::kPeakMemoryMeasurable ? 20000 : 5000;
    // Five padded digits make natural order and byte order the same: nameOf("f", 42) is "f00042".
    // The comparison with a sorted map below depends on it.
    const auto nameOf = [](const char* stem, int i) { return QString("%1%2").arg(stem).arg(i, 5, 10, QChar('0')); };
    for (int i = 0; i < kFiles; ++i) writeFile(root + "/" + nameOf("f", i), QByteArray((i * 37) % 3000, 'x'));
    // Sends the create notification without touching the disk. For a name already listed it is a
    // repeat, which must not add a second row.
    const auto tell = [&](const QString& name) {
        const CShellItemId id = CShellNamespace::ParseDisplayName(QFile::encodeName(root + "/" + name));
        emit manager->ChangeHub().ShellChange(kEventCreate, id, CShellItemId());
    };
    // Makes the new names differ between rounds, as earlier files stay on disk: round 1 writes
    // new00010 to new00014, round 2 new00020 to new00024.
    int round = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.column << (c.descending ? " descending" : " ascending")
                                        << (c.toldWhileFilling ? ", creates told while filling" : ""));
        ++round;
        // Listed again in each round, since the rewrites, new files and removals of the round
        // before remain.
        const QStringList listed = QDir(root).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        list->SortByColumn(-1, c.column);
        if (c.descending) list->SortByColumn(0, c.column);
        list->DisplayFolderId(CShellNamespace::ParseDisplayName(QFile::encodeName(root)));
        if (c.toldWhileFilling)
            for (qsizetype k = 0; k < listed.size(); k += 3) tell(listed[k]);
        ASSERT_TRUE(waitFilled(*list));
        // Names told during the fill are also found by reading the folder. The count shows that
        // they were not added twice.
        ASSERT_EQ(list->Model()->RowCount(), listed.size());
        // Taken once the fill is done, so only sorts caused by the batch would count.
        const int sorts = list->SortCount();

        for (qsizetype k = 0; k < listed.size(); k += 4) tell(listed[k]);
        for (int k = 0; k < 5; ++k) writeFile(root + "/" + nameOf("new", round * 10 + k), QByteArray(k * 700, 'n'));
        // Larger than any file before: these rows move in the size order.
        for (qsizetype k = 1; k < listed.size(); k += 89)
            writeFile(root + "/" + listed[k], QByteArray(3000 + int(k % 500), 'y'));
        // Some files are both rewritten and removed: index 1069 is 1 + 12 * 89 and also 2 + 11 *
        // 97. Such a row must go, even though a change was told for it first.
        for (qsizetype k = 2; k < listed.size(); k += 97) ASSERT_TRUE(QFile::remove(root + "/" + listed[k]));

        // The folder as the system lists it now, with each file's size.
        std::map<QString, qint64> expected;
        // Read from the disk after the last change, so the expected listing no longer moves while
        // the list catches up.
        for (const QFileInfo& info : QDir(root).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name))
            expected[info.fileName()] = info.size();
        const auto matches = [&] {
            // The cheap test comes first: the rows are compared one by one only when the number is
            // right.
            if (list->Model()->RowCount() != int(expected.size())) return false;
            for (int i = 0; i < list->Model()->RowCount(); ++i) {
                const SListRow* r = list->Model()->Row(i);
                const auto found = expected.find(r->name);
                // A rewritten file keeps its name, so only the size shows whether its row has been
                // read again.
                if (found == expected.end() || found->second != r->size) return false;
            }
            return true;
        };
        ASSERT_TRUE(waitUntil(matches, 60000));
        EXPECT_EQ(list->SortCount(), sorts);
        const std::vector<QString> now = names();
        // A doubled row could stand in for a missing one with the same count, and "matches" would
        // not see it. Unique names rule that out.
        EXPECT_EQ(std::set<QString>(now.begin(), now.end()).size(), expected.size());
        if (c.column == 0) {
            // These names' natural order is their byte order.
            std::vector<QString> sorted;
            // The map runs through its keys in ascending order, so the names come out sorted and
            // only descending cases need turning round.
            for (const auto& [name, size] : expected) sorted.push_back(name);
            if (c.descending) std::reverse(sorted.begin(), sorted.end());
            EXPECT_TRUE(now == sorted);
        } else {
            for (int i = 1; i < list->Model()->RowCount(); ++i) {
                // Neighbours may be equal here, since sizes tie. Whether ties are in the right
                // order is left to the full sort below, which must change nothing.
                const qint64 a = list->Model()->Row(i - 1)->size, b = list->Model()->Row(i)->size;
                ASSERT_TRUE(c.descending ? a >= b : a <= b) << "rows " << i - 1 << " and " << i;
            }
        }
        // A full sort changes nothing.
        list->SortByColumn(0, -1);
        EXPECT_TRUE(names() == now);
        // The rows are found by name where they are.
        for (int i = 0; i < int(now.size()); i += 499) EXPECT_EQ(row(now[size_t(i)]), i);
    }
}

TEST_F(ShellList, DeleteGoesToTheTrashBetweenTheNotifications) {
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/b.txt", "b");
    ASSERT_TRUE(show(root));
    // With nothing selected, the commands that work on items are off.
    EXPECT_FALSE(list->isCommandEnabled(Cmd::EditDelete));
    EXPECT_FALSE(list->isCommandEnabled(Cmd::EditCopy));
    EXPECT_FALSE(list->isCommandEnabled(Cmd::Properties));
    select({"a.txt", "b.txt"});
    EXPECT_TRUE(list->isCommandEnabled(Cmd::EditDelete));
    std::vector<QString> order;
    // Looks at the disk at the moment the signal comes, so "order" records both the sequence and
    // whether the file was still there.
    QObject::connect(list.get(), &COrlixShellListCtrl::beforeDelete,
                     [&] { order.push_back(QFile::exists(root + "/a.txt") ? "before:present" : "before:gone"); });
    QObject::connect(list.get(), &COrlixShellListCtrl::afterDelete,
                     [&] { order.push_back(QFile::exists(root + "/a.txt") ? "after:present" : "after:gone"); });
    list->runCommand(Cmd::EditDelete);
    // Checked without a wait: the command returns only after the files are gone and both signals
    // have been sent.
    EXPECT_EQ(order, (std::vector<QString>{"before:present", "after:gone"}));
    EXPECT_TRUE(QFile::exists(dir.filePath("Trash/files/a.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("Trash/files/b.txt")));
    // The rows go later than the files, when the change notification reaches the list, so this
    // part is waited for.
    ASSERT_TRUE(waitUntil([&] { return list->Model()->RowCount() == 0; }));
}

TEST_F(ShellList, RenameAcceptsGoodNamesAndRefusesBadOnes) {
    writeFile(root + "/a.txt", "a");
    ASSERT_TRUE(show(root));
    QSignalSpy before(list.get(), &COrlixShellListCtrl::beforeRename);
    QSignalSpy after(list.get(), &COrlixShellListCtrl::afterRename);
    // "../x" would leave the folder, "a/b" would name another one, and 256 characters are one more
    // than the usual limit of 255 bytes for a name.
    for (const QString& bad : {QString("../x"), QString("a/b"), QString(""), QString("."), QString(256, 'n')}) {
        EXPECT_FALSE(list->RenameRow(row("a.txt"), bad)) << bad.toStdString();
    }
    // Refused names are turned down before beforeRename, so listeners do not prepare for a rename
    // that never comes.
    EXPECT_EQ(before.size(), 0);
    EXPECT_TRUE(QFile::exists(root + "/a.txt"));
    EXPECT_FALSE(QFile::exists(dir.filePath("x")));
    // Writing with the edit role is how a view's editor hands over its text, so this takes the
    // path of a finished edit.
    EXPECT_TRUE(list->Model()->setData(list->Model()->index(row("a.txt"), 0), "b.txt", Qt::EditRole));
    EXPECT_EQ(before.size(), 1);
    EXPECT_EQ(after.size(), 1);
    EXPECT_TRUE(QFile::exists(root + "/b.txt"));
    // The row keeps its place and takes the new record from the notification.
    ASSERT_TRUE(waitUntil([&] { return row("b.txt") == 0 && row("a.txt") < 0; }));
    EXPECT_EQ(list->Model()->RowCount(), 1);
}

TEST_F(ShellList, RenameSelectsTheNameWithoutItsExtension) {
    writeFile(root + "/.bashrc", "");
    writeFile(root + "/report.final.pdf", "");
    QDir().mkpath(root + "/folder.d");
    ASSERT_TRUE(show(root));
    list->show();
    // A leading dot starts no extension, only the last suffix counts as one, and a dot in a
    // folder's name means nothing.
    const std::pair<QString, QString> cases[] = {
        {".bashrc", ".bashrc"}, {"report.final.pdf", "report.final"}, {"folder.d", "folder.d"}};
    for (const auto& [name, selected] : cases) {
        select({name});
        list->StartRename();
        auto* edit = qobject_cast<QLineEdit*>(list->CurrentView()->indexWidget(list->Model()->index(row(name), 0)));
        ASSERT_NE(edit, nullptr) << name.toStdString();
        EXPECT_EQ(edit->selectedText(), selected) << name.toStdString();
        QTest::qWait(1); // the delegate selects again once the view is done
        EXPECT_EQ(edit->selectedText(), selected) << name.toStdString();
        // Escape closes the editor without renaming, so the next case starts with the names
        // unchanged.
        QTest::keyClick(edit, Qt::Key_Escape);
    }
}

TEST_F(ShellList, NewFolderIsAppendedLastAndEdited) {
    writeFile(root + "/z.txt", "z");
    QDir().mkpath(root + "/New Folder");
    QDir().mkpath(root + "/New Folder (2)");
    ASSERT_TRUE(show(root));
    list->SortByColumn(-1, 0);
    list->show();
    // "New Folder" and "New Folder (2)" are taken, so the number goes on to 3.
    EXPECT_EQ(list->NewFolderName(), "New Folder (3)");
    list->runCommand(Cmd::NewFolder);
    EXPECT_TRUE(QFileInfo(root + "/New Folder (3)").isDir());
    // Sorted by name it would stand before "z.txt". Being last shows that it was appended and not
    // put in its sorted place.
    EXPECT_EQ(names().back(), "New Folder (3)");
    // An index widget on the last row means its name editor is already open.
    EXPECT_NE(list->CurrentView()->indexWidget(list->Model()->index(list->Model()->RowCount() - 1, 0)), nullptr);
    // The creation notification adds nothing more.
    QTest::qWait(150);
    // "z.txt", the two folders from the start and the new one. A fifth row would be the new folder
    // added again by its notification.
    EXPECT_EQ(list->Model()->RowCount(), 4);
}

TEST_F(ShellList, CutAndPasteMovesBetweenFoldersAndClearsMarks) {
    QDir().mkpath(root + "/A");
    QDir().mkpath(root + "/B");
    writeFile(root + "/A/a.txt", "a");
    writeFile(root + "/A/b.txt", "b");
    ASSERT_TRUE(show(root + "/A"));
    select({"a.txt"});
    list->runCommand(Cmd::EditCut);
    EXPECT_TRUE(list->Model()->Row(row("a.txt"))->cut);
    // Copying something else takes the cut files off the clipboard: unmarked.
    select({"b.txt"});
    list->runCommand(Cmd::EditCopy);
    // The mark goes when the clipboard's change reaches the list, not within the copy command
    // itself.
    ASSERT_TRUE(waitUntil([&] { return !list->Model()->Row(row("a.txt"))->cut; }));
    select({"a.txt"});
    list->runCommand(Cmd::EditCut);
    // Leaving the folder must not lose the cut: the paste below happens in another folder from the
    // one it was made in.
    ASSERT_TRUE(show(root + "/B"));
    ASSERT_TRUE(waitUntil([&] { return list->CanPaste(); }));
    list->runCommand(Cmd::EditPaste);
    // The file has moved by the time the command returns, while its row waits for the
    // notification.
    EXPECT_TRUE(QFile::exists(root + "/B/a.txt"));
    EXPECT_FALSE(QFile::exists(root + "/A/a.txt"));
    ASSERT_TRUE(waitUntil([&] { return row("a.txt") >= 0; }));
}

TEST_F(ShellList, DropsFollowTheDecisionTable) {
    QDir().mkpath(root + "/sub");
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/b.txt", "b");
    writeFile(dir.filePath("outside.txt"), "o");
    ASSERT_TRUE(show(root));
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(root + "/a.txt").constData(), &before), 0);
    // CreateDropFiles hands over a new object, and the test owns it and has to free it.
    std::unique_ptr<QMimeData> own(CreateDropFiles({QFile::encodeName(root + "/a.txt")}));
    // Onto the folder the file is in: nothing happens.
    EXPECT_EQ(list->DropFiles(own.get(), -1, false), kDropNone);
    EXPECT_EQ(list->DragOverEffect(own.get(), -1, false), kDropNone);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(root + "/a.txt").constData(), &after), 0);
    // The same inode means the file was left alone. A copy that replaced it could have the same
    // name and contents but would be a new file.
    EXPECT_EQ(before.st_ino, after.st_ino);
    // Onto a file: refused.
    EXPECT_EQ(list->DragOverEffect(own.get(), row("b.txt"), false), kDropNone);
    EXPECT_EQ(list->DropFiles(own.get(), row("b.txt"), false), kDropNone);
    // Onto a folder row: moved in; with Ctrl copied.
    EXPECT_EQ(list->DragOverEffect(own.get(), row("sub"), false), kDropMove);
    // The effect returned is the one carried out, and it agrees with what DragOverEffect promised
    // for the same row.
    EXPECT_EQ(list->DropFiles(own.get(), row("sub"), false), kDropMove);
    EXPECT_TRUE(QFile::exists(root + "/sub/a.txt"));
    std::unique_ptr<QMimeData> outside(CreateDropFiles({QFile::encodeName(dir.filePath("outside.txt"))}));
    // Row -1 is the empty area, which means the shown folder itself.
    EXPECT_EQ(list->DropFiles(outside.get(), -1, true), kDropCopy);
    EXPECT_TRUE(QFile::exists(root + "/outside.txt"));
    EXPECT_TRUE(QFile::exists(dir.filePath("outside.txt")));
    // A source that allows only copying is copied without Ctrl.
    writeFile(dir.filePath("only.txt"), "o");
    std::unique_ptr<QMimeData> only(CreateDropFiles({QFile::encodeName(dir.filePath("only.txt"))}));
    // The last argument says that the source does not allow moving. Without Ctrl a move would be
    // the usual choice, so the result falls back to a copy and the source file stays.
    EXPECT_EQ(list->DropFiles(only.get(), -1, false, false), kDropCopy);
    EXPECT_TRUE(QFile::exists(dir.filePath("only.txt")));
}

TEST_F(ShellList, PropertiesCopyToAndStatusCounts) {
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/b.txt", "b");
    QDir().mkpath(dir.filePath("dest"));
    // Connected before the folder is shown, so the counts from the fill are caught. The first
    // value is the number of items, the second the number selected.
    QSignalSpy counts(list.get(), &COrlixShellListCtrl::countsChanged);
    ASSERT_TRUE(show(root));
    ASSERT_FALSE(counts.isEmpty());
    EXPECT_EQ(counts.last()[0].toInt(), 2);
    select({"a.txt", "b.txt"});
    EXPECT_EQ(counts.last()[1].toInt(), 2);
    list->runCommand(Cmd::Properties);
    EXPECT_EQ(properties.shown.size(), 2u);
    list->runCommand(Cmd::FolderProperties);
    // The two files are still selected, yet only the shown folder is passed on: this command does
    // not look at the selection.
    EXPECT_EQ(properties.shown, (std::vector<QByteArray>{QFile::encodeName(root)}));
    // Answers in place of a dialog. An empty path means the user cancelled, so copying gets a
    // target and moving gets none.
    list->SetFolderChooser([&](bool move) { return move ? QByteArray() : QFile::encodeName(dir.filePath("dest")); });
    ASSERT_TRUE(list->isCommandEnabled(Cmd::CopyTo));
    list->runCommand(Cmd::CopyTo);
    EXPECT_TRUE(QFile::exists(dir.filePath("dest/a.txt")));
    EXPECT_TRUE(QFile::exists(dir.filePath("dest/b.txt")));
    list->runCommand(Cmd::MoveTo); // cancelled in the chooser
    EXPECT_TRUE(QFile::exists(root + "/a.txt"));
    list->runCommand(Cmd::EditSelectAll);
    EXPECT_EQ(list->SelectedRows().size(), 2u);
    list->runCommand(Cmd::SortBySize);
    EXPECT_TRUE(list->isCommandChecked(Cmd::SortBySize));
}

} // namespace

TEST_F(ShellList, RightButtonDragOffersCopyMoveCancelAndDoesTheChoice) {
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/b.txt", "b");
    writeFile(root + "/c.txt", "c");
    QDir().mkpath(root + "/dst");
    ASSERT_TRUE(show(root));
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    QAbstractItemView* view = list->CurrentView();
    QWidget* viewport = view->viewport();
    QWindow* window = list->window()->windowHandle();
    // Events go to the window, as from a real mouse, and Qt finds the widget under them. Points in
    // the viewport therefore have to be turned into window coordinates by way of the screen.
    auto inWindow = [&](const QPoint& p) { return window->mapFromGlobal(viewport->mapToGlobal(p)); };
    auto centre = [&](const QString& name) { return view->visualRect(list->Model()->index(row(name), 0)).center(); };
    int drags = 0;
    // Takes the place of the drag's own loop, which would wait for a real pointer: the drop on
    // "dst" is made at once, with the data and actions the list offered.
    SetDragExecutor([&](QDrag* drag, Qt::DropActions actions, Qt::DropAction) {
        ++drags;
        orlix::test::rightDropAt(viewport, centre("dst"), drag->mimeData(), actions);
        return Qt::IgnoreAction;
    });
    // Real mouse events: right press on the file, a move past the drag distance, release.
    auto rightDrag = [&](const QString& name, int key, QStringList* entries) {
        // Has to be set up before the mouse events, because the menu opens during the drop and
        // would wait for an answer.
        orlix::test::answerNextMenu(key, entries);
        // Looked up for each drag, since rows move up when a file leaves the list.
        const QPoint start = centre(name);
        QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, inWindow(start));
        QTest::mouseMove(window, inWindow(start + QPoint(30, 0)));
        QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, inWindow(start + QPoint(30, 0)));
    };
    const QString dst = root + "/dst";
    QStringList entries;
    rightDrag("a.txt", Qt::Key_M, &entries);
    EXPECT_EQ(drags, 1);
    EXPECT_EQ(entries,
              (QStringList{QStringLiteral("&Copy Here"), QStringLiteral("&Move Here"), QStringLiteral("Ca&ncel")}));
    EXPECT_TRUE(QFile::exists(dst + "/a.txt"));
    EXPECT_FALSE(QFile::exists(root + "/a.txt"));
    // The row has to be gone before the next drag, or the positions could shift between finding
    // the file and pressing on it.
    ASSERT_TRUE(waitUntil([&] { return row("a.txt") < 0; }));
    rightDrag("b.txt", Qt::Key_C, &entries);
    EXPECT_TRUE(QFile::exists(dst + "/b.txt"));
    EXPECT_TRUE(QFile::exists(root + "/b.txt"));
    rightDrag("c.txt", Qt::Key_N, &entries);
    // The third drag did take place and reached the menu. Only the choice to cancel kept the file
    // from being copied or moved.
    EXPECT_EQ(drags, 3);
    EXPECT_FALSE(QFile::exists(dst + "/c.txt"));
    EXPECT_TRUE(QFile::exists(root + "/c.txt"));
    // The executor outlives the test and refers to its local variables, so it is taken out before
    // they go.
    SetDragExecutor({});

    // A right click without a move is no drag: the context menu comes.
    int menus = 0;
    QObject::connect(view, &QWidget::customContextMenuRequested, [&] { ++menus; });
    const QPoint at = inWindow(centre("c.txt"));
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_EQ(menus, 0); // not while the button is down: it may still drag
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, at);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menus == 1; }));
    EXPECT_EQ(drags, 3);
}

TEST_F(ShellList, FailedRenamesShowTheItemAndTheReason) {
    writeFile(root + "/a.txt", "a");
    writeFile(root + "/b.txt", "b");
    ASSERT_TRUE(show(root));
    const QString item = "\"" + root + "/a.txt\": ";
    // The first message names the item that is in the way, "b.txt"; the other three name the item
    // being renamed, because there the fault lies in the new name.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("b.txt"), "\"" + root + "/b.txt\": An item with this name already exists."},
        {QStringLiteral("a/b"), item + "A name cannot contain \"/\"."},
        {QStringLiteral(".."), item + "\".\" and \"..\" cannot be used as names."},
        {QString(256, 'n'), item + "The name is too long."},
    };
    for (const auto& [name, message] : rows) {
        // Emptied for each name, so that exactly one message can be expected from each attempt.
        ui.shown.clear();
        EXPECT_FALSE(list->RenameRow(row("a.txt"), name));
        ASSERT_EQ(ui.shown.size(), 1u) << message.toStdString();
        EXPECT_EQ(ui.shown[0], message);
    }
    EXPECT_TRUE(QFile::exists(root + "/a.txt"));
}
