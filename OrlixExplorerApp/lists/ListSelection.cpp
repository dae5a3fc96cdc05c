/*
 * Keeps no copy of the selection: rows and focus are read from the selection model that both views
 * share. Attach turns that model's signals into the list's own and must run once the views exist.
 * Cut puts the paths on the clipboard and then marks the rows; the watcher's signal later brings
 * OnCutCleared, which takes marks off by path.
 */
#include "ListSelection.h"

#include "ShellListCtrl.h"

#include "ClipboardWatcher.h"

#include <QItemSelectionModel>
#include <QTreeView>

#include <algorithm>

using namespace OrlixShell;

CShellListSelection::CShellListSelection(COrlixShellListCtrl* list) : QObject(list), m_list(list) {}

void CShellListSelection::Attach() {
    COrlixShellListCtrl* list = m_list;
    QItemSelectionModel* selection = list->SelectionModel();
    connect(selection, &QItemSelectionModel::selectionChanged, list, &COrlixShellListCtrl::NotifyCounts);
    connect(selection, &QItemSelectionModel::currentRowChanged, list, [list](const QModelIndex& current) {
        const int row = current.isValid() ? current.row() : -1;
        emit list->focusedRowChanged(row);
        if (row < 0) return;
        const QByteArray path = list->GetItemPath(row);
        // IsFolderItem answers -1 for a row it cannot judge, and the test against 0 reports such a
        // row as a folder, so it is not taken for a file.
        emit list->focusedItemChanged(path, path.isEmpty() || list->IsFolderItem(row) != 0);
    });
    connect(list, &COrlixShellListCtrl::rowTextsChanged, list, [list](int row) {
        if (row != list->FocusedRow() || list->IsFolderItem(row) != 0) return;
        const QByteArray path = list->GetItemPath(row);
        if (!path.isEmpty()) emit list->focusedItemTextsChanged(path);
    });
    m_clipboard = new CClipboardWatcher(nullptr, this);
    connect(m_clipboard, &CClipboardWatcher::CutCleared, this, &CShellListSelection::OnCutCleared);
}

std::vector<int> CShellListSelection::Rows() const {
    std::vector<int> rows;
    if (!m_list->DetailsView()) return rows;
    for (const QModelIndex& index : m_list->SelectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Appends to the caller's vector and returns its whole size, so the vector should come in empty.
// Rows without a path are skipped, so the count can be lower than the number of selected rows.
int CShellListSelection::Paths(std::vector<QByteArray>& paths) const {
    const std::vector<int> rows = Rows();
    if (!m_list->ShellManager() || rows.empty()) return 0;
    for (int row : rows) {
        const QByteArray path = m_list->GetItemPath(row);
        if (!path.isEmpty()) paths.push_back(path);
    }
    return int(paths.size());
}

void CShellListSelection::Clear() {
    if (m_list->DetailsView()) m_list->SelectionModel()->clearSelection();
}

void CShellListSelection::SelectAll() {
    if (m_list->DetailsView()) m_list->DetailsView()->selectAll();
}

int CShellListSelection::Focused() const {
    if (!m_list->DetailsView()) return -1;
    const QModelIndex current = m_list->SelectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void CShellListSelection::SetFocused(int row, bool select) {
    CShellListModel* model = m_list->Model();
    if (!m_list->DetailsView() || !model->Row(row)) return;
    const QModelIndex index = model->index(row, 0);
    // Select adds the row without dropping the others, so a caller that wants this row alone
    // clears first; NoUpdate moves just the focus.
    m_list->SelectionModel()->setCurrentIndex(index, select ? QItemSelectionModel::Select | QItemSelectionModel::Rows
                                                            : QItemSelectionModel::NoUpdate);
}

void CShellListSelection::Cut() {
    std::vector<QByteArray> paths;
    // An empty selection or a failed copy leaves the marks as they were.
    if (Paths(paths) == 0 || !m_list->ShellManager()->CopyFilesToClipboard(paths, m_list, true)) return;
    m_clipboard->Refresh();
    CShellListModel* model = m_list->Model();
    for (int row : Rows()) {
        model->Row(row)->cut = true;
        model->RowChanged(row);
    }
}

void CShellListSelection::Copy() {
    std::vector<QByteArray> paths;
    if (Paths(paths) > 0) m_list->ShellManager()->CopyFilesToClipboard(paths, m_list, false);
    m_clipboard->Refresh();
}

void CShellListSelection::Paste() {
    const QByteArray folder = m_list->GetFolderPath();
    // Without a manager GetFolderPath is empty, so this test also guards the ShellManager call.
    if (!folder.isEmpty()) m_list->ShellManager()->PasteFilesFromClipboard(m_list, folder);
}

bool CShellListSelection::CanPaste() const {
    return m_list->m_folder && !m_list->GetFolderPath().isEmpty() && m_clipboard && m_clipboard->HasFiles();
}

void CShellListSelection::OnCutCleared(const std::vector<QByteArray>& paths) {
    CShellListModel* model = m_list->Model();
    for (int i = 0; i < model->RowCount(); ++i) {
        SListRow* row = model->Row(i);
        // Matched by path, since a sort may have moved the rows after the cut. With a and b cut
        // and b given up, a stays dimmed.
        if (row->cut && std::find(paths.begin(), paths.end(), m_list->GetItemPath(i)) != paths.end()) {
            row->cut = false;
            model->RowChanged(i);
        }
    }
}
