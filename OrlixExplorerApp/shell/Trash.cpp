#include "Trash.h"

#include "FsUtil.h"
#include "ShellItemId.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace OrlixShell {
namespace {

bool MakeDirs(const QByteArray& path, mode_t mode) {
    struct stat st {};
    if (LStat(path, &st)) return S_ISDIR(st.st_mode);
    const QByteArray parent = PathParent(path);
    if (!parent.isEmpty() && parent != path && !MakeDirs(parent, 0700)) return false;
    return ::mkdir(path.constData(), mode) == 0 || errno == EEXIST;
}

// files/ and info/ below a trash folder that is ours: a real directory (not
// a link) owned by us.
bool PrepareTrashDir(const QByteArray& dir, bool create) {
    struct stat st {};
    if (!LStat(dir, &st)) {
        if (!create || !MakeDirs(dir, 0700) || !LStat(dir, &st)) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    for (const char* sub : {"/files", "/info"}) {
        const QByteArray path = dir + sub;
        struct stat s {};
        if (!LStat(path, &s) && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (!LStat(path, &s) || !S_ISDIR(s.st_mode)) return false;
    }
    return true;
}

// The highest directory above path on the same device.
QByteArray TopDirOf(const QByteArray& path, dev_t dev) {
    QByteArray top = PathParent(path);
    while (top != "/") {
        const QByteArray up = PathParent(top);
        struct stat st {};
        if (!Stat(up, &st) || st.st_dev != dev) break;
        top = up;
    }
    return top;
}

bool WriteAll(int fd, const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += n;
    }
    return true;
}

// Longest name in files/: its info file adds ".trashinfo" and must fit too.
constexpr qsizetype kMaxTrashName = 255 - 10;

// The n-th name tried in the trash: the item's own name, then with ".n"
// before the extension. A name too long for the info file is shortened
// (between two characters, the extension kept); Path= keeps the original.
QByteArray CandidateName(const QByteArray& base, int n) {
    const qsizetype dot = base.lastIndexOf('.');
    const bool keepExtension = dot > 0 && base.size() - dot <= 16;
    const QByteArray ext = keepExtension ? base.mid(dot) : QByteArray();
    QByteArray stem = keepExtension ? base.left(dot) : base;
    const QByteArray suffix = n == 1 ? QByteArray() : "." + QByteArray::number(n);
    const qsizetype room = kMaxTrashName - ext.size() - suffix.size();
    if (stem.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80)
            --cut; // never inside a UTF-8 sequence
        stem.truncate(cut);
    }
    return stem + suffix + ext;
}

// Mounts that are part of the running system (memory file systems for
// sockets, locks and scratch files): a trash there is one no desktop tool
// shows, so items there are only deleted permanently, after asking.
bool IsSystemInternalMount(const QByteArray& top) {
    static const char* const exact[] = {"/tmp",     "/var/tmp",  "/dev/shm", "/run/shm", "/run",
                                        "/var/run", "/run/lock", "/dev",     "/var/lock"};
    for (const char* p : exact)
        if (top == p) return true;
    for (const char* p : {"/proc", "/sys", "/run/user"})
        if (PathIsSameOrBelow(top, p)) return true;
    return false;
}

// Memory file systems hold nothing meant to be restored, and desktop tools
// (gio) treat every mount of one as the system's own, wherever it is
// mounted: a trash made there would be one nobody lists.
bool IsMemoryFileSystem(const QByteArray& folder) {
    struct statfs fs {};
    if (::statfs(folder.constData(), &fs) != 0) return false;
    return static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC || static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC;
}

} // namespace

CTrash::CTrash() {
    QByteArray data = qgetenv("XDG_DATA_HOME");
    if (data.isEmpty() || !data.startsWith('/')) data = HomePath() + "/.local/share";
    m_homeTrash = data + "/Trash";
}

QByteArray CTrash::EncodePath(const QByteArray& path) { return PercentEncodePath(path); }

QByteArray CTrash::DecodePath(const QByteArray& encoded) { return QByteArray::fromPercentEncoding(encoded); }

QByteArray CTrash::FormatDeletionDate(time_t when) {
    struct tm local {};
    ::localtime_r(&when, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}

QByteArray CTrash::InfoFileText(const QByteArray& pathValue, time_t when) {
    return "[Trash Info]\nPath=" + EncodePath(pathValue) + "\nDeletionDate=" + FormatDeletionDate(when) + "\n";
}

CTrash::SResult CTrash::MoveToTrash(const QByteArray& rawPath) const {
    SResult result;
    const QByteArray path = ResolveParent(NormalizeAbsolutePath(rawPath));
    struct stat st {};
    if (path.isEmpty() || !LStat(path, &st)) {
        result.error = errno ? errno : ENOENT;
        return result;
    }
    // Which trash: the home trash when the item shares its device.
    QByteArray trashDir, pathValue = path;
    const QByteArray homeParent = PathParent(m_homeTrash);
    struct stat home {};
    if (MakeDirs(homeParent, 0700) && Stat(homeParent, &home) && home.st_dev == st.st_dev) {
        // Items on the home trash's file system use it or none: a volume
        // trash at that file system's top would be the wrong place.
        if (!PrepareTrashDir(m_homeTrash, true)) {
            result.status = EStatus::NoTrash;
            return result;
        }
        trashDir = m_homeTrash;
    } else {
        const QByteArray top = TopDirOf(path, st.st_dev);
        if (IsSystemInternalMount(top) || IsMemoryFileSystem(PathParent(path))) {
            result.status = EStatus::NoTrash;
            return result;
        }
        const QByteArray uid = QByteArray::number(::getuid());
        const QByteArray shared = PathJoin(top, ".Trash");
        struct stat s {};
        if (LStat(shared, &s) && S_ISDIR(s.st_mode) && (s.st_mode & S_ISVTX) &&
            PrepareTrashDir(shared + "/" + uid, true))
            trashDir = shared + "/" + uid;
        else if (PrepareTrashDir(PathJoin(top, ".Trash-" + uid), true))
            trashDir = PathJoin(top, ".Trash-" + uid);
        if (trashDir.isEmpty()) {
            result.status = EStatus::NoTrash;
            return result;
        }
        struct stat t {};
        if (!Stat(trashDir, &t) || t.st_dev != st.st_dev) {
            result.status = EStatus::NoTrash;
            return result;
        }
        pathValue = top == "/" ? path.mid(1) : path.mid(top.size() + 1);
    }
    if (PathIsSameOrBelow(trashDir, path)) {
        result.error = EINVAL; // the trash cannot go into itself
        return result;
    }
    const QByteArray base = PathFileName(path);
    const QByteArray text = InfoFileText(pathValue, ::time(nullptr));
    for (int n = 1; n < 10000; ++n) {
        const QByteArray name = CandidateName(base, n);
        if (name.isEmpty()) break;
        const QByteArray info = trashDir + "/info/" + name + ".trashinfo";
        const QByteArray target = trashDir + "/files/" + name;
        CFd fd(::open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.Valid()) {
            if (errno == EEXIST) continue;
            result.error = errno;
            return result;
        }
        if (!WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
            result.error = errno;
            ::unlink(info.constData());
            return result;
        }
        struct stat existing {};
        if (LStat(target, &existing)) {
            ::unlink(info.constData());
            continue;
        }
        if (RenameNoReplace(AT_FDCWD, path, AT_FDCWD, target) != 0) {
            result.error = errno;
            ::unlink(info.constData());
            if (result.error == EEXIST) continue;
            return result;
        }
        result.status = EStatus::Trashed;
        result.trashedAs = target;
        return result;
    }
    result.error = result.error ? result.error : EEXIST;
    return result;
}

} // namespace OrlixShell
