// Loading previews through real COM readers: the test reader's "*.tif"
// documents and, when its module is registered, PDFs made by ghostscript.
#include "AttachPreview.h"
#include "CommandIds.h"
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "DocumentViewer.h"
#include "FakeOutlineReader.h"
#include "ExplorerApp.h"
#include "FileFormats.h"
#include "MainFrame.h"
#include "PageEditCtrl.h"
#include "PreviewLoader.h"
#include "QtFiles.h"
#include "ResponsivenessProbe.h"
#include "TestSupport.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// COM on the test thread: the panes create readers.
QApplication& app() {
    // COM is initialised per thread, so this covers only the thread that runs the tests. The
    // static makes it happen once, before the first widget is created.
    static const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    (void)com;
    return orlix::test::guiApplication();
}

using orlix::test::readFile;
using orlix::test::writeFile;

// Lists hidden and special entries too and sorts by name, so a comparison with a fixed list proves
// that nothing else is in the folder.
QStringList folderEntries(const QString& path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Runs the loader against real preview and outline panes, but without a main frame. Each test
// calls makeLoader itself, because some must first put something at the private path or replace
// the reader factory afterwards.
class Loader : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        docs = dir.filePath("docs");
        ASSERT_TRUE(QDir().mkpath(docs));
        folder = dir.filePath("private");
        preview = std::make_unique<CDocPreviewView>();
        content = std::make_unique<CDocContentView>();
        // The pane gets a size and is shown so that its viewer has an area to render pages for.
        preview->resize(400, 400);
        preview->show();
    }
    void TearDown() override {
        // The loader goes first: it was given plain pointers to both panes, and its factory writes
        // to a member of this fixture.
        loader.reset();
        content.reset();
        preview.reset();
    }
    // A loader whose reader creations are counted.
    void makeLoader(const QString& privatePath) {
        loader = std::make_unique<CPreviewLoader>(preview.get(), content.get(), nullptr, privatePath);
        // Records the path each reader is asked to open before passing the request on. This lets
        // tests tell a private copy from the original document, and an empty list proves that no
        // reader was requested at all.
        loader->SetReaderFactory([this](const std::u16string& path, IOrlixFile** reader) {
            created.push_back(QString::fromStdU16String(path));
            FileFormats::CreateFileReader(path, reader);
        });
        // Without a frame, the fixture has to connect the outline to the loader itself.
        QObject::connect(content.get(), &CDocContentView::goToPage, loader.get(), &CPreviewLoader::OnGoToPage);
    }
    // The test reader takes its document from plain text lines: "pages=3" gives three pages, and
    // "fail=open" makes opening fail. A second call with the same name writes the file again.
    QString doc(const QString& name, const QByteArray& text = "pages=3\n") {
        const QString path = QDir(docs).filePath(name);
        writeFile(path, text);
        return path;
    }
    // Loads the document now and waits for the load to end, whichever
    // thread it runs on.
    bool load(const QByteArray& path) {
        // The spy must exist before the call, since a load may end inside it; then the signal is
        // already recorded and waiting for another would time out. True means that the load ended,
        // not that it succeeded: the signal's second argument tells that.
        QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
        loader->OnFocusedDocumentChanged(path);
        return !loaded.isEmpty() || loaded.wait(20000);
    }
    bool load(const QString& path) { return load(QFile::encodeName(path)); }
    bool testReaderRegistered() {
        // Asks the registry for a reader by name only, without making a file. A reader that comes
        // back carries a reference which has to be released.
        IOrlixFile* reader = nullptr;
        FileFormats::CreateFileReader(u"probe.tif", &reader);
        if (!reader) return false;
        reader->Release();
        return true;
    }

    // Members are initialised in the order of declaration, so the application and COM are ready
    // before the other members and before SetUp creates widgets.
    struct AppFirst {
        AppFirst() { app(); }
    } appFirst;
    orlix::test::QtTempDir dir;
    // docs holds the source documents. folder is only a path at first: the loader creates it,
    // unless a test has put something there.
    QString docs, folder;
    std::unique_ptr<CDocPreviewView> preview;
    std::unique_ptr<CDocContentView> content;
    std::unique_ptr<CPreviewLoader> loader;
    std::vector<QString> created;
};

TEST_F(Loader, QuickFocusMovesOpenOnePreviewForTheLastRowAfterTheDelay) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    EXPECT_EQ(loader->Delay(), 300);
    QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
    QElapsedTimer sinceLastMove;
    // The moves come about 30 ms apart, well within the delay of 300 ms, so each one has to
    // restart the wait.
    for (const char* name : {"a.tif", "b.tif", "c.tif", "d.tif", "e.tif"}) {
        const QString path = doc(name);
        loader->OnFocusDocument(path);
        sinceLastMove.start();
        QTest::qWait(30);
    }
    ASSERT_TRUE(loaded.wait(5000));
    // Separates a restarted delay from one that runs on from the first move: with moves at 0, 30,
    // 60, 90 and 120 ms, the latter would end at 300 ms, only about 180 ms after the last. The
    // bound sits 10 ms under the delay to allow for timer rounding.
    EXPECT_GE(sinceLastMove.elapsed(), 290);
    ASSERT_EQ(created.size(), 1u);
    // The reader is given the private copy, while the signal below reports the path of the source.
    EXPECT_EQ(created[0], QDir(folder).filePath("e.tif"));
    EXPECT_EQ(loaded.at(0).at(0).toString(), QDir(docs).filePath("e.tif"));
    EXPECT_TRUE(loaded.at(0).at(1).toBool());
    // 500 ms is longer than the delay, so a timer left over from an earlier move would show itself
    // here.
    EXPECT_FALSE(loaded.wait(500)); // nothing else comes
    EXPECT_EQ(created.size(), 1u);
    EXPECT_EQ(preview->PageCount(), 3);
    EXPECT_EQ(preview->pageBox()->text(), "1 of 3");
    // The viewer holds the reader alone; the loader kept none.
    EXPECT_NE(preview->viewer()->document(), nullptr);
}

TEST_F(Loader, ThePrivateFolderHoldsOnlyTheCopyAndGoesAtExit) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    // The folder must exist with private access as soon as the loader is built, before any
    // document is loaded.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A stale file of the same name and an unrelated one: both go.
    writeFile(QDir(folder).filePath("a.tif"), "stale");
    writeFile(QDir(folder).filePath("old.pdf"), "old");
    const QString source = doc("a.tif", "pages=2\ntitle=A\n");
    ASSERT_TRUE(load(source));
    EXPECT_EQ(folderEntries(folder), QStringList{"a.tif"});
    // Equal contents prove that the stale file of the same name was replaced and not reused.
    EXPECT_EQ(readFile(QDir(folder).filePath("a.tif")), readFile(source));
    EXPECT_EQ(preview->PageCount(), 2);
    // The next document replaces the copy.
    ASSERT_TRUE(load(doc("b.tif")));
    EXPECT_EQ(folderEntries(folder), QStringList{"b.tif"});
    // The folder goes when the last background job using it is done.
    loader.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folder); }, 5000));
}

// A document is copied and opened on another thread: the call returns at
// once, the window serves events meanwhile, and the reader arrives later.
// Moving the focus cancels a copy, which leaves nothing.
TEST_F(Loader, ADocumentLoadsInTheBackgroundAndAFocusMoveCancelsIt) {
    makeLoader(folder);
    std::atomic<int> opened{0};
    // The page count marks which document is showing: 9 for the huge one, 5 for the others. A
    // count of 5 after the cancelled load therefore means that the huge document never reached the
    // pane.
    loader->SetReaderFactory([&](const std::u16string& path, IOrlixFile** reader) {
        ++opened;
        // Any path opens: the fake reader does not read the file.
        *reader = testing_preview::CFakeOutlineReader::Create(path.ends_with(u"huge.tif") ? 9 : 5);
    });
    QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
    const QString big = doc("big.tif", QByteArray(9 << 20, 'x'));
    // This call skips the focus delay, so the load is already under way when it returns.
    loader->OnFocusedDocumentChanged(big);
    EXPECT_TRUE(loader->IsLoading());
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_FALSE(loader->IsLoading());
    EXPECT_TRUE(loaded.last().at(1).toBool());
    EXPECT_EQ(preview->PageCount(), 5);
    EXPECT_EQ(readFile(QDir(folder).filePath("big.tif")), readFile(big));

    // A sparse 3 GB file: its copy reads zeros for a long while.
    const QString huge = doc("huge.tif");
    // Extending the file leaves a hole that takes hardly any disk space, yet a copy still has to
    // read 3,221,225,472 bytes. The ll suffix is needed because 3 << 30 does not fit in an int.
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), 3ll << 30), 0);
    OrlixShell::CResponsivenessProbe probe(preview.get());
    // From here the spy counts only the huge and the small document.
    loaded.clear();
    loader->OnFocusedDocumentChanged(huge);
    EXPECT_EQ(preview->PageCount(), -1); // detached at once
    ASSERT_TRUE(loader->IsLoading());
    // Let the copy get going while the window serves the probe.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.Delivered() > 5; }, 10000));
    // No signal yet means the huge load is still running, so the next call really interrupts it.
    EXPECT_TRUE(loaded.isEmpty());
    loader->OnFocusedDocumentChanged(doc("small.tif", "pages=2\n"));
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_FALSE(loader->IsLoading());
    EXPECT_EQ(preview->PageCount(), 5);
    // The cancelled copy goes away and its reader, if any, never shows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return folderEntries(folder) == QStringList{"small.tif"}; }, 20000));
    EXPECT_FALSE(loaded.wait(300));
    // Exactly one signal for two loads: the cancelled one ends without announcing itself.
    EXPECT_EQ(loaded.size(), 1);
    EXPECT_EQ(preview->PageCount(), 5);
    std::printf("longest wait of the event loop: %.1f ms\n", probe.WorstMs());
}

// The folder is this instance's own: every file in it is a copy and goes,
// dot-named ones too; sub-folders are never deleted.
TEST_F(Loader, CopiesOfEveryNameGoAndSubfoldersStay) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    // Made after the loader, because the loader sets up the private folder itself.
    ASSERT_TRUE(QDir(folder).mkdir("sub"));
    ASSERT_TRUE(load(doc(".secret report.tif")));
    EXPECT_EQ(folderEntries(folder), (QStringList{".secret report.tif", "sub"}));
    ASSERT_TRUE(load(doc("a.tif")));
    EXPECT_EQ(folderEntries(folder), (QStringList{"a.tif", "sub"}));
    loader.reset();
    // The private folder outlives its loader in this case, since the sub-folder is still in it.
    EXPECT_EQ(folderEntries(folder), (QStringList{"sub"}));
}

TEST_F(Loader, AFolderThatIsALinkOrNotPrivateIsRefused) {
    const QString target = dir.filePath("elsewhere");
    // The link's target is a real directory with mode 0700, so the link is the only ground for
    // refusing it.
    ASSERT_TRUE(QDir().mkpath(target));
    ::chmod(QFile::encodeName(target).constData(), 0700);
    const QString victim = QDir(target).filePath("victim.tif");
    writeFile(victim, "pages=1\n");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(folder).constData()), 0);
    makeLoader(folder);
    // The source has the same name as the file behind the link but other content. A copy written
    // through the link would turn "pages=1" into "pages=5". The load still ends with its signal,
    // though nothing is opened.
    ASSERT_TRUE(load(doc("victim.tif", "pages=5\n")));
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(preview->PageCount(), -1);
    EXPECT_EQ(readFile(victim), QByteArray("pages=1\n"));
    // Destroying the loader must not clean up through the link either: both the link and the file
    // behind it stay.
    loader.reset();
    EXPECT_TRUE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(readFile(victim), QByteArray("pages=1\n"));

    // A folder others can enter is refused too.
    const QString open = dir.filePath("open");
    // This one is a real directory, but mode 0755 lets group and others read and enter it.
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0755);
    // The file has the name of the document loaded next, so both clearing the folder and copying
    // into it would show.
    writeFile(QDir(open).filePath("x.tif"), "keep");
    makeLoader(open);
    ASSERT_TRUE(load(doc("x.tif")));
    EXPECT_TRUE(created.empty());
    loader.reset();
    EXPECT_EQ(readFile(QDir(open).filePath("x.tif")), QByteArray("keep"));
}

TEST_F(Loader, OnlyRegularFilesAreCopiedAndAFailedCopyOpensNothing) {
    makeLoader(folder);
    const QString fifo = QDir(docs).filePath("pipe.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Four paths that give no copy: a pipe, a missing file, a folder and a bare name without a
    // directory. A plain open of the pipe for reading would block until a writer came, and the
    // load would then run into its 20-second limit.
    for (const QByteArray& path : {QFile::encodeName(fifo), QFile::encodeName(QDir(docs).filePath("missing.tif")),
                                   QFile::encodeName(docs + "/"), // a folder path
                                   QByteArray("nopath.tif")})
        ASSERT_TRUE(load(path)) << path.constData();
    // No reader may even be asked for when there is no copy to open.
    EXPECT_TRUE(created.empty());
    EXPECT_TRUE(folderEntries(folder).isEmpty());
}

TEST_F(Loader, AReaderThatFailsToOpenLeavesThePanesEmpty) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
    // A document that shows first, so that the failing one has pages, a page box and a reader to
    // clear away.
    ASSERT_TRUE(load(doc("good.tif")));
    ASSERT_EQ(preview->PageCount(), 3);
    loader->OnFocusDocument(doc("bad.tif", "pages=4\nfail=open\n"));
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_FALSE(loaded.last().at(1).toBool());
    // Two requests mean that the bad document was copied and handed to a reader, so the failure
    // comes from opening it.
    EXPECT_EQ(created.size(), 2u);
    EXPECT_EQ(preview->PageCount(), -1);
    EXPECT_EQ(preview->viewer()->document(), nullptr);
    EXPECT_EQ(preview->pageBox()->text(), "");
    EXPECT_EQ(content->tree()->topLevelItemCount(), 0);
    // Still responsive: the next document shows.
    loader->OnFocusDocument(doc("next.tif", "pages=6\n"));
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_EQ(preview->PageCount(), 6);
}

TEST_F(Loader, ADocumentWithoutPagesLeavesThePageBoxEmpty) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    ASSERT_TRUE(load(doc("empty.tif", "pages=0\n")));
    EXPECT_EQ(created.size(), 1u);
    // The reader was created, yet the pane reports the same -1 as with no document at all.
    EXPECT_EQ(preview->PageCount(), -1);
    EXPECT_EQ(preview->pageBox()->text(), "");
    EXPECT_FALSE(preview->pageBox()->isEnabled());
    // With no page to act on, none of these commands of the pane may be enabled.
    for (int id = 32771; id <= 32775; ++id) EXPECT_FALSE(preview->isCommandEnabled(id)) << id;
}

TEST_F(Loader, BeforeNotificationsAndFolderRowsDetachAndStopTheDelay) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
    for (int message : {Msg::TreeBeforeRename, Msg::TreeBeforeDelete, Msg::ListBeforeDelete, Msg::ListBeforeRename}) {
        SCOPED_TRACE(message);
        ASSERT_TRUE(load(doc("a.tif")));
        ASSERT_NE(preview->viewer()->document(), nullptr);
        // One document is now showing and another is waiting for its delay. The notification has
        // to deal with both: release the first and drop the second.
        loader->OnFocusDocument(doc("b.tif"));
        loader->OnNotification(message);
        EXPECT_FALSE(loader->IsPending());
        EXPECT_EQ(preview->viewer()->document(), nullptr);
        EXPECT_EQ(preview->PageCount(), -1);
    }
    // After-notifications change nothing.
    ASSERT_TRUE(load(doc("a.tif")));
    for (int message : {Msg::TreeAfterRename, Msg::ListAfterDelete, Msg::ListAfterRename})
        loader->OnNotification(message);
    EXPECT_NE(preview->viewer()->document(), nullptr);
    loader->OnFocusDocument(doc("c.tif"));
    loader->OnFocusFolder();
    EXPECT_FALSE(loader->IsPending());
    EXPECT_EQ(preview->viewer()->document(), nullptr);
    // The wait outlasts the 300 ms delay, so the pending c.tif would load here if moving onto the
    // folder had not stopped it.
    loaded.clear();
    EXPECT_FALSE(loaded.wait(500));
    // Go-to-page arrives as a notification too.
    ASSERT_TRUE(load(doc("d.tif")));
    // The page in the notification counts from zero and the box from one, so 2 shows as "3 of 3".
    loader->OnNotification(Msg::GoToPage, 2);
    EXPECT_EQ(preview->pageBox()->text(), "3 of 3");
}

TEST_F(Loader, NamesThatAreNotUtf8AreCopiedUnderAName) {
    ASSERT_TRUE(testReaderRegistered()) << "the test reader module is not registered";
    makeLoader(folder);
    // The bytes e9 and ff do not form valid UTF-8, so the path has to stay a byte array; a trip
    // through QString could change it.
    const QByteArray source = QFile::encodeName(docs) + "/caf\xe9\xff.tif";
    {
        // Plain POSIX calls take the name byte for byte, where QFile would need a QString.
        const int fd = ::open(source.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "pages=4\n", 8), 8);
        ::close(fd);
    }
    // The second argument tells whether the item is a folder. The spy can be set up after this
    // call because the load starts only after the delay, from the event loop.
    loader->OnFocusItem(source, false);
    QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
    ASSERT_TRUE(loaded.wait(5000));
    ASSERT_EQ(created.size(), 1u);
    // A name that cannot be converted becomes "preview", but the extension is kept since the
    // reader is chosen by it.
    EXPECT_EQ(created[0], QDir(folder).filePath("preview.tif"));
    EXPECT_EQ(preview->PageCount(), 4);
    loader->OnFocusItem(QFile::encodeName(docs), true);
    EXPECT_EQ(preview->PageCount(), -1);
}

TEST_F(Loader, DjVuDocumentsOpenFromTheirOwnPlace) {
    makeLoader(folder);
    // This is only the start of a DjVu file, not a readable document. The test looks at the path
    // given to the reader, not at whether the load succeeds.
    const QString book = doc("book.djvu", "AT&TFORM");
    ASSERT_TRUE(load(book));
    ASSERT_EQ(created.size(), 1u);
    // The reader gets the source path itself, and the private folder stays empty.
    EXPECT_EQ(created[0], book);
    EXPECT_TRUE(folderEntries(folder).isEmpty());
}

// ------------------------------------------------------------ real PDFs

bool makePdf(const QString& ps, const QString& pdf) {
    // /Count 2 makes the next two entries children of "Part A", so the outline has three top-level
    // entries: Intro, Part A and End. Each of the five pages has a blue rectangle with its page
    // number in white.
    writeFile(ps, "%!PS\n"
                  "[ /Title (Intro) /Page 1 /OUT pdfmark\n"
                  "[ /Count 2 /Title (Part A) /Page 2 /OUT pdfmark\n"
                  "[ /Title (A.1) /Page 3 /OUT pdfmark\n"
                  "[ /Title (A.2) /Page 4 /OUT pdfmark\n"
                  "[ /Title (End) /Page 5 /OUT pdfmark\n"
                  "/Helvetica findfont 60 scalefont setfont\n"
                  "1 1 5 { /n exch def 0 0.3 0.8 setrgbcolor 72 72 468 648 rectfill\n"
                  "  1 setgray 150 400 moveto (Page ) show n 2 string cvs show showpage } for\n");
    QProcess gs;
    gs.start("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps});
    return gs.waitForFinished(30000) && gs.exitCode() == 0 && QFileInfo::exists(pdf);
}

TEST_F(Loader, APdfShowsInTheFramesPanesWithItsOutline) {
    IOrlixFile* probe = nullptr;
    FileFormats::CreateFileReader(u"probe.pdf", &probe);
    ASSERT_NE(probe, nullptr) << "the PDF reader module is not registered";
    probe->Release();
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    const QString pdf = QDir(docs).filePath("outline.pdf");
    ASSERT_TRUE(makePdf(dir.filePath("outline.ps"), pdf));

    // Set before the preview is attached, because the loader's default folder is derived from this
    // variable.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    static auto* explorer = new COrlixExplorerApp; // never destroyed, like the QApplication
    auto frame = std::make_unique<CMainFrame>(settings);
    CPreviewLoader* attached = AttachPreview(*frame, *explorer);
    ASSERT_NE(attached, nullptr);
    EXPECT_EQ(FindPreviewLoader(*frame), attached);
    // The frame made its panes itself, so the test reaches them through their docks.
    auto* pane = qobject_cast<CDocPreviewView*>(frame->dock(CMainFrame::PreviewPane)->widget());
    auto* outline = qobject_cast<CDocContentView*>(frame->dock(CMainFrame::ContentPane)->widget());
    ASSERT_TRUE(pane && outline);
    frame->resize(1000, 700);
    frame->show();
    // The frame's own folder inside the user's base.
    EXPECT_EQ(QFileInfo(attached->Folder().Path()).absolutePath(), QDir(dir.path()).filePath("orlixexplorer"));

    QSignalSpy loaded(attached, &CPreviewLoader::previewLoaded);
    attached->OnFocusedDocumentChanged(pdf);
    ASSERT_TRUE(loaded.wait(20000));
    EXPECT_EQ(pane->PageCount(), 5);
    EXPECT_EQ(pane->pageBox()->text(), "1 of 5");
    CContentTreeCtrl* tree = outline->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Intro");
    QTreeWidgetItem* part = tree->topLevelItem(1);
    EXPECT_EQ(part->text(0), "Part A");
    ASSERT_EQ(part->childCount(), 2);
    EXPECT_EQ(part->child(1)->text(0), "A.2");
    // PageRole counts from zero: A.2 was written with /Page 4 and is stored as 3.
    EXPECT_EQ(part->child(1)->data(0, CContentTreeCtrl::PageRole).toInt(), 3);

    // The first page renders: the blue rectangle is in the middle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->viewer()->isPageCached(0); }, 15000));
    const QImage page = pane->viewer()->cachedImage(0).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(page.isNull());
    // A point a quarter of the way down misses the text. On a page 792 points high it lies at 594
    // points from the bottom, inside the rectangle (72 to 720) and above the white text, which
    // starts at 400 and is 60 points in size.
    const QColor mid = page.pixelColor(page.width() / 2, page.height() / 4);
    EXPECT_LT(std::abs(mid.red() - 0), 20);
    // The fill colour 0 0.3 0.8 becomes 0, 77 and 204 on a scale of 255 (0.3 x 255 = 76.5). The
    // margin of 20 allows for colour conversion.
    EXPECT_LT(std::abs(mid.green() - 77), 20);
    EXPECT_LT(std::abs(mid.blue() - 204), 20);

    // Double-clicking an outline entry moves the viewer; the box follows.
    part->setExpanded(true);
    QTreeWidgetItem* a2 = part->child(1);
    tree->scrollToItem(a2);
    const QPoint at = tree->visualItemRect(a2).center();
    // A real double-click begins with a single click, so one is sent first at the same place.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(pane->CurrentPage(), 3);
    EXPECT_EQ(pane->pageBox()->text(), "4 of 5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->viewer()->isPageCached(3); }, 15000));

    // Runs only when the variable is set; its value is the path the picture is saved to. The two
    // panes are raised and grabbed one after the other, then painted side by side.
    if (qEnvironmentVariableIsSet("ORLIX_PREVIEW_SHOT")) {
        // The frame with the preview tab in front, the outline beside it.
        frame->dock(CMainFrame::ContentPane)->raise();
        QTest::qWait(300);
        const QPixmap tree = outline->grab();
        frame->dock(CMainFrame::PreviewPane)->raise();
        QTest::qWait(1000);
        const QPixmap window = frame->grab();
        QPixmap shot(tree.width() + window.width(), std::max(tree.height(), window.height()));
        shot.fill(Qt::black);
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, tree);
        painter.drawPixmap(tree.width(), 0, window);
        painter.end();
        shot.save(qEnvironmentVariable("ORLIX_PREVIEW_SHOT"));
    }
    // The path is read while the loader still exists; after frame.reset() it serves to check that
    // the folder is gone.
    const QString folderPath = attached->Folder().Path();
    EXPECT_EQ(folderEntries(folderPath), QStringList{"outline.pdf"});
    frame.reset();
    EXPECT_FALSE(QFileInfo::exists(folderPath));
    qunsetenv("XDG_RUNTIME_DIR");
}

// ------------------------------------------------- large documents, real readers

using orlix::test::quote;

// Quotes a path for the shell, so that spaces and special characters in it stay part of one word.
std::string sh(const QString& path) { return quote(QFile::encodeName(path).toStdString()); }

// Runs a shell line in folder; true when it succeeded.
bool runIn(const QString& folder, const std::string& line) {
    // The && means the line runs only if the change of folder succeeded, so the tools never write
    // into the test's working directory.
    return orlix::test::run("cd " + sh(folder) + " && " + line + " >/dev/null 2>&1").exitCode == 0;
}

// What the panes must show for one generated file. The counts have to be changed together with the
// commands in makeLargeDocuments that produce them.
struct LargeDocument {
    const char* name;
    int pages;
    int outlineEntries; // top level; 0 where the tool writes no outline
};

// Each document made by its own tool from random pixels or bytes, so none
// compresses below the 8 MiB that once sent a load to an uninitialised thread.
bool makeLargeDocuments(const QString& at, const QString& outlinePdf) {
    // One image is 1000 x 1000 pixels of 3 bytes, or 3,000,000 bytes, and random pixels hardly
    // shrink without loss. Three XPS pages or four PNG pages therefore pass the 8,388,608 bytes of
    // 8 MiB.
    const std::string noise = "/usr/bin/convert -size 1000x1000 xc: +noise Random -depth 8 ";
    const std::string djvuPages = "p1.djvu p2.djvu p3.djvu p4.djvu p5.djvu p6.djvu p7.djvu p8.djvu";
    // The steps run in this order and the first failure ends them with false. The PDF keeps its
    // five pages and its outline and grows by an attachment of 9,961,472 bytes, which is 9.5 MiB.
    // The DjVu file repeats one encoded page eight times and gets two top-level bookmarks, Intro
    // and Part A, with A.1 below the second.
    return runIn(at, "head -c 9961472 /dev/urandom > blob.bin && qpdf " + sh(outlinePdf) +
                         " --add-attachment blob.bin -- big.pdf") &&
           runIn(at, noise +
                         "noise.ppm && c44 noise.ppm p1.djvu && for i in 2 3 4 5 6 7 8; do cp p1.djvu p$i.djvu; "
                         "done && djvm -c big.djvu " +
                         djvuPages +
                         " && printf '(bookmarks (\"Intro\" \"#1\") (\"Part A\" \"#2\" (\"A.1\" \"#3\")))' "
                         "> outline.txt && djvused -s -e 'set-outline outline.txt' big.djvu") &&
           runIn(at, noise + "rgb:noise.raw && gs -q -dNOPAUSE -dBATCH -dSAFER --permit-file-read=noise.raw "
                             "-sDEVICE=xpswrite -o big.xps -c '1 1 3 { pop gsave 36 36 translate 540 540 scale "
                             "/f (noise.raw) (r) file def 1000 1000 8 [1000 0 0 -1000 0 1000] "
                             "{ f 3000 string readstring pop } false 3 colorimage grestore showpage } for'") &&
           runIn(at, "for i in 1 2 3 4; do " + noise +
                         "page$i.png; done && zip -q -0 big.cbz page1.png page2.png "
                         "page3.png page4.png");
}

// Issue: every document above 8 MiB showed "damaged" because its load ran
// on a thread without COM. Through the loader and the registered reader
// modules, each format shows its pages and its outline.
TEST_F(Loader, DocumentsAbove8MiBOfEveryMultiPageFormatPreview) {
    // The first element spells out std::pair so that the braces after it are read as the same
    // type. Checking every tool up front names the missing package instead of failing somewhere
    // inside a shell line.
    for (const auto& [tool, package] : {std::pair{"gs", "ghostscript"},
                                        {"qpdf", "qpdf"},
                                        {"c44", "djvulibre-bin"},
                                        {"djvm", "djvulibre-bin"},
                                        {"djvused", "djvulibre-bin"},
                                        {"/usr/bin/convert", "imagemagick"},
                                        {"zip", "zip"}})
        ORLIX_REQUIRE_TOOL(tool, package);
    // The outlined PDF must be made first, since big.pdf is built from it.
    const QString pdf = QDir(docs).filePath("outline.pdf");
    ASSERT_TRUE(makePdf(dir.filePath("outline.ps"), pdf));
    ASSERT_TRUE(makeLargeDocuments(docs, pdf));
    makeLoader(folder);
    QSignalSpy loaded(loader.get(), &CPreviewLoader::previewLoaded);
    // The big PDF keeps the three top-level entries of its source, and the DjVu file has the two
    // set by djvused. The XPS and CBZ files get no outline.
    for (const LargeDocument& want : {LargeDocument{"big.pdf", 5, 3}, LargeDocument{"big.djvu", 8, 2},
                                      LargeDocument{"big.xps", 3, 0}, LargeDocument{"big.cbz", 4, 0}}) {
        SCOPED_TRACE(want.name);
        const QString path = QDir(docs).filePath(want.name);
        // Guards the test itself: a tool that compressed better than expected would give a file
        // below 8 << 20 bytes, and the size in question would go untested.
        ASSERT_GT(QFileInfo(path).size(), 8 << 20);
        // The spy serves all four documents, so it is emptied to make last() refer to the current
        // one.
        loaded.clear();
        loader->OnFocusDocument(path); // as a focus move does: the delay, then the load
        ASSERT_TRUE(loaded.wait(60000));
        EXPECT_TRUE(loaded.last().at(1).toBool());
        EXPECT_EQ(preview->PageCount(), want.pages);
        // The files without an outline come after those with one, so a count of 0 also shows that
        // the previous entries were cleared.
        EXPECT_EQ(content->tree()->topLevelItemCount(), want.outlineEntries);
        // The page count is known once the document is open; a cached first page shows that the
        // reader can also render it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview->viewer()->isPageCached(0); }, 30000));
    }
}
} // namespace
