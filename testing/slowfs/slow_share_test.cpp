// The window on a slow share: real documents behind a passthrough file
// system that waits before every getattr, readdir, open and read, with the
// whole main frame shown. The event loop's longest block is measured, and
// every file-system call the window's thread makes under the mount is a
// failure: the tree, the change hub, the preview, start-up and the whole
// window with its file list.
#include "AddressBar.h"
#include "Assembly.h"
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "FolderView.h"
#include "AttachFolders.h"
#include "AttachPreview.h"
#include "MainFrame.h"
#include "PreviewLoader.h"
#include "ResponsivenessProbe.h"
#include "ShellChangeHub.h"
#include "ShellFolderCtrl.h"
#include "ShellManager.h"
#include "SlowShare.h"
#include "TestApplication.h"
#include "TestSupport.h"

#include "orlix/com.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDockWidget>
#include <QDir>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include "QtFiles.h"
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

using orlix::test::CSlowShare;

constexpr double kLongestBlockMs = 100;

QApplication& app() {
    static const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    (void)com;
    return orlix::test::guiApplication();
}

// The documents of the share, made once by real tools: PDFs by ghostscript,
// a DjVu by c44, text files, sub-folders, broken.pdf that no reader opens,
// and hang.pdf, the one that hangs.
class Documents {
public:
    static const Documents& Get() {
        static Documents documents;
        return documents;
    }
    std::string root;
    std::string error;

private:
    Documents() {
        static orlix::test::TempDir dir("orlix-slowfs-src");
        root = dir.str();
        const std::string docs = root + "/docs";
        std::filesystem::create_directories(docs + "/sub1");
        std::filesystem::create_directories(docs + "/sub2/inner");
        std::filesystem::create_directories(root + "/other");
        if (error.empty() && !orlix::test::haveTool("gs")) error = "gs is missing: install ghostscript";
        if (error.empty() && !orlix::test::haveTool("c44")) error = "c44 is missing: install djvulibre-bin";
        if (error.empty() && !orlix::test::haveTool("/usr/bin/convert"))
            error = "convert is missing: install imagemagick";
        if (!error.empty()) return;
        const std::string ps = "/Helvetica findfont 40 scalefont setfont 1 1 3 { /n exch def 72 700 moveto "
                               "(Report page ) show n 2 string cvs show showpage } for";
        const std::string line =
            "cd " + orlix::test::quote(docs) +
            " && for i in 1 2 3 4 5 6; do gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite "
            "-o report-$i.pdf -c '" +
            ps +
            "' || exit 1; done && cp report-1.pdf hang.pdf"
            " && /usr/bin/convert -size 300x400 xc:white -fill black -draw 'rectangle 50,50 250,120'"
            " page.ppm && c44 page.ppm book.djvu && rm page.ppm"
            " && echo notes one > notes-1.txt && echo notes two > notes-2.txt"
            " && echo not a document > broken.pdf";
        // In parentheses: a redirection after the last command would take its output.
        if (orlix::test::run("(" + line + ") >/dev/null 2>&1").exitCode != 0) error = "the documents could not be made";
    }
};

struct Measure {
    double worstMs = 0; // the window's own part of its longest block: time it waited for a processor left out
    std::vector<std::string> uiCalls;
    double tookMs = 0; // the scenario's whole time, for the test's budget
    double wallWorstMs = 0;
};

void expectResponsive(const char* what, int delayMs, const Measure& m, bool strict) {
    std::printf("%-36s %5d ms per call: longest block %7.1f ms (%.1f ms with waits for a processor), %zu calls on "
                "the window's thread (%.1f s)\n",
                what, delayMs, m.worstMs, m.wallWorstMs, m.uiCalls.size(), m.tookMs / 1000);
    std::fflush(stdout);
    if (!strict) return;
    // Sanitizers slow every step several times over: there the calls are
    // checked, the times only reported.
    if (orlix::test::kPeakMemoryMeasurable) {
        EXPECT_LT(m.worstMs, kLongestBlockMs) << what;
    }
    std::string calls;
    for (size_t i = 0; i < m.uiCalls.size() && i < 10; ++i) calls += "\n  " + m.uiCalls[i];
    EXPECT_TRUE(m.uiCalls.empty()) << what << ": the first calls" << calls;
}

// What the documents list shows of the share's docs folder: its folders
// and its documents, hang.pdf included.
const QStringList kDocsRows = {"sub1",         "sub2",         "book.djvu",    "broken.pdf",   "hang.pdf",
                               "notes-1.txt",  "notes-2.txt",  "report-1.pdf", "report-2.pdf", "report-3.pdf",
                               "report-4.pdf", "report-5.pdf", "report-6.pdf"};

QStringList shownNames(COrlixDocumentsShellListCtrl* list) {
    QStringList names;
    const QAbstractItemModel* model = list->DetailsView()->model();
    for (int row = 0; row < model->rowCount(); ++row) names << model->index(row, 0).data().toString();
    return names;
}

int rowNamed(COrlixDocumentsShellListCtrl* list, const QString& name) { return int(shownNames(list).indexOf(name)); }

// Whether the list shows folder, filled, with exactly these names (in any order).
bool listShows(COrlixDocumentsShellListCtrl* list, const QString& folder, QStringList names) {
    if (list->GetFolderPath() != QFile::encodeName(folder) || list->IsFilling()) return false;
    QStringList shown = shownNames(list);
    shown.sort();
    names.sort();
    return shown == names;
}

// As a user does: the path typed over the address bar's text, then Enter.
void typeAddress(CMainFrame& frame, const QString& path) {
    QLineEdit* edit = frame.addressBar()->pathBox()->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, path);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Keys from the first row down to the named one; false when it is not shown.
bool focusWithKeys(COrlixDocumentsShellListCtrl* list, const QString& name) {
    const int target = rowNamed(list, name);
    if (target < 0) return false;
    list->DetailsView()->setFocus();
    QTest::keyClick(list->DetailsView(), Qt::Key_Home);
    for (int i = 0; i < target && list->FocusedRow() < target; ++i) {
        QTest::keyClick(list->DetailsView(), Qt::Key_Down);
        QTest::qWait(30);
    }
    return list->FocusedRow() == target;
}

bool waitCursorShown() {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor && cursor->shape() == Qt::WaitCursor;
}

class SlowShare : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        app();
        const Documents& docs = Documents::Get();
        ASSERT_TRUE(docs.error.empty()) << docs.error;
        share = std::make_unique<CSlowShare>(docs.root, GetParam(), "hang.pdf", 30000);
        ASSERT_TRUE(share->Mounted()) << "cannot mount the slow file system: " << share->Why();
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(config.path()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    }
    // Runs body with the probe on the window's thread and the share's log
    // marked; the window must keep answering while body waits.
    template <typename Body>
    Measure measure(QWidget* receiver, Body body) {
        OrlixShell::CResponsivenessProbe probe(receiver);
        share->Mark();
        probe.Reset();
        QElapsedTimer timer;
        timer.start();
        body();
        QTest::qWait(50); // the last probe events arrive
        return {probe.OwnWorstMs(), share->CallsOfThisThreadSinceMark(), double(timer.elapsed()), probe.WorstMs()};
    }

    orlix::test::QtTempDir config;
    std::unique_ptr<CSlowShare> share;
};

// The change hub: watching a slow folder and rescanning it after a change.
TEST_P(SlowShare, TheChangeHubNeverCallsTheShareFromTheWindow) {
    QWidget receiver;
    OrlixShell::CShellChangeHub hub;
    QSignalSpy started(&hub, &OrlixShell::CShellChangeHub::WatchStarted);
    QSignalSpy changed(&hub, &OrlixShell::CShellChangeHub::BatchDone);
    // At 1 s per call a snapshot costs seconds per name: the small folder.
    const std::string watched = GetParam() >= 1000 ? "other" : "docs";
    const OrlixShell::CShellItemId folder = OrlixShell::CShellNamespace::ParseDisplayName(share->Path(watched).c_str());
    const Measure m = measure(&receiver, [&] {
        ASSERT_TRUE(hub.Watch(folder));
        ASSERT_TRUE(started.wait(60000));
        EXPECT_TRUE(started.last().at(1).toBool());
        std::ofstream(Documents::Get().root + "/" + watched + "/new.txt") << "new";
        hub.NotifyFolderChanged(folder.Path());
        ASSERT_TRUE(changed.wait(60000));
    });
    std::filesystem::remove(Documents::Get().root + "/" + watched + "/new.txt");
    expectResponsive("change hub: watch, change, rescan", GetParam(), m, true);
}

// The preview: focus moves through documents of every kind on the share,
// then onto the file that hangs and on again: only its own preview waits.
TEST_P(SlowShare, ThePreviewNeverCallsTheShareFromTheWindow) {
    CDocPreviewView preview;
    CDocContentView content;
    preview.resize(400, 400);
    preview.show();
    orlix::test::QtTempDir folder;
    CPreviewLoader loader(&preview, &content, nullptr, folder.filePath("private"));
    QSignalSpy loaded(&loader, &CPreviewLoader::previewLoaded);
    const std::vector<std::string> walk =
        GetParam() >= 1000
            ? std::vector<std::string>{"docs/report-1.pdf", "docs/book.djvu"}
            : std::vector<std::string>{"docs/report-1.pdf", "docs/notes-1.txt", "docs/book.djvu", "docs/report-2.pdf"};
    const Measure m = measure(&preview, [&] {
        for (const std::string& name : walk) {
            loaded.clear();
            loader.OnFocusDocument(share->QPath(name));
            ASSERT_TRUE(loaded.wait(60000)) << name;
            EXPECT_TRUE(loaded.last().at(1).toBool()) << name;
        }
        loaded.clear();
        loader.OnFocusDocument(share->QPath("docs/hang.pdf"));
        QTest::qWait(loader.Delay() + 300); // its copy hangs now
        EXPECT_TRUE(loaded.isEmpty());
        loader.OnFocusDocument(share->QPath("docs/report-3.pdf"));
        ASSERT_TRUE(loaded.wait(60000));
        EXPECT_TRUE(loaded.last().at(0).toString().endsWith("report-3.pdf"));
        EXPECT_EQ(preview.PageCount(), 3);
    });
    expectResponsive("preview: focus moves, a hung file", GetParam(), m, true);
}

// The folder tree: finding, selecting and expanding folders of the share.
TEST_P(SlowShare, TheFolderTreeNeverCallsTheShareFromTheWindow) {
    OrlixShell::COrlixShellManager manager;
    COrlixShellFolderCtrl tree(&manager);
    tree.resize(300, 500);
    tree.show();
    const QByteArray docs = QByteArray::fromStdString(share->Path("docs"));
    const int wait = 60 * GetParam() + 5000;
    const Measure m = measure(&tree, [&] {
        tree.SelectFolderByPath(docs);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree.GetItemPath(tree.currentItem()) == docs; }, wait));
        QTreeWidgetItem* item = tree.currentItem();
        tree.ExpandItem(item);
        if (GetParam() >= 1000) { // every child costs seconds: only the window's answers count here
            QTest::qWait(3000);
            tree.Refresh(item);
            QTest::qWait(3000);
            return;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return item->childCount() == 2 && !tree.IsReading(item); }, wait));
        EXPECT_EQ(item->child(0)->text(0), "sub1");
        EXPECT_FALSE(tree.ChildrenFlag(item->child(0))); // empty
        EXPECT_TRUE(tree.ChildrenFlag(item->child(1)));  // holds inner
        std::filesystem::create_directory(Documents::Get().root + "/docs/sub3");
        tree.Refresh(item);
        const bool refreshed = QTest::qWaitFor([&] { return item->childCount() == 3 && !tree.IsReading(); }, wait);
        std::filesystem::remove(Documents::Get().root + "/docs/sub3");
        EXPECT_TRUE(refreshed);
    });
    expectResponsive("folder tree: select, expand, refresh", GetParam(), m, true);
}

// The whole window on the share, in one session: started on the folder,
// Down through the rows with the preview (a damaged document says why), a
// file that hangs while its row is focused and while the folder is read
// again, Refresh, into the folder by the address bar and by the tree, and a
// folder left while it is still being listed. One method per scenario.
class SlowShareWindow : public SlowShare {
public:
    void Start();
    void DownWithThePreview();
    void OneFileHangs();
    void Refresh();
    void IntoByTheAddressBar();
    void IntoByTheTree();
    void LeftWhileListed();

protected:
    // At 1 s per call a whole listing of the folder takes about a minute:
    // there the window is watched until the first rows have arrived, which
    // they do while the rest are still being read.
    bool Slow() const { return GetParam() >= 1000; }
    bool Arrived() const;
    void ArrivedWhileBusy() const;
    bool LeaveFor(const QString& folder);
    bool LoadedLast(const char* name) const {
        return !loaded->isEmpty() && loaded->last().at(0).toString().endsWith(name);
    }

    QString docs, other;
    int wait = 0;
    std::unique_ptr<COrlixExplorerApp> explorer;
    CMainFrame* frame = nullptr;
    COrlixDocumentsShellListCtrl* list = nullptr;
    COrlixShellFolderCtrl* tree = nullptr;
    CPreviewLoader* loader = nullptr;
    CDocPreviewView* preview = nullptr;
    std::unique_ptr<QSignalSpy> loaded;
};

void SlowShareWindow::Start() {
    share->SetHanging(false); // hang.pdf is listed first; it hangs for its own scenario
    docs = share->QPath("docs");
    other = share->QPath("other");
    wait = 60 * GetParam() + 5000;
    {
        QSettings s("Brennwick", "OrlixExplorerApp");
        s.setValue("MainSection/CurrentFolderPath", docs);
    }
    explorer = std::make_unique<COrlixExplorerApp>();
    explorer->SetAssembler(AssembleFrame);
    QWidget receiver;
    Measure start;
    {
        OrlixShell::CResponsivenessProbe probe(&receiver);
        share->Mark();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(explorer->InitInstance());
        const double init = double(timer.elapsed()); // includes building the frame
        // From when the window has appeared: shown and painted once.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(explorer->mainFrame()));
        explorer->mainFrame()->repaint();
        probe.Reset();
        // Until the list shows the folder's rows: the tree finds the folder
        // in the background first.
        auto* shown = explorer->mainFrame()->findChild<COrlixDocumentsShellListCtrl*>();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return listShows(shown, docs, kDocsRows); }, 120 * GetParam() + 20000))
            << "rows shown: " << shownNames(shown).join(' ').toStdString();
        QTest::qWait(300);
        start = {probe.OwnWorstMs(), share->CallsOfThisThreadSinceMark(), double(timer.elapsed()), probe.WorstMs()};
        std::printf("start-up: InitInstance took %.0f ms\n", init);
    }
    expectResponsive("window: start on the share", GetParam(), start, true);
    frame = explorer->mainFrame();
    // The folder tree large enough to click in.
    frame->resize(1200, 800);
    QDockWidget* foldersDock = frame->dock(CMainFrame::FoldersPane);
    foldersDock->raise();
    frame->resizeDocks({foldersDock}, {400}, Qt::Horizontal);
    frame->resizeDocks({foldersDock}, {500}, Qt::Vertical);
    QTest::qWait(50);
    list = frame->findChild<COrlixDocumentsShellListCtrl*>();
    tree = frame->findChild<COrlixShellFolderCtrl*>();
    loader = FindPreviewLoader(*frame);
    preview = frame->findChild<CDocPreviewView*>();
    ASSERT_TRUE(list && tree && loader && preview);
    loaded = std::make_unique<QSignalSpy>(loader, &CPreviewLoader::previewLoaded);
}

bool SlowShareWindow::Arrived() const {
    if (!Slow()) return listShows(list, docs, kDocsRows);
    if (list->GetFolderPath() != QFile::encodeName(docs)) return false;
    const QStringList shown = shownNames(list);
    return !shown.isEmpty() &&
           std::all_of(shown.begin(), shown.end(), [](const QString& name) { return kDocsRows.contains(name); });
}

void SlowShareWindow::ArrivedWhileBusy() const {
    if (!Slow()) return;
    EXPECT_TRUE(list->IsFilling()) << "the whole folder was read before any row was shown";
    EXPECT_TRUE(waitCursorShown());
}

bool SlowShareWindow::LeaveFor(const QString& folder) {
    typeAddress(*frame, folder);
    return QTest::qWaitFor([&] { return listShows(list, folder, {}); }, wait);
}

void SlowShareWindow::DownWithThePreview() {
    const Measure keys = measure(frame, [&] {
        list->DetailsView()->setFocus();
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(list->DetailsView(), Qt::Key_Down);
            QTest::qWait(60);
        }
        QTest::qWait(GetParam() + 500);
        // A document no reader opens: the pane says why.
        loaded->clear();
        ASSERT_TRUE(focusWithKeys(list, "broken.pdf"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return LoadedLast("broken.pdf"); }, wait));
        EXPECT_FALSE(loaded->last().at(1).toBool());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->Message().isEmpty(); }, wait));
        EXPECT_EQ(preview->Message(), "This file is not a PDF document.");
        // On to a document that opens.
        loaded->clear();
        ASSERT_TRUE(focusWithKeys(list, "report-2.pdf"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return LoadedLast("report-2.pdf"); }, wait));
        EXPECT_TRUE(loaded->last().at(1).toBool());
        EXPECT_EQ(preview->PageCount(), 3);
        EXPECT_EQ(preview->Message(), "");
    });
    expectResponsive("window: Down with the preview", GetParam(), keys, true);
}

// hang.pdf now hangs on every open and read for longer than the checks
// take: its preview waits, the next row's does not, and the folder is read
// again around it.
void SlowShareWindow::OneFileHangs() {
    share->SetHanging(true);
    const Measure hung = measure(frame, [&] {
        loaded->clear();
        ASSERT_TRUE(focusWithKeys(list, "hang.pdf"));
        QTest::qWait(loader->Delay() + 2 * GetParam() + 300);
        EXPECT_TRUE(loaded->isEmpty()) << "hang.pdf answered";
        QTest::keyClick(list->DetailsView(), Qt::Key_Down);
        ASSERT_TRUE(QTest::qWaitFor([&] { return LoadedLast("notes-1.txt"); }, wait));
        EXPECT_TRUE(loaded->last().at(1).toBool());
        // Read again while it hangs: its row is listed from its attributes,
        // which answer.
        QTest::keyClick(list->DetailsView(), Qt::Key_F5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Arrived(); }, wait)) << shownNames(list).join(' ').toStdString();
    });
    share->SetHanging(false);
    expectResponsive("window: one file hangs", GetParam(), hung, true);
}

void SlowShareWindow::Refresh() {
    const Measure refresh = measure(frame, [&] {
        QTest::keyClick(list->DetailsView(), Qt::Key_F5);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Arrived(); }, wait)) << shownNames(list).join(' ').toStdString();
        ArrivedWhileBusy();
    });
    expectResponsive("window: Refresh", GetParam(), refresh, true);
}

// Into the folder from another one, by the address bar.
void SlowShareWindow::IntoByTheAddressBar() {
    ASSERT_TRUE(LeaveFor(other));
    const Measure address = measure(frame, [&] {
        typeAddress(*frame, docs);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Arrived(); }, wait)) << shownNames(list).join(' ').toStdString();
        ArrivedWhileBusy();
        EXPECT_EQ(frame->shownFolder(), docs);
    });
    expectResponsive("window: address bar into the folder", GetParam(), address, true);
}

// By the tree: a click on the folder's item, beside the one shown.
void SlowShareWindow::IntoByTheTree() {
    ASSERT_TRUE(LeaveFor(other));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tree->GetItemPath(tree->currentItem()) == QFile::encodeName(other); }, wait));
    QTreeWidgetItem* docsItem = nullptr;
    QTreeWidgetItem* mount = tree->currentItem()->parent();
    ASSERT_NE(mount, nullptr);
    for (int c = 0; c < mount->childCount(); ++c)
        if (tree->GetItemPath(mount->child(c)) == QFile::encodeName(docs)) docsItem = mount->child(c);
    ASSERT_NE(docsItem, nullptr);
    tree->scrollToItem(docsItem);
    ASSERT_TRUE(tree->viewport()->rect().contains(tree->visualItemRect(docsItem).center()));
    const Measure byTree = measure(frame, [&] {
        tree->setFocus();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(docsItem).center());
        EXPECT_TRUE(QTest::qWaitFor([&] { return Arrived(); }, wait)) << shownNames(list).join(' ').toStdString();
        ArrivedWhileBusy();
        EXPECT_EQ(tree->currentItem(), docsItem);
        QTest::qWait(600); // the command states are asked with the tree focused
    });
    expectResponsive("window: tree into the folder", GetParam(), byTree, true);
}

// Left while still being listed: the listing stops, and none of its rows
// reach the folder shown next. Meanwhile the window shows it is busy.
void SlowShareWindow::LeftWhileListed() {
    ASSERT_TRUE(LeaveFor(other));
    const Measure leave = measure(frame, [&] {
        typeAddress(*frame, docs);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return list->GetFolderPath() == QFile::encodeName(docs) && list->IsFilling(); }, wait));
        EXPECT_TRUE(waitCursorShown());
        EXPECT_TRUE(LeaveFor(other));
        EXPECT_FALSE(waitCursorShown());
        QTest::qWait(3 * GetParam() + 300); // what the left listing would still have brought
        EXPECT_TRUE(listShows(list, other, {})) << shownNames(list).join(' ').toStdString();
    });
    expectResponsive("window: a folder left while listed", GetParam(), leave, true);
}

TEST_P(SlowShareWindow, TheWholeWindowAnswersOnTheShare) {
    for (void (SlowShareWindow::*scenario)() :
         {&SlowShareWindow::Start, &SlowShareWindow::DownWithThePreview, &SlowShareWindow::OneFileHangs,
          &SlowShareWindow::Refresh, &SlowShareWindow::IntoByTheAddressBar, &SlowShareWindow::IntoByTheTree,
          &SlowShareWindow::LeftWhileListed}) {
        (this->*scenario)();
        if (HasFatalFailure()) break;
    }
    if (frame) frame->close();
    if (explorer) explorer->ExitInstance();
}

// Under the sanitizers, where times are only reported, the 1 s delays
// would add minutes and check nothing the 100 ms ones do not.
std::vector<int> Delays() {
    return orlix::test::kPeakMemoryMeasurable ? std::vector<int>{100, 1000} : std::vector<int>{100};
}

std::string DelayName(const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; }

INSTANTIATE_TEST_SUITE_P(Delays, SlowShare, testing::ValuesIn(Delays()), DelayName);
INSTANTIATE_TEST_SUITE_P(Delays, SlowShareWindow, testing::ValuesIn(Delays()), DelayName);

} // namespace
