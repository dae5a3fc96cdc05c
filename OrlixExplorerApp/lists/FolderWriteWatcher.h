// Files of one folder that were written and closed. The change hub reports
// names that appear, vanish or move; a document rewritten in place changes
// none of them, yet its record must be rebuilt while the folder is shown.
// One inotify watch on the folder (IN_CLOSE_WRITE, IN_MOVED_TO of its
// children), batched over a short settle time. User-interface thread only;
// adding the watch resolves the folder's path, which waits on a slow share,
// so it is done on a pool thread and the watch taken when it arrives.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class QSocketNotifier;

class CFolderWriteWatcher : public QObject {
    Q_OBJECT
public:
    explicit CFolderWriteWatcher(QObject* parent = nullptr);
    ~CFolderWriteWatcher() override;
    // Replaces the watched folder; an empty path watches nothing.
    void Watch(const QByteArray& folder);

signals:
    void filesWritten(const std::vector<QByteArray>& names);

private:
    void OnReadable();
    void Unwatch();

    // The inotify descriptor, shared with the pool tasks adding watches so a
    // late one never meets a closed (or reused) descriptor.
    struct SInotify;
    std::shared_ptr<SInotify> m_inotify;
    int m_fd = -1;
    int m_wd = -1;
    uint64_t m_generation = 0; // of the last Watch; older watches are dropped
    QByteArray m_folder;       // of the last Watch
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_settle;
    std::set<QByteArray> m_pending;
};
