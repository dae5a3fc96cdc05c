// The file list's rows: reading the shown folder through the reader thread,
// merging what comes back into the sorted rows in short slices, and keeping
// them current through the change hub.
#include "ShellListRows.h"

#include "ShellListCtrl.h"

#include "FolderWriteWatcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTimer>

#include <algorithm>
#include <sys/stat.h>

using namespace OrlixShell;

CShellListRows::CShellListRows(COrlixShellListCtrl* list)
    : QObject(list), m_list(list), m_reader(new CListRowReader(this)) {
    connect(m_reader, &CListRowReader::ready, this, &CShellListRows::DrainRows);
}

void CShellListRows::Stop() {
    Unwatch();
    m_reader->CancelAll();
    if (m_filling) QApplication::restoreOverrideCursor();
    m_filling = false;
}

void CShellListRows::Fill() {
    if (!m_filling) QApplication::setOverrideCursor(Qt::WaitCursor);
    m_reader->CancelAll(); // a fill still running for the last folder stops
    m_changeRequest = 0;
    m_reading.clear();
    m_filling = true;
    m_list->OnBeforePopulate();
    m_list->m_model->Clear();
    m_list->m_emptyText.clear();
    if (!m_list->m_folder || !m_list->m_manager) {
        m_fillRequest = 0;
        FinishFill();
        return;
    }
    StartWatching();
    m_fillRequest = m_reader->ReadFolder(m_list->m_folder, m_list->m_folderId);
    m_reader->WaitFinished(m_fillRequest, kFillFirstWaitMs);
    DrainRows();
}

void CShellListRows::StartWatching() {
    Unwatch();
    m_watching = m_list->m_manager->ChangeHub().Watch(m_list->m_folderId);
    if (m_watching) m_watchedId = m_list->m_folderId;
    m_list->m_writes->Watch(m_list->m_folderId.Path());
}

void CShellListRows::Unwatch() {
    if (m_watching && m_list->m_manager) m_list->m_manager->ChangeHub().Unwatch(m_watchedId);
    m_watching = false;
}

void CShellListRows::QueueDrain() {
    if (m_drainQueued) return;
    m_drainQueued = true;
    QTimer::singleShot(0, this, [this] { DrainRows(); });
}

void CShellListRows::DrainRows() {
    m_drainQueued = false;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<SListRow>> fillRows, changedRows;
    CListRowReader::SResult result;
    bool more = false;
    while (!(more = clock.elapsed() >= kFillSliceMs) && m_reader->Take(&result)) {
        if (result.request == m_fillRequest && m_fillRequest)
            TakeFillRows(result, fillRows);
        else if (result.request == m_changeRequest && m_changeRequest)
            TakeChangedRows(result, changedRows);
    }
    MergeRows(std::move(fillRows), true);
    MergeRows(std::move(changedRows), false);
    if (m_filling && !m_fillRequest) FinishFill();
    if (!m_changeRequest && !m_filling) ApplyPendingChanges();
    if (more) QueueDrain();
}

void CShellListRows::TakeFillRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows) {
    if (result.unreadable) m_list->m_emptyText = result.reason;
    for (std::unique_ptr<SListRow>& row : result.rows) {
        if (!m_list->IncludeItem(*row)) continue;
        m_list->FillRowTexts(*row);
        rows.push_back(std::move(row));
    }
    if (result.finished) m_fillRequest = 0;
}

void CShellListRows::MergeRows(std::vector<std::unique_ptr<SListRow>> rows, bool fill) {
    if (rows.empty()) return;
    const CShellListModel::RowLess less = Less();
    // Unsorted, a fill keeps the listing's byte order and a change goes last.
    if (m_list->m_sortColumn < 0 && !fill) return m_list->m_model->Append(std::move(rows));
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return less(*a, *b); });
    m_list->m_model->MergeSorted(std::move(rows), less);
}

CShellListModel::RowLess CShellListRows::Less() const {
    const int column = m_list->m_sortColumn;
    const bool ascending = m_list->m_ascending;
    return [list = m_list, column, ascending](const SListRow& a, const SListRow& b) {
        if (column >= 0)
            if (int c = list->CompareRows(a, b, column, ascending)) return c < 0;
        return a.bytes < b.bytes;
    };
}

bool CShellListRows::FitsAt(const SListRow& row, int at) const {
    if (m_list->m_sortColumn < 0) return true;
    const CShellListModel::RowLess less = Less();
    const SListRow* before = m_list->m_model->Row(at - 1);
    const SListRow* after = m_list->m_model->Row(at + 1);
    return (!before || !less(row, *before)) && (!after || !less(*after, row));
}

void CShellListRows::FinishFill() {
    m_filling = false;
    m_list->OnAfterPopulate();
    QApplication::restoreOverrideCursor();
    m_list->NotifyCounts();
    // Changes told while the rows were being read.
    ApplyPendingChanges();
    emit m_list->populated();
}

// ---- change notifications ----

void CShellListRows::NoteChange(const QByteArray& name, bool remove, bool create, bool update) {
    auto [at, isNew] = m_pending.try_emplace(name);
    if (isNew) m_pendingOrder.push_back(name);
    SPendingChange& change = at->second;
    if (remove) {
        change.remove = true;
        change.create = change.update = false;
    }
    change.create = change.create || create;
    change.update = change.update || update;
    // The hub closes every batch; anyone else's events are applied once the
    // loop comes back.
    if (isNew && m_pendingOrder.size() == 1) QTimer::singleShot(0, this, [this] { ApplyPendingChanges(); });
}

void CShellListRows::OnShellChange(uint32_t event, const CShellItemId& first, const CShellItemId& second) {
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

void CShellListRows::OnFilesWritten(const std::vector<QByteArray>& names) {
    if (!m_list->m_folder) return;
    for (const QByteArray& name : names) NoteChange(name, false, false, true);
}

void CShellListRows::ApplyPendingChanges() {
    // A fill applies them when it ends; a batch being read, when it is back.
    if (m_pendingOrder.empty() || m_filling || m_changeRequest) return;
    std::vector<QByteArray> order;
    order.swap(m_pendingOrder);
    m_reading.clear();
    m_reading.swap(m_pending);
    if (!m_list->m_manager || !m_list->m_folder) return m_reading.clear();
    RemoveGoneRows(order);
    std::vector<QByteArray> toRead;
    for (const QByteArray& name : order) {
        const SPendingChange& change = m_reading[name];
        if (change.create || change.update) toRead.push_back(name);
    }
    if (toRead.empty()) return m_reading.clear();
    m_changeRequest = m_reader->ReadNames(m_list->m_folder, m_list->m_folderId, std::move(toRead));
}

void CShellListRows::RemoveGoneRows(const std::vector<QByteArray>& order) {
    CShellListModel* model = m_list->m_model;
    std::vector<const SListRow*> gone;
    for (const QByteArray& name : order) {
        const SPendingChange& change = m_reading[name];
        if (change.remove && !change.create) gone.push_back(model->FindBytes(name));
    }
    std::vector<bool> marked(size_t(model->RowCount()), false);
    int firstRemoved = -1;
    bool removedSelected = false;
    for (const auto& [row, i] : model->IndexesOf(gone)) {
        if (i < 0) continue;
        marked[size_t(i)] = true;
        firstRemoved = firstRemoved < 0 ? i : std::min(firstRemoved, i);
        removedSelected = removedSelected || m_list->SelectionModel()->isRowSelected(i, {});
    }
    if (firstRemoved < 0) return;
    model->RemoveMarked(marked);
    // The item that takes the place of a removed selected one is selected.
    if (removedSelected && firstRemoved < model->RowCount()) m_list->SetFocusedRow(firstRemoved);
}

void CShellListRows::TakeChangedRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows) {
    if (result.finished) m_changeRequest = 0;
    CShellListModel* model = m_list->m_model;
    // Where the rows of the told names are, found in one pass.
    std::vector<const SListRow*> involved;
    for (const QByteArray& name : result.missing)
        involved.insert(involved.end(), {model->FindBytes(name), model->FindBytes(m_reading[name].renamedFrom)});
    for (const auto& row : result.rows)
        involved.insert(involved.end(),
                        {model->FindBytes(row->bytes), model->FindBytes(m_reading[row->bytes].renamedFrom)});
    const std::unordered_map<const SListRow*, int> at = model->IndexesOf(involved);
    const auto where = [&](const QByteArray& name) {
        const auto found = at.find(model->FindBytes(name));
        return found == at.end() ? -1 : found->second;
    };
    std::vector<bool> marked(size_t(model->RowCount()), false);
    const auto mark = [&](int i) {
        if (i >= 0) marked[size_t(i)] = true;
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
    if (std::find(marked.begin(), marked.end(), true) != marked.end()) model->RemoveMarked(marked);
}

namespace {
constexpr int kAccessedColumn = 4;

bool SameFacts(const SListRow& a, const SListRow& b) {
    return a.hasAttrs == b.hasAttrs && a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime &&
           a.device == b.device && a.canRename == b.canRename && a.ghosted == b.ghosted && a.attrText == b.attrText &&
           a.iconName == b.iconName;
}
} // namespace

bool CShellListRows::UpdateRowInPlace(std::unique_ptr<SListRow>& row, int own, int before) {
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
    if (!old || old->folder != row->folder || !FitsAt(*row, own)) return false;
    if (SameFacts(*old, *row)) {
        // Closed unchanged, or only read: the document is not built again.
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

void CShellListRows::OnBatchDone(const CShellItemId& folder) {
    if (folder != m_list->m_folderId || m_filling) return;
    ApplyPendingChanges();
}

// ---- queries ----

int CShellListRows::FindByPidl(const CShellItemId& absolute) const {
    CShellListModel* model = m_list->m_model;
    if (!m_list->m_manager || absolute.IsNull()) return -1;
    if (absolute.Count() > 0 && GetParentPidl(absolute) == m_list->m_folderId) {
        const SListRow* r = model->FindBytes(absolute.Item(absolute.Count() - 1));
        return r && r->data && r->data->absolute == absolute ? model->IndexOf(r) : -1;
    }
    for (int i = 0; i < model->RowCount(); ++i)
        if (model->Row(i)->data && model->Row(i)->data->absolute == absolute) return i;
    return -1;
}

int CShellListRows::FindByName(const QString& displayName) const {
    return m_list->m_model->IndexOf(m_list->m_model->FindName(displayName));
}
