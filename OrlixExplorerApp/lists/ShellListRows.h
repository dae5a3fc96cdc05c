// The rows of the file list kept current: the shown folder read by the
// reader threads and merged into the sorted rows in short slices, the
// change hub's batches gathered and applied in place, and the index of the
// rows by name. Part of the file list, on the window's thread; it calls the
// list's hooks (filter, texts, order) and signals.
#pragma once

#include "ListRowReader.h"
#include "ShellManager.h"

#include <QObject>

#include <unordered_map>

class COrlixShellListCtrl;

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

    void OnShellChange(uint32_t event, const OrlixShell::CShellItemId& first, const OrlixShell::CShellItemId& second);
    void OnBatchDone(const OrlixShell::CShellItemId& folder);
    void OnFilesWritten(const std::vector<QByteArray>& names);

    int FindByPidl(const OrlixShell::CShellItemId& absolute) const;
    int FindByName(const QString& displayName) const;

private:
    struct SPendingChange {
        bool remove = false;    // an item of this name went
        bool create = false;    // and one is there at the end of the batch
        bool update = false;    // its contents or facts changed
        QByteArray renamedFrom; // the name it had before a rename
    };
    static constexpr int kFillSliceMs = 20;
    // A small local folder is whole at once; a slow one is not waited for
    // longer than this (with the change hub's own wait, well inside a blink).
    static constexpr int kFillFirstWaitMs = 20;

    void StartWatching();
    void Unwatch();
    // Takes the reader's results for up to kFillSliceMs, merges the new rows
    // into the sorted rows, and goes on in the next turn of the event loop
    // while results wait; the end of a fill runs the list's OnAfterPopulate.
    void DrainRows();
    void QueueDrain();
    void TakeFillRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows);
    void TakeChangedRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows);
    // A changed item whose row is shown (or was, under its old name) is
    // rewritten where it is; false when it must be removed and put in place.
    // own: the row of its name, before: the row of its old name (-1: none).
    bool UpdateRowInPlace(std::unique_ptr<SListRow>& row, int own, int before);
    void MergeRows(std::vector<std::unique_ptr<SListRow>> rows, bool fill);
    // The order of the rows: the list's sort, then the name bytes.
    CShellListModel::RowLess Less() const;
    // Whether a row with these facts keeps the order at this place.
    bool FitsAt(const SListRow& row, int at) const;
    void FinishFill();
    // Changes are gathered: gone rows are removed at once, created and
    // changed names are read by the reader, one request at a time, and their
    // rows put in place as they come back.
    void NoteChange(const QByteArray& name, bool remove, bool create, bool update);
    void ApplyPendingChanges();
    void RemoveGoneRows(const std::vector<QByteArray>& order);

    COrlixShellListCtrl* m_list;
    CListRowReader* m_reader;
    OrlixShell::CShellItemId m_watchedId;
    bool m_watching = false;
    bool m_filling = false;
    bool m_drainQueued = false;
    uint64_t m_fillRequest = 0;             // the listing being read, 0 when none
    uint64_t m_changeRequest = 0;           // the change batch being read, 0 when none
    std::vector<QByteArray> m_pendingOrder; // names in the order they were first told
    std::unordered_map<QByteArray, SPendingChange> m_pending;
    std::unordered_map<QByteArray, SPendingChange> m_reading; // the batch the reader has
};
