/*
 * Creates the documents list as a child of the main frame, restores its columns and sort order
 * from the settings, and hands it to the frame. From then on the frame's view, thumbnail size and
 * filter changes reach the list through signals, and the list sends its counts back. Folder
 * requests take one of two routes, chosen once, when the list is attached, by what the folders
 * pane offers. An event filter on the frame writes the list's state into the same settings object
 * at closing, so that object has to outlive the list.
 */
#include "AttachDocumentsList.h"

#include "AddressBar.h"
#include "DocumentsListCtrl.h"
#include "ExplorerApp.h"
#include "MainFrame.h"

#include <QDockWidget>
#include <QEvent>
#include <QMetaObject>
#include <QFile>
#include <QSettings>

using namespace OrlixShell;

namespace {

// Gives a shell manager a place in Qt's ownership tree, so that it can be deleted as a child of
// the list.
class CListShellManager : public QObject {
public:
    explicit CListShellManager(QObject* parent) : QObject(parent) {}
    COrlixShellManager manager;
};

// Saves what belongs to the list when the frame closes, before the frame
// writes its own settings and syncs them.
class CCloseSaver : public QObject {
public:
    CCloseSaver(COrlixDocumentsShellListCtrl* list, QSettings& settings, QObject* parent)
        : QObject(parent), m_list(list), m_settings(settings) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only the first Close event saves; any later one passes straight through.
        if (event->type() == QEvent::Close && !m_saved) {
            m_saved = true;
            m_list->SaveColumnInfo(m_settings);
            m_settings.setValue("ListCtrl/SortedSubItem", m_list->SortColumn());
            const QByteArray folder = m_list->GetFolderPath();
            // An empty path leaves the folder stored earlier as it is.
            if (!folder.isEmpty()) m_settings.setValue("MainSection/CurrentFolderPath", QFile::decodeName(folder));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    COrlixDocumentsShellListCtrl* m_list;
    QSettings& m_settings;
    bool m_saved = false;
};

} // namespace

COrlixDocumentsShellListCtrl* AttachDocumentsList(CMainFrame& frame, COrlixExplorerApp& app,
                                                  COrlixShellManager* manager) {
    QSettings& settings = app.settings();
    CListShellManager* own = nullptr;
    if (!manager) {
        // It has no parent yet, because the list that will own it needs the manager for its own
        // construction.
        own = new CListShellManager(nullptr);
        manager = &own->manager;
    }
    auto* list = new COrlixDocumentsShellListCtrl(manager, &frame);
    if (own) own->setParent(list); // goes after the list's own teardown
    list->SetCacheFile(app.cacheFile());
    list->LoadColumnInfo(settings);
    const int sorted = settings.value("ListCtrl/SortedSubItem", 0).toInt();
    // The stored number may lie outside the columns, and then no sort is applied. Text that is not
    // a number reads as 0, the first column.
    if (sorted >= 0 && sorted < COrlixDocumentsShellListCtrl::kColumns) list->SortByColumn(-1, sorted);
    list->SetViewType(frame.viewType());
    list->SetThumbnailSize(frame.thumbnailSize());
    list->SetFilterText(frame.addressBar()->GetFilterExtensions());
    list->SetCommandSink([&frame](int id) { return frame.OnCommand(id); });
    frame.setDocumentsList(list, list);

    // The save has to come before SetViewType, while ViewType() still tells the view being left.
    QObject::connect(&frame, &CMainFrame::viewTypeChanged, list, [list, &settings](int viewType) {
        // Leaving Details keeps the column layout.
        if (list->ViewType() == COrlixShellListCtrl::kDetails && viewType != COrlixShellListCtrl::kDetails)
            list->SaveColumnInfo(settings);
        list->SetViewType(viewType);
    });
    QObject::connect(&frame, &CMainFrame::thumbnailSizeChanged, list, &COrlixDocumentsShellListCtrl::SetThumbnailSize);
    QObject::connect(&frame, &CMainFrame::filterChanged, list, [list](const QString& extensions) {
        list->SetFilterText(extensions);
        if (!list->GetFolderPath().isEmpty()) list->Populate();
    });
    QObject::connect(list, &COrlixShellListCtrl::countsChanged, &frame, &CMainFrame::UpdateStatusText);
    // With a folders pane, the tree's selection drives the list and a folder
    // opened in the list is selected in the tree; without one, the list
    // follows the frame's requests itself.
    QWidget* pane = frame.dock(CMainFrame::FoldersPane) ? frame.dock(CMainFrame::FoldersPane)->widget() : nullptr;
    // The pane is known here only as a plain widget, so its meta-object is asked for the signal
    // and the slot by signature. Both must be there, or the frame's own requests are used.
    const QMetaObject* meta = pane ? pane->metaObject() : nullptr;
    if (meta && meta->indexOfSignal("folderSelected(QByteArray)") >= 0 &&
        meta->indexOfSlot("SelectFolderByPath(QByteArray)") >= 0) {
        QObject::connect(pane, SIGNAL(folderSelected(QByteArray)), list, SLOT(ShowFolder(QByteArray)));
        QObject::connect(list, &COrlixShellListCtrl::openFolderRequested, pane, [pane](const CShellItemId& folder) {
            QMetaObject::invokeMethod(pane, "SelectFolderByPath", Q_ARG(QByteArray, folder.Path()));
        });
    } else {
        QObject::connect(&frame, &CMainFrame::folderRequested, list,
                         [list](const QString& path) { list->ShowFolder(QFile::encodeName(path)); });
        QObject::connect(list, &COrlixShellListCtrl::openFolderRequested, list,
                         &COrlixDocumentsShellListCtrl::ShowFolderId);
        QObject::connect(list, &COrlixShellListCtrl::folderShown, &frame,
                         [&frame](const QByteArray& path) { frame.SetShownFolder(QFile::decodeName(path)); });
    }
    frame.installEventFilter(new CCloseSaver(list, settings, list));
    return list;
}
