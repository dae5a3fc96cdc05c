// The file list's rows: reading the shown folder through the reader thread,
// merging what comes back into the sorted rows in short slices, and keeping
// them current through the change hub.
#include "ShellListCtrl.h"

#include "FolderWriteWatcher.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTimer>

#include <algorithm>
#include <sys/stat.h>

using namespace OrlixShell;

// Starts a new fill: drops the old request and rows, then asks the reader for the folder and shows
// what arrives within the first wait. Qt stacks override cursors and FinishFill restores one, so a
// Populate during a running fill must not push a second.
void COrlixShellListCtrl::Populate() {
    Init();
    if (!m_filling) QApplication::setOverrideCursor(Qt::WaitCursor);
    m_reader->CancelAll(); // a fill still running for the last folder stops
    // With the number cleared, late results of the old batch match no request and DrainRows drops
    // them.
    m_changeRequest = 0;
    m_reading.clear();
    m_filling = true;
    OnBeforePopulate();
    m_model->Clear();
    m_emptyText.clear();
    if (!m_folder || !m_manager) {
        // Without a folder nothing is read, but FinishFill still runs so that the cursor is
        // restored and populated() is emitted.
        m_fillRequest = 0;
        FinishFill();
        return;
    }
    StartWatching();
    m_fillRequest = m_reader->ReadFolder(m_folder, m_folderId);
    // Gives the reader a bounded head start: a folder read within it is merged and finished inside
    // this call, and a longer one goes on in later drains.
    m_reader->WaitFinished(m_fillRequest, kFillFirstWaitMs);
    DrainRows();
}

void COrlixShellListCtrl::StartWatching() {
    // The old watch goes first, because m_watchedId is about to be overwritten and Unwatch needs
    // it.
    Unwatch();
    m_watching = m_manager->ChangeHub().Watch(m_folderId);
    if (m_watching) m_watchedId = m_folderId;
    m_writes->Watch(m_folderId.Path());
}

void COrlixShellListCtrl::Unwatch() {
    // Uses the id that was registered, since m_folderId may already name the next folder by now.
    if (m_watching && m_manager) m_manager->ChangeHub().Unwatch(m_watchedId);
    m_watching = false;
}

// Calls made before the queued drain runs share it; DrainRows clears the flag as it starts, so a
// later call can queue again.
void COrlixShellListCtrl::QueueDrain() {
    if (m_drainQueued) return;
    m_drainQueued = true;
    QTimer::singleShot(0, this, [this] { DrainRows(); });
}

// Takes reader results for one time slice, sorts them by request number into fill and change rows,
// and merges each kind once at the end. Results of cancelled requests match neither number and are
// discarded.
void COrlixShellListCtrl::DrainRows() {
    m_drainQueued = false;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<SListRow>> fillRows, changedRows;
    CListRowReader::SResult result;
    bool more = false;
    // The clock is checked before Take, so when the slice is used up no result is taken and lost;
    // it waits in the reader for the drain queued below.
    while (!(more = clock.elapsed() >= kFillSliceMs) && m_reader->Take(&result)) {
        // Zero means no request is open, so it must not count as a match.
        if (result.request == m_fillRequest && m_fillRequest)
            TakeFillRows(result, fillRows);
        else if (result.request == m_changeRequest && m_changeRequest)
            TakeChangedRows(result, changedRows);
    }
    MergeRows(std::move(fillRows), true);
    MergeRows(std::move(changedRows), false);
    // A fill ends only after its last rows are merged, so that OnAfterPopulate and the counts see
    // the complete list.
    if (m_filling && !m_fillRequest) FinishFill();
    // The batch that held back newer changes is now merged, so those can be sent to the reader.
    if (!m_changeRequest && !m_filling) ApplyPendingChanges();
    if (more) QueueDrain();
}

// Moves the wanted rows of one result into the slice's list. Filtering comes before FillRowTexts,
// so no texts are built for rows that are not shown.
void COrlixShellListCtrl::TakeFillRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows) {
    if (result.unreadable) m_emptyText = result.reason;
    for (std::unique_ptr<SListRow>& row : result.rows) {
        if (!IncludeItem(*row)) continue;
        FillRowTexts(*row);
        rows.push_back(std::move(row));
    }
    // A fill may come in several results; the request stays open until the one marked finished.
    if (result.finished) m_fillRequest = 0;
}

// Puts rows into the model in the current sort order. The rows already there must be in that same
// order, as MergeSorted searches them by halves.
void COrlixShellListCtrl::MergeRows(std::vector<std::unique_ptr<SListRow>> rows, bool fill) {
    if (rows.empty()) return;
    const int column = m_sortColumn;
    const bool ascending = m_ascending;
    // Rows that compare equal fall back to ascending byte order, whichever way the column is
    // sorted, so the order does not depend on when rows arrive.
    CShellListModel::RowLess less = [this, column, ascending](const SListRow& a, const SListRow& b) {
        if (column >= 0)
            if (int c = CompareRows(a, b, column, ascending)) return c < 0;
        return a.bytes < b.bytes;
    };
    // Unsorted, a fill keeps the listing's byte order and a change goes last.
    if (column < 0 && !fill) return m_model->Append(std::move(rows));
    // MergeSorted looks for each new row from the place of the one before it, so the new rows have
    // to be sorted first.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return less(*a, *b); });
    m_model->MergeSorted(std::move(rows), less);
}

void COrlixShellListCtrl::FinishFill() {
    // Cleared first, because ApplyPendingChanges below does nothing while a fill is running.
    m_filling = false;
    OnAfterPopulate();
    QApplication::restoreOverrideCursor();
    NotifyCounts();
    // Changes told while the rows were being read.
    ApplyPendingChanges();
    emit populated();
}

// Builds one row directly, without the reader's queue; m_manager must be set.
std::unique_ptr<SListRow> COrlixShellListCtrl::NewRow(const CShellItemId& relative) const {
    auto row = std::make_unique<SListRow>();
    row->data = m_manager->NewItemData(m_folder, m_folderId, relative);
    ReadRowFacts(*row);
    return row;
}

void COrlixShellListCtrl::ReadRowFacts(SListRow& row) const { ReadListRowFacts(row); }

// ---- change notifications ----

void COrlixShellListCtrl::NoteChange(const QByteArray& name, bool remove, bool create, bool update) {
    auto [at, isNew] = m_pending.try_emplace(name);
    if (isNew) m_pendingOrder.push_back(name);
    SPendingChange& change = at->second;
    // A removal cancels what was noted before it, while a later create is added to it: delete then
    // create leaves both flags set, and the row is kept until the new read is back.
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

// Turns a hub event into a pending change when its first item is a direct child of the shown
// folder; events from deeper levels or other folders are ignored.
void COrlixShellListCtrl::OnShellChange(uint32_t event, const CShellItemId& first, const CShellItemId& second) {
    if (!m_manager || !m_folder || first.IsNull() || GetParentPidl(first) != m_folderId) return;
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
    if (second.IsNull() || GetParentPidl(second) != m_folderId) return NoteChange(name, true, false, false);
    const QByteArray& to = second.Item(second.Count() - 1);
    NoteChange(to, false, true, false);
    // Set after NoteChange, which has created the entry. The old name gets no removal of its own,
    // so its row stays until the new record can replace it.
    m_pending[to].renamedFrom = name;
}

void COrlixShellListCtrl::OnItemChanged(const CShellItemId& item) {
    if (!item.IsNull() && item.Count() > 0 && GetParentPidl(item) == m_folderId)
        NoteChange(item.Item(item.Count() - 1), false, false, true);
}

// Written files are noted as updates, so several writes to one name before the next read cost one
// read.
void COrlixShellListCtrl::OnFilesWritten(const std::vector<QByteArray>& names) {
    if (!m_folder) return;
    for (const QByteArray& name : names) NoteChange(name, false, false, true);
}

// Hands the noted changes over as one batch: removals are done at once, the rest is read by the
// reader. One batch is out at a time, because m_reading holds the details of that batch alone.
void COrlixShellListCtrl::ApplyPendingChanges() {
    // A fill applies them when it ends; a batch being read, when it is back.
    if (m_pendingOrder.empty() || m_filling || m_changeRequest) return;
    std::vector<QByteArray> order;
    order.swap(m_pendingOrder);
    m_reading.clear();
    // m_pending is left empty for events that arrive during the read, while TakeChangedRows still
    // finds renamedFrom in m_reading.
    m_reading.swap(m_pending);
    if (!m_manager || !m_folder) return m_reading.clear();
    RemoveGoneRows(order);
    std::vector<QByteArray> toRead;
    for (const QByteArray& name : order) {
        const SPendingChange& change = m_reading[name];
        if (change.create || change.update) toRead.push_back(name);
    }
    if (toRead.empty()) return m_reading.clear();
    m_changeRequest = m_reader->ReadNames(m_folder, m_folderId, std::move(toRead));
}

// Removes rows that were deleted and not created again, with one call to the model for the whole
// batch.
void COrlixShellListCtrl::RemoveGoneRows(const std::vector<QByteArray>& order) {
    BuildRowIndex();
    std::vector<bool> marked(size_t(m_model->RowCount()), false);
    int firstRemoved = -1;
    bool removedSelected = false;
    for (const QByteArray& name : order) {
        const SPendingChange& change = m_reading[name];
        const auto found = m_byBytes.find(name);
        // A name deleted and created again is skipped: its row is compared with the new record
        // when the read returns.
        if (!change.remove || change.create || found == m_byBytes.end()) continue;
        const int i = found->second;
        marked[size_t(i)] = true;
        firstRemoved = firstRemoved < 0 ? i : std::min(firstRemoved, i);
        removedSelected = removedSelected || SelectionModel()->isRowSelected(i, {});
    }
    if (firstRemoved < 0) return;
    m_model->RemoveMarked(marked);
    // The item that takes the place of a removed selected one is selected.
    if (removedSelected && firstRemoved < m_model->RowCount()) SetFocusedRow(firstRemoved);
}

// Applies a read batch: missing names lose their rows, known ones are updated in place, and the
// others are returned for merging. Marked rows are removed at the end, so the positions found in
// the index hold during the loop; updates in place keep the row count.
void COrlixShellListCtrl::TakeChangedRows(CListRowReader::SResult& result,
                                          std::vector<std::unique_ptr<SListRow>>& rows) {
    if (result.finished) m_changeRequest = 0;
    BuildRowIndex();
    std::vector<bool> marked(size_t(m_model->RowCount()), false);
    const auto mark = [&](const QByteArray& name) {
        const auto found = m_byBytes.find(name);
        if (found != m_byBytes.end()) marked[size_t(found->second)] = true;
    };
    for (const QByteArray& name : result.missing) {
        mark(name);
        mark(m_reading[name].renamedFrom); // renamed and gone again
    }
    for (std::unique_ptr<SListRow>& row : result.rows) {
        const QByteArray& renamedFrom = m_reading[row->bytes].renamedFrom;
        // When a is renamed over a listed b, b's row is updated and the loop moves on, so a's row
        // has to be marked here.
        if (!renamedFrom.isEmpty() && m_byBytes.count(row->bytes)) mark(renamedFrom); // the new name is shown
        if (UpdateRowInPlace(row, renamedFrom)) continue;
        // Not updatable in place: the old rows go, and the new record is merged at its sorted
        // place, or dropped if the filter now excludes it.
        mark(row->bytes);
        mark(m_reading[row->bytes].renamedFrom);
        if (!IncludeItem(*row)) continue;
        FillRowTexts(*row);
        rows.push_back(std::move(row));
    }
    if (std::find(marked.begin(), marked.end(), true) != marked.end()) m_model->RemoveMarked(marked);
}

namespace {
constexpr int kAccessedColumn = 4;

// Leaves out the access time on purpose: reading a file changes it, and the caller handles that
// case with a lighter update.
bool SameFacts(const SListRow& a, const SListRow& b) {
    return a.hasAttrs == b.hasAttrs && a.size == b.size && a.mtime == b.mtime && a.ctime == b.ctime &&
           a.device == b.device && a.canRename == b.canRename && a.ghosted == b.ghosted && a.attrText == b.attrText &&
           a.iconName == b.iconName;
}
} // namespace

// Tries to keep the row where it is and returns true if that worked. False leaves the record
// untouched, for the caller to remove the old row and insert the new one.
bool COrlixShellListCtrl::UpdateRowInPlace(std::unique_ptr<SListRow>& row, const QByteArray& renamedFrom) {
    const auto own = m_byBytes.find(row->bytes);
    const auto before = renamedFrom.isEmpty() ? m_byBytes.end() : m_byBytes.find(renamedFrom);
    if (!IncludeItem(*row)) return false;
    if (own == m_byBytes.end() && before != m_byBytes.end()) {
        // Renamed: the new record takes the old row's place.
        const int at = before->second;
        FillRowTexts(*row);
        m_model->Replace(at, std::move(row));
        // The row count is the same but the name at this position is not, so the name index has to
        // be rebuilt.
        m_indexDirty = true;
        emit rowTextsChanged(at);
        return true;
    }
    SListRow* old = own == m_byBytes.end() ? nullptr : m_model->Row(own->second);
    // A file that became a folder, or the reverse, is not updated in place but removed and merged
    // again.
    if (!old || old->folder != row->folder) return false;
    if (SameFacts(*old, *row)) {
        // Closed unchanged, or only read: the document is not built again.
        if (old->atime != row->atime) {
            old->atime = row->atime;
            old->atimeText = row->atimeText;
            if (m_model->columnCount() > kAccessedColumn)
                old->texts[kAccessedColumn] = GetItemColumnText(kAccessedColumn, *old);
            m_model->RowChanged(own->second);
        }
        return true;
    }
    // Changed in place: the row keeps its place, its mark and its selection.
    row->cut = old->cut;
    // Swapping contents keeps the record's address, so the model's maps, which point to it, stay
    // valid.
    std::swap(*old, *row);
    OnItemUpdated(own->second);
    UpdateItemColumns(own->second);
    return true;
}

void COrlixShellListCtrl::OnBatchDone(const CShellItemId& folder) {
    if (folder != m_folderId || m_filling) return;
    ApplyPendingChanges();
}

// ---- queries ----

void COrlixShellListCtrl::BuildRowIndex() const {
    if (!m_indexDirty) return;
    m_byBytes.clear();
    m_byName.clear();
    m_byBytes.reserve(size_t(m_model->RowCount()));
    m_byName.reserve(size_t(m_model->RowCount()));
    // The first row of a name wins, as a search from the top would find it.
    for (int i = 0; i < m_model->RowCount(); ++i) {
        const SListRow* r = m_model->Row(i);
        m_byBytes.try_emplace(r->bytes, i);
        m_byName.try_emplace(r->name, i);
    }
    m_indexDirty = false;
}

// Looks a direct child up by name and confirms it by its full id. Items of another parent, or a
// name whose first row is a different item, are searched row by row. Returns -1 if absent.
int COrlixShellListCtrl::FindItemIndexByPidl(const CShellItemId& absolute) const {
    if (!m_manager || absolute.IsNull()) return -1;
    if (absolute.Count() > 0 && GetParentPidl(absolute) == m_folderId) {
        BuildRowIndex();
        const auto found = m_byBytes.find(absolute.Item(absolute.Count() - 1));
        if (found == m_byBytes.end()) return -1;
        const SListRow* r = m_model->Row(found->second);
        if (r && r->data && r->data->absolute == absolute) return found->second;
    }
    for (int i = 0; i < m_model->RowCount(); ++i)
        if (m_model->Row(i)->data && m_model->Row(i)->data->absolute == absolute) return i;
    return -1;
}

int COrlixShellListCtrl::FindItemIndexByName(const QString& displayName) const {
    BuildRowIndex();
    const auto found = m_byName.find(displayName);
    return found == m_byName.end() ? -1 : found->second;
}
