#pragma once
// Change notifications for watched folders. QFileSystemWatcher only says
// "this directory changed"; the hub keeps a snapshot of each watched folder
// and turns the difference into create, delete, rename and update events
// with the item identifiers of the classic shell notifications. A rename is a name
// that vanished while another appeared with the same inode. Events of one
// settle interval come as a batch, closed by BatchDone, so listeners sort
// once per batch. User-interface thread only.
#include "ShellItemId.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <map>
#include <set>
#include <sys/types.h>
#include <vector>

namespace OrlixShell {

enum EShellEvent : uint32_t {
    kEventRenameItem = 0x1,
    kEventCreate = 0x2,
    kEventDelete = 0x4,
    kEventMkDir = 0x8,
    kEventRmDir = 0x10,
    kEventUpdateDir = 0x1000,
    kEventUpdateItem = 0x2000,
    kEventRenameFolder = 0x20000,
};

class CShellChangeHub : public QObject {
    Q_OBJECT
public:
    explicit CShellChangeHub(QObject* parent = nullptr);

    // Reference-counted per identifier; false when the folder cannot be read.
    // Watch before listing the folder: the snapshot taken here is what later
    // changes are measured against.
    bool Watch(const CShellItemId& folder);
    void Unwatch(const CShellItemId& folder);
    bool IsWatched(const CShellItemId& folder) const;
    // How long changes settle before a batch is reported (default 50 ms).
    void SetSettleInterval(int milliseconds);
    // Folders whose byte path the watcher cannot take (not valid UTF-8) are
    // compared on this period instead (default 2 s).
    void SetPollInterval(int milliseconds);
    // Our own operations touched this folder: compare it now.
    void NotifyFolderChanged(const QByteArray& path);
    void RescanNow(const QByteArray& path);

signals:
    void ShellChange(uint32_t event, const OrlixShell::CShellItemId& first, const OrlixShell::CShellItemId& second);
    void BatchDone(const OrlixShell::CShellItemId& folder);

private:
    struct SEntry {
        dev_t dev = 0;
        ino_t ino = 0;
        bool folder = false;
        int64_t mtimeSec = 0;
        long mtimeNsec = 0;
        int64_t size = 0;
    };
    using Snapshot = std::map<QByteArray, SEntry>;
    struct SWatch {
        std::vector<std::pair<CShellItemId, int>> ids;
        Snapshot snapshot;
        bool gone = false;
        bool polled = false;
    };

    static bool TakeSnapshot(const QByteArray& path, Snapshot* out);
    void OnDirectoryChanged(const QString& path);
    void OnSettled();

    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QTimer m_poll;
    std::map<QByteArray, SWatch> m_watches;
    std::set<QByteArray> m_pending;
    int m_emitted = 0;
};

} // namespace OrlixShell
