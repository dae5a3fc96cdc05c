// The file list's user operations: delete, cut/copy/paste, properties,
// rename, new folder, "Copy to..."/"Move to..." and dropped files. Every
// change to the disk goes through the shell manager's engine; the rows
// follow through the change notifications (a new folder is added at once).
#include "ShellListCtrl.h"

#include "BrowseForFolder.h"
#include "ClipboardWatcher.h"
#include "CommandIds.h"
#include "FileOperation.h"
#include "RightDrag.h"

#include <QCursor>
#include <QFile>
#include <QDrag>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QTreeView>

#include <sys/stat.h>

using namespace OrlixShell;

namespace {

// From what the row learnt when it was filled (rename and delete need the
// same rights): the command state is asked on every update and must not
// touch the disk. The engine checks again when it runs.
bool canDeleteRow(const SListRow* row) { return row && row->data && row->data->parentFolder && row->canRename; }

bool pathExists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

bool COrlixShellListCtrl::CanDelete() const {
    if (!m_manager) return false;
    for (int row : SelectedRows())
        if (canDeleteRow(m_model->Row(row))) return true;
    return false;
}

bool COrlixShellListCtrl::CanCopy() const { return !SelectedRows().empty(); }

bool COrlixShellListCtrl::CanPaste() const {
    return m_folder && !GetFolderPath().isEmpty() && m_clipboard && m_clipboard->HasFiles();
}

bool COrlixShellListCtrl::ShowFolderProperties() {
    if (!m_manager || m_folderId.IsNull()) return false;
    SShellItemData folder;
    folder.absolute = m_folderId;
    return m_manager->ShowProperties({&folder}, this);
}

void COrlixShellListCtrl::DeleteSelection() {
    if (!CanDelete()) return;
    std::vector<QByteArray> paths;
    for (int row : SelectedRows()) {
        if (!canDeleteRow(m_model->Row(row))) continue; // undeletable items are skipped silently
        const QByteArray path = GetItemPath(row);
        if (!path.isEmpty()) paths.push_back(path);
    }
    if (paths.empty()) return;
    emit beforeDelete();
    m_manager->Delete(this, paths);
    emit afterDelete();
}

void COrlixShellListCtrl::CutSelection() {
    std::vector<QByteArray> paths;
    if (GetSelectedPaths(paths) == 0 || !m_manager->CopyFilesToClipboard(paths, this, true)) return;
    m_clipboard->Refresh();
    for (int row : SelectedRows()) {
        m_model->Row(row)->cut = true;
        m_model->RowChanged(row);
    }
}

void COrlixShellListCtrl::CopySelection() {
    std::vector<QByteArray> paths;
    if (GetSelectedPaths(paths) > 0) m_manager->CopyFilesToClipboard(paths, this, false);
    m_clipboard->Refresh();
}

void COrlixShellListCtrl::Paste() {
    const QByteArray folder = GetFolderPath();
    if (!folder.isEmpty()) m_manager->PasteFilesFromClipboard(this, folder);
}

void COrlixShellListCtrl::OnCutCleared(const std::vector<QByteArray>& paths) {
    for (int i = 0; i < m_model->RowCount(); ++i) {
        SListRow* row = m_model->Row(i);
        if (row->cut && std::find(paths.begin(), paths.end(), GetItemPath(i)) != paths.end()) {
            row->cut = false;
            m_model->RowChanged(i);
        }
    }
}

bool COrlixShellListCtrl::ShowSelectionProperties() {
    const std::vector<int> rows = SelectedRows();
    if (!m_manager || rows.empty()) return false;
    std::vector<const SShellItemData*> records;
    for (int row : rows)
        if (m_model->Row(row)->data) records.push_back(m_model->Row(row)->data.get());
    return m_manager->ShowProperties(records, this);
}

void COrlixShellListCtrl::StartRename() {
    const int row = FocusedRow();
    if (row < 0) return;
    QAbstractItemView* view = CurrentView();
    const QModelIndex index = m_model->index(row, 0);
    view->setFocus();
    view->edit(index);
    if (auto* edit = qobject_cast<QLineEdit*>(view->indexWidget(index))) {
        const int dot = int(edit->text().lastIndexOf('.'));
        if (!m_model->Row(row)->folder && dot > 0)
            edit->setSelection(0, dot);
        else
            edit->selectAll();
    }
}

bool COrlixShellListCtrl::RenameRow(int row, const QString& newText) {
    const SListRow* r = m_model->Row(row);
    if (!m_manager || !r || !r->data || !r->canRename) return false;
    return m_manager->RenameShown(
        this, GetItemPath(row), newText, [this] { emit beforeRename(); }, [this] { emit afterRename(); });
}

QByteArray COrlixShellListCtrl::NewFolderName() const {
    const QByteArray folder = GetFolderPath();
    if (folder.isEmpty()) return {};
    const QByteArray base = "New Folder";
    if (!pathExists(PathJoin(folder, base))) return base;
    for (int n = 2;; ++n) {
        const QByteArray name = base + " (" + QByteArray::number(n) + ")";
        if (!pathExists(PathJoin(folder, name))) return name;
    }
}

bool COrlixShellListCtrl::CreateNewFolder(const QByteArray& name) {
    const QByteArray folder = GetFolderPath();
    if (!m_manager || folder.isEmpty() || !m_manager->NewFolder(this, folder, name).Ok()) return false;
    const CShellItemId created = ConcatPidls(m_folderId, CShellItemId::Single(name));
    if (!pathExists(created.Path()) || FindItemIndexByPidl(created) >= 0) return false;
    // Appended last and edited at once, whatever the sort.
    std::unique_ptr<SListRow> row = NewRow(CShellItemId::Single(name));
    FillRowTexts(*row);
    const int index = m_model->Insert(std::move(row));
    ClearSelection();
    SetFocusedRow(index);
    CurrentView()->scrollTo(m_model->index(index, 0));
    StartRename();
    return true;
}

void COrlixShellListCtrl::CopyOrMoveTo(bool move) {
    std::vector<QByteArray> paths;
    if (!m_manager || GetSelectedPaths(paths) == 0) return;
    QByteArray destination;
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
    const SFileList files = ParseFilesMimeData(data);
    if (files.paths.empty()) return kDropNone;
    SDropQuery query;
    query.sources = files.paths;
    query.ctrl = ctrl;
    if (row >= 0) {
        const SListRow* r = m_model->Row(row);
        if (!r || !r->folder) return kDropNone; // files are no drop targets
        query.target = GetItemPath(row);
    } else {
        query.target = GetFolderPath();
    }
    return DecideDragOver(query);
}

void COrlixShellListCtrl::StartDrag(QWidget* source) {
    std::vector<QByteArray> paths;
    if (GetSelectedPaths(paths) == 0) return;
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

uint32_t COrlixShellListCtrl::DropFiles(const QMimeData* data, int row, bool ctrl, bool allowMove, bool rightButton,
                                        EDropMenuChoice choice) {
    const SFileList files = ParseFilesMimeData(data);
    if (!m_manager || files.paths.empty()) return kDropNone;
    SDropQuery query;
    query.sources = files.paths;
    query.ctrl = ctrl;
    query.allowed = allowMove ? (kDropCopy | kDropMove) : kDropCopy;
    if (row >= 0) {
        const SListRow* r = m_model->Row(row);
        if (!r || !r->data || !r->folder) return kDropNone;
        query.target = GetItemPath(row);
    } else {
        query.target = GetFolderPath();
    }
    if (query.target.isEmpty()) return kDropNone;
    if (!rightButton && IsRightButtonDrag()) {
        // Dragged with the right button: the menu decides.
        if (DecideDragOver(query) == kDropNone) return kDropNone;
        const bool moveAllowed = allowMove && (AllowedDragEffects(files.paths) & kDropMove);
        rightButton = true;
        choice = AskDropMenu(this, QCursor::pos(), ctrl || !moveAllowed, moveAllowed);
    }
    // A drop on the folder the files are in is no move at all.
    const uint32_t effect = DecideDrop(query, rightButton, choice);
    if (effect == kDropNone) return kDropNone;
    return m_manager->DoDropFilesOperation(effect == kDropCopy, query.target, this, files.paths) ? effect : kDropNone;
}

// ---- commands ----

bool COrlixShellListCtrl::handlesCommand(int id) const {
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
    case Cmd::Rename:
        return FocusedRow() >= 0;
    case Cmd::NewFolder:
    case Cmd::FolderProperties:
        return !GetFolderPath().isEmpty();
    default:
        return handlesCommand(id);
    }
}

bool COrlixShellListCtrl::isCommandChecked(int id) const {
    return id >= Cmd::SortByName && id <= Cmd::SortByDate && id - Cmd::SortByName == m_sortColumn;
}

void COrlixShellListCtrl::runCommand(int id) {
    switch (id) {
    case Cmd::EditDelete:
        DeleteSelection();
        return;
    case Cmd::EditCut:
        CutSelection();
        return;
    case Cmd::EditCopy:
        CopySelection();
        return;
    case Cmd::EditPaste:
        Paste();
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
        SelectAll();
        return;
    case Cmd::NewFolder: {
        const QByteArray name = NewFolderName();
        if (!name.isEmpty()) CreateNewFolder(name);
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
        SortByColumn(0, id - Cmd::SortByName);
        return;
    default:
        return;
    }
}
