// The file list's change batches, gathered by name and read in the
// background; see ListChanges.h.
#include "ListChanges.h"

#include "ShellListCtrl.h"
#include "ShellListRows.h"

#include "FolderWriteWatcher.h"

#include <QItemSelectionModel>
#include <QTimer>

#include <algorithm>

using namespace OrlixShell;

CShellListChanges::CShellListChanges(COrlixShellListCtrl* list, CShellListRows* rows, CListRowReader* reader)
    : QObject(rows), m_list(list), m_rows(rows), m_reader(reader) {}

void CShellListChanges::Attach() {
    m_writes = new CFolderWriteWatcher(this);
    connect(m_writes, &CFolderWriteWatcher::filesWritten, this, &CShellListChanges::OnFilesWritten);
    if (COrlixShellManager* manager = m_list->m_manager) {
        connect(&manager->ChangeHub(), &CShellChangeHub::ShellChange, this, &CShellListChanges::OnShellChange);
        connect(&manager->ChangeHub(), &CShellChangeHub::BatchDone, this, &CShellListChanges::OnBatchDone);
    }
}

void CShellListChanges::Watch() {
    Unwatch();
    m_watching = m_list->m_manager->ChangeHub().Watch(m_list->m_folderId);
    if (m_watching) m_watchedId = m_list->m_folderId;
    m_writes->Watch(m_list->m_folderId.Path());
}

void CShellListChanges::Unwatch() {
    if (m_watching && m_list->m_manager) m_list->m_manager->ChangeHub().Unwatch(m_watchedId);
    m_watching = false;
}

void CShellListChanges::Forget() {
    m_changeRequest = 0;
    m_reading.clear();
    m_goneRows.clear();
}

void CShellListChanges::NoteChange(const QByteArray& name, bool remove, bool create, bool update) {
    auto [at, isNew] = m_pending.try_emplace(name);
    if (isNew) m_pendingOrder.push_back(name);
    SPendingChange& change = at->second;
    if (remove) {
        change.remove = true;
        change.create = change.update = false;
    }
    change.create = change.create || create;
    change.update = change.update || update;
    if (create) change.createdAt = ListRowClockNow();
    // The hub closes every batch; anyone else's events are applied once the
    // loop comes back.
    if (isNew && m_pendingOrder.size() == 1) QTimer::singleShot(0, this, [this] { Apply(); });
}

void CShellListChanges::OnShellChange(uint32_t event, const CShellItemId& first, const CShellItemId& second) {
    if (!m_list->m_manager || !m_list->m_folder || first.IsNull() || GetParentPidl(first) != m_list->m_folderId) return;
    const QByteArray& name = first.Item(first.Count() - 1);
    switch (event) {
    case kEventCreate:
    case kEventMkDir:
        return NoteChange(name, false, true, false);
    case kEventDelete:
    case kEventRmDir:
        return NoteChange(name, true, false, false);
    case kEventUpdateItem:
        return NoteChange(name, false, false, true);
    case kEventRenameItem:
    case kEventRenameFolder:
        break;
    default:
        return;
    }
    // A rename: the new name is read; its row takes the old one's place.
    if (second.IsNull() || GetParentPidl(second) != m_list->m_folderId) return NoteChange(name, true, false, false);
    const QByteArray& to = second.Item(second.Count() - 1);
    NoteChange(to, false, true, false);
    m_pending[to].renamedFrom = name;
}

void CShellListChanges::OnFilesWritten(const std::vector<QByteArray>& names) {
    if (!m_list->m_folder) return;
    for (const QByteArray& name : names) NoteChange(name, false, false, true);
}

void CShellListChanges::Apply() {
    // A fill applies them when it ends; a batch being read, when it is back.
    if (m_pendingOrder.empty() || m_rows->IsFilling() || m_changeRequest) return;
    std::vector<QByteArray> order;
    order.swap(m_pendingOrder);
    m_reading.clear();
    m_reading.swap(m_pending);
    if (!m_list->m_manager || !m_list->m_folder) return m_reading.clear();
    RemoveGoneRows(order);
    std::vector<QByteArray> toRead;
    for (const QByteArray& name : order) {
        const SPendingChange& change = m_reading[name];
        if ((change.create || change.update) && !AlreadyRead(name, change)) toRead.push_back(name);
    }
    if (toRead.empty()) return m_reading.clear();
    m_changeRequest = m_reader->ReadNames(m_list->m_folder, m_list->m_folderId, std::move(toRead));
}

bool CShellListChanges::AlreadyRead(const QByteArray& name, const SPendingChange& change) const {
    // Files made while a folder is listed are told after the fill read them:
    // read again, a large folder's names would all be read twice.
    if (!change.create || change.update || !change.renamedFrom.isEmpty()) return false;
    const SListRow* row = m_list->m_model->FindBytes(name);
    return row && row->readAt >= change.createdAt;
}

void CShellListChanges::RemoveRows(std::vector<int> rows) {
    if (rows.empty()) return;
    CShellListModel* model = m_list->m_model;
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QItemSelectionModel* selection = m_list->SelectionModel();
    const int current = selection ? selection->currentIndex().row() : -1;
    int next = -1; // the row that takes the current one's place, after the removal
    if (current >= 0 && std::binary_search(rows.begin(), rows.end(), current)) {
        const auto gone = [&](int i) { return std::binary_search(rows.begin(), rows.end(), i); };
        int to = current;
        while (to < model->RowCount() && gone(to)) ++to;
        if (to >= model->RowCount())
            for (to = current; to >= 0 && gone(to);) --to;
        if (to >= 0) next = to - int(std::lower_bound(rows.begin(), rows.end(), to) - rows.begin());
    }
    model->RemoveRows(std::move(rows));
    if (next >= 0 && next < model->RowCount() && selection->currentIndex().row() != next)
        selection->setCurrentIndex(model->index(next, 0), QItemSelectionModel::NoUpdate);
}

void CShellListChanges::RemoveGoneRows(const std::vector<QByteArray>& order) {
    CShellListModel* model = m_list->m_model;
    std::vector<const SListRow*> gone;
    for (const QByteArray& name : order) {
        const SPendingChange& change = m_reading[name];
        if (change.remove && !change.create) gone.push_back(model->FindBytes(name));
    }
    std::vector<int> marked;
    int firstRemoved = -1;
    bool removedSelected = false;
    for (const auto& [row, i] : model->IndexesOf(gone)) {
        if (i < 0) continue;
        marked.push_back(i);
        firstRemoved = firstRemoved < 0 ? i : std::min(firstRemoved, i);
        removedSelected = removedSelected || m_list->SelectionModel()->isRowSelected(i, {});
    }
    if (firstRemoved < 0) return;
    RemoveRows(std::move(marked));
    // The item that takes the place of a removed selected one is selected.
    if (removedSelected && firstRemoved < model->RowCount()) m_list->SetFocusedRow(firstRemoved);
}

void CShellListChanges::TakeRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows) {
    if (result.finished) m_changeRequest = 0;
    CShellListModel* model = m_list->m_model;
    // Where the rows of the told names are: binary searches in the sorted
    // rows, so a batch costs its own size, not the list's.
    std::vector<const SListRow*> involved;
    for (const QByteArray& name : result.missing)
        involved.insert(involved.end(), {model->FindBytes(name), model->FindBytes(m_reading[name].renamedFrom)});
    for (const auto& row : result.rows)
        involved.insert(involved.end(),
                        {model->FindBytes(row->bytes), model->FindBytes(m_reading[row->bytes].renamedFrom)});
    const std::unordered_map<const SListRow*, int> at = model->IndexesOf(involved);
    // A row an earlier result of the slice found gone is gone already.
    const auto where = [&](const QByteArray& name) {
        const auto found = at.find(model->FindBytes(name));
        return found == at.end() || m_goneRows.count(found->second) ? -1 : found->second;
    };
    std::vector<int> marked;
    const auto mark = [&](int i) {
        if (i >= 0) marked.push_back(i);
    };
    for (const QByteArray& name : result.missing) {
        mark(where(name));
        mark(where(m_reading[name].renamedFrom)); // renamed and gone again
    }
    for (std::unique_ptr<SListRow>& row : result.rows) {
        const int own = where(row->bytes), before = where(m_reading[row->bytes].renamedFrom);
        if (own >= 0) mark(before); // renamed onto a name that is shown
        if (UpdateRowInPlace(row, own, before)) continue;
        mark(own);
        mark(before);
        if (!m_list->IncludeItem(*row)) continue;
        m_list->FillRowTexts(*row);
        rows.push_back(std::move(row));
    }
    // The places found stay true until the slice's rows are merged.
    m_goneRows.insert(marked.begin(), marked.end());
}

void CShellListChanges::RemoveTakenRows() {
    if (m_goneRows.empty()) return;
    RemoveRows(std::vector<int>(m_goneRows.begin(), m_goneRows.end()));
    m_goneRows.clear();
}

namespace {
constexpr int kAccessedColumn = 4;

bool SameFacts(const SListRow& a, const SListRow& b) {
    return a.hasAttrs == b.hasAttrs && a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime &&
           a.device == b.device && a.canRename == b.canRename && a.ghosted == b.ghosted && a.attrText == b.attrText &&
           a.iconName == b.iconName;
}
} // namespace

bool CShellListChanges::UpdateRowInPlace(std::unique_ptr<SListRow>& row, int own, int before) {
    if (!m_list->IncludeItem(*row)) return false;
    if (own < 0 && before >= 0) {
        // Renamed: the new record takes the old row's place.
        m_list->FillRowTexts(*row);
        m_list->m_model->Replace(before, std::move(row));
        emit m_list->rowTextsChanged(before);
        return true;
    }
    SListRow* old = m_list->m_model->Row(own);
    // A row whose new facts move it in the order goes out and in again.
    if (!old || old->folder != row->folder || !m_rows->FitsAt(*row, own)) return false;
    if (SameFacts(*old, *row)) {
        // Closed unchanged, or only read: the document is not built again.
        old->readAt = row->readAt;
        if (old->atime != row->atime) {
            old->atime = row->atime;
            old->atimeText = row->atimeText;
            if (m_list->m_model->columnCount() > kAccessedColumn)
                old->texts[kAccessedColumn] = m_list->GetItemColumnText(kAccessedColumn, *old);
            m_list->m_model->RowChanged(own);
        }
        return true;
    }
    // Changed in place: the row keeps its place, its mark and its selection.
    row->cut = old->cut;
    std::swap(*old, *row);
    m_list->OnItemUpdated(own);
    m_list->UpdateItemColumns(own);
    return true;
}

void CShellListChanges::OnBatchDone(const CShellItemId& folder) {
    if (folder != m_list->m_folderId || m_rows->IsFilling()) return;
    Apply();
}
