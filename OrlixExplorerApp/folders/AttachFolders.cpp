/*
 * Wires the folder pane to the main frame in both directions. A path requested by the frame goes
 * to the view, and the folder then selected comes back to the frame to be shown. The view works
 * with byte paths and the frame with QString, so each connection converts with QFile's file name
 * encoding. The shell manager hangs on the frame as a named child object.
 */
#include "AttachFolders.h"

#include "AddressBar.h"
#include "CommandIds.h"
#include "MainFrame.h"
#include "Ribbon.h"
#include "ShellManager.h"

#include <QDockWidget>
#include <QFile>

namespace {

// Ties the shared manager's life to the frame's.
class CShellManagerHolder : public QObject {
public:
    explicit CShellManagerHolder(QObject* parent) : QObject(parent) {
        setObjectName(QStringLiteral("OrlixShellManager"));
    }
    OrlixShell::COrlixShellManager manager;
};

} // namespace

OrlixShell::COrlixShellManager& FrameShellManager(CMainFrame& frame) {
    // The class declares no Q_OBJECT, so the name identifies the holder and must match the one set
    // in its constructor.
    auto* holder =
        frame.findChild<CShellManagerHolder*>(QStringLiteral("OrlixShellManager"), Qt::FindDirectChildrenOnly);
    if (!holder) holder = new CShellManagerHolder(&frame);
    return holder->manager;
}

CFolderView* FindFolderView(CMainFrame& frame) {
    QDockWidget* dock = frame.dock(CMainFrame::FoldersPane);
    return dock ? qobject_cast<CFolderView*>(dock->widget()) : nullptr;
}

CFolderView* AttachFolders(CMainFrame& frame, COrlixExplorerApp&) {
    auto* view = new CFolderView(&FrameShellManager(frame));
    frame.setPaneWidget(CMainFrame::FoldersPane, view, view);
    frame.setHistoryTarget(view);
    if (Ribbon* ribbon = frame.ribbon()) {
        ribbon->setDropDownMenu(Cmd::Back, view->BackMenu());
        ribbon->setDropDownMenu(Cmd::Forward, view->ForwardMenu());
    }
    QObject::connect(&frame, &CMainFrame::folderRequested, view,
                     [view](const QString& path) { view->SelectFolderByPath(QFile::encodeName(path)); });
    QObject::connect(view, &CFolderView::folderSelected, &frame,
                     [&frame](const QByteArray& path) { frame.SetShownFolder(QFile::decodeName(path)); });
    return view;
}
