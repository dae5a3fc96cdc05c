#pragma once
// Small POSIX helpers shared by the namespace, the trash and the
// file-operation engine. Everything works on byte paths and directory
// descriptors; nothing here follows a symlink unless its name says so.
#include <QByteArray>
#include <sys/stat.h>
#include <vector>

namespace OrlixShell {

// Owns one file descriptor.
class CFd {
public:
    CFd() = default;
    explicit CFd(int fd) : m_fd(fd) {}
    CFd(CFd&& o) noexcept : m_fd(o.Release()) {}
    CFd& operator=(CFd&& o) noexcept;
    CFd(const CFd&) = delete;
    CFd& operator=(const CFd&) = delete;
    ~CFd() { Reset(); }
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    int Release();
    void Reset(int fd = -1);
    // Closes and reports the close error (a late write error surfaces here).
    int Close();

private:
    int m_fd = -1;
};

// lstat/stat wrappers returning false on failure (errno kept).
// A path for a URI or a trash info file: every byte but the unreserved
// characters and '/' as %XX.
inline QByteArray PercentEncodePath(const QByteArray& path) { return path.toPercentEncoding("/"); }

bool LStat(const QByteArray& path, struct stat* st);
bool Stat(const QByteArray& path, struct stat* st);
bool LStatAt(int dirfd, const QByteArray& name, struct stat* st);

// Opens a directory without following a final symlink.
CFd OpenDirNoFollow(const QByteArray& path);
CFd OpenDirAt(int dirfd, const QByteArray& name);

// The names in a directory (without "." and ".."), sorted bytewise; false
// when the directory cannot be read.
bool ListNames(int dirfd, std::vector<QByteArray>* names);

// realpath(3) on bytes; empty on failure.
QByteArray RealPath(const QByteArray& path);
// The path with its parent resolved and the last component kept as it is,
// so a symlink names itself.
QByteArray ResolveParent(const QByteArray& path);

// Mount points from /proc/self/mountinfo (octal escapes decoded).
// fresh reads the table now instead of taking a copy up to a second old.
std::vector<QByteArray> MountPoints(bool fresh = false);
bool IsMountPoint(const QByteArray& path);
// The user's home folder, resolved.
QByteArray HomePath();

// rename that never replaces: EEXIST when the target exists. File systems
// without RENAME_NOREPLACE get a check-then-rename.
int RenameNoReplace(int olddir, const QByteArray& oldName, int newdir, const QByteArray& newName);

bool SameFile(const struct stat& a, const struct stat& b);

} // namespace OrlixShell
