// The program put together: a folder chosen at start-up fills the documents
// list from the cache worker, and settling on a document previews it.
#include "Assembly.h"
#include "DocPreviewView.h"
#include "DocumentViewer.h"
#include "PageEditCtrl.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "MainFrame.h"
#include "PreviewLoader.h"
#include "AttachPreview.h"
#include "AddressBar.h"
#include "CommandIds.h"
#include "Ribbon.h"

#include "orlix/com.h"
#include "QtFiles.h"
#include "TestApplication.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QToolButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QUrl>

namespace {

// Hands out the shared GUI application. The bodies call it just for its effect, since a
// QApplication has to exist before the first widget is made. Inside struct Explorer the member app
// hides this function.
QApplication& app() { return orlix::test::guiApplication(); }

// Compares the text of column 0 exactly and gives the first match, or an invalid index when no row
// has the name, so a wait can poll it with isValid(). A QModelIndex does not follow later changes
// of the model: look the row up again once the event loop has run.
QModelIndex findRow(QAbstractItemModel* model, const QString& name) {
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() == name) return model->index(r, 0);
    return {};
}

TEST(Assembly, StartFolderFillsTheListAndAFocusedDocumentIsPreviewed) {
    app();
    orlix::test::QtTempDir config, docs;
    ASSERT_TRUE(config.isValid() && docs.isValid());
    // setPath affects only QSettings objects made after it, so it has to come before the first
    // one. From here on the settings of this process live in the temporary folder and not in the
    // user's own.
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    // The files hold lines of text instead of TIFF data. The assertions further down expect the
    // title and the page count written here, so a change to either text has to be made there as
    // well.
    for (const auto& [name, text] :
         {std::pair{"doc.tif", "pages=3\ntitle=Three pages\n"}, std::pair{"b.tif", "pages=1\n"}}) {
        QFile f(docs.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    {
        // The inner scope ends the QSettings object, which writes its pending values out before
        // the program starts and reads them.
        QSettings s("Brennwick", "OrlixExplorerApp");
        s.setValue("MainSection/CurrentFolderPath", docs.path());
    }

    COrlixExplorerApp explorer;
    // Same order as in main: the assembler has to be set before InitInstance runs, and mainFrame()
    // is fetched only once that has succeeded.
    explorer.SetAssembler(AssembleFrame);
    ASSERT_TRUE(explorer.InitInstance());
    CMainFrame* frame = explorer.mainFrame();
    auto* list = frame->findChild<COrlixDocumentsShellListCtrl*>();
    ASSERT_NE(list, nullptr);
    QAbstractItemModel* model = list->DetailsView()->model();
    // The worker fills the record: the title column shows without user action.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findRow(model, "doc.tif").isValid(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The row is looked up again at each poll because the model may change between two
            // polls. The title is searched for in the whole row, so the test does not depend on
            // the position of its column.
            const QModelIndex row = findRow(model, "doc.tif");
            for (int c = 0; c < model->columnCount(); ++c)
                if (model->index(row.row(), c).data().toString() == "Three pages") return true;
            return false;
        },
        20000));

    CPreviewLoader* loader = FindPreviewLoader(*frame);
    ASSERT_NE(loader, nullptr);
    // The spy is connected before the row is made current, so the signal this causes cannot be
    // missed. Its argument 0 is the path of the document and argument 1 tells whether it was
    // opened.
    QSignalSpy loaded(loader, &CPreviewLoader::previewLoaded);
    list->DetailsView()->setFocus();
    list->DetailsView()->setCurrentIndex(findRow(model, "doc.tif"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 10000));
    EXPECT_TRUE(loaded.last().at(0).toString().endsWith("doc.tif"));
    EXPECT_TRUE(loaded.last().at(1).toBool());
    auto* preview = frame->findChild<CDocPreviewView*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 3);
    // The frame is closed first and ExitInstance called after it, the order that the destructor of
    // Explorer keeps too.
    frame->close();
    explorer.ExitInstance();
}

// The QFile is closed when the function returns, so the text is on disk by the time the caller
// goes on. A failed ASSERT leaves this helper only; the calling test carries on unless it checks
// for fatal failures itself.
void writeText(const QString& path, const QByteArray& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// Replaces the whole address as a user would: select, delete, type, Enter. The keys go straight to
// the line edit, whatever has the focus. The folder may change only after this returns, so callers
// wait for shownFolder().
void typeAddress(CMainFrame& frame, const QString& text) {
    QLineEdit* edit = frame.addressBar()->pathBox()->lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Runs of rows that hold dark pixels to the right of x0: the text lines.
int textLines(const QImage& image, int x0) {
    // A line is counted where a row with ink follows one without. Rows of ink 0,1,1,0,1 give 2.
    // Lines that touch count as one, and a lone glyph with a gap in it, such as the dot over an i,
    // would count as two; wider words bridge such gaps. An x0 beyond the image gives 0.
    int lines = 0;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        // The scan of a row stops at its first dark pixel, since one is enough to make it a row of
        // text.
        for (int x = x0; x < image.width() && !ink; ++x) ink = qGray(image.pixel(x, y)) < 128;
        if (ink && !inLine) ++lines;
        inLine = ink;
    }
    return lines;
}

// One running program tied to a scope. The constructor assembles and starts it and leaves the
// outcome in started, which has to be checked before frame() or list(), because frame()
// dereferences the main frame unchecked. The destructor shuts the program down even when a failed
// ASSERT leaves the test early.
struct Explorer {
    explicit Explorer() {
        app.SetAssembler(AssembleFrame);
        started = app.InitInstance();
    }
    ~Explorer() {
        // After a start that failed there may be no main frame to close; ExitInstance is called
        // either way.
        if (app.mainFrame()) app.mainFrame()->close();
        app.ExitInstance();
    }
    CMainFrame& frame() { return *app.mainFrame(); }
    COrlixDocumentsShellListCtrl* list() { return frame().findChild<COrlixDocumentsShellListCtrl*>(); }
    COrlixExplorerApp app;
    bool started = false;
};

// Pane buttons: only the front tab is checked; a back tab's button brings
// it forward, the front one's hides it.
void checkPaneButtons(CMainFrame& frame) {
    Ribbon* ribbon = frame.ribbon();
    // Asks the ribbon for the button at each call, so the waits below see its present state and
    // not one captured earlier.
    const auto checked = [&](int id) { return ribbon->button(id)->isChecked(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked(Cmd::ToggleContent); }, 5000));
    EXPECT_FALSE(checked(Cmd::ToggleFolders));
    EXPECT_FALSE(checked(Cmd::TogglePreview));
    // This button is clicked three times. The first click brings the Folders tab forward and takes
    // the check from Content, the second hides the pane, and the third has to bring it back both
    // shown and checked.
    ribbon->button(Cmd::ToggleFolders)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked(Cmd::ToggleFolders) && !checked(Cmd::ToggleContent); }, 5000));
    EXPECT_FALSE(frame.dock(CMainFrame::FoldersPane)->isHidden());
    EXPECT_FALSE(checked(Cmd::TogglePreview));
    ribbon->button(Cmd::ToggleFolders)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.dock(CMainFrame::FoldersPane)->isHidden(); }, 5000));
    EXPECT_FALSE(checked(Cmd::ToggleFolders));
    ribbon->button(Cmd::ToggleFolders)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checked(Cmd::ToggleFolders); }, 5000));
    EXPECT_FALSE(frame.dock(CMainFrame::FoldersPane)->isHidden());
}

// Paths typed into the address bar, from the shown folder docs.
void checkTypedAddresses(CMainFrame& frame, const QString& docs) {
    // A relative path goes from the shown folder.
    typeAddress(frame, "sub");
    // typeAddress returns before the folder need have changed, so each step waits for the frame to
    // report the new one before the next address is typed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == docs + "/sub"; }, 5000));
    // "/" goes to the root folder, not to a history entry it begins.
    typeAddress(frame, "/");
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == "/"; }, 5000));
    EXPECT_EQ(frame.addressBar()->GetPathText(), "/");
    // Back from the root to docs: the last step compares against docs, and the checks that run
    // after this function expect its files in the list.
    typeAddress(frame, docs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == docs; }, 5000));
    // A path in other case names no folder here: nothing happens but a word
    // in the status bar, and the address shows the folder displayed.
    const QString upper = docs.toUpper();
    // Holds only where file names are case-sensitive and the path has a lower-case letter to
    // change. Otherwise the upper-case path would name the same folder and the step below would
    // prove nothing.
    ASSERT_FALSE(QFileInfo::exists(upper));
    typeAddress(frame, upper);
    // The status message is the sign that the address has been dealt with. Only after it does an
    // unchanged folder mean that the path was refused and not merely still waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame.statusMessage().isEmpty(); }, 5000));
    EXPECT_EQ(frame.shownFolder(), docs);
    EXPECT_EQ(frame.addressBar()->GetPathText(), docs);
    EXPECT_TRUE(frame.statusMessage().contains(upper));
}

// Tiles: name, size and date on three lines beside the icon.
void checkTiles(CMainFrame& frame, COrlixDocumentsShellListCtrl* list) {
    QAbstractItemModel* model = list->DetailsView()->model();
    // The list may still be filling after the last change of folder, and the tile below needs the
    // row of a.tif.
    ASSERT_TRUE(QTest::qWaitFor([&] { return findRow(model, "a.tif").isValid(); }, 10000));
    frame.OnCommand(Cmd::ViewTiles);
    ASSERT_EQ(list->ViewType(), COrlixShellListCtrl::kTiles);
    QListView* tiles = list->IconView();
    // The delegate is drawn by hand into an image, so the option has to carry what the view would
    // give it. Black on white makes the text fall under the darkness limit of textLines whatever
    // the palette of the desktop, and decorationSize sets the room for the icon.
    QStyleOptionViewItem option;
    option.initFrom(tiles);
    option.palette.setColor(QPalette::Text, Qt::black);
    option.palette.setColor(QPalette::Base, Qt::white);
    option.decorationSize = tiles->iconSize();
    const QModelIndex row = findRow(model, "a.tif");
    const QSize size = tiles->itemDelegate()->sizeHint(option, row);
    EXPECT_GE(size.height(), 3 * tiles->fontMetrics().lineSpacing());
    // The image is 200 pixels wider than the size hint, which leaves the three texts room to
    // spare.
    QImage image(size.width() + 200, size.height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    option.rect = QRect(QPoint(0, 0), QSize(image.width(), size.height()));
    {
        // The painter lives in its own scope so that it has finished with the image before the
        // pixels are read.
        QPainter painter(&image);
        tiles->itemDelegate()->paint(&painter, option, row);
    }
    // Counting starts 8 pixels past the width of the icon, so that dark pixels of the icon are not
    // taken for text: with an icon 48 pixels wide, at x = 56.
    EXPECT_EQ(textLines(image, tiles->iconSize().width() + 8), 3);
    frame.OnCommand(Cmd::ViewDetails);
}

// Two instances preview different files and keep each other's copies; the
// first is closed last.
void checkTwoInstances(std::unique_ptr<Explorer>& first) {
    // frame, list and model belong to the first program and are valid only until first.reset() at
    // the end. The pointer is passed by reference so that this function can decide when that
    // program ends.
    CMainFrame& frame = first->frame();
    COrlixDocumentsShellListCtrl* list = first->list();
    QAbstractItemModel* model = list->DetailsView()->model();
    auto second = std::make_unique<Explorer>();
    ASSERT_TRUE(second->started);
    CPreviewLoader* loaderA = FindPreviewLoader(frame);
    CPreviewLoader* loaderB = FindPreviewLoader(second->frame());
    ASSERT_TRUE(loaderA && loaderB);
    // With a shared folder, the program that ends first would take the other's copies with it.
    EXPECT_NE(loaderA->Folder().Path(), loaderB->Folder().Path());
    COrlixDocumentsShellListCtrl* listB = second->list();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findRow(listB->DetailsView()->model(), "b.tif").isValid(); }, 10000));
    // Both spies are in place before either row is chosen, and the wait below asks for both
    // signals, so the two previews are loaded side by side.
    QSignalSpy loadedA(loaderA, &CPreviewLoader::previewLoaded), loadedB(loaderB, &CPreviewLoader::previewLoaded);
    list->DetailsView()->setCurrentIndex(findRow(model, "a.tif"));
    listB->DetailsView()->setCurrentIndex(findRow(listB->DetailsView()->model(), "b.tif"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loadedA.isEmpty() && !loadedB.isEmpty(); }, 10000));
    // The copy is expected in the loader's own folder under the name of the document.
    const QString copyA = QDir(loaderA->Folder().Path()).filePath("a.tif");
    const QString copyB = QDir(loaderB->Folder().Path()).filePath("b.tif");
    EXPECT_TRUE(QFileInfo::exists(copyA));
    EXPECT_TRUE(QFileInfo::exists(copyB));
    auto* previewA = frame.findChild<CDocPreviewView*>();
    EXPECT_EQ(previewA->PageCount(), 2);
    EXPECT_EQ(second->frame().findChild<CDocPreviewView*>()->PageCount(), 4);
    // The path is kept as a string because loaderB goes away with the second program.
    const QString folderB = loaderB->Folder().Path();
    // Ending the second program has to remove its own folder and leave the first one's copy on
    // disk and its preview at 2 pages.
    second.reset();
    EXPECT_FALSE(QFileInfo::exists(folderB));
    EXPECT_TRUE(QFileInfo::exists(copyA));
    EXPECT_EQ(previewA->PageCount(), 2);
    first.reset();
}

// What a new user meets in the first minute, in the assembled frame.
TEST(Assembly, FirstMinute) {
    app();
    orlix::test::QtTempDir config, docs, runtime;
    ASSERT_TRUE(config.isValid() && docs.isValid() && runtime.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    ASSERT_TRUE(QDir(docs.path()).mkdir("sub"));
    // The page counts 2 and 4 differ, so that a preview showing the other instance's document
    // would be noticed.
    writeText(docs.filePath("a.tif"), "pages=2\n");
    writeText(docs.filePath("b.tif"), "pages=4\n");
    {
        QSettings s("Brennwick", "OrlixExplorerApp");
        // Clearing comes before the start folder is set, as it would wipe that value too.
        s.clear();
        s.setValue("MainSection/CurrentFolderPath", docs.path());
    }

    auto first = std::make_unique<Explorer>();
    ASSERT_TRUE(first->started);
    CMainFrame& frame = first->frame();
    COrlixDocumentsShellListCtrl* list = first->list();
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == docs.path(); }, 10000));
    EXPECT_EQ(frame.addressBar()->GetPathText(), docs.path());

    // The list has the focus at start, so the edit commands are live.
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The focus sits on a view inside the list and not on the list itself, hence
            // isAncestorOf. Without an active window focusWidget() is null, which is why the frame
            // is activated first.
            QWidget* f = QApplication::focusWidget();
            return f && list->isAncestorOf(f);
        },
        5000));

    // The macro stops the test when a helper fails; a plain call would carry on with the next one.
    // The order matters: checkTypedAddresses ends in docs, where checkTiles looks for a.tif, and
    // checkTwoInstances comes last because it ends the first program, after which frame and list
    // dangle.
    ASSERT_NO_FATAL_FAILURE(checkPaneButtons(frame));
    ASSERT_NO_FATAL_FAILURE(checkTypedAddresses(frame, docs.path()));
    ASSERT_NO_FATAL_FAILURE(checkTiles(frame, list));
    ASSERT_NO_FATAL_FAILURE(checkTwoInstances(first));
    qunsetenv("XDG_RUNTIME_DIR");
}

// Fresh settings and a private runtime folder for one started program.
struct StartFolders {
    // The folders are members, so they exist before this body runs although they are declared
    // below it. Settings are cleared after setPath, so that the temporary ones are meant and not
    // the user's.
    StartFolders() {
        app();
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
        QSettings("Brennwick", "OrlixExplorerApp").clear();
    }
    // This body runs before the members are destroyed, so the variable is gone before the folder
    // it names. A program declared after a StartFolders is destroyed ahead of it and so ends while
    // its folders still exist.
    ~StartFolders() { qunsetenv("XDG_RUNTIME_DIR"); }
    orlix::test::QtTempDir config, docs, runtime;
};

// A PDF of blank pages made by ghostscript.
void makePdf(const QString& path, int pages) {
    // Each showpage puts out one page: for pages = 3 the program is "showpage showpage showpage ".
    // It is quoted to reach ghostscript as a single argument.
    std::string program;
    for (int i = 0; i < pages; ++i) program += "showpage ";
    ASSERT_EQ(0, orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " +
                                  orlix::test::quote(path.toStdString()) + " -c " + orlix::test::quote(program) +
                                  " >/dev/null 2>&1")
                     .exitCode)
        << path.toStdString();
}

// What a desktop launcher does for one document: the program starts with
// its path, shows its folder and focuses and previews that document.
TEST(Assembly, StartedWithADocumentPathFocusesAndPreviewsIt) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("pdfinfo", "poppler-utils");
    StartFolders folders;
    // The document asked for sorts between the two others, so neither a default to the first row
    // nor one to the last could pass for it. The page counts 1, 3 and 2 tell the three apart in
    // the preview.
    makePdf(folders.docs.filePath("a.pdf"), 1);
    makePdf(folders.docs.filePath("nettle.pdf"), 3);
    makePdf(folders.docs.filePath("zebra.pdf"), 2);
    const QString nettle = folders.docs.filePath("nettle.pdf");
    const std::string info = orlix::test::run("pdfinfo " + orlix::test::quote(nettle.toStdString())).output;
    const auto at = info.find("Pages:");
    ASSERT_NE(at, std::string::npos);
    // Skips the 6 characters of "Pages:"; stoi passes over the blanks after it and stops at the
    // end of the number, so "Pages:          3" gives 3.
    const int pages = std::stoi(info.substr(at + 6));
    // The folder saved from the last run is not the one asked for.
    QSettings("Brennwick", "OrlixExplorerApp").setValue("MainSection/CurrentFolderPath", QDir::homePath());

    // The document is given once as a plain path and once as a file URL, each to a program of its
    // own; both have to lead to the same row.
    for (const QString& argument : {nettle, QUrl::fromLocalFile(nettle).toString()}) {
        SCOPED_TRACE(argument.toStdString());
        COrlixExplorerApp explorer;
        explorer.SetAssembler(AssembleFrame);
        // An option stands before the document, which has to be found all the same. The arguments
        // are set before InitInstance, and the program's own name is not among them.
        explorer.SetArguments({"-x", argument});
        ASSERT_TRUE(explorer.InitInstance());
        CMainFrame* frame = explorer.mainFrame();
        CPreviewLoader* loader = FindPreviewLoader(*frame);
        ASSERT_NE(loader, nullptr);
        // The loader can be reached only after InitInstance, so this relies on the load finishing
        // later, in the event loop that the waits run.
        QSignalSpy loaded(loader, &CPreviewLoader::previewLoaded);
        auto* list = frame->findChild<COrlixDocumentsShellListCtrl*>();
        ASSERT_TRUE(QTest::qWaitFor([&] { return frame->shownFolder() == folders.docs.path(); }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 10000));
        EXPECT_TRUE(loaded.last().at(0).toString().endsWith("/nettle.pdf"))
            << loaded.last().at(0).toString().toStdString();
        EXPECT_TRUE(loaded.last().at(1).toBool());
        EXPECT_EQ(QFileInfo(QFile::decodeName(list->GetItemPath(list->FocusedRow()))).fileName(), "nettle.pdf");
        // Exactly one row is selected, the focused one: no selection from the start is left beside
        // it.
        EXPECT_EQ(list->SelectedRows(), std::vector<int>{list->FocusedRow()});
        // The row's record may arrive just after and load the preview again:
        // the document must be (and stay) shown, not be there at this instant.
        const CDocPreviewView* preview = frame->findChild<CDocPreviewView*>();
        EXPECT_TRUE(QTest::qWaitFor([&] { return preview->PageCount() == pages; }, 20000)) << preview->PageCount();
        // Gives a late second load time to arrive, after which the page count and the path are
        // checked once more.
        QTest::qWait(200);
        EXPECT_EQ(preview->PageCount(), pages);
        EXPECT_TRUE(loaded.last().at(0).toString().endsWith("/nettle.pdf"))
            << loaded.last().at(0).toString().toStdString();
        frame->close();
        explorer.ExitInstance();
    }
}

// The panes come back as wide as they were left.
TEST(Assembly, PaneWidthIsRestored) {
    StartFolders folders;
    // Two widths are tried because one alone might happen to be the default. The second pass also
    // has to replace the 599 saved by the first.
    for (int width : {599, 320}) {
        SCOPED_TRACE(width);
        {
            // The first program has to have ended, at the close of this scope, before the second
            // starts; otherwise there would be no saved width to restore.
            Explorer first;
            ASSERT_TRUE(first.started);
            // The front tab of the left group (the others are hidden behind it).
            QDockWidget* dock = first.frame().dock(CMainFrame::ContentPane);
            // The docks can be given a width reliably only once the window is on screen and its
            // layout is in force, so the resize waits for that.
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&first.frame()));
            first.frame().resizeDocks({dock}, {width}, Qt::Horizontal);
            ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(dock->width() - width) <= 4; }, 5000)) << dock->width();
        }
        Explorer second;
        ASSERT_TRUE(second.started);
        QDockWidget* dock = second.frame().dock(CMainFrame::ContentPane);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&second.frame()));
        EXPECT_NEAR(dock->width(), width, 4);
    }
}

// The page size of a PDF in points, as poppler reads it.
QSizeF pdfPageSize(const QString& path) {
    const std::string info = orlix::test::run("pdfinfo " + orlix::test::quote(path.toStdString())).output;
    const auto at = info.find("Page size:");
    // Without the line, or without two numbers in it, the result is a default QSizeF, whose width
    // is -1; the caller's check for a width above 0 catches that. A blank in the scanf format
    // matches a run of blanks, so "Page size:      612 x 792 pts" gives 612 by 792.
    if (at == std::string::npos) return {};
    double w = 0, h = 0;
    if (std::sscanf(info.c_str() + at, "Page size: %lf x %lf", &w, &h) != 2) return {};
    return {w, h};
}

// Sends the key to whatever has the focus, as a keyboard does, so a test also finds out when the
// focus is in the wrong place. With no focus the helper fails and returns without pressing
// anything.
void pressOnFocus(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
}

// Gives the focused widget if it is parent or lies inside it, otherwise null, including when
// nothing has the focus.
QWidget* focusedIn(QWidget* parent) {
    QWidget* f = QApplication::focusWidget();
    return f && (f == parent || parent->isAncestorOf(f)) ? f : nullptr;
}

// The keys a user tries first, pressed on whatever has the focus in the
// shown frame.
TEST(Assembly, KeysUsersExpect) {
    StartFolders folders;
    const QString docs = folders.docs.path(), sub = folders.docs.filePath("sub");
    ASSERT_TRUE(QDir(docs).mkdir("sub"));
    writeText(folders.docs.filePath("alpha.tif"), "pages=1\n");
    writeText(folders.docs.filePath("beta.tif"), "pages=2\n");
    writeText(folders.docs.filePath("gamma.tif"), "pages=1\n");
    QSettings("Brennwick", "OrlixExplorerApp").setValue("MainSection/CurrentFolderPath", docs);
    Explorer explorer;
    ASSERT_TRUE(explorer.started);
    CMainFrame& frame = explorer.frame();
    COrlixDocumentsShellListCtrl* list = explorer.list();
    QApplication::setActiveWindow(&frame);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == docs; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedIn(list) != nullptr; }, 5000));
    QLineEdit* address = frame.addressBar()->pathBox()->lineEdit();

    // Ctrl+L: the address, all selected; Enter goes and hands the focus on.
    pressOnFocus(Qt::Key_L, Qt::ControlModifier);
    ASSERT_NE(focusedIn(frame.addressBar()->pathBox()), nullptr); // the box passes the keys to its edit
    EXPECT_EQ(address->selectedText(), docs);
    // Backspace edits the address; it does not go up.
    pressOnFocus(Qt::Key_Backspace);
    EXPECT_EQ(address->text(), "");
    QTest::keyClicks(QApplication::focusWidget(), sub);
    pressOnFocus(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == sub; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return focusedIn(list) != nullptr; }, 5000));

    // The rows build on one another and cannot be reordered. Typing sub left the history at docs,
    // sub. Backspace adds docs after it, Alt+Left returns to sub, Alt+Right goes to docs, Alt+Left
    // to sub again, and Alt+Up ends in docs, which the rest of the test needs.
    const struct {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString expected;
    } moves[] = {
        {"Backspace goes up", Qt::Key_Backspace, Qt::NoModifier, docs},
        {"Alt+Left goes back", Qt::Key_Left, Qt::AltModifier, sub},
        {"Alt+Right goes forward", Qt::Key_Right, Qt::AltModifier, docs},
        {"Alt+Left again", Qt::Key_Left, Qt::AltModifier, sub},
        {"Alt+Up goes up", Qt::Key_Up, Qt::AltModifier, docs},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        // The focus is put back for each move, since in the address bar Backspace would edit the
        // text instead of going up.
        list->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focusedIn(list) != nullptr; }, 5000));
        pressOnFocus(m.key, m.modifiers);
        EXPECT_TRUE(QTest::qWaitFor([&] { return frame.shownFolder() == m.expected; }, 5000))
            << frame.shownFolder().toStdString();
    }

    // Type-ahead finds a row in every view of the documents list.
    QAbstractItemModel* model = list->DetailsView()->model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return findRow(model, "gamma.tif").isValid(); }, 10000));
    for (int view : {int(Cmd::ViewDetails), int(Cmd::ViewThumbnails), int(Cmd::ViewIcons)}) {
        SCOPED_TRACE(view);
        frame.OnCommand(view);
        list->CurrentView()->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focusedIn(list) != nullptr; }, 5000));
        // Two letters are typed, "ga" or "be", which fit just one name in the folder. The round
        // ends on beta.tif, so in the next view the search for gamma.tif has to move the focus and
        // cannot succeed by standing still.
        for (const char* name : {"gamma.tif", "beta.tif"}) {
            QTest::qWait(QApplication::keyboardInputInterval() + 50); // a new search, not a longer one
            QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(name).left(2));
            EXPECT_EQ(list->FocusedRow(), findRow(model, name).row()) << name;
        }
    }
    frame.OnCommand(Cmd::ViewDetails);

    // F2 opens the name for editing; Backspace then edits the name.
    list->CurrentView()->setFocus();
    list->SetFocusedRow(findRow(model, "beta.tif").row());
    pressOnFocus(Qt::Key_F2);
    // The editor is reached through the focus, which proves that F2 both opened it and gave it the
    // keyboard.
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    const QString before = editor->text();
    // Placing the cursor also drops any selection, so Backspace removes just the last character
    // and not a selected part of the name.
    editor->setCursorPosition(before.size());
    pressOnFocus(Qt::Key_Backspace);
    EXPECT_EQ(editor->text(), before.left(before.size() - 1));
    EXPECT_EQ(frame.shownFolder(), docs);
    // Escape gives the edit up; the file has to keep its name although the text was changed.
    pressOnFocus(Qt::Key_Escape);
    EXPECT_TRUE(QFileInfo::exists(folders.docs.filePath("beta.tif")));

    // Type-ahead in the folder tree.
    auto* tree = frame.dock(CMainFrame::FoldersPane)->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    // The pane has to be in front before the tree can take the focus, as a hidden widget cannot
    // hold it.
    frame.OnCommand(Cmd::ToggleFolders);
    tree->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return focusedIn(tree) != nullptr; }, 5000));
    const QModelIndex shown = tree->currentIndex();
    ASSERT_TRUE(shown.isValid());
    // The search covers only rows that are laid open, so the current folder is expanded to bring
    // sub into reach, and it is made current again so that the search starts from there.
    tree->expand(shown);
    tree->setCurrentIndex(shown);
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(tree, "su");
    EXPECT_EQ(tree->currentIndex().data().toString(), "sub");
}

// The pages of the preview by the keys, and the zoom in percent.
TEST(Assembly, ViewerKeysAndZoomPercent) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("pdfinfo", "poppler-utils");
    StartFolders folders;
    const QString pdf = folders.docs.filePath("five.pdf");
    makePdf(pdf, 5);
    const QSizeF points = pdfPageSize(pdf);
    ASSERT_GT(points.width(), 0);
    COrlixExplorerApp explorer;
    explorer.SetAssembler(AssembleFrame);
    explorer.SetArguments({pdf});
    ASSERT_TRUE(explorer.InitInstance());
    CMainFrame& frame = *explorer.mainFrame();
    QApplication::setActiveWindow(&frame);
    auto* preview = frame.findChild<CDocPreviewView*>();
    ASSERT_TRUE(QTest::qWaitFor([&] { return preview->PageCount() == 5; }, 10000));
    // Brings the preview pane to the front, so that the viewer can take the focus and the keys.
    frame.OnCommand(Cmd::TogglePreview);
    CDocumentViewer* viewer = preview->viewer();
    viewer->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->hasFocus(); }, 5000));
    // Pages count from 0, and each row starts on the page the last one left. The two rows that
    // keep their page test the ends: Page Down on page 4 stays there, as does Page Up on page 0.
    // The page box counts from 1, so page 4 reads "5 of 5".
    const struct {
        int key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } keys[] = {
        {Qt::Key_End, Qt::NoModifier, 4},      {Qt::Key_Home, Qt::NoModifier, 0},
        {Qt::Key_Space, Qt::NoModifier, 1},    {Qt::Key_Space, Qt::NoModifier, 2},
        {Qt::Key_Space, Qt::ShiftModifier, 1}, {Qt::Key_PageDown, Qt::NoModifier, 2},
        {Qt::Key_PageUp, Qt::NoModifier, 1},   {Qt::Key_End, Qt::ControlModifier, 4},
        {Qt::Key_PageDown, Qt::NoModifier, 4}, {Qt::Key_Home, Qt::ControlModifier, 0},
        {Qt::Key_PageUp, Qt::NoModifier, 0},
    };
    for (const auto& k : keys) {
        pressOnFocus(k.key, k.modifiers);
        EXPECT_EQ(viewer->currentPage(), k.page) << "key " << k.key << " modifiers " << int(k.modifiers);
        EXPECT_EQ(preview->pageBox()->text(), QString("%1 of 5").arg(k.page + 1));
    }
    // 100 % is the page at 96 dots per inch; other zooms in proportion.
    const double actual = points.width() * 96.0 / 72.0;
    QLabel* zoom = preview->zoomLabel();
    preview->zoomActions().at(2)->trigger();
    EXPECT_NEAR(viewer->pageWidthOnScreen(), actual, 1.0);
    EXPECT_EQ(zoom->text(), "100%");
    pressOnFocus(Qt::Key_Plus, Qt::ControlModifier);
    // The label is checked twice: against the width really on screen, and against the fixed step
    // from 100% to 125%. For the 816 pixel page that is 1020 pixels.
    EXPECT_EQ(zoom->text(), QString("%1%").arg(std::lround(100.0 * viewer->pageWidthOnScreen() / actual)));
    EXPECT_EQ(zoom->text(), "125%");
    // The percentage of this zoom depends on the room in the pane, so no fixed figure is expected,
    // only agreement between the label and the measured width.
    preview->zoomActions().at(0)->trigger();
    EXPECT_EQ(zoom->text(), QString("%1%").arg(std::lround(100.0 * viewer->pageWidthOnScreen() / actual)));
    EXPECT_TRUE(zoom->isVisible());
    frame.close();
    explorer.ExitInstance();
}

// Damaged images: the preview says why there is no picture, never a blank
// white page.
TEST(Assembly, ADamagedImageSaysWhyItIsNotShown) {
    ORLIX_REQUIRE_TOOL("/usr/bin/convert", "imagemagick");
    StartFolders folders;
    // keep is the number of bytes left of each file. The first 60 bytes of a PNG hold the
    // signature (8) and the IHDR chunk (25), so the size of the image is known but there is next
    // to nothing to draw.
    const struct {
        const char* name;
        const char* made; // the complete image, then cut short
        qint64 keep;
    } files[] = {
        {"broken.png", "plasma:fractal", 20000},
        {"truncated.psd", "plasma:fractal", 20000},
        {"header-only.png", "plasma:fractal", 60},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = folders.docs.filePath(f.name);
        // The whole image gets the same suffix because convert picks the format by it. It is
        // deleted before the program starts, so the folder holds only the damaged file.
        const QString whole = folders.docs.filePath(QString("whole.") + QFileInfo(f.name).suffix());
        ASSERT_EQ(0, orlix::test::run("/usr/bin/convert -size 300x400 " + std::string(f.made) + " " +
                                      orlix::test::quote(whole.toStdString()))
                         .exitCode);
        QByteArray bytes = orlix::test::readFile(whole);
        // A file no longer than keep would come through left() uncut, and the test would then pass
        // on an undamaged image.
        ASSERT_GT(bytes.size(), f.keep);
        orlix::test::writeFile(path, bytes.left(f.keep));
        QFile::remove(whole);
        COrlixExplorerApp explorer;
        explorer.SetAssembler(AssembleFrame);
        explorer.SetArguments({path});
        ASSERT_TRUE(explorer.InitInstance());
        CMainFrame& frame = *explorer.mainFrame();
        CPreviewLoader* loader = FindPreviewLoader(frame);
        QSignalSpy loaded(loader, &CPreviewLoader::previewLoaded);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 10000));
        auto* preview = frame.findChild<CDocPreviewView*>();
        frame.OnCommand(Cmd::TogglePreview);
        CDocumentViewer* viewer = preview->viewer();
        if (!loaded.last().at(1).toBool()) { // not opened: the pane says why in words
            EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->Message().isEmpty(); }, 10000));
            continue;
        }
        // Waits until the viewer has a result for a page; grabbed any earlier, the paper could be
        // blank merely because drawing was not finished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return viewer->cachedPages() > 0; }, 10000));
        // Something must be drawn on the paper: a picture, or the words
        // saying there is none.
        const QImage shown = viewer->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The page can reach beyond the viewport, so only the part inside the grabbed image is
        // read; pixels outside it do not exist.
        const QRect paper = viewer->pageRectOnScreen(0).intersected(shown.rect());
        ASSERT_FALSE(paper.isEmpty());
        int marks = 0, ink = 0; // not white; dark
        for (int y = paper.top(); y <= paper.bottom(); ++y)
            for (int x = paper.left(); x <= paper.right(); ++x) {
                marks += shown.pixel(x, y) != qRgb(255, 255, 255);
                ink += qGray(shown.pixel(x, y)) < 80;
            }
        EXPECT_GT(marks, 50) << "a blank page";
        // Dark pixels are asked for only when the page failed, since then words must be there; a
        // picture recovered in part may well have no dark areas. Both outcomes are accepted, and
        // the line printed below tells which one occurred.
        if (viewer->isPageFailed(0)) {
            EXPECT_GT(ink, 50) << "the message is drawn on the page";
        }
        std::printf("%s: %s\n", f.name, viewer->isPageFailed(0) ? "no picture, said so" : "a picture");
        frame.close();
        explorer.ExitInstance();
        QFile::remove(path);
    }
}

} // namespace
