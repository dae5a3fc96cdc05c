#include "ShellChangeHub.h"

#include "FsUtil.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>

namespace OrlixShell {

namespace {

constexpr std::chrono::milliseconds kSnapshotWait{40};

struct SEntry {
    dev_t dev = 0;
    ino_t ino = 0;
    bool folder = false;
    int64_t mtimeSec = 0;
    long mtimeNsec = 0;
    int64_t size = 0;
};
using Snapshot = std::map<QByteArray, SEntry>;

bool TakeSnapshot(const QByteArray& path, Snapshot* out) {
    out->clear();
    CFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<QByteArray> names;
    if (!fd.Valid() || !ListNames(fd.Get(), &names)) return false;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (!LStatAt(fd.Get(), name, &st)) continue; // gone between listing and stat: the next scan sees it
        SEntry e;
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.mtimeSec = st.st_mtim.tv_sec;
        e.mtimeNsec = st.st_mtim.tv_nsec;
        e.size = st.st_size;
        struct stat target {};
        e.folder =
            S_ISDIR(st.st_mode) ||
            (S_ISLNK(st.st_mode) && ::fstatat(fd.Get(), name.constData(), &target, 0) == 0 && S_ISDIR(target.st_mode));
        (*out)[name] = e;
    }
    return true;
}

} // namespace

// The hub's file-system side, on the hub's thread: the watcher, and one
// snapshot per watched folder, compared with the folder when told.
// Set once a first snapshot is taken, for a Watch that waits a moment.
struct CShellChangeHub::SReady {
    std::mutex lock;
    std::condition_variable done;
    bool taken = false;
};

class CShellChangeHub::CScanner : public std::enable_shared_from_this<CScanner> {
public:
    struct SFolder {
        Snapshot snapshot;
        bool gone = false;
        bool polled = false;
    };

    // Hands a result to the hub on its thread, unless the hub is gone.
    template <typename Fn>
    void Tell(Fn fn) {
        std::scoped_lock lock(hubLock);
        if (hub)
            QMetaObject::invokeMethod(
                hub, [to = hub, fn = std::move(fn)] { fn(to); }, Qt::QueuedConnection);
    }
    // Runs a task on the hub's thread.
    template <typename Fn>
    void Post(Fn fn) {
        QMetaObject::invokeMethod(watcher, [self = shared_from_this(), fn = std::move(fn)] { fn(); });
    }
    void Add(const QByteArray& path, const std::shared_ptr<SReady>& ready);
    void Remove(const QByteArray& path);
    void Rescan(const QByteArray& path);

    QFileSystemWatcher* watcher = nullptr; // lives on the hub's thread
    std::map<QByteArray, SFolder> folders;
    std::mutex hubLock;
    CShellChangeHub* hub = nullptr; // cleared when the hub goes
};

void CShellChangeHub::CScanner::Add(const QByteArray& path, const std::shared_ptr<SReady>& ready) {
    SFolder folder;
    const bool readable = TakeSnapshot(path, &folder.snapshot);
    if (readable) {
        // The watcher takes text paths; one that would not round-trip is polled.
        const QString qpath = QFile::decodeName(path);
        folder.polled = QFile::encodeName(qpath) != path || !watcher->addPath(qpath);
    }
    const bool polled = folder.polled;
    if (readable) folders[path] = std::move(folder);
    {
        std::scoped_lock lock(ready->lock);
        ready->taken = true;
    }
    ready->done.notify_all();
    Tell([path, readable, polled](CShellChangeHub* to) { to->OnStarted(path, readable, polled); });
}

void CShellChangeHub::CScanner::Remove(const QByteArray& path) {
    auto it = folders.find(path);
    if (it == folders.end()) return;
    if (!it->second.polled && !it->second.gone) watcher->removePath(QFile::decodeName(path));
    folders.erase(it);
}

void CShellChangeHub::CScanner::Rescan(const QByteArray& path) {
    auto it = folders.find(path);
    if (it == folders.end()) return;
    SFolder& watch = it->second;
    std::vector<SEvent> events;
    Snapshot now;
    if (!TakeSnapshot(path, &now)) {
        if (!watch.gone) {
            watch.gone = true;
            watch.snapshot.clear();
            events.push_back({kEventRmDir, {}, {}});
        }
    } else {
        if (watch.gone && !watch.polled) // the folder came back: watch it again
            watcher->addPath(QFile::decodeName(path));
        watch.gone = false;
        std::vector<QByteArray> removed;
        // New names by inode, so that renames are found in one pass.
        std::map<std::pair<dev_t, ino_t>, QByteArray> added;
        std::vector<QByteArray> addedInOrder;
        for (const auto& [name, e] : watch.snapshot)
            if (!now.count(name)) removed.push_back(name);
        for (const auto& [name, e] : now)
            if (!watch.snapshot.count(name)) {
                added.emplace(std::pair(e.dev, e.ino), name);
                addedInOrder.push_back(name);
            }
        // Renames: a vanished name whose inode reappears under a new name.
        std::vector<QByteArray> renamedTo;
        for (auto r = removed.begin(); r != removed.end();) {
            const SEntry& old = watch.snapshot[*r];
            auto a = added.find(std::pair(old.dev, old.ino));
            if (a == added.end()) {
                ++r;
                continue;
            }
            events.push_back({old.folder ? kEventRenameFolder : kEventRenameItem, *r, a->second});
            renamedTo.push_back(a->second);
            added.erase(a);
            r = removed.erase(r);
        }
        for (const QByteArray& name : removed)
            events.push_back({watch.snapshot[name].folder ? kEventRmDir : kEventDelete, name, {}});
        std::sort(renamedTo.begin(), renamedTo.end());
        for (const QByteArray& name : addedInOrder)
            if (!std::binary_search(renamedTo.begin(), renamedTo.end(), name))
                events.push_back({now[name].folder ? kEventMkDir : kEventCreate, name, {}});
        for (const auto& [name, e] : now) {
            auto old = watch.snapshot.find(name);
            if (old == watch.snapshot.end()) continue;
            const SEntry& o = old->second;
            if (o.folder != e.folder) {
                events.push_back({o.folder ? kEventRmDir : kEventDelete, name, {}});
                events.push_back({e.folder ? kEventMkDir : kEventCreate, name, {}});
            } else if (o.ino != e.ino || o.mtimeSec != e.mtimeSec || o.mtimeNsec != e.mtimeNsec || o.size != e.size) {
                events.push_back({kEventUpdateItem, name, {}});
            }
        }
        watch.snapshot = std::move(now);
    }
    if (!events.empty()) Tell([path, events = std::move(events)](CShellChangeHub* to) { to->OnScanned(path, events); });
}

CShellChangeHub::CShellChangeHub(QObject* parent)
    : QObject(parent), m_scanner(std::make_shared<CScanner>()), m_thread(new QThread) {
    qRegisterMetaType<OrlixShell::CShellItemId>("OrlixShell::CShellItemId");
    m_scanner->hub = this;
    m_scanner->watcher = new QFileSystemWatcher;
    connect(m_scanner->watcher, &QFileSystemWatcher::directoryChanged, this, &CShellChangeHub::OnDirectoryChanged);
    m_scanner->watcher->moveToThread(m_thread);
    connect(m_thread, &QThread::finished, m_scanner->watcher, &QObject::deleteLater);
    m_thread->setObjectName(QStringLiteral("ShellChangeHub"));
    m_thread->start();
    m_settle.setSingleShot(true);
    m_settle.setInterval(50);
    connect(&m_settle, &QTimer::timeout, this, &CShellChangeHub::OnSettled);
    m_poll.setInterval(2000);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        for (const auto& [path, watch] : m_watches)
            if (watch.polled) RescanNow(path);
    });
}

CShellChangeHub::~CShellChangeHub() {
    {
        std::scoped_lock lock(m_scanner->hubLock);
        m_scanner->hub = nullptr;
    }
    m_thread->quit();
    // A scan stuck on a dead share must not hold the window's exit: the
    // thread is then left to finish (or die with the process) on its own.
    if (m_thread->wait(2000))
        delete m_thread;
    else
        connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

void CShellChangeHub::SetPollInterval(int milliseconds) { m_poll.setInterval(milliseconds); }

void CShellChangeHub::SetSettleInterval(int milliseconds) { m_settle.setInterval(milliseconds); }

bool CShellChangeHub::Watch(const CShellItemId& folder) {
    const QByteArray path = folder.Path();
    if (path.isEmpty()) return false;
    auto it = m_watches.find(path);
    if (it == m_watches.end()) {
        it = m_watches.emplace(path, SWatch{}).first;
        auto ready = std::make_shared<SReady>();
        m_scanner->Post([scanner = m_scanner.get(), path, ready] { scanner->Add(path, ready); });
        WaitForSnapshot(*ready);
    }
    auto& ids = it->second.ids;
    auto found = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == folder; });
    if (found == ids.end())
        ids.emplace_back(folder, 1);
    else
        ++found->second;
    return true;
}

// A caller lists the folder next, and changes are measured from the
// snapshot: a local folder's snapshot is ready within a moment and is waited
// for, so that nothing falls between the two. The window waits at most
// kSnapshotWait in any 100 ms, however many folders it watches: a slow share
// is left to report when it can.
void CShellChangeHub::WaitForSnapshot(SReady& ready) {
    const auto now = std::chrono::steady_clock::now();
    if (!m_waitUntil || now - *m_waitUntil >= std::chrono::milliseconds(100) - kSnapshotWait)
        m_waitUntil = now + kSnapshotWait;
    if (now >= *m_waitUntil) return;
    std::unique_lock lock(ready.lock);
    ready.done.wait_until(lock, *m_waitUntil, [&] { return ready.taken; });
}

void CShellChangeHub::Unwatch(const CShellItemId& folder) {
    auto it = m_watches.find(folder.Path());
    if (it == m_watches.end()) return;
    auto& ids = it->second.ids;
    auto found = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == folder; });
    if (found != ids.end() && --found->second <= 0) ids.erase(found);
    if (ids.empty()) {
        const QByteArray path = it->first;
        m_pending.erase(path);
        m_watches.erase(it);
        m_scanner->Post([scanner = m_scanner, path] { scanner->Remove(path); });
    }
}

bool CShellChangeHub::IsWatched(const CShellItemId& folder) const {
    auto it = m_watches.find(folder.Path());
    if (it == m_watches.end()) return false;
    return std::any_of(it->second.ids.begin(), it->second.ids.end(), [&](const auto& p) { return p.first == folder; });
}

void CShellChangeHub::OnDirectoryChanged(const QString& path) { NotifyFolderChanged(QFile::encodeName(path)); }

void CShellChangeHub::NotifyFolderChanged(const QByteArray& path) {
    if (m_watches.count(path)) {
        m_pending.insert(path);
        m_settle.start();
    }
}

void CShellChangeHub::OnSettled() {
    const std::set<QByteArray> pending = std::move(m_pending);
    m_pending.clear();
    for (const QByteArray& path : pending) RescanNow(path);
}

void CShellChangeHub::RescanNow(const QByteArray& path) {
    if (!m_watches.count(path)) return;
    m_scanner->Post([scanner = m_scanner, path] { scanner->Rescan(path); });
}

void CShellChangeHub::OnStarted(const QByteArray& path, bool readable, bool polled) {
    auto it = m_watches.find(path);
    if (it == m_watches.end()) return;
    it->second.polled = polled;
    if (polled && !m_poll.isActive()) m_poll.start();
    const auto ids = it->second.ids;
    for (const auto& [id, refs] : ids) emit WatchStarted(id, readable);
}

void CShellChangeHub::OnScanned(const QByteArray& path, const std::vector<SEvent>& events) {
    auto it = m_watches.find(path);
    if (it == m_watches.end() || events.empty()) return;
    // A listener may stop watching (and so free the watch) while it is told:
    // every event goes out from copies, and the watch is not touched again.
    const auto ids = it->second.ids;
    m_emitted += int(events.size());
    for (const SEvent& e : events)
        for (const auto& [id, refs] : ids) {
            const CShellItemId a = e.first.isNull() ? id : ConcatPidls(id, CShellItemId::Single(e.first));
            const CShellItemId b = e.second.isNull() ? CShellItemId() : ConcatPidls(id, CShellItemId::Single(e.second));
            emit ShellChange(e.event, a, b);
        }
    for (const auto& [id, refs] : ids) emit BatchDone(id);
}

} // namespace OrlixShell
