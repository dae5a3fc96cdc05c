#include "PreviewFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) ::close(m_fd);
            m_fd = other.release();
        }
        return *this;
    }
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// The folder opened without following a link, when it is ours and private.
int openCheckedFolder(const QByteArray& path) {
    Fd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return -1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return -1;
    return fd.release();
}

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

bool copyContents(int from, int to, const std::atomic<bool>* cancel) {
    // A clone shares the blocks: instant where the file system can do it.
    if (::ioctl(to, FICLONE, from) == 0) return true;
    std::vector<char> buffer(1024 * 1024);
    for (;;) {
        if (cancel && cancel->load()) return false;
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(to, buffer.data(), n)) return false;
    }
}

// Start time of a process in clock ticks after boot (field 22 of
// /proc/<pid>/stat): with the pid it names one process even when pids are
// reused. 0 when there is no such process.
unsigned long long processStartTime(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) return 0;
    const QByteArray line = file.read(4096);
    const qsizetype close = line.lastIndexOf(')'); // the command name may hold blanks
    if (close < 0) return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// Instance folders are named instance-<pid>-<start time>-XXXXXX.
QByteArray instancePrefix() {
    static const QByteArray prefix =
        "instance-" + QByteArray::number(::getpid()) + '-' + QByteArray::number(processStartTime(::getpid())) + '-';
    return prefix;
}

bool ownerGone(const QByteArray& name) {
    const QList<QByteArray> parts = name.split('-');
    if (parts.size() != 4 || parts[0] != "instance") return false;
    bool pidOk = false, startOk = false;
    const int pid = parts[1].toInt(&pidOk);
    const unsigned long long start = parts[2].toULongLong(&startOk);
    if (!pidOk || !startOk || pid <= 0) return false;
    if (!QFile::exists(QStringLiteral("/proc/self/stat"))) // no /proc: only the pid can tell
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    const unsigned long long now = processStartTime(pid);
    return now == 0 || now != start;
}

// Creates the base when missing; true when it is ours, private and not a link.
bool usableBase(const QByteArray& path) {
    if (path.isEmpty()) return false;
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    Fd fd(openCheckedFolder(path));
    return fd.get() >= 0;
}

// The copy's name: the source's own, or "preview" with the source's
// extension when the name is not UTF-8 (it could not cross the reader
// interface). Empty when the path names no file.
QString copyName(const QByteArray& source) {
    const QByteArray base = source.mid(source.lastIndexOf('/') + 1);
    if (base.isEmpty() || base == "." || base == "..") return {};
    const QString name = QString::fromUtf8(base);
    if (name.toUtf8() == base) return name;
    const qsizetype dot = base.lastIndexOf('.');
    return QStringLiteral("preview") + (dot > 0 ? QString::fromUtf8(base.mid(dot)) : QString());
}

// The source opened for reading when it is a regular file, else -1.
int openSource(const QByteArray& source) {
    // Non-blocking so that a FIFO with a document's name cannot stall us.
    Fd from(::open(source.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (from.get() < 0 || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    const int flags = ::fcntl(from.get(), F_GETFL);
    if (flags >= 0) ::fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK);
    return from.release();
}

// A new, empty file of that name in the folder; a stale one goes first.
int createTarget(int dir, const QByteArray& target) {
    ::unlinkat(dir, target.constData(), 0);
    return ::openat(dir, target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Copies from into the new file (closing it); a failed copy is removed, but
// only while the name is still this file: a later load may have replaced it.
bool fillTarget(int dir, const QByteArray& target, int from, int toFd, const std::atomic<bool>* cancel) {
    Fd to(toFd);
    struct stat made {};
    ::fstat(to.get(), &made);
    const bool copied = copyContents(from, to.get(), cancel);
    if (::close(to.release()) == 0 && copied) return true;
    struct stat now {};
    if (::fstatat(dir, target.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == made.st_ino &&
        now.st_dev == made.st_dev)
        ::unlinkat(dir, target.constData(), 0);
    return false;
}

std::mutex g_fallbackLock;
QString g_fallbackBase; // made once per process when the user's base is refused

} // namespace

QString CPreviewFolder::BasePath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return QDir(QFile::decodeName(runtime)).filePath(QStringLiteral("orlixexplorer"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orlixexplorer-%1").arg(::getuid()));
}

QString CPreviewFolder::DefaultPath() {
    QString base = BasePath();
    if (usableBase(QFile::encodeName(base))) {
        RemoveStaleFolders(base);
    } else {
        // Another user may have planted the base; we neither use it nor go
        // without previews.
        std::scoped_lock lock(g_fallbackLock);
        if (g_fallbackBase.isEmpty() || !usableBase(QFile::encodeName(g_fallbackBase))) {
            QByteArray name = QFile::encodeName(
                QDir(QDir::tempPath()).filePath(QStringLiteral("orlixexplorer-%1-XXXXXX").arg(::getuid())));
            if (!::mkdtemp(name.data())) return {};
            qWarning("OrlixExplorer: %s is not a private folder of this user; previews use %s instead.",
                     QFile::encodeName(base).constData(), name.constData());
            g_fallbackBase = QFile::decodeName(name);
        }
        base = g_fallbackBase;
    }
    QByteArray name = QFile::encodeName(QDir(base).filePath(QString::fromLatin1(instancePrefix() + "XXXXXX")));
    if (!::mkdtemp(name.data())) return {};
    return QFile::decodeName(name);
}

void CPreviewFolder::RemoveStaleFolders(const QString& base) {
    const int fd = openCheckedFolder(QFile::encodeName(base));
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd); // owns fd from here
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<QByteArray> stale;
    while (dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith("instance-") && ownerGone(name)) stale.push_back(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : stale) CPreviewFolder(QDir(base).filePath(QFile::decodeName(name))).Remove();
}

CPreviewFolder::CPreviewFolder(QString path) : m_native(QFile::encodeName(path)), m_path(std::move(path)) {}

CPreviewFolder::~CPreviewFolder() { Remove(); }

bool CPreviewFolder::Prepare() const {
    if (m_native.isEmpty()) return false;
    if (::mkdir(m_native.constData(), 0700) != 0 && errno != EEXIST) return false;
    Fd fd(openCheckedFolder(m_native));
    return fd.get() >= 0;
}

void CPreviewFolder::Clear() const {
    const int fd = openCheckedFolder(m_native);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd); // owns fd from here
    if (!dir) {
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        // Only "." and ".." are skipped: copies of dot-named documents go too.
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

void CPreviewFolder::Remove() const {
    if (m_native.isEmpty()) return;
    Fd fd(openCheckedFolder(m_native));
    if (fd.get() < 0) return;
    Clear();
    ::rmdir(m_native.constData()); // only when empty
    // The last folder in a fallback base takes the base with it.
    std::scoped_lock lock(g_fallbackLock);
    if (!g_fallbackBase.isEmpty() && QFileInfo(m_path).absolutePath() == g_fallbackBase &&
        ::rmdir(QFile::encodeName(g_fallbackBase).constData()) == 0)
        g_fallbackBase.clear();
}

QString CPreviewFolder::CopyIn(const QByteArray& source) const { return CopyInto(m_path, source, nullptr); }

QString CPreviewFolder::CopyInto(const QString& folder, const QByteArray& source, const std::atomic<bool>* cancel) {
    const QString name = copyName(source);
    if (name.isEmpty()) return {};
    Fd dir(openCheckedFolder(QFile::encodeName(folder)));
    if (dir.get() < 0) return {};
    Fd from(openSource(source));
    if (from.get() < 0) return {};
    const QByteArray target = QFile::encodeName(name);
    Fd to(createTarget(dir.get(), target));
    if (to.get() < 0 || !fillTarget(dir.get(), target, from.get(), to.release(), cancel)) return {};
    return QDir(folder).filePath(name);
}

QString CPreviewFolder::ReplaceWith(const QByteArray& source, const std::atomic<bool>* cancel) const {
    const QString name = copyName(source);
    if (name.isEmpty()) return {};
    Fd from(openSource(source));
    if (from.get() < 0) return {};
    const QByteArray target = QFile::encodeName(name);
    Fd dir, to;
    {
        std::scoped_lock lock(m_lock);
        if (cancel && cancel->load()) return {};
        Clear();
        dir = Fd(openCheckedFolder(m_native));
        if (dir.get() < 0) return {};
        to = Fd(createTarget(dir.get(), target));
    }
    if (to.get() < 0 || !fillTarget(dir.get(), target, from.get(), to.release(), cancel)) return {};
    return QDir(m_path).filePath(name);
}
