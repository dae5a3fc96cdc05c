// The file list's change batches: the change hub's events and the files
// written in place, gathered by name, the gone rows removed at once and the
// created and changed names read by the rows' reader, one batch at a time,
// their rows put in place as they come back. Part of the list's rows, on
// the window's thread; it lives as long as the list.
#pragma once

#include "ListRowReader.h"
#include "ShellManager.h"

#include <QObject>

#include <unordered_map>
#include <unordered_set>

class CFolderWriteWatcher;
class COrlixShellListCtrl;
class CShellListRows;

class CShellListChanges : public QObject {
    Q_OBJECT
public:
    CShellListChanges(COrlixShellListCtrl* list, CShellListRows* rows, CListRowReader* reader);

    // Listens to the change hub and the files written (once the list is set up).
    void Attach();
    // Watches the shown folder (and no longer the last one).
    void Watch();
    void Unwatch();
    // A new fill: the batch being read is no longer wanted.
    void Forget();

    bool IsReading() const { return m_changeRequest != 0; }
    bool Owns(uint64_t request) const { return m_changeRequest && request == m_changeRequest; }
    // The reader's rows of the batch: changed rows rewritten in place, the
    // others removed and handed back to be merged in order.
    void TakeRows(CListRowReader::SResult& result, std::vector<std::unique_ptr<SListRow>>& rows);
    // The rows TakeRows found gone, removed once for all the results of a slice.
    void RemoveTakenRows();
    // Sends the gathered changes to the reader, unless a fill or a batch runs.
    void Apply();

    void OnShellChange(uint32_t event, const OrlixShell::CShellItemId& first, const OrlixShell::CShellItemId& second);
    void OnBatchDone(const OrlixShell::CShellItemId& folder);
    void OnFilesWritten(const std::vector<QByteArray>& names);

private:
    struct SPendingChange {
        bool remove = false;    // an item of this name went
        bool create = false;    // and one is there at the end of the batch
        bool update = false;    // its contents or facts changed
        QByteArray renamedFrom; // the name it had before a rename
        int64_t createdAt = 0;  // when the last create was told (ListRowClockNow)
    };

    void NoteChange(const QByteArray& name, bool remove, bool create, bool update);
    void RemoveGoneRows(const std::vector<QByteArray>& order);
    // A created name whose row was read after it was told: nothing to read.
    bool AlreadyRead(const QByteArray& name, const SPendingChange& change) const;
    // Removes rows; a removed current row hands focus on as a removal of
    // each run would.
    void RemoveRows(std::vector<int> rows);
    // A changed item whose row is shown (or was, under its old name) is
    // rewritten where it is; false when it must be removed and put in place.
    // own: the row of its name, before: the row of its old name (-1: none).
    bool UpdateRowInPlace(std::unique_ptr<SListRow>& row, int own, int before);

    COrlixShellListCtrl* m_list;
    CShellListRows* m_rows;
    CListRowReader* m_reader;
    CFolderWriteWatcher* m_writes = nullptr;
    OrlixShell::CShellItemId m_watchedId;
    bool m_watching = false;
    uint64_t m_changeRequest = 0;           // the change batch being read, 0 when none
    std::vector<QByteArray> m_pendingOrder; // names in the order they were first told
    std::unordered_map<QByteArray, SPendingChange> m_pending;
    std::unordered_map<QByteArray, SPendingChange> m_reading; // the batch the reader has
    std::unordered_set<int> m_goneRows;                       // rows TakeRows found gone, still in the model
};
