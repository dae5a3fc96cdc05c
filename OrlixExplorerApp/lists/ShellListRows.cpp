// The file list's rows: reading the shown folder through the reader thread,
// merging what comes back into the sorted rows in short slices; the change
// batches that keep them current are in ListChanges.cpp.
#include "ShellListRows.h"

#include "ListChanges.h"
#include "ShellListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace OrlixShell;

// The change part is given the reader, so m_reader has to stay declared before m_changes in the
// class: members are initialised in the order of declaration.
CShellListRows::CShellListRows(COrlixShellListCtrl* list)
    : QObject(list), m_list(list), m_reader(new CListRowReader(this)),
      m_changes(new CShellListChanges(list, this, m_reader)) {
    connect(m_reader, &CListRowReader::ready, this, &CShellListRows::DrainRows);
    // Unsorted, the rows keep the listing's order, which no comparison tells.
    m_list->m_model->SetOrder([this] { return m_list->m_sortColumn < 0 ? CShellListModel::RowLess() : Less(); });
}

void CShellListRows::Stop() {
    m_changes->Unwatch();
    m_reader->CancelAll();
    m_staged.clear();
    // Override cursors form a stack, so one is popped only if a fill has pushed it; otherwise a
    // cursor set by someone else would go.
    if (m_filling) QApplication::restoreOverrideCursor();
    m_filling = false;
}

void CShellListRows::Fill() {
    // A fill that restarts another finds the cursor already pushed and adds none. Two calls of
    // Fill in a row therefore still need just the one restore in FinishFill or Stop.
    if (!m_filling) QApplication::setOverrideCursor(Qt::WaitCursor);
    m_reader->CancelAll(); // a fill still running for the last folder stops
    m_changes->Forget();
    m_staged.clear();
    m_sinceShown.start();
    m_filling = true;
    // This hook runs while the previous rows are still in the model; they go in the next step.
    m_list->OnBeforePopulate();
    m_list->m_model->Clear();
    m_list->m_emptyText.clear();
    // With nothing to read, the fill still ends through FinishFill, so the cursor, the hooks and
    // the populated signal behave as for an empty folder.
    if (!m_list->m_folder || !m_list->m_manager) {
        m_fillRequest = 0;
        FinishFill();
        return;
    }
    // Watching starts before the listing, so a change made while the folder is being read is not
    // lost between the two; FinishFill applies it.
    m_changes->Watch();
    m_fillRequest = m_reader->ReadFolder(m_list->m_folder, m_list->m_folderId);
    m_reader->WaitFinished(m_fillRequest, kFillFirstWaitMs);
    DrainRows();
}

void CShellListRows::QueueDrain() {
    // Several requests within one turn collapse into one timer. DrainRows clears the flag first
    // thing, so it can queue its own successor.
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
    // Time is checked before a result is taken, so nothing taken is left unhandled, though a
    // result taken at 19 ms is still processed whole and may overrun the slice. A true "more" says
    // only that time ran out, not that results are waiting.
    while (!(more = clock.elapsed() >= kFillSliceMs) && m_reader->Take(&result)) {
        // The request turns 0 once the listing has ended, and the second test keeps 0 from
        // matching. Results that belong to neither the fill nor the changes are dropped.
        if (result.request == m_fillRequest && m_fillRequest)
            TakeFillRows(result, fillRows);
        else if (m_changes->Owns(result.request))
            m_changes->TakeRows(result, changedRows);
    }
    // Called even without new rows, since this is also what moves staged rows from earlier turns
    // into the model.
    MergeRows(std::move(fillRows), true);
    m_changes->RemoveTakenRows();
    MergeRows(std::move(changedRows), false);
    // A fill ends only when the listing is read and no row is staged. With 20,000 rows staged at
    // the end of the listing, three turns show 8,000, 8,000 and 4,000, and the third finishes.
    if (m_filling && !m_fillRequest && m_staged.empty()) FinishFill();
    if (!m_changes->IsReading() && !m_filling) m_changes->Apply();
    if (more) QueueDrain();
}

void CShellListRows::TakeFillRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows) {
    if (result.unreadable) m_list->m_emptyText = result.reason;
    m_list->m_model->Reserve(result.listed);
    for (std::unique_ptr<SListRow>& row : result.rows) {
        // Filtering comes before the texts are made, so no work goes into rows that are not shown;
        // those are freed with the result.
        if (!m_list->IncludeItem(*row)) continue;
        m_list->FillRowTexts(*row);
        rows.push_back(std::move(row));
    }
    if (result.finished) m_fillRequest = 0;
}

void CShellListRows::MergeRows(std::vector<std::unique_ptr<SListRow>> rows, bool fill) {
    // Unsorted, a fill keeps the listing's byte order and a change goes last.
    if (fill) return StageFillRows(std::move(rows));
    if (rows.empty()) return;
    const CShellListModel::RowLess less = Less();
    if (m_list->m_sortColumn < 0) return m_list->m_model->Append(std::move(rows));
    // MergeSorted expects its input already in the order of less.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) { return less(*a, *b); });
    m_list->m_model->MergeSorted(std::move(rows), less);
}

void CShellListRows::KeepStagedOrder() {
    const std::pair<int, bool> order(m_list->m_sortColumn, m_list->m_ascending);
    // The binary search in StageFillRows and the merge into the model both need m_staged in the
    // current order. It is sorted again only when the column or direction has changed since the
    // last call.
    if (order == m_stagedOrder) return;
    m_stagedOrder = order;
    const CShellListModel::RowLess less = Less();
    std::stable_sort(m_staged.begin(), m_staged.end(), [&](const auto& a, const auto& b) { return less(*a, *b); });
}

void CShellListRows::StageFillRows(std::vector<std::unique_ptr<SListRow>> rows) {
    KeepStagedOrder();
    if (!rows.empty()) {
        const CShellListModel::RowLess less = Less();
        const auto rowLess = [&](const auto& a, const auto& b) { return less(*a, *b); };
        std::stable_sort(rows.begin(), rows.end(), rowLess);
        // Each new row's place by binary search, then one pass of moves.
        std::vector<std::unique_ptr<SListRow>> merged;
        merged.reserve(m_staged.size() + rows.size());
        auto from = m_staged.begin();
        for (auto& row : rows) {
            // The search starts at "from" because the new rows are sorted too, and because
            // everything before it has been moved out and is null. Staged B, D, F with new C, E: C
            // stops at D and takes B along, E stops at F and takes D along, and F follows as the
            // tail.
            const auto to = std::upper_bound(from, m_staged.end(), row, rowLess);
            merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(to));
            merged.push_back(std::move(row));
            from = to;
        }
        merged.insert(merged.end(), std::make_move_iterator(from), std::make_move_iterator(m_staged.end()));
        m_staged = std::move(merged);
    }
    const bool ended = !m_fillRequest;
    // An empty model satisfies the second test at once, so the first rows appear without delay.
    // After that, 1,000 shown rows wait for 1,000 staged ones, unless the time or the end of the
    // listing comes first.
    if (ended || m_staged.size() >= size_t(m_list->m_model->RowCount()) || m_sinceShown.elapsed() >= kShowEveryMs)
        ShowStagedRows();
}

bool CShellListRows::ShowStagedRows() {
    m_sinceShown.start();
    if (m_staged.empty()) return true;
    KeepStagedOrder();
    if (m_staged.size() <= kShowRowsAtOnce) {
        m_list->m_model->MergeSorted(std::exchange(m_staged, {}), Less());
        return true;
    }
    // The first rows in the order go now, the rest in the next turns.
    std::vector<std::unique_ptr<SListRow>> now(std::make_move_iterator(m_staged.begin()),
                                               std::make_move_iterator(m_staged.begin() + kShowRowsAtOnce));
    // The moved-out entries are null and must leave m_staged before it is sorted or searched
    // again.
    m_staged.erase(m_staged.begin(), m_staged.begin() + kShowRowsAtOnce);
    m_list->m_model->MergeSorted(std::move(now), Less());
    // The reader may have nothing left to announce, so the remaining rows need a turn of their
    // own.
    QueueDrain();
    return false;
}

CShellListModel::RowLess CShellListRows::Less() const {
    const int column = m_list->m_sortColumn;
    const bool ascending = m_list->m_ascending;
    // Column and direction are captured by value, so a comparison made before a change of sort
    // keeps the old order; fetch a new one afterwards. Where CompareRows gives 0, the name bytes
    // decide, rising in both directions, so rows with different names never count as equal.
    return [list = m_list, column, ascending](const SListRow& a, const SListRow& b) {
        if (column >= 0)
            if (int c = list->CompareRows(a, b, column, ascending)) return c < 0;
        return a.bytes < b.bytes;
    };
}

// Only the neighbours are compared, not the row now at this place, and at either end the missing
// neighbour is null and passes. By rising size between 10 and 30, a row of 25 fits, while 35 does
// not because 30 sorts before it.
bool CShellListRows::FitsAt(const SListRow& row, int at) const {
    if (m_list->m_sortColumn < 0) return true;
    const CShellListModel::RowLess less = Less();
    const SListRow* before = m_list->m_model->Row(at - 1);
    const SListRow* after = m_list->m_model->Row(at + 1);
    return (!before || !less(row, *before)) && (!after || !less(*after, row));
}

void CShellListRows::FinishFill() {
    // Cleared first, so the hook and the listeners below already see the fill as over. The
    // populated signal comes last, after the waiting changes have been handed to Apply.
    m_filling = false;
    m_list->OnAfterPopulate();
    QApplication::restoreOverrideCursor();
    m_list->NotifyCounts();
    // Changes told while the rows were being read.
    m_changes->Apply();
    emit m_list->populated();
}

// ---- queries ----

int CShellListRows::FindByPidl(const CShellItemId& absolute) const {
    CShellListModel* model = m_list->m_model;
    if (!m_list->m_manager || absolute.IsNull()) return -1;
    // A direct child of the shown folder is looked up by its last name bytes, and the full id must
    // then match as well; a miss is final, without a scan.
    if (absolute.Count() > 0 && GetParentPidl(absolute) == m_list->m_folderId) {
        const SListRow* r = model->FindBytes(absolute.Item(absolute.Count() - 1));
        return r && r->data && r->data->absolute == absolute ? model->IndexOf(r) : -1;
    }
    // An id with another parent can still belong to a row, so here every record is compared.
    for (int i = 0; i < model->RowCount(); ++i)
        if (model->Row(i)->data && model->Row(i)->data->absolute == absolute) return i;
    return -1;
}

int CShellListRows::FindByName(const QString& displayName) const {
    return m_list->m_model->IndexOf(m_list->m_model->FindName(displayName));
}
