#pragma once
// Change notifications for watched folders. QFileSystemWatcher only says
// "this directory changed"; the hub keeps a snapshot of each watched folder
// and turns the difference into create, delete, rename and update events
// with the item identifiers of the classic shell notifications. A rename is a name
// that vanished while another appeared with the same inode. Events of one
// settle interval come as a batch, closed by BatchDone, so listeners sort
// once per batch. The hub is used from the user-interface thread; every
// look at the file system (snapshots, the watcher's paths) happens on the
// hub's own thread, so a slow or hung share never freezes the window.
#include "ShellItemId.h"

#include <QObject>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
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
    ~CShellChangeHub() override;

    // Reference-counted per identifier; false only for an identifier without
    // a path. The snapshot later changes are measured against is taken on
    // the hub's thread; WatchStarted says when, and whether the folder could
    // be read. Watch before listing the folder: Watch waits a moment (at most
    // 40 ms in any 100 ms) for the snapshot, which a local folder meets.
    bool Watch(const CShellItemId& folder);
    void Unwatch(const CShellItemId& folder);
    bool IsWatched(const CShellItemId& folder) const;
    // How long changes settle before a batch is reported (default 50 ms).
    void SetSettleInterval(int milliseconds);
    // Folders whose byte path the watcher cannot take (not valid UTF-8) are
    // compared on this period instead (default 2 s).
    void SetPollInterval(int milliseconds);
    // Our own operations touched this folder: compare it now (the comparison
    // runs on the hub's thread; its events follow).
    void NotifyFolderChanged(const QByteArray& path);
    void RescanNow(const QByteArray& path);

signals:
    // The first snapshot of a newly watched folder was taken (readable) or
    // the folder could not be read.
    void WatchStarted(const OrlixShell::CShellItemId& folder, bool readable);
    void ShellChange(uint32_t event, const OrlixShell::CShellItemId& first, const OrlixShell::CShellItemId& second);
    void BatchDone(const OrlixShell::CShellItemId& folder);

private:
    class CScanner;
    struct SReady;
    struct SEvent {
        uint32_t event;
        QByteArray first, second;
    };
    struct SWatch {
        std::vector<std::pair<CShellItemId, int>> ids;
        bool polled = false;
    };

    void OnDirectoryChanged(const QString& path);
    void OnSettled();
    void OnStarted(const QByteArray& path, bool readable, bool polled);
    void WaitForSnapshot(SReady& ready);
    void OnScanned(const QByteArray& path, const std::vector<SEvent>& events);

    std::shared_ptr<CScanner> m_scanner;
    QThread* m_thread;
    QTimer m_settle;
    QTimer m_poll;
    std::map<QByteArray, SWatch> m_watches;
    std::set<QByteArray> m_pending;
    int m_emitted = 0;
    std::optional<std::chrono::steady_clock::time_point> m_waitUntil; // the current waiting ends here
};

} // namespace OrlixShell
