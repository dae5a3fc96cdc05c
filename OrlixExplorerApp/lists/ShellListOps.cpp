// The file list's user operations and its commands: delete, properties,
// "Copy to..."/"Move to...", and the entries to the parts that cut, copy
// and paste (ListSelection), rename and make folders (ListEditing) and drop
// files (ListDragDrop). Every change to the disk goes through the shell
// manager's engine; the rows follow through the change notifications.
#include "ShellListCtrl.h"

#include "BrowseForFolder.h"
#include "CommandIds.h"
#include "FileOperation.h"
#include "ListDragDrop.h"
#include "ListEditing.h"
#include "ListSelection.h"

using namespace OrlixShell;

namespace {

// From what the row learnt when it was filled (rename and delete need the
// same rights): the command state is asked on every update and must not
// touch the disk. The engine checks again when it runs.
bool canDeleteRow(const SListRow* row) { return row && row->data && row->data->parentFolder && row->canRename; }

} // namespace

// One deletable row in the selection is enough: with three rows selected and one of them deletable
// this is true, and DeleteSelection later drops the other two.
bool COrlixShellListCtrl::CanDelete() const {
    if (!m_manager) return false;
    for (int row : SelectedRows())
        if (canDeleteRow(m_model->Row(row))) return true;
    return false;
}

// Copying asks for no rights on the items, so a selection of any kind will do, unlike CanDelete.
bool COrlixShellListCtrl::CanCopy() const { return !SelectedRows().empty(); }

bool COrlixShellListCtrl::CanPaste() const { return m_selection->CanPaste(); }

// The shown folder has no row of its own, so a temporary record carrying only its absolute id
// stands in for one. It lives on the stack, so the pointer handed over is good only until this
// method returns.
bool COrlixShellListCtrl::ShowFolderProperties() {
    if (!m_manager || m_folderId.IsNull()) return false;
    SShellItemData folder;
    folder.absolute = m_folderId;
    return m_manager->ShowProperties({&folder}, this);
}

// Paths are copied out of the rows before the engine runs, because rows may leave the model as the
// change notifications arrive. Of five selected rows, two not deletable and one with an empty
// path, two paths are passed on.
void COrlixShellListCtrl::DeleteSelection() {
    if (!CanDelete()) return;
    std::vector<QByteArray> paths;
    for (int row : SelectedRows()) {
        if (!canDeleteRow(m_model->Row(row))) continue; // undeletable items are skipped silently
        const QByteArray path = GetItemPath(row);
        if (!path.isEmpty()) paths.push_back(path);
    }
    // Leaving here keeps the signals paired: beforeDelete is emitted only when there is something
    // to delete, and afterDelete then follows whatever the outcome of Delete.
    if (paths.empty()) return;
    emit beforeDelete();
    m_manager->Delete(this, paths);
    emit afterDelete();
}

bool COrlixShellListCtrl::ShowSelectionProperties() {
    const std::vector<int> rows = SelectedRows();
    if (!m_manager || rows.empty()) return false;
    // The pointers are borrowed from rows the model owns. Rows without an item record are left
    // out, so this list can be shorter than the selection.
    std::vector<const SShellItemData*> records;
    for (int row : rows)
        if (m_model->Row(row)->data) records.push_back(m_model->Row(row)->data.get());
    return m_manager->ShowProperties(records, this);
}

void COrlixShellListCtrl::StartRename() { m_editing->StartRename(); }

bool COrlixShellListCtrl::RenameRow(int row, const QString& newText) { return m_editing->RenameRow(row, newText); }

QByteArray COrlixShellListCtrl::NewFolderName() const { return m_editing->NewFolderName(); }

// The paths are gathered before the destination is asked for, so the items are those selected when
// the command began, even if the selection changes while the dialog is open.
void COrlixShellListCtrl::CopyOrMoveTo(bool move) {
    std::vector<QByteArray> paths;
    if (!m_manager || GetSelectedPaths(paths) == 0) return;
    QByteArray destination;
    // A chooser that has been set replaces the dialog and is told whether this is a move. Either
    // way an empty destination means that nothing is copied or moved.
    if (m_chooser) {
        destination = m_chooser(move);
    } else {
        COrlixShellBrowseForFolder browse(m_manager);
        browse.m_caption = move ? tr("Move Items") : tr("Copy Items");
        browse.m_instruction =
            move ? tr("Select the place where you want to move these items. Then click the OK button.")
                 : tr("Select the place where you want to copy these items. Then click the OK button.");
        destination = browse.Browse(window());
    }
    if (destination.isEmpty()) return;
    m_manager->CopyOrMove(move, window(), paths, destination);
}

uint32_t COrlixShellListCtrl::DragOverEffect(const QMimeData* data, int row, bool ctrl) const {
    return m_dragDrop->DragOverEffect(data, row, ctrl);
}

uint32_t COrlixShellListCtrl::DropFiles(const QMimeData* data, int row, bool ctrl, bool allowMove, bool rightButton,
                                        EDropMenuChoice choice) {
    return m_dragDrop->Drop(data, row, ctrl, allowMove, rightButton, choice);
}

// ---- commands ----

bool COrlixShellListCtrl::handlesCommand(int id) const {
    // This list has to agree with the two switches below. An id added only here counts as enabled,
    // through the default case of isCommandEnabled, but does nothing in runCommand.
    switch (id) {
    case Cmd::EditCut:
    case Cmd::EditCopy:
    case Cmd::EditPaste:
    case Cmd::EditDelete:
    case Cmd::Rename:
    case Cmd::Properties:
    case Cmd::Refresh:
    case Cmd::EditSelectAll:
    case Cmd::NewFolder:
    case Cmd::CopyTo:
    case Cmd::MoveTo:
    case Cmd::FolderProperties:
    case Cmd::SortByName:
    case Cmd::SortBySize:
    case Cmd::SortByDate:
        return true;
    default:
        return false;
    }
}

bool COrlixShellListCtrl::isCommandEnabled(int id) const {
    switch (id) {
    // These three share CanCut as their condition; DeleteSelection still asks CanDelete for itself
    // when it runs.
    case Cmd::EditDelete:
    case Cmd::EditCut:
    case Cmd::MoveTo:
        return CanCut();
    case Cmd::EditCopy:
    case Cmd::CopyTo:
        return CanCopy();
    case Cmd::EditPaste:
        return CanPaste();
    case Cmd::Properties:
        return !SelectedRows().empty();
    // Renaming works on the focused row, so it depends on the focus and not on the selection.
    case Cmd::Rename:
        return FocusedRow() >= 0;
    case Cmd::NewFolder:
    case Cmd::FolderProperties:
        return !GetFolderPath().isEmpty();
    default:
        // Refresh, select all and the three sort commands have no condition and end up here as
        // true; an id the list does not handle gives false.
        return handlesCommand(id);
    }
}

bool COrlixShellListCtrl::isCommandChecked(int id) const {
    // The distance from SortByName is the column number, so the sort ids must stay in column order
    // without gaps. The range test comes first so that an id just below SortByName, at distance
    // -1, cannot match the -1 of an unsorted list.
    return id >= Cmd::SortByName && id <= Cmd::SortByDate && id - Cmd::SortByName == m_sortColumn;
}

// The enabled state is not asked again here, so an operation must itself cope with an empty
// selection or a missing folder, as DeleteSelection and CopyOrMoveTo do.
void COrlixShellListCtrl::runCommand(int id) {
    switch (id) {
    case Cmd::EditDelete:
        DeleteSelection();
        return;
    case Cmd::EditCut:
        m_selection->Cut();
        return;
    case Cmd::EditCopy:
        m_selection->Copy();
        return;
    case Cmd::EditPaste:
        m_selection->Paste();
        return;
    case Cmd::Properties:
        ShowSelectionProperties();
        return;
    case Cmd::Rename:
        StartRename();
        return;
    case Cmd::Refresh:
        Populate();
        return;
    case Cmd::EditSelectAll:
        m_selection->SelectAll();
        return;
    case Cmd::NewFolder: {
        // An empty name means there is none to offer, and then no folder is made.
        const QByteArray name = NewFolderName();
        if (!name.isEmpty()) m_editing->CreateNewFolder(name);
        return;
    }
    case Cmd::CopyTo:
        CopyOrMoveTo(false);
        return;
    case Cmd::MoveTo:
        CopyOrMoveTo(true);
        return;
    case Cmd::FolderProperties:
        ShowFolderProperties();
        return;
    case Cmd::SortByName:
    case Cmd::SortBySize:
    case Cmd::SortByDate:
        // The same id arithmetic as in isCommandChecked; the two must change together.
        SortByColumn(0, id - Cmd::SortByName);
        return;
    default:
        return;
    }
}
