// The program put together: a folder chosen at start-up fills the documents
// list from the cache worker, and settling on a document previews it.
#include "Assembly.h"
#include "DocPreviewView.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "MainFrame.h"
#include "PreviewLoader.h"
#include "AttachPreview.h"

#include "orlix/com.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "assembly_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QApplication(argc, argv); // never destroyed
    return *instance;
}

QModelIndex findRow(QAbstractItemModel* model, const QString& name) {
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->index(r, 0).data().toString() == name) return model->index(r, 0);
    return {};
}

TEST(Assembly, StartFolderFillsTheListAndAFocusedDocumentIsPreviewed) {
    app();
    QTemporaryDir config, docs;
    ASSERT_TRUE(config.isValid() && docs.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    for (const auto& [name, text] : {std::pair{"doc.tif", "pages=3\ntitle=Three pages\n"}, std::pair{"b.tif", "pages=1\n"}}) {
        QFile f(docs.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    {
        QSettings s("Brennwick", "OrlixExplorerApp");
        s.setValue("MainSection/CurrentFolderPath", docs.path());
    }

    COrlixExplorerApp explorer;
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
            const QModelIndex row = findRow(model, "doc.tif");
            for (int c = 0; c < model->columnCount(); ++c)
                if (model->index(row.row(), c).data().toString() == "Three pages") return true;
            return false;
        },
        20000));

    CPreviewLoader* loader = FindPreviewLoader(*frame);
    ASSERT_NE(loader, nullptr);
    QSignalSpy loaded(loader, &CPreviewLoader::previewLoaded);
    list->DetailsView()->setFocus();
    list->DetailsView()->setCurrentIndex(findRow(model, "doc.tif"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, 10000));
    EXPECT_TRUE(loaded.last().at(0).toString().endsWith("doc.tif"));
    EXPECT_TRUE(loaded.last().at(1).toBool());
    auto* preview = frame->findChild<CDocPreviewView*>();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->PageCount(), 3);
    frame->close();
    explorer.ExitInstance();
}

} // namespace
