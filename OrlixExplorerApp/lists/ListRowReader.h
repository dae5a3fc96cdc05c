// Reads the rows of the shown folder away from the window's thread: the
// listing, each item's facts (kind, attributes, size, dates, the type's icon
// guessed from the name and, where that is not enough, the first bytes) and
// the texts made from them. A request is read by a few threads, so a file
// that hangs holds up only its own row; results come back in batches.
// Owned by the list on the window's thread; its threads keep the shared
// state alive and drop their work once the request is cancelled, so a
// thread stuck on a dead share never blocks the window or the list's end.
#pragma once

#include "ShellListModel.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <vector>

// Fills a row's facts from the file system (any thread): name, kind,
// attributes, size, dates, their texts and the type's icon name.
void ReadListRowFacts(SListRow& row);
// The steady clock rows are stamped with when read (SListRow::readAt).
int64_t ListRowClockNow();

class CListRowReader : public QObject {
    Q_OBJECT
public:
    struct SResult {
        uint64_t request = 0;
        std::vector<std::unique_ptr<SListRow>> rows;
        std::vector<QByteArray> missing; // asked names that are gone
        bool finished = false;           // the last result of its request
        size_t listed = 0;               // how many names the request reads
        bool unreadable = false;         // the folder could not be listed
        QString reason;                  // and the system's words for why
    };

    struct SShared; // the results and the cancelled requests, shared with the threads

    explicit CListRowReader(QObject* parent = nullptr);
    ~CListRowReader() override;

    // Lists the folder and reads every child.
    uint64_t ReadFolder(const OrlixShell::ShellFolderPtr& folder, const OrlixShell::CShellItemId& folderId);
    // Reads the named children of the folder (a change batch).
    uint64_t ReadNames(const OrlixShell::ShellFolderPtr& folder, const OrlixShell::CShellItemId& folderId,
                       std::vector<QByteArray> names);
    // Every request made so far is dropped; their results never come.
    void CancelAll();
    // Moves out the oldest result; false when none is ready.
    bool Take(SResult* out);
    // Waits up to ms until the request is finished; true when it is.
    bool WaitFinished(uint64_t request, int ms);

signals:
    // Results are ready (once per burst; Take them all).
    void ready();

private:
    std::shared_ptr<SShared> m_shared;
};
