#include "ShellChangeHub.h"

#include "FsUtil.h"

#include <QFile>
#include <algorithm>
#include <fcntl.h>

namespace OrlixShell {

CShellChangeHub::CShellChangeHub(QObject* parent) : QObject(parent) {
    qRegisterMetaType<OrlixShell::CShellItemId>("OrlixShell::CShellItemId");
    m_settle.setSingleShot(true);
    m_settle.setInterval(50);
    connect(&m_settle, &QTimer::timeout, this, &CShellChangeHub::OnSettled);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CShellChangeHub::OnDirectoryChanged);
    m_poll.setInterval(2000);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        std::vector<QByteArray> polled;
        for (const auto& [path, watch] : m_watches)
            if (watch.polled) polled.push_back(path);
        for (const QByteArray& path : polled) RescanNow(path);
    });
}

void CShellChangeHub::SetPollInterval(int milliseconds) { m_poll.setInterval(milliseconds); }

void CShellChangeHub::SetSettleInterval(int milliseconds) { m_settle.setInterval(milliseconds); }

bool CShellChangeHub::TakeSnapshot(const QByteArray& path, Snapshot* out) {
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

bool CShellChangeHub::Watch(const CShellItemId& folder) {
    const QByteArray path = folder.Path();
    if (path.isEmpty()) return false;
    auto it = m_watches.find(path);
    if (it == m_watches.end()) {
        const QString qpath = QFile::decodeName(path);
        SWatch watch;
        if (!TakeSnapshot(path, &watch.snapshot)) return false;
        // The watcher takes text paths; one that would not round-trip is polled.
        watch.polled = QFile::encodeName(qpath) != path || !m_watcher.addPath(qpath);
        if (watch.polled && !m_poll.isActive()) m_poll.start();
        it = m_watches.emplace(path, std::move(watch)).first;
    }
    auto& ids = it->second.ids;
    auto found = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == folder; });
    if (found == ids.end())
        ids.emplace_back(folder, 1);
    else
        ++found->second;
    return true;
}

void CShellChangeHub::Unwatch(const CShellItemId& folder) {
    auto it = m_watches.find(folder.Path());
    if (it == m_watches.end()) return;
    auto& ids = it->second.ids;
    auto found = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == folder; });
    if (found != ids.end() && --found->second <= 0) ids.erase(found);
    if (ids.empty()) {
        if (!it->second.polled) m_watcher.removePath(QFile::decodeName(it->first));
        m_pending.erase(it->first);
        m_watches.erase(it);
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
    auto it = m_watches.find(path);
    if (it == m_watches.end()) return;
    SWatch& watch = it->second;
    struct SEvent {
        uint32_t event;
        QByteArray first, second;
    };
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
            m_watcher.addPath(QFile::decodeName(path));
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
    if (events.empty()) return;
    // A listener may stop watching (and so free the watch) while it is told:
    // every event goes out from copies, and the watch is not touched again.
    const auto ids = watch.ids;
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
