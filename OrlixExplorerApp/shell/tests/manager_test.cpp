// The shell manager's records and services, properties, opening, folder
// browsing and the engine's dialogs.
#include "BrowseForFolder.h"
#include "FileOperation.h"
#include "OperationDialogs.h"
#include "ShellItemId.h"
#include "ShellManager.h"
#include "ShellProperties.h"
#include "ResponsivenessProbe.h"
#include "FileOperationRunner.h"
#include "TestTree.h"

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// Records the paths handed to it and answers as its flags say, so a test can steer ShowProperties
// down either route and see which one was asked.
class CStubProperties : public IPropertiesBackend {
public:
    bool busAnswers = true;
    bool dialogAnswers = true;
    std::vector<std::vector<QByteArray>> busCalls, dialogCalls;
    bool ShowViaFileManager(const std::vector<QByteArray>& paths) override {
        busCalls.push_back(paths);
        return busAnswers;
    }
    bool ShowDialog(const std::vector<QByteArray>& paths, QWidget*) override {
        dialogCalls.push_back(paths);
        return dialogAnswers;
    }
};

// QDesktopServices finds the slot by its name as a string, so Open must stay a slot of a Q_OBJECT
// class. That is also why the moc output is included at the end.
class CUrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void Open(const QUrl& url) { urls << url; }
};

// Plays the desktop's file manager on a private session bus.
class CFakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList received;
public slots:
    // The unused second string has to stay in the signature: a D-Bus call is matched to the slot
    // by its argument types, a list of strings and a string.
    void ShowItemProperties(const QStringList& uris, const QString&) { received = uris; }
};

// A closed dialog may still be listed among the top-level widgets until it is deleted, so
// visibility is checked as well as the type.
int VisiblePropertiesDialogs() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CPropertiesDialog*>(w) && w->isVisible()) ++n;
    return n;
}

// Answers the next modal dialog with a key press.
void PressOnNextModal(int key) {
    // Must be called before the dialog opens, because the caller then blocks in the dialog's own
    // event loop, where this timer still fires. It lives on the heap since it outlasts this
    // function. If no dialog opens, it goes on polling and would answer a later one.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, key] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            QTest::keyClick(modal, static_cast<Qt::Key>(key));
            timer->stop();
            // The timer is inside its own signal here, so it is deleted later and not at once.
            timer->deleteLater();
        }
    });
    timer->start();
}

} // namespace

TEST(ShellManager, ItemRecordsAndChildLookup) {
    CTempTree t;
    MakeDir(t / "docs");
    WriteFile(t / "docs/a.pdf", "a");
    COrlixShellManager manager;
    const CShellItemId parentId = manager.ParseDisplayName(t.Root());
    const ShellFolderPtr parent = manager.GetDesktopFolder()->BindToObject(parentId);
    ASSERT_TRUE(parent);
    // The record's absolute id is the parent's id joined with the relative one: the id of t plus
    // "docs" gives the same id as parsing "t/docs".
    auto record = manager.NewItemData(parent, parentId, CShellItemId::Single("docs"));
    EXPECT_EQ(record->absolute, manager.ParseDisplayName(t / "docs"));
    EXPECT_EQ(PidlToPath(record->absolute), t / "docs");
    EXPECT_EQ(record->parentFolder, parent);
    // No folder and two default ids describe the root: both ids come back as the root, and there
    // is no parent folder.
    auto root = manager.NewItemData(nullptr, {}, {});
    EXPECT_TRUE(root->absolute.IsRoot());
    EXPECT_TRUE(root->relative.IsRoot());
    EXPECT_FALSE(root->parentFolder);
    // Freeing clears the contents and leaves the record itself readable, with a null absolute id.
    COrlixShellManager::FreeItemData(*record);
    EXPECT_TRUE(record->absolute.IsNull());

    // The flags filter by kind as well as name. The folder "docs" is found among folders, while
    // asking for non-folders alone gives a null id, the same answer as for a name that does not
    // exist.
    const CShellItemId found = manager.FindChildPidl(parent, CShellItemId::Single("docs"), kEnumFolders);
    EXPECT_EQ(found, CShellItemId::Single("docs"));
    EXPECT_TRUE(manager.FindChildPidl(parent, CShellItemId::Single("docs"), kEnumNonFolders).IsNull());
    EXPECT_TRUE(manager.FindChildPidl(parent, CShellItemId::Single("nope"), kEnumFolders | kEnumNonFolders).IsNull());
    // "docs" lies in the root of the tree and "a.pdf" one level below it, so their parents differ.
    EXPECT_TRUE(manager.HaveSameParent(manager.ParseDisplayName(t / "docs"),
                                       manager.ParseDisplayName(t / "docs/a.pdf")) == false);
    // Neither x nor y was created, so the answer has to come from the ids and not from the disk.
    EXPECT_TRUE(manager.HaveSameParent(ConcatPidls(parentId, CShellItemId::Single("x")),
                                       ConcatPidls(parentId, CShellItemId::Single("y"))));
    // The root has no parent, so it does not share one even with itself.
    EXPECT_FALSE(manager.HaveSameParent(CShellItemId::Root(), CShellItemId::Root()));
}

TEST(ShellManager, PropertiesTable) {
    CTempTree t;
    MakeDir(t / "x");
    MakeDir(t / "y");
    COrlixShellManager manager;
    CStubProperties stub;
    manager.SetPropertiesBackend(&stub);
    const CShellItemId xid = manager.ParseDisplayName(t / "x"), yid = manager.ParseDisplayName(t / "y");
    const ShellFolderPtr fx = manager.GetDesktopFolder()->BindToObject(xid);
    const ShellFolderPtr fy = manager.GetDesktopFolder()->BindToObject(yid);
    // The records are put together by hand and a, b and c do not exist on disk. What is tested is
    // the choice of route, not the reading of properties.
    SShellItemData a{fx, ConcatPidls(xid, CShellItemId::Single("a")), CShellItemId::Single("a")};
    SShellItemData b{fx, ConcatPidls(xid, CShellItemId::Single("b")), CShellItemId::Single("b")};
    SShellItemData c{fy, ConcatPidls(yid, CShellItemId::Single("c")), CShellItemId::Single("c")};

    // An empty selection is a failure, and the backend is not asked: the single bus call counted
    // below comes from the next line.
    EXPECT_FALSE(manager.ShowProperties({}, nullptr));
    EXPECT_TRUE(manager.ShowProperties({&a}, nullptr));
    ASSERT_EQ(stub.busCalls.size(), 1u);
    EXPECT_EQ(stub.busCalls[0], (std::vector<QByteArray>{t / "x/a"}));
    EXPECT_TRUE(stub.dialogCalls.empty());
    // Different parent folders: nothing is shown.
    EXPECT_FALSE(manager.ShowProperties({&a, &c}, nullptr));
    // Still one call: the mixed selection was turned down before it reached the backend.
    EXPECT_EQ(stub.busCalls.size(), 1u);
    // No file manager on the bus: our dialog.
    stub.busAnswers = false;
    // The dialog receives the whole selection in its order, in one call and not one per item.
    EXPECT_TRUE(manager.ShowProperties({&a, &b}, nullptr));
    ASSERT_EQ(stub.dialogCalls.size(), 1u);
    EXPECT_EQ(stub.dialogCalls[0], (std::vector<QByteArray>{t / "x/a", t / "x/b"}));
    // Both ways failing is a failure, not a success.
    stub.dialogAnswers = false;
    EXPECT_FALSE(manager.ShowProperties({&a, &b}, nullptr));
}

TEST(ShellManager, PropertiesGoOverDBusElseToOurDialog) {
    CTempTree t;
    WriteFile(t / "a b.pdf", "x");
    // A daemon of our own keeps the test away from the user's desktop. Without the program, the
    // bus half is skipped and the fallback is still checked.
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    QProcess bus;
    if (!daemon.isEmpty()) {
        // With --nofork the daemon stays our child process, so its state can be read and it can be
        // killed at the end. The printed address is how we learn where it listens.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (bus.waitForReadyRead(5000)) qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    }
    // If no daemon of ours runs, even an inherited address is replaced by one where nothing
    // listens, so the real session bus is not used. This has to come before sessionBus(), which
    // connects on first use and keeps that connection.
    if (qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty() || bus.state() != QProcess::Running)
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlix-test-bus");
    CDefaultPropertiesBackend backend;
    CFakeFileManager fake;
    QDBusConnection session = QDBusConnection::sessionBus();
    if (session.isConnected()) {
        // The object is registered before the name, so whoever sees the name on the bus also finds
        // the object behind it.
        ASSERT_TRUE(session.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(session.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        EXPECT_TRUE(ShowPathProperties({t / "a b.pdf"}, nullptr, backend));
        // The path travels as a file URI, in which the space of "a b.pdf" becomes %20.
        EXPECT_EQ(fake.received, QStringList{QString::fromLatin1("file://" + t.Root() + "/a%20b.pdf")});
        EXPECT_EQ(VisiblePropertiesDialogs(), 0);
        // Giving up the name makes the file manager disappear, so the rest of the test runs into
        // the fallback.
        session.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        session.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    } else {
        std::printf("no session bus could be started: only the fallback is checked\n");
    }
    QElapsedTimer timer;
    timer.start();
    // With nobody to answer, the call has to report failure within five seconds, since a long wait
    // here would hold up the fallback dialog.
    EXPECT_FALSE(backend.ShowViaFileManager({t / "a b.pdf"}));
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(ShowPathProperties({t / "a b.pdf"}, nullptr, backend));
    // The dialog is still open after ShowPathProperties has returned, so it does not block its
    // caller.
    EXPECT_EQ(VisiblePropertiesDialogs(), 1);
    // Left open, the dialog would be counted by a later call of VisiblePropertiesDialogs.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CPropertiesDialog*>(w)) w->close();
    if (bus.state() == QProcess::Running) {
        bus.kill();
        // Waits for the end of the daemon, so the QProcess is not destroyed while its child still
        // runs.
        bus.waitForFinished(5000);
    }
}

TEST(ShellManager, PropertiesDialogRows) {
    CTempTree t;
    WriteFile(t / "five.txt", "12345");
    ::mkfifo((t / "x.pdf").constData(), 0644);
    CPropertiesDialog file({t / "five.txt"});
    // Begin and end come from two separate calls, so Rows() must hand out the same container both
    // times. Returning a copy would pair iterators of different containers.
    std::map<QString, QString> rows(file.Rows().begin(), file.Rows().end());
    EXPECT_EQ(rows[QStringLiteral("Name:")], QStringLiteral("five.txt"));
    EXPECT_EQ(rows[QStringLiteral("Type:")], QStringLiteral("File"));
    EXPECT_EQ(rows[QStringLiteral("Size:")], QStringLiteral("5 bytes"));
    // 1536 bytes is one and a half times 1024. Whether the exact count has a thousands separator
    // depends on the locale, so both forms pass.
    EXPECT_TRUE(FormatByteSize(1536).endsWith(QStringLiteral("(1,536 bytes)")) ||
                FormatByteSize(1536).endsWith(QStringLiteral("(1536 bytes)")));
    CPropertiesDialog fifo({t / "x.pdf"});
    std::map<QString, QString> frows(fifo.Rows().begin(), fifo.Rows().end());
    // The type follows from what the item is on disk, not from its .pdf ending.
    EXPECT_EQ(frows[QStringLiteral("Type:")], QStringLiteral("Pipe"));
    // Asked with count(), because the map's [] would insert the missing row.
    EXPECT_EQ(frows.count(QStringLiteral("Size:")), 0u);
    CPropertiesDialog many({t / "five.txt", t / "x.pdf"});
    // With several items the first row is a summary. The pipe is counted as a file, which makes
    // two.
    EXPECT_EQ(many.Rows().front().second, QStringLiteral("2 files, 0 folders"));
}

TEST(ShellManager, OpenItemOpensOnlyRegularFilesAndFolders) {
    CTempTree t;
    WriteFile(t / "doc b.pdf", "pdf");
    ::mkfifo((t / "a.pdf").constData(), 0644);
    MakeDir(t / "dir");
    CUrlRecorder recorder;
    // Catches file URLs within this process, so no real application is started and the recorder
    // shows what would have been opened.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "Open");
    // A pipe is refused in spite of its .pdf name, as a program reading it could wait forever for
    // a writer.
    EXPECT_EQ(OpenItem(t / "a.pdf"), EOpenResult::Refused);
    EXPECT_EQ(OpenItem(t / "dir"), EOpenResult::IsFolder);
    EXPECT_EQ(OpenItem(t / "missing"), EOpenResult::Failed);
    // The refused, folder and missing cases must all return without handing anything to the
    // desktop.
    EXPECT_TRUE(recorder.urls.isEmpty());
    EXPECT_EQ(OpenItem(t / "doc b.pdf"), EOpenResult::Opened);
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0].toLocalFile(), QString::fromLocal8Bit(t / "doc b.pdf"));
    // The handler applies to the whole process, so it is taken out again before other tests run.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

TEST(ShellManager, CompactPathTable) {
    struct Row {
        QString in;
        int max;
        QString out;
    };
    // Max counts one place more than the text may use, so 50 allows 49 characters. The last part
    // "/final-report.pdf" takes 17 and the dots 3, which leaves 29 for the front:
    // "/home/user/Documents/Projects". In the last row the name alone is too long, so it is cut
    // itself: the slash, 45 letters and the dots again make 49.
    const QString longPath = QStringLiteral("/home/user/Documents/Projects/2024/Reports/Quarterly/final-report.pdf");
    const Row rows[] = {
        {QStringLiteral("/short/path"), 50, QStringLiteral("/short/path")},
        {longPath, 50, QStringLiteral("/home/user/Documents/Projects.../final-report.pdf")},
        {QStringLiteral("/") + QString(80, QLatin1Char('n')), 50,
         QStringLiteral("/") + QString(45, QLatin1Char('n')) + QStringLiteral("...")},
    };
    for (const Row& row : rows) {
        const QString got = CompactPath(row.in, row.max);
        EXPECT_EQ(got, row.out);
        EXPECT_LE(got.size(), row.max - 1);
    }
    EXPECT_TRUE(CompactPath(longPath, 50).endsWith(QStringLiteral("/final-report.pdf")));
    EXPECT_EQ(CompactPath(longPath, 50).size(), 49);
}

TEST(ShellManager, BrowseDialogShowsTheShortenedSelection) {
    CTempTree t;
    // The part below the temporary root is already 55 characters long, so the status text has to
    // be shortened wherever the root lies.
    const QByteArray deep = t / "a-rather-long-folder-name/and-another-long-folder-name";
    MakeDir(t / "a-rather-long-folder-name");
    MakeDir(deep);
    CBrowseForFolderDialog dialog(QStringLiteral("Choose"), 85);
    dialog.SelectFolder(deep);
    // Shortening touches the status text alone; the selection keeps the full path.
    EXPECT_EQ(dialog.SelectedFolder(), deep);
    EXPECT_EQ(dialog.StatusText(), CompactPath(QString::fromLocal8Bit(deep), 50));
    EXPECT_LE(dialog.StatusText().size(), 49);
    COrlixShellBrowseForFolder noManager(nullptr);
    // Without a manager, Browse must return at once. No key press is prepared here, so a dialog
    // would hang the test.
    EXPECT_TRUE(noManager.Browse(nullptr).isEmpty());
    COrlixShellManager manager;
    COrlixShellBrowseForFolder browse(&manager);
    EXPECT_EQ(browse.m_flags, 85u);
    // A preset folder makes the cancel case stricter: the result must be empty, not the folder the
    // dialog started with.
    browse.m_initialFolder = deep;
    PressOnNextModal(Qt::Key_Escape); // cancel gives the empty text
    EXPECT_TRUE(browse.Browse(nullptr).isEmpty());
}

TEST(ShellManager, PermanentDeleteDialogDefaultsToNo) {
    CFileOperationDialogs dialogs(nullptr);
    // Return presses the default button, so a hasty Return must not delete anything. Agreeing
    // takes the Y key.
    PressOnNextModal(Qt::Key_Return);
    EXPECT_FALSE(dialogs.ConfirmPermanentDelete({"/tmp/x"}, true));
    PressOnNextModal(Qt::Key_Y);
    EXPECT_TRUE(dialogs.ConfirmPermanentDelete({"/tmp/x"}, false));
}

TEST(ShellManager, ConflictDialogDefaultsToSkipAndEscapeCancels) {
    CFileOperationDialogs dialogs(nullptr);
    const SConflict conflict{"/tmp/a/x.pdf", "/tmp/b/x.pdf", false, false};
    // Starts as true, so the check below proves that the dialog itself writes false.
    bool all = true;
    PressOnNextModal(Qt::Key_Return);
    EXPECT_EQ(dialogs.AskReplace(conflict, &all), EConflictAnswer::Skip);
    EXPECT_FALSE(all);
    // Escape must stop the whole operation, which differs from Skip, the answer that passes over
    // one item.
    PressOnNextModal(Qt::Key_Escape);
    EXPECT_EQ(dialogs.AskMerge(conflict, &all), EConflictAnswer::Cancel);
    PressOnNextModal(Qt::Key_Return);
    EXPECT_EQ(dialogs.AskError({"/tmp/a/x.pdf", 5, QStringLiteral("I/O error")}), EErrorAnswer::Skip);
}

TEST(ShellManager, OperationsUseTheGivenAnswersAndNotifyWatchers) {
    CTempTree a, b;
    WriteFile(a / "f.pdf", "new");
    WriteFile(b / "f.pdf", "old");
    COrlixShellManager manager;
    CScriptedUi ui;
    ui.replaceAnswers = {EConflictAnswer::Replace};
    manager.SetOperationUi(&ui);
    manager.ChangeHub().SetSettleInterval(10);
    int batches = 0, started = 0;
    // Both signals are connected before Watch is called, so that an early WatchStarted is not
    // missed.
    QObject::connect(&manager.ChangeHub(), &CShellChangeHub::BatchDone, [&] { ++batches; });
    QObject::connect(&manager.ChangeHub(), &CShellChangeHub::WatchStarted, [&] { ++started; });
    ASSERT_TRUE(manager.ChangeHub().Watch(manager.ParseDisplayName(b.Root())));
    QElapsedTimer timer;
    timer.start();
    // The snapshot changes are measured against is taken on the hub's thread.
    while (started == 0 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(ShellCopyOrMoveFiles(manager, true, nullptr, {a / "f.pdf"}, b.Root()));
    EXPECT_EQ(ReadFile(b / "f.pdf"), "new");
    // Restarts the clock, so the time spent waiting for the watch does not shorten the wait for
    // the batch.
    timer.start();
    while (batches == 0 && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_GE(batches, 1);
    // The new name would lead out of the folder, so the rename is refused instead of moving the
    // file.
    EXPECT_EQ(manager.Rename(nullptr, b / "f.pdf", "../g.pdf").status, EOperationStatus::Refused);
    EXPECT_TRUE(manager.NewFolder(nullptr, b.Root(), "New").Ok());
}

namespace {

// Processes events until the condition holds (an operation may finish on
// another thread); false after a generous bound.
template <typename F>
bool WaitFor(F condition) {
    // The condition is tested before each round and once more at the end, so it may run many times
    // and must bear that. The last test also counts a change made by the final round of events.
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

} // namespace

TEST(ShellManager, PasteShowsARefusalAndGoesOnPastAMissingSource) {
    CTempTree t, dst;
    MakeDir(t / "A");
    MakeDir(t / "A/sub");
    WriteFile(t / "a.txt", "a");
    WriteFile(t / "gone.txt", "soon gone");
    WriteFile(t / "c.txt", "c");
    COrlixShellManager manager;
    CScriptedUi ui;
    manager.SetOperationUi(&ui);

    // The folder is pasted into its own subfolder, which would otherwise copy without end. The
    // refusal has to reach the user through the UI, and no "A/sub/A" may appear.
    ASSERT_TRUE(manager.CopyFilesToClipboard({t / "A"}, nullptr, false));
    manager.PasteFilesFromClipboard(nullptr, t / "A/sub");
    ASSERT_TRUE(WaitFor([&] { return !ui.shown.empty(); }));
    EXPECT_EQ(ui.shown[0], "\"" + QString::fromUtf8(t / "A") + "\": A folder cannot be copied or moved into itself.");
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(t / "A/sub/A")));

    // The missing file stands between two good ones, so a.txt shows the work before the error and
    // c.txt that the paste went on after it.
    ASSERT_TRUE(manager.CopyFilesToClipboard({t / "a.txt", t / "gone.txt", t / "c.txt"}, nullptr, false));
    ::unlink((t / "gone.txt").constData());
    manager.PasteFilesFromClipboard(nullptr, dst.Root());
    // Waits for both the last file and the error, as either alone could be seen before the other.
    ASSERT_TRUE(WaitFor([&] { return ReadFile(dst / "c.txt") == "c" && !ui.errors.empty(); }));
    EXPECT_EQ(ReadFile(dst / "a.txt"), "a");
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ShownText(ui.errors[0]), "\"" + QString::fromUtf8(t / "gone.txt") + "\": The item no longer exists.");
}

// A paste runs on the engine's worker thread: while it runs the window's
// event loop keeps serving events (a probe posts one every 20 ms), its
// questions are asked there, and a cancel leaves no partial file.
class CCancellingUi : public CScriptedUi {
public:
    // Set by the test before the paste, as is the probe; neither is owned here.
    COrlixShellManager* manager = nullptr;
    // Stays at -1 if the question is never asked, which fails the check in the test.
    int probeDeliveredAtQuestion = -1;
    CResponsivenessProbe* probe = nullptr;
    EConflictAnswer AskReplace(const SConflict& c, bool*) override {
        conflicts.push_back(c);
        // Let the probe's events through once more, then stop the paste.
        const int before = probe->Delivered();
        // Needs three more events than before, for example 8 after 5. They can arrive only if the
        // event loop is served while the question is open.
        WaitFor([&] { return probe->Delivered() > before + 2; });
        probeDeliveredAtQuestion = probe->Delivered();
        // The operation is cancelled from inside its own question. The Skip returned below covers
        // f.txt alone, so the absence of z.bin shows that the cancel took effect.
        if (manager->RunningOperation()) manager->RunningOperation()->Cancel();
        return EConflictAnswer::Skip;
    }
};

TEST(ShellManager, PasteRunsOffTheWindowThreadAndCancelsCleanly) {
    CTempTree src, dst;
    WriteFile(src / "f.txt", "new");
    WriteFile(dst / "f.txt", "old");
    // Comes after f.txt in the list and is 8 MB large, so there is still work left when the
    // question about f.txt cancels the paste.
    WriteFile(src / "z.bin", Pattern(8u << 20, 3));
    COrlixShellManager manager;
    CCancellingUi ui;
    ui.manager = &manager;
    manager.SetOperationUi(&ui);
    QObject window;
    CResponsivenessProbe probe(&window);
    ui.probe = &probe;
    ASSERT_TRUE(manager.CopyFilesToClipboard({src / "f.txt", src / "z.bin"}, nullptr, false));
    EXPECT_EQ(manager.RunningOperation(), nullptr);
    // A cancelled paste reports false. By the time it returns, the running operation has been
    // cleared too, although the work was done on another thread.
    EXPECT_FALSE(manager.PasteFilesFromClipboard(nullptr, dst.Root()));
    EXPECT_EQ(manager.RunningOperation(), nullptr);
    ASSERT_EQ(ui.conflicts.size(), 1u);
    EXPECT_GT(ui.probeDeliveredAtQuestion, 2);
    EXPECT_EQ(ReadFile(dst / "f.txt"), "old");
    EXPECT_FALSE(QFileInfo::exists(QString::fromUtf8(dst / "z.bin")));
    // Beyond the missing target, no temporary file of the engine may remain in the folder.
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
    EXPECT_EQ(ReadFile(src / "f.txt"), "new");
    std::printf("longest wait of the event loop during the paste: %.1f ms\n", probe.WorstMs());
}

TEST(ShellManager, ErrorMessageConflictQuestionAndProgressTextTable) {
    // The message box names the item and the reason.
    CFileOperationDialogs dialogs(nullptr);
    QString seen;
    // PressOnNextModal would close the box before its text could be read, so this timer reads
    // first and then presses Return. Capturing seen by reference works because ShowError blocks
    // until the box is closed.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [&seen, timer] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            seen = box->text();
            QTest::keyClick(box, Qt::Key_Return);
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    dialogs.ShowError({"/tmp/docs/a.pdf", EEXIST, QStringLiteral("An item with this name already exists.")});
    EXPECT_EQ(seen, QStringLiteral("\"/tmp/docs/a.pdf\": An item with this name already exists."));

    // Built from local date and time, so the texts below hold in any time zone.
    const qint64 t1 = QDateTime(QDate(2020, 5, 4), QTime(13, 7)).toSecsSinceEpoch();
    const qint64 t2 = QDateTime(QDate(2021, 6, 5), QTime(8, 9)).toSecsSinceEpoch();
    // The sizes and times are those of the source first, then of the existing file: 5 << 20 bytes
    // shows as 5.0 MB and 1536 as 1.5 KB.
    SConflict file{"/a/x.pdf", "/b/x.pdf", false, false, true, 5 << 20, 1536, t2, t1};
    EXPECT_EQ(ConflictText(file), QStringLiteral("\"/b/x.pdf\" already exists.\n"
                                                 "Existing file: 1.5 KB, modified 2020-05-04 13:07.\n"
                                                 "The one you are moving: 5.0 MB, modified 2021-06-05 08:09.\n"
                                                 "Replace it with the one you are moving?"));
    file.move = false;
    EXPECT_TRUE(ConflictText(file).endsWith(QStringLiteral("Replace it with the one you are copying?")));
    // The byte 0xff is not valid UTF-8, so the name has to appear as the visible escape \xff and
    // not be lost in conversion.
    const SConflict folder{"/a/\xff", "/b/\xff", true, true, false, 0, 0, t2, t1};
    EXPECT_EQ(ConflictText(folder), QStringLiteral("A folder named \"/b/\\xff\" already exists (modified 2020-05-04 "
                                                   "13:07).\nMerge the folder you are copying (modified 2021-06-05 "
                                                   "08:09) into it?"));

    struct Row {
        uint64_t done, total;
        double seconds;
        QString text;
    };
    // The rate is done divided by seconds, and the time left is the rest divided by the rate: 10
    // MB in 5 s is 2 MB/s, and the other 30 MB take 15 s. In the third row 1000 s become 16 min 40
    // s. At zero seconds there is no rate to show, and a finished copy has no time left.
    const Row rows[] = {
        {0, 100, 0.0, QStringLiteral("Copying \"/a/x.pdf\"\n0 bytes of 100 bytes")},
        {10u << 20, 40u << 20, 5.0,
         QStringLiteral("Copying \"/a/x.pdf\"\n10.0 MB of 40.0 MB, 2.0 MB/s, about 15 s left")},
        {1u << 20, 1001u << 20, 1.0,
         QStringLiteral("Copying \"/a/x.pdf\"\n1.0 MB of 1001.0 MB, 1.0 MB/s, about 16 min 40 s left")},
        {40u << 20, 40u << 20, 8.0, QStringLiteral("Copying \"/a/x.pdf\"\n40.0 MB of 40.0 MB, 5.0 MB/s")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ProgressText(QStringLiteral("Copying"), row.done, row.total, "/a/x.pdf", row.seconds), row.text);
}

#include "manager_test.moc"
