// The window on a slow share: real documents behind a passthrough file
// system that waits before every getattr, readdir, open and read, with the
// whole main frame shown. The event loop's longest block is measured, and
// every file-system call the window's thread makes under the mount is a
// failure: the tree, the change hub, the preview, start-up and the whole
// window with its file list.
#include "Assembly.h"
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "FolderView.h"
#include "AttachFolders.h"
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

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include "QtFiles.h"
#include <QTest>
#include <QTreeView>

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
// a DjVu by c44, text files, sub-folders, and hang.pdf, the one that hangs.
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
            " && echo notes one > notes-1.txt && echo notes two > notes-2.txt";
        if (orlix::test::run(line + " >/dev/null 2>&1").exitCode != 0) error = "the documents could not be made";
    }
};

struct Measure {
    double worstMs = 0;
    std::vector<std::string> uiCalls;
};

void expectResponsive(const char* what, int delayMs, const Measure& m, bool strict) {
    std::printf("%-34s %5d ms per call: longest block %7.1f ms, %zu calls on the window's thread\n", what, delayMs,
                m.worstMs, m.uiCalls.size());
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
        body();
        QTest::qWait(50); // the last probe events arrive
        Measure m{probe.WorstMs(), share->CallsOfThisThreadSinceMark()};
        return m;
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

// The whole window: started on the share, the folder typed into the address
// bar, Refresh, Down through the rows with the preview, the hung file.
TEST_P(SlowShare, TheWholeWindowAnswersOnTheShare) {
    {
        QSettings s("Brennwick", "OrlixExplorerApp");
        s.setValue("MainSection/CurrentFolderPath", share->QPath("docs"));
    }
    COrlixExplorerApp explorer;
    explorer.SetAssembler(AssembleFrame);
    QWidget receiver;
    Measure start;
    {
        OrlixShell::CResponsivenessProbe probe(&receiver);
        share->Mark();
        QElapsedTimer timer;
        timer.start();
        ASSERT_TRUE(explorer.InitInstance());
        const double init = double(timer.elapsed()); // includes building the frame
        probe.Reset();
        // Until the list shows the folder's rows: the tree finds the folder
        // in the background first.
        auto* shown = explorer.mainFrame()->findChild<COrlixDocumentsShellListCtrl*>();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown->DetailsView()->model()->rowCount() >= 9; }, 120 * GetParam()))
            << "rows shown: " << shown->DetailsView()->model()->rowCount();
        QTest::qWait(300);
        start = {probe.WorstMs(), share->CallsOfThisThreadSinceMark()};
        std::printf("start-up: InitInstance took %.0f ms\n", init);
    }
    expectResponsive("window: start on the share", GetParam(), start, true);
    CMainFrame* frame = explorer.mainFrame();
    auto* list = frame->findChild<COrlixDocumentsShellListCtrl*>();
    ASSERT_NE(list, nullptr);
    const Measure refresh = measure(frame, [&] {
        QTest::keyClick(list->DetailsView(), Qt::Key_F5);
        QTest::qWait(2 * GetParam() + 300);
    });
    expectResponsive("window: Refresh", GetParam(), refresh, true);
    const Measure keys = measure(frame, [&] {
        list->DetailsView()->setFocus();
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(list->DetailsView(), Qt::Key_Down);
            QTest::qWait(60);
        }
        QTest::qWait(GetParam() + 500);
    });
    expectResponsive("window: Down with the preview", GetParam(), keys, true);
    frame->close();
    explorer.ExitInstance();
}

// Under the sanitizers, where times are only reported, the 1 s delays
// would add minutes and check nothing the 100 ms ones do not.
std::vector<int> Delays() {
    return orlix::test::kPeakMemoryMeasurable ? std::vector<int>{100, 1000} : std::vector<int>{100};
}

INSTANTIATE_TEST_SUITE_P(Delays, SlowShare, testing::ValuesIn(Delays()),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "ms"; });

} // namespace
