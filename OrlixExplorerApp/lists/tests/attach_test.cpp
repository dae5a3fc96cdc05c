// The documents list inside the real main frame: start-up settings, the
// frame's view, size, filter and folder signals, command routing, the
// status text, and the settings written when the frame closes.
#include "AddressBar.h"
#include "AttachDocumentsList.h"
#include "CommandIds.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "ListTestSupport.h"
#include "MainFrame.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QDir>
#include <QSettings>
#include <QSlider>
#include "QtFiles.h"

namespace {

// Settings of this process only: the native settings file lives under
// XDG_CONFIG_HOME, read once per process.
QString configHome() {
    static const orlix::test::QtTempDir config;
    static const bool set = qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    (void)set;
    return config.path();
}

// Stands for the folders pane: the signal and slot the list connects to.
class FakeFoldersPane : public QWidget {
    Q_OBJECT
public:
    std::vector<QByteArray> selected;
public slots:
    bool SelectFolderByPath(const QByteArray& path) {
        selected.push_back(path);
        emit folderSelected(path);
        return true;
    }
signals:
    void folderSelected(const QByteArray& path);
};

TEST(AttachDocumentsList, FollowsTheFrameAndSavesItsSettingsOnClose) {
    configHome();
    orlix::test::QtTempDir dir;
    ASSERT_TRUE(dir.isValid());
    testApp();
    const QString docs = dir.filePath("docs");
    QDir().mkpath(docs + "/sub");
    writeFile(docs + "/a.tif", "pages=2\nauthor=Ann\n");
    writeFile(docs + "/b.pdf", "not really");
    writeFile(docs + "/c.txt", "text");
    {
        QSettings settings(QStringLiteral("Brennwick"), QStringLiteral("OrlixExplorerApp"));
        settings.clear();
        settings.setValue("MainSection/CacheFilePath", dir.filePath("cache.bin"));
        settings.setValue("MainSection/CurrentFolderPath", docs);
        settings.setValue("MainSection/CurrentFileFilter", 12); // All files
        settings.setValue("ListCtrl/SortedSubItem", 7);
        settings.setValue("ListCtrl/ViewType", 4);
        settings.setValue("ListCtrl/ColumnInfo0", "150,1,0");
        settings.setValue("ListCtrl/ColumnInfo7", "120,1,1");
    }
    COrlixExplorerApp app;
    COrlixDocumentsShellListCtrl* list = nullptr;
    app.SetAssembler(
        [&](CMainFrame& frame, COrlixExplorerApp& explorer) { list = AttachDocumentsList(frame, explorer); });
    ASSERT_TRUE(app.InitInstance());
    CMainFrame& frame = *app.mainFrame();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(frame.centralWidget(), list);
    // Start-up: stored sort, view, columns and folder.
    EXPECT_EQ(list->SortColumn(), 7);
    EXPECT_EQ(list->ViewType(), COrlixShellListCtrl::kThumbnails);
    EXPECT_EQ(list->ShownColumnsInOrder(), (std::vector<int>{0, 7}));
    // The start folder is looked at off the window's thread, then shown.
    ASSERT_TRUE(waitUntil([&] { return list->GetFolderPath() == QFile::encodeName(docs); }));
    ASSERT_TRUE(waitFilled(*list));
    EXPECT_EQ(list->Model()->RowCount(), 4);
    EXPECT_EQ(frame.statusText(), "4 objects");
    EXPECT_EQ(frame.addressBar()->GetPathText(), docs);
    ASSERT_TRUE(
        waitUntil([&] { return list->Model()->index(list->FindItemIndexByName("a.tif"), 6).data() == "2 page(s)"; }));

    frame.findChild<QSlider*>()->setValue(180);
    EXPECT_EQ(list->ThumbnailSize(), 180);
    frame.OnCommand(Cmd::ViewDetails);
    EXPECT_EQ(list->ViewType(), COrlixShellListCtrl::kDetails);
    emit frame.filterChanged(".pdf");
    EXPECT_EQ(list->Model()->RowCount(), 2); // sub and b.pdf
    // A folder the list opens is shown; the same folder asked again is kept.
    list->OpenItem(list->FindItemIndexByName("sub"));
    EXPECT_EQ(list->GetFolderPath(), QFile::encodeName(docs + "/sub"));
    emit frame.folderRequested(docs);
    EXPECT_EQ(list->GetFolderPath(), QFile::encodeName(docs));
    ASSERT_TRUE(waitFilled(*list));
    EXPECT_EQ(list->Model()->RowCount(), 2);

    // Commands reach the list while it has the focus.
    frame.activateWindow();
    list->CurrentView()->setFocus();
    ASSERT_TRUE(waitUntil([&] { return list->CurrentView()->hasFocus(); }));
    EXPECT_TRUE(frame.router().isEnabled(Cmd::EditSelectAll));
    EXPECT_FALSE(frame.router().isEnabled(Cmd::EditDelete));
    frame.OnCommand(Cmd::EditSelectAll);
    EXPECT_EQ(list->SelectedRows().size(), 2u);
    EXPECT_EQ(frame.statusText(), "2 objects selected");
    EXPECT_TRUE(frame.router().isEnabled(Cmd::EditDelete));

    list->SortByColumn(-1, 2);
    frame.close();
    app.ExitInstance();
    QSettings settings(QStringLiteral("Brennwick"), QStringLiteral("OrlixExplorerApp"));
    EXPECT_EQ(settings.value("ListCtrl/SortedSubItem").toInt(), 2);
    EXPECT_EQ(settings.value("ListCtrl/ViewType").toInt(), 1);
    EXPECT_EQ(settings.value("MainSection/CurrentFolderPath").toString(), docs);
    EXPECT_EQ(settings.value("ListCtrl/ColumnInfo0").toString(), "150,1,0");
    EXPECT_EQ(settings.value("ListCtrl/ColumnInfo7").toString(), "120,1,1");
    EXPECT_EQ(settings.value("ListCtrl/ColumnInfo3").toString(), "0,0,0");
}

TEST(AttachDocumentsList, WithAFoldersPaneTheTreeDrivesTheList) {
    configHome();
    orlix::test::QtTempDir dir;
    ASSERT_TRUE(dir.isValid());
    testApp();
    const QString docs = dir.filePath("docs");
    QDir().mkpath(docs + "/sub");
    {
        QSettings settings(QStringLiteral("Brennwick"), QStringLiteral("OrlixExplorerApp"));
        settings.clear();
        settings.setValue("MainSection/CacheFilePath", dir.filePath("cache.bin"));
    }
    COrlixExplorerApp app;
    COrlixDocumentsShellListCtrl* list = nullptr;
    FakeFoldersPane* pane = nullptr;
    app.SetAssembler([&](CMainFrame& frame, COrlixExplorerApp& explorer) {
        pane = new FakeFoldersPane;
        frame.setPaneWidget(CMainFrame::FoldersPane, pane, nullptr);
        list = AttachDocumentsList(frame, explorer);
    });
    ASSERT_TRUE(app.InitInstance());
    // The frame's requests go to the tree, not to the list.
    emit app.mainFrame()->folderRequested(docs);
    EXPECT_TRUE(list->GetFolderPath().isEmpty());
    emit pane->folderSelected(QFile::encodeName(docs));
    EXPECT_EQ(list->GetFolderPath(), QFile::encodeName(docs));
    ASSERT_TRUE(waitFilled(*list));
    // A folder opened in the list is selected in the tree, which shows it.
    list->OpenItem(list->FindItemIndexByName("sub"));
    EXPECT_EQ(pane->selected, (std::vector<QByteArray>{QFile::encodeName(docs + "/sub")}));
    EXPECT_EQ(list->GetFolderPath(), QFile::encodeName(docs + "/sub"));
    // The root of the tree shows the anchors.
    emit pane->folderSelected(QByteArray());
    EXPECT_TRUE(list->FolderId().IsRoot());
    ASSERT_TRUE(waitFilled(*list));
    EXPECT_GE(list->Model()->RowCount(), 2);
    app.ExitInstance();
}

} // namespace

#include "attach_test.moc"
