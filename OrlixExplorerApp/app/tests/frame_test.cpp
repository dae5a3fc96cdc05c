#include "AboutDialog.h"
#include "AddressBar.h"
#include "CommandIcons.h"
#include "CommandIds.h"
#include "ExplorerApp.h"
#include "MainFrame.h"
#include "Ribbon.h"
#include "VisualStyles.h"
#include "FileCacheStorage.h"
#include "FileFormats.h"
#include "orlix/registry.h"
#include "TestSupport.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>
#include <QTreeView>
#include <QLineEdit>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QTabBar>
#include <QStatusBar>
#include "QtFiles.h"
#include <QTest>
#include <QUrl>
#include <QToolButton>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

QApplication& app() { return orlix::test::guiApplication(); }

// A pane that records the commands it receives.
struct RecordingTarget : ICommandTarget {
    std::vector<int> handles;
    std::vector<int> received;
    bool handlesCommand(int id) const override {
        return std::find(handles.begin(), handles.end(), id) != handles.end();
    }
    void runCommand(int id) override { received.push_back(id); }
};

class Frame : public testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
    }
    std::unique_ptr<CMainFrame> newFrame() { return std::make_unique<CMainFrame>(*settings); }
    orlix::test::QtTempDir dir;
    std::unique_ptr<QSettings> settings;
};

TEST_F(Frame, FirstRunUsesTheDefaults) {
    auto frame = newFrame();
    frame->show();
    EXPECT_EQ(frame->applicationLook(), 216);
    EXPECT_EQ(frame->viewType(), CMainFrame::Details);
    EXPECT_EQ(frame->thumbnailSize(), 100);
    EXPECT_EQ(frame->addressBar()->CurrentFilterIndex(), 0);
    EXPECT_EQ(frame->addressBar()->GetFilterExtensions().split('|').size(), 26);
    // One tabbed group: Folders, Preview and Content, Content in front.
    const auto tabbed = frame->tabifiedDockWidgets(frame->dock(CMainFrame::FoldersPane));
    EXPECT_EQ(tabbed.size(), 2);
    EXPECT_FALSE(frame->dock(CMainFrame::ContentPane)->visibleRegion().isEmpty());
    // The zoom elements show only in the Thumbnails view.
    auto* slider = frame->findChild<QSlider*>();
    ASSERT_NE(slider, nullptr);
    EXPECT_FALSE(slider->isVisible());
    frame->OnCommand(Cmd::ViewThumbnails);
    EXPECT_TRUE(slider->isVisible());
    slider->setValue(250);
    EXPECT_EQ(frame->thumbnailSize(), 250);
}

TEST_F(Frame, SettingsWrittenOnCloseAreReadBack) {
    {
        auto frame = newFrame();
        frame->show();
        frame->OnCommand(Cmd::ViewThumbnails);
        frame->OnCommand(217);
        frame->addressBar()->SetCurrentFilterIndex(4);
        frame->addressBar()->SetCurrentPath("/a");
        frame->addressBar()->SetCurrentPath("/b");
        frame->resize(900, 700);
        frame->close();
    }
    auto frame = newFrame();
    EXPECT_EQ(frame->viewType(), CMainFrame::Thumbnails);
    EXPECT_EQ(frame->applicationLook(), 217);
    EXPECT_EQ(frame->addressBar()->CurrentFilterIndex(), 4);
    EXPECT_EQ(frame->addressBar()->GetFilterExtensions(), ".djv|.djvu");
    EXPECT_EQ(frame->addressBar()->pathBox()->GetAllItems(), QStringList{"/a"});
    EXPECT_EQ(frame->size(), QSize(900, 700));
    // "ThumbnailsSize" is read but never written.
    EXPECT_FALSE(settings->contains("ListCtrl/ThumbnailsSize"));
}

TEST_F(Frame, CommandsReachTheFocusedPaneThenTheFrame) {
    RecordingTarget list, folders, preview, history; // outlive the frame
    auto frame = newFrame();
    frame->show();
    list.handles = {Cmd::EditCopy, Cmd::EditDelete};
    folders.handles = {Cmd::EditCopy};
    preview.handles = {};
    history.handles = {Cmd::Back};
    auto* listWidget = new QLineEdit;
    auto* treeWidget = new QLineEdit;
    auto* previewWidget = new QLineEdit;
    frame->setDocumentsList(listWidget, &list);
    frame->setPaneWidget(CMainFrame::FoldersPane, treeWidget, &folders);
    frame->setPaneWidget(CMainFrame::PreviewPane, previewWidget, &preview);
    frame->setHistoryTarget(&history);
    frame->activateWindow();
    QApplication::setActiveWindow(frame.get());
    app().processEvents();

    struct Case {
        const char* name;
        QWidget* focus;
        int command;
        RecordingTarget* expected; // null: nobody (or the frame) takes it
        bool done;
    } cases[] = {
        {"copy in the list", listWidget, Cmd::EditCopy, &list, true},
        {"copy in the tree", treeWidget, Cmd::EditCopy, &folders, true},
        {"copy in the preview", previewWidget, Cmd::EditCopy, nullptr, false},
        {"back from the list goes to the history", listWidget, Cmd::Back, &history, true},
        {"undo has no handler", listWidget, Cmd::EditUndo, nullptr, false},
        {"views are the frame's", treeWidget, Cmd::ViewList, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus();
        app().processEvents();
        ASSERT_TRUE(c.focus->hasFocus());
        for (auto* t : {&list, &folders, &preview, &history}) t->received.clear();
        EXPECT_EQ(frame->OnCommand(c.command), c.done);
        for (auto* t : {&list, &folders, &preview, &history})
            EXPECT_EQ(t->received, t == c.expected ? std::vector<int>{c.command} : std::vector<int>{});
        EXPECT_EQ(frame->router().isEnabled(c.command), c.done);
    }
    EXPECT_EQ(frame->viewType(), CMainFrame::List);
    // The ribbon follows: Undo-less commands are disabled, Copy enabled in the list.
    listWidget->setFocus();
    app().processEvents();
    EXPECT_TRUE(frame->ribbon()->button(Cmd::EditCopy)->isEnabled());
    EXPECT_FALSE(frame->ribbon()->button(Cmd::EditPaste)->isEnabled());
}

TEST_F(Frame, NextAndPreviousPaneAreUnbound) {
    auto frame = newFrame();
    for (const QShortcut* shortcut : frame->findChildren<QShortcut*>()) {
        EXPECT_NE(shortcut->key(), QKeySequence(Qt::Key_F6));
        EXPECT_NE(shortcut->key(), QKeySequence(Qt::SHIFT | Qt::Key_F6));
    }
    EXPECT_FALSE(frame->router().isEnabled(Cmd::NextPane));
    EXPECT_FALSE(frame->router().isEnabled(Cmd::PreviousPane));
}

// Every ribbon button, pane tab and zoom button has an icon and says what
// it does; the own glyphs take the look's button text colour.
TEST_F(Frame, CommandsHaveIconsAndTooltips) {
    auto frame = newFrame();
    for (QToolButton* b : frame->ribbon()->findChildren<QToolButton*>()) {
        if (b->text() == "Style") continue;                      // a text-only drop-down, as the ribbon has it
        if (qobject_cast<QTabBar*>(b->parentWidget())) continue; // the tab row's own scroll arrows
        EXPECT_FALSE(b->icon().isNull()) << b->text().toStdString();
        EXPECT_FALSE(b->toolTip().isEmpty()) << b->text().toStdString();
    }
    for (auto pane : {CMainFrame::FoldersPane, CMainFrame::PreviewPane, CMainFrame::ContentPane})
        EXPECT_FALSE(frame->dock(pane)->windowIcon().isNull()) << pane;
    for (QToolButton* b : frame->statusBar()->findChildren<QToolButton*>()) {
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_FALSE(b->toolTip().isEmpty());
    }
    EXPECT_EQ(frame->statusBar()->findChildren<QToolButton*>().size(), 2);
    // The own set covers every name a theme may lack.
    for (const char* name : {"edit-cut", "edit-copy", "edit-paste", "edit-select-all", "edit-rename", "zoom-in",
                             "zoom-out", "view-statusbar", "view-list-details", "view-list-tree", "document-preview"})
        EXPECT_FALSE(QIcon(QString(":/orlixexplorer/icons/%1.svg").arg(name)).pixmap(16).isNull()) << name;
    // A tinted glyph follows the palette: black look, light glyph.
    ApplyVisualStyle(216);
    const QImage glyph = ThemedIcon({"edit-rename"}).pixmap(16).toImage();
    int light = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x)
            if (qAlpha(glyph.pixel(x, y)) > 200) light += qGray(glyph.pixel(x, y)) > 200;
    EXPECT_GT(light, 10);
}

// The same tinted glyph, drawn again in every look and state, takes that
// look's button text colour each time: a drawing kept from an earlier look
// or state is never shown.
TEST_F(Frame, TintedGlyphsTakeTheColourOfEveryLookAndState) {
    const QIcon glyph = ThemedIcon({"edit-rename"});
    ASSERT_FALSE(glyph.isNull());
    // Pixels drawn at least half opaque, and those of them off the colour
    // by more than rounding.
    const auto strayPixels = [](const QImage& image, const QColor& colour, int* drawn) {
        int stray = 0;
        *drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (qAlpha(p) < 128) continue;
                ++*drawn;
                stray += std::abs(qRed(p) - colour.red()) > 4 || std::abs(qGreen(p) - colour.green()) > 4 ||
                         std::abs(qBlue(p) - colour.blue()) > 4;
            }
        return stray;
    };
    for (int round = 0; round < 2; ++round) // the second round finds the first one's drawings
        for (int look : {216, 210, 218, 216}) {
            ApplyVisualStyle(look);
            const QPalette palette = QApplication::palette();
            const struct {
                QIcon::Mode mode;
                QColor colour;
            } states[] = {{QIcon::Normal, palette.color(QPalette::Active, QPalette::ButtonText)},
                          {QIcon::Disabled, palette.color(QPalette::Disabled, QPalette::ButtonText)},
                          {QIcon::Selected, palette.color(QPalette::Active, QPalette::HighlightedText)}};
            for (const auto& state : states) {
                const QImage image =
                    glyph.pixmap(QSize(16, 16), state.mode).toImage().convertToFormat(QImage::Format_ARGB32);
                int drawn = 0;
                EXPECT_EQ(strayPixels(image, state.colour, &drawn), 0)
                    << "look " << look << " mode " << state.mode << " round " << round;
                EXPECT_GT(drawn, 10) << "look " << look << " mode " << state.mode;
            }
        }
    ApplyVisualStyle(216);
}

// The look is written when it changes, not at every start: an unchanged
// settings file is left as it is.
TEST_F(Frame, TheLookIsWrittenOnlyWhenItChanges) {
    const QString file = dir.filePath("settings.ini");
    const auto identity = [&] {
        struct stat st {};
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? std::pair(st.st_ino, st.st_mtim.tv_nsec)
                                                                     : std::pair(ino_t(0), long(0));
    };
    {
        auto frame = newFrame(); // nothing stored yet: the default is written
        settings->sync();
    }
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("Workspace/ApplicationLook").toInt(), 216);
    const auto written = identity();
    ASSERT_NE(written.first, ino_t(0));
    {
        settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
        auto frame = newFrame();
        settings->sync();
        EXPECT_EQ(identity(), written) << "the unchanged look was written again";
        frame->OnCommand(217);
        settings->sync();
    }
    EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("Workspace/ApplicationLook").toInt(), 217);
    EXPECT_NE(identity(), written);
    ApplyVisualStyle(216);
}

// A tabified dock's icon is not drawn by the window: the frame puts it on
// the tab, and keeps it there as the panes are moved about and restored.
TEST_F(Frame, PaneTabsShowTheirIcons) {
    const auto tabIcons = [](CMainFrame& frame) {
        std::map<QString, bool> icons; // tab text -> has an icon
        for (QTabBar* bar : frame.findChildren<QTabBar*>(Qt::FindDirectChildrenOnly))
            if (bar->isVisible())
                for (int i = 0; i < bar->count(); ++i) icons[bar->tabText(i)] = !bar->tabIcon(i).isNull();
        return icons;
    };
    const std::map<QString, bool> all{{"Folders", true}, {"Preview", true}, {"Content", true}};
    {
        auto frame = newFrame();
        frame->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return tabIcons(*frame) == all; }, 2000));
        // Out of the group and back in: the row is filled again.
        QDockWidget* preview = frame->dock(CMainFrame::PreviewPane);
        preview->setFloating(true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tabIcons(*frame).size() == 2; }, 2000));
        frame->addDockWidget(Qt::LeftDockWidgetArea, preview);
        preview->setFloating(false);
        frame->tabifyDockWidget(frame->dock(CMainFrame::FoldersPane), preview);
        EXPECT_TRUE(QTest::qWaitFor([&] { return tabIcons(*frame) == all; }, 2000));
        frame->dock(CMainFrame::FoldersPane)->raise();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tabIcons(*frame) == all; }, 2000));
        frame->close();
    }
    auto restored = newFrame();
    restored->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(restored.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tabIcons(*restored) == all; }, 2000));
}

TEST_F(Frame, StatusTextCountsObjects) {
    auto frame = newFrame();
    frame->UpdateStatusText(12, 0);
    EXPECT_EQ(frame->statusText(), "12 objects");
    frame->UpdateStatusText(12, 3);
    EXPECT_EQ(frame->statusText(), "3 objects selected");
}

TEST_F(Frame, AddressHistoryKeepsInsertionOrderAndTwentyEntries) {
    COrlixNavComboBoxBar bar(*settings);
    for (const char* p : {"/A", "/B", "/C", "/A"}) bar.SetCurrentPath(p);
    EXPECT_EQ(bar.pathBox()->GetAllItems(), (QStringList{"/A", "/B", "/C"}));
    EXPECT_EQ(bar.GetPathText(), "/A");
    bar.SetCurrentPath("/D");
    EXPECT_EQ(bar.pathBox()->GetAllItems(), (QStringList{"/B", "/C", "/A"}));
    // Paths differing only in case are two folders.
    bar.SetCurrentPath("/d");
    EXPECT_EQ(bar.pathBox()->GetAllItems(), (QStringList{"/B", "/C", "/A", "/D"}));

    COrlixNavComboBoxBar full(*settings);
    for (int i = 0; i < 20; ++i) full.pathBox()->AddHistoryItem(QString("/p%1").arg(i));
    full.pathBox()->AddHistoryItem("/new");
    const QStringList items = full.pathBox()->GetAllItems();
    ASSERT_EQ(items.size(), 20);
    EXPECT_EQ(items.first(), "/p0");
    EXPECT_EQ(items[18], "/p18");
    EXPECT_EQ(items.last(), "/new");
    // A stored filter index outside the table selects nothing: no filter.
    full.SetCurrentFilterIndex(13);
    EXPECT_EQ(full.GetFilterExtensions(), "");
    full.SetCurrentFilterIndex(12);
    EXPECT_EQ(full.GetFilterExtensions(), "");
    full.SetCurrentFilterIndex(1);
    EXPECT_EQ(full.GetFilterExtensions(), ".bmp|.gif|.jpg|.jpeg|.jfif|.png|.wmf|.emf|.psd");
}

TEST_F(Frame, TypedPathsResolveLikeAShellFromTheShownFolder) {
    auto frame = newFrame();
    const QString shown = dir.filePath("a");
    ASSERT_TRUE(QDir().mkpath(dir.filePath("a/b")));
    frame->SetShownFolder(shown);
    EXPECT_EQ(frame->addressBar()->GetPathText(), shown);
    EXPECT_EQ(frame->windowTitle(), shown);
    QStringList requested;
    QObject::connect(frame.get(), &CMainFrame::folderRequested, [&](const QString& p) { requested << p; });
    const struct {
        QString typed;
        QString expected; // empty: nothing is requested
        QString message;
    } cases[] = {
        {"~", QDir::homePath(), ""},
        {"b", dir.filePath("a/b"), ""},
        {"../a//b/", dir.filePath("a/b"), ""},
        {dir.filePath("a") + "/./b", dir.filePath("a/b"), ""},
        {"  ", "", ""},
        // A path that does not exist is not requested; the status bar says
        // so and the address shows the folder displayed.
        {"missing", "", "Cannot find '" + dir.filePath("a/missing") + "'."},
        {shown.toUpper() + "/B", "", "Cannot find '" + shown.toUpper() + "/B'."},
    };
    for (const auto& c : cases) {
        requested.clear();
        frame->ShowStatusMessage(QString());
        frame->addressBar()->pathBox()->setEditText(c.typed);
        emit frame->addressBar()->goRequested();
        // The path is looked at off the window's thread; blank text asks nothing.
        if (!c.typed.trimmed().isEmpty()) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return !requested.isEmpty() || !frame->statusMessage().isEmpty(); }));
        }
        EXPECT_EQ(requested.value(0), c.expected) << c.typed.toStdString();
        EXPECT_EQ(frame->statusMessage(), c.message) << c.typed.toStdString();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(frame->addressBar()->GetPathText(), shown);
        }
    }
    // At the root "Computer" the address is empty and relative paths start at home.
    frame->SetShownFolder(QString());
    EXPECT_EQ(frame->addressBar()->GetPathText(), "");
    EXPECT_EQ(frame->windowTitle(), "Computer");
    EXPECT_EQ(frame->statusMessage(), "");
}

TEST(App, StartFolderComesFromTheFirstNonSwitchArgument) {
    orlix::test::QtTempDir dir;
    QFile file(dir.filePath("a.pdf"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_EQ(COrlixExplorerApp::StartFolderFromArguments({"-platform", dir.path()}), dir.path());
    EXPECT_EQ(COrlixExplorerApp::StartFolderFromArguments({dir.filePath("a.pdf")}), dir.path());
    EXPECT_EQ(COrlixExplorerApp::StartFolderFromArguments({"-x"}), "");
    // File URLs from a desktop launcher; other URLs are not paths.
    EXPECT_EQ(COrlixExplorerApp::StartFolderFromArguments({QUrl::fromLocalFile(dir.filePath("a.pdf")).toString()}),
              dir.path());
    EXPECT_EQ(COrlixExplorerApp::StartFolderFromArguments({"https://example.org/a.pdf", dir.path()}), dir.path());
    // Only a file that is there is a document to focus.
    const struct {
        QStringList arguments;
        QString document;
    } documents[] = {
        {{"-x", dir.filePath("a.pdf")}, dir.filePath("a.pdf")},
        {{QUrl::fromLocalFile(dir.filePath("a.pdf")).toString()}, dir.filePath("a.pdf")},
        {{dir.path()}, ""},
        {{dir.filePath("gone.pdf")}, ""},
        {{dir.path(), dir.filePath("a.pdf")}, ""},
        {{}, ""},
    };
    for (const auto& c : documents)
        EXPECT_EQ(COrlixExplorerApp::StartDocumentFromArguments(c.arguments), c.document)
            << c.arguments.join(' ').toStdString();
}

TEST(About, ShowsTheVersion) {
    app();
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), "About OrlixExplorer");
    auto* version = about.findChild<QLabel*>("VersionText");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "1.0.0");
    about.adjustSize();
    EXPECT_GE(about.width(), about.fontMetrics().horizontalAdvance(about.windowTitle()) + 100);
}

} // namespace

namespace {

// Start-up reads its settings from the user's configuration folder; each
// case gets a fresh one.
class StartUp : public testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    }
    void write(const QString& key, const QVariant& value) {
        QSettings s("Brennwick", "OrlixExplorerApp");
        s.setValue(key, value);
    }
    orlix::test::QtTempDir config;
};

// A module's load holds the loader lock that the window's own plugin loads
// wait for: by the time the window is shown, every registered reader's
// module is in the process, loaded on another thread. First of the
// start-up tests: the others load the modules.
TEST_F(StartUp, TheWindowShowsWithTheReaderModulesLoaded) {
    const orlix::com::registry::KeyStore registry = orlix::com::registry::load(orlix::com::registry::classesFile());
    std::set<std::string> modules;
    for (const FileFormats::FormatEntry& entry : FileFormats::FormatTable()) {
        char text[39];
        orlix::com::guidToString(entry.readerClass, text);
        if (const auto path = registry.getDefault(std::string("CLSID\\") + text + "\\InprocServer32"))
            modules.insert(std::filesystem::canonical(*path).string());
    }
    ASSERT_GE(modules.size(), 6u) << "the build registers the readers";
    std::set<std::string> before;
    for (const std::string& module : modules)
        if (orlix::test::mappedFiles().count(module)) before.insert(module);
    EXPECT_TRUE(before.empty()) << "a reader module was loaded before the start: nothing to see";
    COrlixExplorerApp explorer;
    ASSERT_TRUE(explorer.InitInstance());
    ASSERT_TRUE(explorer.mainFrame()->isVisible());
    const std::set<std::string> shown = orlix::test::mappedFiles();
    for (const std::string& module : modules) EXPECT_TRUE(shown.count(module)) << module << " is not loaded yet";
    explorer.ExitInstance();
}

// A sound compound file of version 4 (4096-byte sectors) with only its
// root: header, one FAT sector, one directory sector.
QByteArray version4File() {
    QByteArray f(3 * 4096, '\0');
    auto put16 = [&](int at, quint16 v) { std::memcpy(f.data() + at, &v, 2); };
    auto put32 = [&](int at, quint32 v) { std::memcpy(f.data() + at, &v, 4); };
    std::memcpy(f.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put16(24, 0x3E);
    put16(26, 4);
    put16(28, 0xFFFE);
    put16(30, 12);
    put16(32, 6);
    put32(40, 1);
    put32(44, 1);
    put32(48, 1);
    put32(56, 4096);
    put32(60, 0xFFFFFFFE);
    put32(68, 0xFFFFFFFE);
    for (int i = 1; i < 109; ++i) put32(76 + 4 * i, 0xFFFFFFFF);
    put32(4096, 0xFFFFFFFD);
    put32(4100, 0xFFFFFFFE);
    for (int i = 2; i < 1024; ++i) put32(4096 + 4 * i, 0xFFFFFFFF);
    const char16_t name[] = u"Root Entry";
    std::memcpy(f.data() + 8192, name, sizeof name);
    put16(8192 + 64, sizeof name);
    f[8192 + 66] = 5;
    f[8192 + 67] = 1;
    for (int at : {68, 72, 76}) put32(8192 + at, 0xFFFFFFFF);
    put32(8192 + 116, 0xFFFFFFFE);
    return f;
}

TEST_F(StartUp, CacheFileFromTheSettings) {
    ORLIX_REQUIRE_TOOL("gsf", "libgsf-bin");
    const QString textFile = config.filePath("notes.txt");
    {
        QFile f(textFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("my notes, not a cache");
    }
    // Compound files of other programs: one that gsf writes (version 3) and
    // one of version 4.
    const QString foreign = config.filePath("report.ole");
    ASSERT_EQ(0, orlix::test::run("gsf createole " + orlix::test::quote(foreign.toStdString()) + " " +
                                  orlix::test::quote(textFile.toStdString()) + " >/dev/null 2>&1")
                     .exitCode);
    const QString version4 = config.filePath("v4.cfb");
    {
        QFile f(version4);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(version4File());
    }
    auto bytesOf = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray foreignBytes = bytesOf(foreign), version4Bytes = bytesOf(version4);
    struct Case {
        const char* name;
        QString path; // empty: the setting is absent
        FileCacheStorage::CacheStart expected;
    } cases[] = {
        {"no setting", "", FileCacheStorage::CacheStart::Temporary},
        {"a new file", config.filePath("cache.bin"), FileCacheStorage::CacheStart::Created},
        {"the same file again", config.filePath("cache.bin"), FileCacheStorage::CacheStart::Opened},
        {"a text file is left alone", textFile, FileCacheStorage::CacheStart::Temporary},
        {"another program's compound file is left alone", foreign, FileCacheStorage::CacheStart::Temporary},
        {"a version-4 compound file is left alone", version4, FileCacheStorage::CacheStart::Temporary},
        {"a folder", config.path(), FileCacheStorage::CacheStart::Temporary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.path.isEmpty()) write("MainSection/CacheFilePath", c.path);
        COrlixExplorerApp explorer;
        ASSERT_TRUE(explorer.InitInstance());
        EXPECT_EQ(explorer.cacheStart(), c.expected);
        ASSERT_NE(explorer.cacheFile(), nullptr);
        EXPECT_TRUE(explorer.cacheFile()->HasRoot());
        explorer.ExitInstance();
    }
    QFile f(textFile);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "my notes, not a cache");
    EXPECT_EQ(bytesOf(foreign), foreignBytes) << "byte-identical after a run";
    EXPECT_EQ(bytesOf(version4), version4Bytes) << "byte-identical after a run";
}

TEST_F(StartUp, MaximumSizeSetting) {
    const struct {
        QVariant setting;
        int32_t expected;
    } cases[] = {{QVariant(), 104857600}, {0, 104857600}, {-5, 104857600}, {5000, 5000}};
    for (const auto& c : cases) {
        if (c.setting.isValid()) write("MainSection/CacheFileMaxSize", c.setting);
        COrlixExplorerApp explorer;
        ASSERT_TRUE(explorer.InitInstance());
        EXPECT_EQ(explorer.cacheFile()->GetMaxSize(), c.expected) << c.setting.toString().toStdString();
        explorer.ExitInstance();
    }
}

} // namespace

namespace {

// The most contrasting pixel of an image against a background colour.
double strongestContrast(const QImage& image, const QColor& background) {
    double best = 1.0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, ContrastRatio(image.pixelColor(x, y), background));
    return best;
}

// The colour most pixels of an image have: what the text is drawn on.
QColor commonestColour(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    auto best = counts.begin();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it->second > best->second) best = it;
    return best == counts.end() ? QColor() : QColor::fromRgb(best->first);
}

// Every label of the frame (ribbon panel captions, status bar texts) as it
// is drawn, in every look: its text against what it is drawn on.
TEST(VisualStyles, EveryLabelOfTheFrameIsReadableInEveryLook) {
    app();
    orlix::test::QtTempDir dir;
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    CMainFrame frame(settings);
    frame.show();
    frame.OnCommand(Cmd::ViewThumbnails); // the zoom label shows
    frame.UpdateStatusText(3, 1);
    frame.ShowStatusMessage("Cannot find '/x'.");
    for (int look = 210; look <= 218; ++look) {
        frame.OnCommand(look);
        app().processEvents();
        int labels = 0;
        for (QLabel* label : frame.findChildren<QLabel*>()) {
            if (label->text().isEmpty() || !label->isVisible()) continue;
            ++labels;
            const QImage image = label->grab().toImage();
            const double ratio = strongestContrast(image, commonestColour(image));
            EXPECT_GE(ratio, 4.5) << "look " << look << ": \"" << label->text().toStdString() << "\"";
            std::printf("look %d  %-28s %5.2f:1\n", look, qPrintable(label->text()), ratio);
        }
        EXPECT_GE(labels, 7) << look; // four panel captions, the count, the message, the zoom
    }
    frame.OnCommand(216);
}

TEST(VisualStyles, EveryLookKeepsTextAndIndicatorsReadable) {
    app();
    std::set<QRgb> windows;
    for (int look = 210; look <= 218; ++look) {
        SCOPED_TRACE(look);
        ApplyVisualStyle(look);
        const QPalette p = QApplication::palette();
        EXPECT_EQ(p.color(QPalette::Window), VisualStylePalette(look).color(QPalette::Window));
        const struct {
            QPalette::ColorGroup group;
            QPalette::ColorRole fore, back;
            double least;
        } pairs[] = {
            {QPalette::Active, QPalette::Text, QPalette::Base, 4.5},
            {QPalette::Active, QPalette::WindowText, QPalette::Window, 4.5},
            {QPalette::Active, QPalette::ButtonText, QPalette::Button, 4.5},
            {QPalette::Active, QPalette::ButtonText, QPalette::Window, 4.5}, // tool buttons sit on the window
            {QPalette::Active, QPalette::HighlightedText, QPalette::Highlight, 4.5},
            {QPalette::Active, QPalette::ToolTipText, QPalette::ToolTipBase, 4.5},
            {QPalette::Inactive, QPalette::Text, QPalette::Base, 4.5},
            {QPalette::Inactive, QPalette::HighlightedText, QPalette::Highlight, 4.5},
            // Disabled commands stay visible, dimmer than enabled ones.
            {QPalette::Disabled, QPalette::Text, QPalette::Base, 3.0},
            {QPalette::Disabled, QPalette::WindowText, QPalette::Window, 3.0},
            {QPalette::Disabled, QPalette::ButtonText, QPalette::Button, 3.0},
            {QPalette::Disabled, QPalette::ButtonText, QPalette::Window, 3.0},
        };
        for (const auto& pair : pairs) {
            const double ratio = ContrastRatio(p.color(pair.group, pair.fore), p.color(pair.group, pair.back));
            EXPECT_GE(ratio, pair.least) << "group " << pair.group << " role " << pair.fore << " on " << pair.back;
        }
        // The tree's expanders, closed and open, as the style draws them on
        // the list's base colour.
        for (QStyle::State open : {QStyle::State_None, QStyle::State_Open}) {
            QTreeView tree;
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(p.color(QPalette::Base));
            QStyleOption option;
            option.initFrom(&tree);
            option.palette = p;
            option.rect = image.rect();
            option.state = QStyle::State_Enabled | QStyle::State_Item | QStyle::State_Children | open;
            QPainter painter(&image);
            QApplication::style()->drawPrimitive(QStyle::PE_IndicatorBranch, &option, &painter, &tree);
            painter.end();
            EXPECT_GE(strongestContrast(image, p.color(QPalette::Base)), 4.5) << "expander, open " << bool(open);
        }
        windows.insert(p.color(QPalette::Window).rgb() ^ (p.color(QPalette::Highlight).rgb() << 1));
    }
    // Nine looks, nine palettes (Office XP and Windows XP no longer alike).
    EXPECT_EQ(windows.size(), 9u);
    EXPECT_NE(VisualStylePalette(211).color(QPalette::Window), VisualStylePalette(212).color(QPalette::Window));
    EXPECT_NE(VisualStylePalette(211).color(QPalette::Highlight), VisualStylePalette(212).color(QPalette::Highlight));
    ApplyVisualStyle(216);
}

} // namespace
