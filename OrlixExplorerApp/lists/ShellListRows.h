// The rows of the file list kept current: the shown folder read by the
// reader threads and merged into the sorted rows in short slices, the
// change batches (CShellListChanges) applied in place, and the index of the
// rows by name. Part of the file list, on the window's thread; it calls the
// list's hooks (filter, texts, order) and signals.
#pragma once

#include "ListRowReader.h"
#include "ShellManager.h"

#include <QElapsedTimer>
#include <QObject>

class COrlixShellListCtrl;
class CShellListChanges;

class CShellListRows : public QObject {
    Q_OBJECT
public:
    explicit CShellListRows(COrlixShellListCtrl* list);

    // Reads the list's folder anew; a fill still running stops. A small
    // folder is whole on return (it waits kFillFirstWaitMs at most).
    void Fill();
    bool IsFilling() const { return m_filling; }
    // Before the list goes: no more watching, no wait cursor left behind.
    void Stop();

    CShellListChanges* Changes() const { return m_changes; }

    int FindByPidl(const OrlixShell::CShellItemId& absolute) const;
    int FindByName(const QString& displayName) const;
    // Whether a row with these facts keeps the order at this place.
    bool FitsAt(const SListRow& row, int at) const;

private:
    static constexpr int kFillSliceMs = 20;
    static constexpr int kShowEveryMs = 400;
    // Rows put into the model at once: each is indexed by name there.
    static constexpr size_t kShowRowsAtOnce = 8000;
    // A small local folder is whole at once; a slow one is not waited for
    // longer than this (with the change hub's own wait, well inside a blink).
    static constexpr int kFillFirstWaitMs = 20;

    // Takes the reader's results for up to kFillSliceMs, merges the new rows
    // into the sorted rows, and goes on in the next turn of the event loop
    // while results wait; the end of a fill runs the list's OnAfterPopulate.
    void DrainRows();
    void QueueDrain();
    void TakeFillRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows);
    void MergeRows(std::vector<std::unique_ptr<SListRow>> rows, bool fill);
    // A fill's rows wait here, sorted, and go into the model when they are as
    // many as its rows, or kShowEveryMs after the last time, or at the end:
    // the shown rows are reordered a few times per fill, not once per slice.
    void StageFillRows(std::vector<std::unique_ptr<SListRow>> rows);
    // Puts up to kShowRowsAtOnce of them in; false while some still wait.
    bool ShowStagedRows();
    // The list was sorted anew while rows waited: they take its order.
    void KeepStagedOrder();
    // The order of the rows: the list's sort, then the name bytes.
    CShellListModel::RowLess Less() const;
    void FinishFill();

    COrlixShellListCtrl* m_list;
    CListRowReader* m_reader;
    CShellListChanges* m_changes;
    bool m_filling = false;
    bool m_drainQueued = false;
    uint64_t m_fillRequest = 0;                      // the listing being read, 0 when none
    std::vector<std::unique_ptr<SListRow>> m_staged; // read by the fill, not shown yet
    std::pair<int, bool> m_stagedOrder{-1, true};    // the sort (column, ascending) m_staged is in
    QElapsedTimer m_sinceShown;
};
