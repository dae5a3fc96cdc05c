/*
 * Wraps POSIX calls on byte paths and directory descriptors, turning failures into false, an empty
 * path, an invalid CFd or -1. Two lookups keep static caches, each under its own mutex: the mount
 * table, which expires by age, and the home folder, which is tied to the value of HOME.
 * IsMountPoint tries the cheap stat comparison first and falls back on the cached table. Cached
 * values are returned as copies, so a caller can keep one after the lock is gone.
 */
#include "FsUtil.h"

#include "ShellItemId.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

namespace OrlixShell {

CFd& CFd::operator=(CFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
}

int CFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void CFd::Reset(int fd) {
    if (m_fd >= 0) {
        // A CFd often goes out of scope on an error path, so closing must not overwrite the errno
        // the caller is about to read.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

int CFd::Close() {
    if (m_fd < 0) return 0;
    // The descriptor is given up even when close reports an error: Linux has freed the number by
    // then, and a second close could hit a file opened since.
    const int rc = ::close(m_fd);
    m_fd = -1;
    return rc;
}

bool LStat(const QByteArray& path, struct stat* st) { return ::lstat(path.constData(), st) == 0; }

bool Stat(const QByteArray& path, struct stat* st) { return ::stat(path.constData(), st) == 0; }

bool LStatAt(int dirfd, const QByteArray& name, struct stat* st) {
    return ::fstatat(dirfd, name.constData(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

CFd OpenDirNoFollow(const QByteArray& path) {
    return CFd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

CFd OpenDirAt(int dirfd, const QByteArray& name) {
    return CFd(::openat(dirfd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool ListNames(int dirfd, std::vector<QByteArray>* names) {
    names->clear();
    // closedir closes the descriptor it was given, so the stream gets a duplicate and dirfd stays
    // open for the caller. Both share one read position, hence the rewind before reading.
    const int dup = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) return false;
    DIR* dir = ::fdopendir(dup);
    if (!dir) {
        ::close(dup);
        return false;
    }
    ::rewinddir(dir);
    // readdir returns null at the end and on an error alike; only an errno cleared before the call
    // tells them apart.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..") names->push_back(name);
        errno = 0;
    }
    // Taken before closedir, which may change errno. On false, names still holds what was read so
    // far.
    const bool ok = errno == 0;
    ::closedir(dir);
    std::sort(names->begin(), names->end());
    return ok;
}

QByteArray RealPath(const QByteArray& path) {
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved) return {};
    QByteArray out(resolved);
    std::free(resolved);
    return out;
}

QByteArray ResolveParent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return {};
    const QByteArray name = path.mid(slash + 1);
    // With no real last name to keep, the whole path is resolved. Otherwise, if /a/link points to
    // /b, "/a/link/x" becomes "/b/x" even when x is itself a symlink.
    if (name.isEmpty() || name == "." || name == "..") return RealPath(path);
    const QByteArray parent = RealPath(slash == 0 ? QByteArray("/") : path.left(slash));
    if (parent.isEmpty()) return {};
    return parent == "/" ? "/" + name : parent + '/' + name;
}

namespace {

QByteArray DecodeMountField(const QByteArray& field) {
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A backslash needs three characters after it: "\040" is octal 40, so 32, a space.
        // Anything that does not parse is copied unchanged.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            if (ok && oct.size() == 3) {
                out += static_cast<char>(v);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

} // namespace

namespace {

std::vector<QByteArray> ReadMountPoints() {
    std::vector<QByteArray> points;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly)) return points;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The fifth field is the mount point. The empty piece after the last newline has one field
        // and drops out here.
        if (fields.size() > 4) points.push_back(DecodeMountField(fields[4]));
    }
    return points;
}

} // namespace

// Attribute queries ask for every listed item, so the table is read at most
// once a second.
std::vector<QByteArray> MountPoints(bool fresh) {
    if (fresh) return ReadMountPoints();
    static std::mutex lock;
    static std::vector<QByteArray> cached;
    static std::chrono::steady_clock::time_point readAt;
    const auto now = std::chrono::steady_clock::now();
    std::scoped_lock guard(lock);
    // An empty table is not trusted as a cached result, so a failed read is tried again at the
    // next call.
    if (cached.empty() || now - readAt > std::chrono::seconds(1)) {
        cached = ReadMountPoints();
        readAt = now;
    }
    return cached;
}

bool IsMountPoint(const QByteArray& path) {
    struct stat st {
    }, parent{};
    if (!LStat(path, &st) || !S_ISDIR(st.st_mode)) return false;
    const QByteArray up = path == "/" ? QByteArray("/") : PathParent(path);
    if (!Stat(up, &parent)) return false;
    // A different device than the parent marks a mount, and "/" is its own parent. A bind mount
    // within one file system shows neither sign, so the table decides; that match is bytewise and
    // needs the path spelled as the kernel lists it.
    if (st.st_dev != parent.st_dev || SameFile(st, parent)) return true;
    const std::vector<QByteArray> points = MountPoints();
    return std::find(points.begin(), points.end(), path) != points.end();
}

QByteArray HomePath() {
    QByteArray home = qgetenv("HOME");
    if (home.isEmpty()) {
        if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
    }
    // Resolved once per value of HOME: it is asked for every listed item.
    static std::mutex lock;
    static QByteArray cachedFor, cached;
    std::scoped_lock guard(lock);
    if (home != cachedFor || cached.isEmpty()) {
        const QByteArray real = RealPath(home);
        cachedFor = home;
        cached = real.isEmpty() ? home : real;
    }
    return cached;
}

int RenameNoReplace(int olddir, const QByteArray& oldName, int newdir, const QByteArray& newName) {
    if (::renameat2(olddir, oldName.constData(), newdir, newName.constData(), RENAME_NOREPLACE) == 0) return 0;
    // Just these two errors mean the flag is unsupported; others, EEXIST among them, go back to
    // the caller. The check uses lstat so that a dangling symlink also counts as a taken name.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    struct stat st {};
    if (LStatAt(newdir, newName, &st)) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(olddir, oldName.constData(), newdir, newName.constData());
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace OrlixShell
