#include "Assembly.h"

#include "AttachDocumentsList.h"
#include "AttachFolders.h"
#include "AttachPreview.h"
#include "DocumentsListCtrl.h"
#include "FolderView.h"
#include "PreviewLoader.h"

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
    if (folders)
        QObject::connect(folders, &CFolderView::notifyFrame, loader,
                         [loader](int message) { loader->OnNotification(message); });
}
