#include "ShellChangeHub.h"

#include "FsUtil.h"

#include <QFile>
#include <algorithm>
#include <fcntl.h>

namespace OrlixShell {

CShellChangeHub::CShellChangeHub(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<OrlixShell::CShellItemId>("OrlixShell::CShellItemId");
    m_settle.setSingleShot(true);
    m_settle.setInterval(50);
    connect(&m_settle, &QTimer::timeout, this, &CShellChangeHub::OnSettled);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CShellChangeHub::OnDirectoryChanged);
    m_poll.setInterval(2000);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        std::vector<QByteArray> polled;
        for (const auto& [path, watch] : m_watches)
            if (watch.polled)
                polled.push_back(path);
        for (const QByteArray& path : polled)
            RescanNow(path);
    });
}

void CShellChangeHub::SetPollInterval(int milliseconds)
{
    m_poll.setInterval(milliseconds);
}

void CShellChangeHub::SetSettleInterval(int milliseconds)
{
    m_settle.setInterval(milliseconds);
}

bool CShellChangeHub::TakeSnapshot(const QByteArray& path, Snapshot* out)
{
    out->clear();
    CFd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<QByteArray> names;
    if (!fd.Valid() || !ListNames(fd.Get(), &names))
        return false;
    for (const QByteArray& name : names) {
        struct stat st {};
        if (!LStatAt(fd.Get(), name, &st))
            continue;  // gone between listing and stat: the next scan sees it
        SEntry e;
        e.dev = st.st_dev;
        e.ino = st.st_ino;
        e.mtimeSec = st.st_mtim.tv_sec;
        e.mtimeNsec = st.st_mtim.tv_nsec;
        e.size = st.st_size;
        struct stat target {};
        e.folder = S_ISDIR(st.st_mode)
            || (S_ISLNK(st.st_mode) && ::fstatat(fd.Get(), name.constData(), &target, 0) == 0 && S_ISDIR(target.st_mode));
        (*out)[name] = e;
    }
    return true;
}

bool CShellChangeHub::Watch(const CShellItemId& folder)
{
    const QByteArray path = folder.Path();
    if (path.isEmpty())
        return false;
    auto it = m_watches.find(path);
    if (it == m_watches.end()) {
        const QString qpath = QFile::decodeName(path);
        SWatch watch;
        if (!TakeSnapshot(path, &watch.snapshot))
            return false;
        // The watcher takes text paths; one that would not round-trip is polled.
        watch.polled = QFile::encodeName(qpath) != path || !m_watcher.addPath(qpath);
        if (watch.polled && !m_poll.isActive())
            m_poll.start();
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

void CShellChangeHub::Unwatch(const CShellItemId& folder)
{
    auto it = m_watches.find(folder.Path());
    if (it == m_watches.end())
        return;
    auto& ids = it->second.ids;
    auto found = std::find_if(ids.begin(), ids.end(), [&](const auto& p) { return p.first == folder; });
    if (found != ids.end() && --found->second <= 0)
        ids.erase(found);
    if (ids.empty()) {
        if (!it->second.polled)
            m_watcher.removePath(QFile::decodeName(it->first));
        m_pending.erase(it->first);
        m_watches.erase(it);
    }
}

bool CShellChangeHub::IsWatched(const CShellItemId& folder) const
{
    auto it = m_watches.find(folder.Path());
    if (it == m_watches.end())
        return false;
    return std::any_of(it->second.ids.begin(), it->second.ids.end(), [&](const auto& p) { return p.first == folder; });
}

void CShellChangeHub::OnDirectoryChanged(const QString& path)
{
    NotifyFolderChanged(QFile::encodeName(path));
}

void CShellChangeHub::NotifyFolderChanged(const QByteArray& path)
{
    if (m_watches.count(path)) {
        m_pending.insert(path);
        m_settle.start();
    }
}

void CShellChangeHub::OnSettled()
{
    const std::set<QByteArray> pending = std::move(m_pending);
    m_pending.clear();
    for (const QByteArray& path : pending)
        RescanNow(path);
}

void CShellChangeHub::Emit(const SWatch& watch, uint32_t event, const QByteArray& first, const QByteArray& second)
{
    ++m_emitted;
    for (const auto& [id, refs] : watch.ids) {
        const CShellItemId a = first.isNull() ? id : ConcatPidls(id, CShellItemId::Single(first));
        const CShellItemId b = second.isNull() ? CShellItemId() : ConcatPidls(id, CShellItemId::Single(second));
        emit ShellChange(event, a, b);
    }
}

void CShellChangeHub::RescanNow(const QByteArray& path)
{
    auto it = m_watches.find(path);
    if (it == m_watches.end())
        return;
    SWatch& watch = it->second;
    const int emittedBefore = m_emitted;
    Snapshot now;
    if (!TakeSnapshot(path, &now)) {
        if (!watch.gone) {
            watch.gone = true;
            watch.snapshot.clear();
            ++m_emitted;
            for (const auto& [id, refs] : watch.ids)
                emit ShellChange(kEventRmDir, id, CShellItemId());
        }
    } else {
        if (watch.gone && !watch.polled)  // the folder came back: watch it again
            m_watcher.addPath(QFile::decodeName(path));
        watch.gone = false;
        std::vector<QByteArray> removed, added;
        for (const auto& [name, e] : watch.snapshot)
            if (!now.count(name))
                removed.push_back(name);
        for (const auto& [name, e] : now)
            if (!watch.snapshot.count(name))
                added.push_back(name);
        // Renames: a vanished name whose inode reappears under a new name.
        for (auto r = removed.begin(); r != removed.end();) {
            const SEntry& old = watch.snapshot[*r];
            auto a = std::find_if(added.begin(), added.end(), [&](const QByteArray& n) {
                return now[n].ino == old.ino && now[n].dev == old.dev;
            });
            if (a == added.end()) {
                ++r;
                continue;
            }
            Emit(watch, old.folder ? kEventRenameFolder : kEventRenameItem, *r, *a);
            added.erase(a);
            r = removed.erase(r);
        }
        for (const QByteArray& name : removed)
            Emit(watch, watch.snapshot[name].folder ? kEventRmDir : kEventDelete, name, {});
        for (const QByteArray& name : added)
            Emit(watch, now[name].folder ? kEventMkDir : kEventCreate, name, {});
        for (const auto& [name, e] : now) {
            auto old = watch.snapshot.find(name);
            if (old == watch.snapshot.end())
                continue;
            const SEntry& o = old->second;
            if (o.folder != e.folder) {
                Emit(watch, o.folder ? kEventRmDir : kEventDelete, name, {});
                Emit(watch, e.folder ? kEventMkDir : kEventCreate, name, {});
            } else if (o.ino != e.ino || o.mtimeSec != e.mtimeSec || o.mtimeNsec != e.mtimeNsec || o.size != e.size) {
                Emit(watch, kEventUpdateItem, name, {});
            }
        }
        watch.snapshot = std::move(now);
    }
    if (m_emitted != emittedBefore)
        for (const auto& [id, refs] : watch.ids)
            emit BatchDone(id);
}

}  // namespace OrlixShell
