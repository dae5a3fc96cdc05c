#include "Assembly.h"

#include "AttachDocumentsList.h"
#include "MainFrame.h"
#include "AttachFolders.h"
#include "AttachPreview.h"
#include "DocumentsListCtrl.h"
#include "FolderView.h"
#include "PreviewLoader.h"

#include <QAbstractItemView>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace {

// Once the list shows the folder of the document the program was started
// with, that document takes the focus (and so the preview) instead of the
// first row.
void FocusPendingDocument(CMainFrame& frame, COrlixDocumentsShellListCtrl& list) {
    const QString document = frame.pendingDocument();
    if (document.isEmpty()) return;
    const QFileInfo info(document);
    const QString shown = QFileInfo(QFile::decodeName(list.GetFolderPath())).canonicalFilePath();
    if (shown.isEmpty() || shown != QFileInfo(info.absolutePath()).canonicalFilePath()) return;
    frame.clearPendingDocument();
    for (int row = 0; row < list.Model()->RowCount(); ++row) {
        if (QFileInfo(QFile::decodeName(list.GetItemPath(row))).fileName() != info.fileName()) continue;
        list.ClearSelection();
        list.SetFocusedRow(row);
        if (QAbstractItemView* view = list.CurrentView()) view->scrollTo(view->model()->index(row, 0));
        return;
    }
}

} // namespace

void AssembleFrame(CMainFrame& frame, COrlixExplorerApp& app) {
    CFolderView* folders = AttachFolders(frame, app);
    COrlixDocumentsShellListCtrl* list = AttachDocumentsList(frame, app, &FrameShellManager(frame));
    CPreviewLoader* loader = AttachPreview(frame, app);
    if (!list || !loader) return;
    QObject::connect(list, &COrlixShellListCtrl::focusedItemChanged, loader, &CPreviewLoader::OnFocusItem);
    QObject::connect(list, &COrlixShellListCtrl::focusedItemTextsChanged, loader,
                     qOverload<const QByteArray&>(&CPreviewLoader::OnFocusedDocumentChanged));
    QObject::connect(list, &COrlixShellListCtrl::beforeDelete, loader, &CPreviewLoader::OnClearPreview);
    QObject::connect(list, &COrlixShellListCtrl::beforeRename, loader, &CPreviewLoader::OnClearPreview);
    QObject::connect(list, &COrlixShellListCtrl::folderShown, loader, &CPreviewLoader::OnFolderChanged);
    // After the list has told that its folder is shown (which resets the
    // preview), also when a small folder is filled before that.
    QObject::connect(list, &COrlixShellListCtrl::populated, list, [&frame, list] {
        QTimer::singleShot(0, list, [&frame, list] { FocusPendingDocument(frame, *list); });
    });
    // The folder may be shown already, and not filled again.
    QObject::connect(&frame, &CMainFrame::folderRequested, list, [&frame, list] {
        QTimer::singleShot(0, list, [&frame, list] {
            if (!list->IsFilling()) FocusPendingDocument(frame, *list);
        });
    });
    if (folders)
        QObject::connect(folders, &CFolderView::notifyFrame, loader,
                         [loader](int message) { loader->OnNotification(message); });
}
