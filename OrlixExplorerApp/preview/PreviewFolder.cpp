#include "PreviewFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool copyContents(int from, int to) {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(to, buffer.data(), n)) return false;
    }
}

} // namespace

QString CPreviewFolder::DefaultPath() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return QDir(QFile::decodeName(runtime)).filePath(QStringLiteral("orlixexplorer"));
    return QDir(QDir::tempPath()).filePath(QStringLiteral("orlixexplorer-%1").arg(::getuid()));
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
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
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
}

QString CPreviewFolder::CopyIn(const QByteArray& source) const {
    const QByteArray base = source.mid(source.lastIndexOf('/') + 1);
    if (base.isEmpty() || base == "." || base == "..") return {};
    QString name = QString::fromUtf8(base);
    if (name.toUtf8() != base) {
        const qsizetype dot = base.lastIndexOf('.');
        name = QStringLiteral("preview") + (dot > 0 ? QString::fromUtf8(base.mid(dot)) : QString());
    }
    Fd dir(openCheckedFolder(m_native));
    if (dir.get() < 0) return {};
    // Non-blocking so that a FIFO with a document's name cannot stall us.
    Fd from(::open(source.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (from.get() < 0 || ::fstat(from.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const int flags = ::fcntl(from.get(), F_GETFL);
    if (flags >= 0) ::fcntl(from.get(), F_SETFL, flags & ~O_NONBLOCK);
    const QByteArray target = QFile::encodeName(name);
    ::unlinkat(dir.get(), target.constData(), 0); // a stale copy of the same name
    Fd to(::openat(dir.get(), target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) return {};
    const bool copied = copyContents(from.get(), to.get());
    if (::close(to.release()) != 0 || !copied) {
        ::unlinkat(dir.get(), target.constData(), 0);
        return {};
    }
    return QDir(m_path).filePath(name);
}
