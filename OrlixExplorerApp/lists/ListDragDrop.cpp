/*
 * Works out what a drag of the selection may do and carries out what is dropped. Hovering and
 * dropping fill the same kind of query, with sources, target folder and Ctrl, so DragOverEffect
 * and Drop must find the target alike: a row of zero or more is that row's folder, a negative one
 * the shown folder. Nothing is kept between the two; the drop parses the data and looks up the row
 * afresh.
 */
#include "ListDragDrop.h"

#include "ShellListCtrl.h"

#include "FileOperation.h"
#include "RightDrag.h"

#include <QAbstractItemView>
#include <QCursor>
#include <QDrag>

using namespace OrlixShell;

CShellListDragDrop::CShellListDragDrop(COrlixShellListCtrl* list) : QObject(list), m_list(list) {}

void CShellListDragDrop::HandleDrags(QAbstractItemView* view) {
    new CRightDragFilter(view, [this, view] { StartDrag(view); });
}

uint32_t CShellListDragDrop::DragOverEffect(const QMimeData* data, int row, bool ctrl) const {
    const SFileList files = ParseFilesMimeData(data);
    if (files.paths.empty()) return kDropNone;
    SDropQuery query;
    query.sources = files.paths;
    query.ctrl = ctrl;
    if (row >= 0) {
        const SListRow* r = m_list->Model()->Row(row);
        if (!r || !r->folder) return kDropNone; // files are no drop targets
        query.target = m_list->GetItemPath(row);
    } else {
        query.target = m_list->GetFolderPath();
    }
    return DecideDragOver(query);
}

void CShellListDragDrop::StartDrag(QWidget* source) {
    std::vector<QByteArray> paths;
    if (m_list->GetSelectedPaths(paths) == 0) return;
    // Protected paths narrow this mask. When neither copy nor move is left, no drag starts at all.
    const uint32_t allowed = AllowedDragEffects(paths);
    Qt::DropActions actions;
    if (allowed & kDropCopy) actions |= Qt::CopyAction;
    if (allowed & kDropMove) actions |= Qt::MoveAction;
    if (!actions) return;
    auto* drag = new QDrag(source);
    drag->setMimeData(CreateDropFiles(paths));
    // The result is not used: the rows follow the change notifications.
    ExecDrag(drag, actions, (allowed & kDropMove) ? Qt::MoveAction : Qt::CopyAction);
}

uint32_t CShellListDragDrop::Drop(const QMimeData* data, int row, bool ctrl, bool allowMove, bool rightButton,
                                  EDropMenuChoice choice) {
    const SFileList files = ParseFilesMimeData(data);
    COrlixShellManager* manager = m_list->ShellManager();
    if (!manager || files.paths.empty()) return kDropNone;
    SDropQuery query;
    query.sources = files.paths;
    query.ctrl = ctrl;
    // A copy is always on offer; a move only when the caller permits it.
    query.allowed = allowMove ? (kDropCopy | kDropMove) : kDropCopy;
    if (row >= 0) {
        const SListRow* r = m_list->Model()->Row(row);
        if (!r || !r->data || !r->folder) return kDropNone;
        query.target = m_list->GetItemPath(row);
    } else {
        query.target = m_list->GetFolderPath();
    }
    if (query.target.isEmpty()) return kDropNone;
    // A caller that passes rightButton has its choice already, so the menu is not shown a second
    // time.
    if (!rightButton && IsRightButtonDrag()) {
        // Dragged with the right button: the menu decides.
        if (DecideDragOver(query) == kDropNone) return kDropNone;
        // A move needs both the caller's consent and sources that may be moved.
        const bool moveAllowed = allowMove && (AllowedDragEffects(files.paths) & kDropMove);
        rightButton = true;
        choice = AskDropMenu(m_list, QCursor::pos(), ctrl || !moveAllowed, moveAllowed);
    }
    // A drop on the folder the files are in is no move at all.
    const uint32_t effect = DecideDrop(query, rightButton, choice);
    if (effect == kDropNone) return kDropNone;
    // The effect is answered only when the operation reports success; a failed or refused one
    // answers kDropNone.
    return manager->DoDropFilesOperation(effect == kDropCopy, query.target, m_list, files.paths) ? effect : kDropNone;
}
