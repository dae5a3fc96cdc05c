/*
 * Helpers that build real files and mounts for the shell tests, inspect them afterwards, and play
 * the user. Paths and names stay byte arrays all the way to the system calls, so names that are
 * not UTF-8 survive. TakeManifest has Walk go through a tree, hashing each regular file with
 * ReadFile, and TempLeftovers filters such a manifest by name. Each mount class tries its mount in
 * the constructor, keeps success or an error text instead of throwing, and detaches in the
 * destructor only what it mounted. CScriptedUi takes its answers from queues the test fills and
 * records what it was asked.
 */
#include "TestTree.h"

#include "TestSupport.h"

#include <QCryptographicHash>
#include <cstdlib>
#include <fcntl.h>
#include <dirent.h>
#include <ftw.h>
#include <stdexcept>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrlixShellTest {

using namespace OrlixShell;

// m_root is read from m_dir, so m_dir has to stay declared before it in the class.
CTempTree::CTempTree(const char* base) : m_dir("orlix-shell", base), m_root(QByteArray::fromStdString(m_dir.str())) {}

// FTW_DEPTH visits the contents before their folder, so remove() finds folders already emptied;
// FTW_PHYS deletes symbolic links themselves instead of following them out of the tree. The
// callback returns 0 either way, so one entry that cannot be removed does not end the walk.
void RemoveAll(const QByteArray& path) {
    ::nftw(
        path.constData(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 64,
        FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const QByteArray& path, const QByteArray& data) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) throw std::runtime_error("open for write failed: " + path.toStdString());
    if (::write(fd, data.constData(), static_cast<size_t>(data.size())) != data.size())
        throw std::runtime_error("short write");
    ::close(fd);
}

QByteArray ReadFile(const QByteArray& path) {
    QByteArray out;
    // O_NONBLOCK lets the open of a fifo without a writer return at once instead of hanging the
    // test.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    // A marker instead of empty data, so a missing file cannot pass for an empty one in a
    // comparison.
    if (fd < 0) return "<missing>";
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
    ::close(fd);
    return out;
}

void MakeDir(const QByteArray& path) { ::mkdir(path.constData(), 0755); }

QByteArray Pattern(size_t size, unsigned seed) {
    QByteArray data(static_cast<qsizetype>(size), '\0');
    // Seed 1 starts 7, 8, 9 and wraps to 0 at index 244. The period of 251 is prime, so it never
    // lines up with power-of-two blocks, and a misplaced or repeated block changes the content.
    for (size_t i = 0; i < size; ++i) data[static_cast<qsizetype>(i)] = static_cast<char>((i + seed * 7) % 251);
    return data;
}

void SetMTime(const QByteArray& path, time_t when) {
    timespec times[2] = {{when, 0}, {when, 0}};
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
}

namespace {

// Keys are relative to root, so manifests of two different trees can be compared directly.
// Whatever is not a regular file, folder or link is entered as "p".
void Walk(const QByteArray& root, const QByteArray& rel, bool withTimes, Manifest* m, int depth) {
    const QByteArray path = rel.isEmpty() ? root : root + "/" + rel;
    DIR* dir = ::opendir(path.constData());
    if (!dir || depth > 64) return;
    while (dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..") continue;
        const QByteArray childRel = rel.isEmpty() ? name : rel + "/" + name;
        const QByteArray child = root + "/" + childRel;
        struct stat st {};
        // lstat describes a link itself, so links are recorded and never descended into, and a
        // link to a parent folder cannot cause a loop.
        if (::lstat(child.constData(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            QByteArray entry = "f " + QCryptographicHash::hash(ReadFile(child), QCryptographicHash::Sha256).toHex();
            // Whole seconds only; a difference below one second does not show in the manifest.
            if (withTimes) entry += " " + QByteArray::number(static_cast<qlonglong>(st.st_mtim.tv_sec));
            (*m)[childRel] = entry;
        } else if (S_ISDIR(st.st_mode)) {
            (*m)[childRel] = "d";
            Walk(root, childRel, withTimes, m, depth + 1);
        } else if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink adds no terminating zero, so the length must come from n; a failed call
            // gives an empty target.
            const ssize_t n = ::readlink(child.constData(), target, sizeof target);
            (*m)[childRel] = "l " + QByteArray(target, n > 0 ? n : 0);
        } else {
            (*m)[childRel] = "p";
        }
    }
    ::closedir(dir);
}

} // namespace

Manifest TakeManifest(const QByteArray& root, bool withTimes) {
    Manifest m;
    Walk(root, {}, withTimes, &m, 0);
    return m;
}

std::vector<QByteArray> TempLeftovers(const QByteArray& root) {
    std::vector<QByteArray> out;
    for (const auto& [rel, entry] : TakeManifest(root, false))
        if (rel.contains(".orlix-") && rel.endsWith(".part")) out.push_back(rel);
    return out;
}

CTestMount::CTestMount(const QByteArray& target, const char* options) : m_target(target) {
    m_ok = ::mount("orlix-test", target.constData(), "tmpfs", 0, options) == 0;
    if (!m_ok)
        m_error = QByteArray("cannot mount a tmpfs at ") + target + ": " + std::strerror(errno) +
                  " (the test needs the right to mount, e.g. root)";
}

CTestMount::~CTestMount() {
    // MNT_DETACH takes the mount out of the tree even while something still has a file open on it.
    if (m_ok) ::umount2(m_target.constData(), MNT_DETACH);
}

CDiskMount::CDiskMount(const QByteArray& target, const QByteArray& image) : m_target(target) {
    // The tool may sit in /sbin without that being in PATH, which is also why the command below
    // extends PATH.
    if (!orlix::test::haveTool("mkfs.ext4") && !orlix::test::haveTool("/sbin/mkfs.ext4")) {
        m_error = "mkfs.ext4 is missing: install the Debian package e2fsprogs";
        return;
    }
    const std::string img = orlix::test::quote(image.toStdString());
    // -F makes mkfs accept a plain file without asking, and 2>&1 brings its messages into
    // made.output for the error text.
    const orlix::test::CommandResult made =
        orlix::test::run("truncate -s 16M " + img + " && PATH=$PATH:/sbin mkfs.ext4 -q -F " + img + " 2>&1");
    if (made.exitCode != 0) {
        m_error = "mkfs.ext4 failed: " + QByteArray::fromStdString(made.output);
        return;
    }
    const orlix::test::CommandResult mounted =
        orlix::test::run("mount -o loop " + img + " " + orlix::test::quote(target.toStdString()) + " 2>&1");
    m_ok = mounted.exitCode == 0;
    if (!m_ok)
        m_error = "cannot loop-mount an ext4 image at " + target + ": " + QByteArray::fromStdString(mounted.output) +
                  " (the test needs the right to mount and a loop device, e.g. root)";
}

CDiskMount::~CDiskMount() {
    if (m_ok) ::umount2(m_target.constData(), MNT_DETACH);
}

QString ShownText(const SOperationError& error) { return OperationErrorText(error); }

EConflictAnswer CScriptedUi::AskReplace(const SConflict& c, bool* all) {
    conflicts.push_back(c);
    *all = applyToAll;
    // With no scripted answer left the reply is Skip, so an unexpected question replaces nothing,
    // yet still shows up in conflicts.
    if (replaceAnswers.empty()) return EConflictAnswer::Skip;
    const EConflictAnswer a = replaceAnswers.front();
    replaceAnswers.pop_front();
    return a;
}

EConflictAnswer CScriptedUi::AskMerge(const SConflict& c, bool* all) {
    conflicts.push_back(c);
    *all = applyToAll;
    if (mergeAnswers.empty()) return EConflictAnswer::Skip;
    const EConflictAnswer a = mergeAnswers.front();
    mergeAnswers.pop_front();
    return a;
}

EErrorAnswer CScriptedUi::AskError(const SOperationError& e) {
    errors.push_back(e);
    return errorAnswer;
}

bool CScriptedUi::ConfirmPermanentDelete(const std::vector<QByteArray>&, bool noTrash) {
    ++deleteAsked;
    lastDeleteNoTrash = noTrash;
    return confirmDelete;
}

} // namespace OrlixShellTest
