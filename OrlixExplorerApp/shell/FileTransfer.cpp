// Copy and move: the recursive part of the file-operation engine.
#include "FileOperation.h"

#include "FileOperationPrivate.h"
#include "FsUtil.h"
#include "ShellItemId.h"

#include <QCryptographicHash>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace OrlixShell {
namespace {

// Upper bound for one copy request and the size of the fallback buffer. CopyData reports and
// checks for cancellation after each such piece, so a larger value makes both coarser.
constexpr size_t kChunk = 1 << 20;

// A fresh temporary name in the target folder, never replacing anything.
QByteArray TempName() {
    // The generator is seeded once and lives as long as the process, so successive names differ. A
    // collision is still possible, which is why the callers create with an exclusive call and
    // retry on EEXIST.
    static std::mt19937_64 rng{std::random_device{}()};
    return TemporaryPartName(::getpid(), QByteArray::number(static_cast<qulonglong>(rng()), 16));
}

// The process of this machine that wrote a temporary name; 0 when the name
// is not one of ours or was written on another machine (a shared folder).
pid_t TempOwner(const char* name) {
    // The parse mirrors TemporaryPartName: seven characters of prefix, the pid up to the next
    // dash, then the unique part and the mark. For ".orlix-4312-9fa0.MARK.part" the dash is found
    // at 11, so mid(7, 4) yields 4312. A change to one function needs the same change in the
    // other.
    const QByteArray n(name);
    const QByteArray tail = "." + MachineMark() + ".part";
    if (!n.startsWith(".orlix-") || !n.endsWith(tail)) return 0;
    const qsizetype dash = n.indexOf('-', 7);
    if (dash < 0) return 0;
    bool ok = false;
    const long long pid = n.mid(7, dash - 7).toLongLong(&ok);
    // Zero and negative numbers must not get through, because kill would take them as process
    // groups instead of one process.
    return ok && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

// Removes the temporary files of this machine's processes that no longer
// run, once per folder and run: where files cannot be written unnamed, a
// killed copy leaves its part behind.
void SweepStaleParts(std::set<std::pair<dev_t, ino_t>>& swept, int dirfd) {
    struct stat dirSt {};
    // The folder is remembered by device and inode, so reaching it by another path does not sweep
    // it again. It is entered before the scan, so a scan that fails is not repeated in this run
    // either.
    if (::fstat(dirfd, &dirSt) != 0 || !swept.insert({dirSt.st_dev, dirSt.st_ino}).second) return;
    // A second descriptor is opened because closedir closes the one given to fdopendir, while
    // dirfd stays with the caller. It also has its own read position.
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Names are collected first and removed after the listing is closed, so the folder is not
    // changed while it is being read.
    std::vector<QByteArray> stale;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t owner = TempOwner(entry->d_name);
        // Signal 0 delivers nothing and just tests whether the process exists. Only ESRCH proves
        // that it is gone; EPERM means it runs under another user, and its part is kept.
        if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const QByteArray& name : stale) {
        struct stat st {};
        if (LStatAt(dirfd, name, &st) && !S_ISDIR(st.st_mode)) ::unlinkat(dirfd, name.constData(), 0);
    }
}

bool PWriteAll(int fd, const char* data, size_t size, off_t at) {
    // pwrite may accept less than it was given, so the loop advances the pointer, the offset and
    // the remaining size together until nothing is left. The explicit offset leaves the file
    // position of fd untouched.
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, and callers report errno after false, so a stale value
            // would name the wrong cause.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// Links an unnamed file under a name; EEXIST when the name is taken.
int LinkUnnamed(int fd, int dirfd, const QByteArray& name) {
    // The /proc entry is a symbolic link to the open file, and AT_SYMLINK_FOLLOW makes linkat link
    // that file instead of the entry. linkat does not replace an existing name, and PlaceUnnamed
    // relies on this.
    const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, proc.constData(), dirfd, name.constData(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return -1;
    return ::linkat(fd, "", dirfd, name.constData(), AT_EMPTY_PATH); // without /proc
}

// The file a copy is written to: unnamed (nothing to leave behind when the
// process is killed) where the file system allows, else a temporary name.
CFd CreateTemp(int dirfd, QByteArray* name) {
    // Linking an unnamed file needs /proc (or a privilege we do not assume).
    static const bool canLink = ::access("/proc/self/fd", F_OK) == 0;
    // O_EXCL is left out on purpose here: together with O_TMPFILE it would forbid linking the file
    // later. Mode 0600 keeps the content private until CopyFile sets the final mode.
    const int unnamed = canLink ? ::openat(dirfd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600) : -1;
    if (unnamed >= 0) {
        // An empty name is the signal to the caller that the file is unnamed and must be placed by
        // PlaceUnnamed; otherwise PlaceTemp renames it.
        name->clear();
        return CFd(unnamed);
    }
    // Reached whenever the unnamed open fails, for whatever reason. Only a name collision is
    // retried; another error goes back at once as an invalid descriptor with errno set.
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = TempName();
        const int fd = ::openat(dirfd, name->constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) return CFd(fd);
    }
    errno = EEXIST;
    return CFd();
}

// Copies keep mode without set-uid/set-gid, and the access and modification times.
mode_t KeptMode(const struct stat& st) { return st.st_mode & 01777; }

// The order is the one futimens and utimensat expect: access time first, then modification time.
void TimesOf(const struct stat& st, timespec times[2]) {
    times[0] = st.st_atim;
    times[1] = st.st_mtim;
}

// Whether a link leads to an existing item.
bool Resolves(int dirfd, const QByteArray& name) {
    // Flags of 0 make fstatat follow the link, so a link whose target is missing gives false.
    struct stat st {};
    return ::fstatat(dirfd, name.constData(), &st, 0) == 0;
}

// Identity alone is not enough, since a file written in place keeps its inode; size and
// modification time down to the nanosecond are compared as well.
bool Unchanged(const struct stat& now, const struct stat& before) {
    return SameFile(now, before) && now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
           now.st_mtim.tv_nsec == before.st_mtim.tv_nsec;
}

// Adds a tree to *size without reporting errors: what cannot be read or lies deeper than maxDepth
// counts as nothing. The totals are therefore an estimate, and the transfer itself meets and
// reports such items.
void MeasureAt(int dirfd, const QByteArray& name, int depth, int maxDepth, STreeSize* size) {
    struct stat st {};
    if (depth > maxDepth || !LStatAt(dirfd, name, &st)) return;
    if (S_ISREG(st.st_mode)) {
        size->bytes += static_cast<uint64_t>(st.st_size);
        // st_blocks counts units of 512 bytes. The smaller value is taken for both extremes: a 1
        // GiB sparse file with 2048 blocks needs 1 MiB, and a 100-byte file in 8 blocks counts 100
        // bytes, not 4096.
        size->allocated +=
            std::min<uint64_t>(static_cast<uint64_t>(st.st_blocks) * 512, static_cast<uint64_t>(st.st_size));
        return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    CFd fd = OpenDirAt(dirfd, name);
    std::vector<QByteArray> names;
    if (!fd.Valid() || !ListNames(fd.Get(), &names)) return;
    for (const QByteArray& child : names) MeasureAt(fd.Get(), child, depth + 1, maxDepth, size);
}

} // namespace

const QByteArray& MachineMark() {
    // Computed once, so the names written and the names recognised during one run agree. When the
    // machine id cannot be read, the host name alone feeds the hash. A change to the input or to
    // the length of 12 makes TempOwner ignore parts written before it.
    static const QByteArray mark = [] {
        QFile idFile(QStringLiteral("/etc/machine-id"));
        QByteArray id = idFile.open(QIODevice::ReadOnly) ? idFile.read(256).trimmed() : QByteArray();
        // The buffer is zeroed and one byte is held back, so the name stays terminated even when
        // gethostname cuts it.
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        return QCryptographicHash::hash(id + '\n' + host, QCryptographicHash::Sha1).toHex().left(12);
    }();
    return mark;
}

// The pid must come directly before the first dash after the prefix, since TempOwner stops there;
// unique may itself contain dashes.
QByteArray TemporaryPartName(qint64 pid, const QByteArray& unique) {
    return ".orlix-" + QByteArray::number(pid) + "-" + unique + "." + MachineMark() + ".part";
}

STreeSize MeasureTree(const QByteArray& path, int maxDepth) {
    STreeSize size;
    // The normalised path is absolute, so AT_FDCWD has no influence on where the walk starts.
    MeasureAt(AT_FDCWD, NormalizeAbsolutePath(path), 0, maxDepth, &size);
    return size;
}

// What cannot fit is refused before the first byte is written. Moves within
// one file system take no space.
bool CFileOperationEngine::CheckFreeSpace(uint64_t needed, const QByteArray& destination, int dstFd,
                                          SOperationResult* result) const {
    struct statvfs vfs {};
    if (needed == 0 || ::fstatvfs(dstFd, &vfs) != 0) return true; // unknown: the copy finds out as before
    // f_bavail is what unprivileged users may still use, counted in units of f_frsize: 2560 blocks
    // of 4096 bytes are 10 MiB.
    const uint64_t available = static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
    if (needed <= available) return true;
    Refuse(result, destination, ENOSPC,
           QStringLiteral("There is not enough free space: %1 is needed, %2 is free.")
               .arg(SizeText(needed), SizeText(available)));
    return false;
}

// A destination nothing can be written into is refused once, naming the
// reason, rather than failing (or seeming full) item by item.
bool CFileOperationEngine::CheckWritable(const QByteArray& destination, int dstFd, SOperationResult* result) const {
    // Creating entries in a folder takes both write and search permission. AT_EACCESS tests the
    // effective ids, which are the ones the later calls run under.
    if (::faccessat(dstFd, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
    const int err = errno;
    if (err == EROFS)
        Refuse(result, destination, err, QStringLiteral("The destination is read-only."));
    else if (err == EACCES || err == EPERM)
        Refuse(result, destination, err, QStringLiteral("You have no permission to write into the destination."));
    else
        return true; // unknown: each item finds out
    return false;
}

SOperationResult CFileOperationEngine::Copy(const std::vector<QByteArray>& sources, const QByteArray& destination) {
    return Transfer(sources, destination, false);
}

SOperationResult CFileOperationEngine::Move(const std::vector<QByteArray>& sources, const QByteArray& destination) {
    return Transfer(sources, destination, true);
}

// Runs the checks in order (sources, opening the destination, writability, free space) before
// touching an item, then hands each source to TransferItem at depth 0. From there TransferItem
// picks rename or copy by type, and folders come back to it through TransferChildren. Later calls
// work relative to open folder descriptors, so a parent renamed meanwhile does not redirect them;
// the paths carried along serve mainly for messages and results.
SOperationResult CFileOperationEngine::Transfer(const std::vector<QByteArray>& sources, const QByteArray& destination,
                                                bool move) {
    SOperationResult result;
    if (!CheckSources(sources, destination, move ? ECheck::Move : ECheck::Copy, &result)) return result;
    SRun run;
    const QByteArray destReal = RealPath(destination);
    // Links in the destination are resolved once by RealPath; after that the resolved path is
    // opened without following, and everything is created relative to this descriptor.
    CFd dst = OpenDirNoFollow(destReal);
    struct stat dstSt {};
    if (!dst.Valid() || ::fstat(dst.Get(), &dstSt) != 0) {
        Refuse(&result, destination, errno, QStringLiteral("The destination cannot be opened."));
        result.status = EOperationStatus::Failed;
        return result;
    }
    if (!CheckWritable(destination, dst.Get(), &result)) return result;
    // One walk gives the total for the progress and the space the copies need.
    uint64_t needed = 0;
    for (const QByteArray& src : sources) {
        struct stat st {};
        // A missing source is just left out of the totals; the main loop meets it again and
        // reports it.
        if (!LStat(NormalizeAbsolutePath(src), &st)) continue;
        const bool renamed = move && st.st_dev == dstSt.st_dev; // takes no space
        // A rename needs no space, so without a progress display there is no reason to walk the
        // tree at all.
        if (renamed && !m_progress) continue;
        const STreeSize size = MeasureTree(src, kMaxDepth);
        // Progress counts full lengths, holes included, whereas the space check counts allocated
        // bytes, and only for items that are really copied.
        run.bytesTotal += size.bytes;
        if (!renamed) needed += size.allocated;
    }
    if (!CheckFreeSpace(needed, destination, dst.Get(), &result)) return result;
    run.move = move;
    for (const QByteArray& raw : sources) {
        if (Cancelled(run)) break;
        const QByteArray src = NormalizeAbsolutePath(raw);
        const QByteArray name = PathFileName(src);
        CFd parent(::open(PathParent(src).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat parentSt {
        }, st{};
        if (!parent.Valid() || ::fstat(parent.Get(), &parentSt) != 0 || !LStatAt(parent.Get(), name, &st)) {
            const int err = errno;
            // Fail can itself answer Cancelled, and then the whole run stops instead of going on
            // to the next source.
            if (Fail(run, src, err, err == ENOENT ? QStringLiteral("The item no longer exists.") : QString()) ==
                EStep::Cancelled)
                break;
            continue;
        }
        QByteArray targetName = name;
        // The folders are compared by file identity, not by path, so a different spelling of the
        // same folder is recognised.
        if (SameFile(parentSt, dstSt)) {
            if (move) { // moving an item into its own folder changes nothing
                ++result.done;
                result.targets.push_back(PathJoin(destReal, name));
                continue;
            }
            struct stat existing {};
            // Copying into the same folder does not ask about a conflict; it counts n up until
            // CopyNameFor gives a name that is not in use. The base is the original name each
            // time, so the additions do not pile up.
            for (int n = 1; LStatAt(dst.Get(), targetName, &existing); ++n)
                targetName = CopyNameFor(name, n, S_ISDIR(st.st_mode));
            // The generated name is longer than the original and may break the naming rules even
            // though the source name was fine.
            if (!ValidateNewName(targetName).isEmpty()) {
                if (Fail(run, src, ENAMETOOLONG) == EStep::Cancelled) break;
                continue;
            }
        }
        const QByteArray targetPath = PathJoin(destReal, targetName);
        const EStep step = TransferItem(run, {parent.Get(), name, src}, dst.Get(), targetName, targetPath, move, 0);
        if (step == EStep::Done) {
            ++result.done;
            result.targets.push_back(targetPath);
        } else if (step == EStep::Skipped) {
            ++result.skipped;
        } else if (step == EStep::Cancelled) {
            break;
        }
    }
    Finish(run, &result);
    return result;
}

CFileOperationEngine::EStep CFileOperationEngine::TransferItem(SRun& run, const SItem& src, int dstDir,
                                                               const QByteArray& dstName, const QByteArray& dstPath,
                                                               bool move, int depth) {
    // Dispatches one item, a source at depth 0 or a child of a folder. The item is examined
    // without following links, so a link is moved or copied as a link. The result tells the parent
    // whether it may remove its own source folder.
    if (Cancelled(run)) return EStep::Cancelled;
    if (depth > kMaxDepth) return Fail(run, src.path, ELOOP, QStringLiteral("The folders are nested too deeply."));
    struct stat st {};
    if (!LStatAt(src.dirfd, src.name, &st)) return Fail(run, src.path, errno);
    if (move && depth > 0 && S_ISDIR(st.st_mode)) {
        // A volume mounted below a moved folder (since the check) stays where it is.
        struct stat parentSt {};
        // A folder whose device differs from that of the folder holding it is a mount point.
        // Copying it and deleting its content would empty another volume.
        if (::fstat(src.dirfd, &parentSt) == 0 && parentSt.st_dev != st.st_dev)
            return Fail(run, src.path, EBUSY, QStringLiteral("A volume is mounted here; it was kept."));
    }
    if (move) {
        struct stat dirSt {};
        // Equal devices make a rename worth trying, but do not guarantee it; MoveByRename falls
        // back to copying on EXDEV.
        if (::fstat(dstDir, &dirSt) == 0 && dirSt.st_dev == st.st_dev)
            return MoveByRename(run, src, st, dstDir, dstName, dstPath, depth);
    }
    if (S_ISDIR(st.st_mode)) return CopyFolder(run, src, st, dstDir, dstName, dstPath, move, depth);
    if (S_ISREG(st.st_mode)) return CopyFile(run, src, st, dstDir, dstName, dstPath, move);
    if (S_ISLNK(st.st_mode)) return CopyLink(run, src, st, dstDir, dstName, dstPath, move);
    // Pipes, sockets and devices are never opened: opening a pipe blocks and
    // a device can be endless.
    return Fail(run, src.path, 0, QStringLiteral("This item is not a regular file and was skipped."));
}

CFileOperationEngine::EStep CFileOperationEngine::MoveByRename(SRun& run, const SItem& src, const struct stat& st,
                                                               int dstDir, const QByteArray& dstName,
                                                               const QByteArray& dstPath, int depth) {
    // This must be found out before the rename, since the old name is gone afterwards. A relative
    // link such as "../a" may lead nowhere from its new folder; links that were already broken are
    // not reported.
    const bool linkResolved = S_ISLNK(st.st_mode) && Resolves(src.dirfd, src.name);
    // The first attempt refuses to replace, so the kernel decides whether there is a conflict and
    // no item can slip in between a check and the rename.
    if (RenameNoReplace(src.dirfd, src.name, dstDir, dstName) == 0) {
        run.bytesDone += S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        if (linkResolved && !Resolves(dstDir, dstName)) run.dangling.push_back(dstPath);
        return EStep::Done;
    }
    const int err = errno;
    if (err == EXDEV) { // another mount of the same device
        if (S_ISDIR(st.st_mode)) return CopyFolder(run, src, st, dstDir, dstName, dstPath, true, depth);
        if (S_ISREG(st.st_mode)) return CopyFile(run, src, st, dstDir, dstName, dstPath, true);
        if (S_ISLNK(st.st_mode)) return CopyLink(run, src, st, dstDir, dstName, dstPath, true);
        return Fail(run, src.path, 0, QStringLiteral("This item is not a regular file and was skipped."));
    }
    // Both codes mean the target name is taken; anything else is a real error of the rename.
    if (err != EEXIST && err != ENOTEMPTY) return Fail(run, src.path, err);
    const bool folder = S_ISDIR(st.st_mode);
    bool replace = false;
    const EStep answer = ResolveConflict(run, src.path, folder, dstDir, dstName, dstPath, &replace);
    if (answer != EStep::Done) return answer;
    // Done without replace means that ResolveConflict found no target any more, so the plain
    // rename is tried once again, still without replacing.
    if (!replace) { // the target went away meanwhile
        if (RenameNoReplace(src.dirfd, src.name, dstDir, dstName) != 0) return Fail(run, src.path, errno);
        return EStep::Done;
    }
    if (folder) {
        CFd from = OpenDirAt(src.dirfd, src.name);
        CFd into = OpenDirAt(dstDir, dstName);
        if (!from.Valid() || !into.Valid()) return Fail(run, src.path, errno);
        // Merging moves the children one by one into the existing folder. If one is skipped or
        // fails, the step is not Done and the source folder stays with what is left in it.
        const EStep step = TransferChildren(run, from.Get(), src.path, into.Get(), dstPath, true, depth + 1);
        // ENOTEMPTY is accepted: something was added to the source folder after it was listed, and
        // it stays there.
        if (step == EStep::Done && ::unlinkat(src.dirfd, src.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY)
            return Fail(run, src.path, errno);
        return step;
    }
    // A file onto a file: rename replaces atomically, nothing is half-written.
    if (::renameat(src.dirfd, src.name.constData(), dstDir, dstName.constData()) != 0)
        return Fail(run, src.path, errno);
    run.bytesDone += S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    return EStep::Done;
}

// Done means go ahead, with *replace telling whether an existing target may be overwritten or
// merged into. Every other result ends the item. An absent target gives Done with *replace false,
// so callers can ask before they know whether there is a conflict.
CFileOperationEngine::EStep CFileOperationEngine::ResolveConflict(SRun& run, const QByteArray& srcPath,
                                                                  bool srcIsFolder, int dstDir,
                                                                  const QByteArray& dstName, const QByteArray& dstPath,
                                                                  bool* replace) {
    *replace = false;
    struct stat target {};
    if (!LStatAt(dstDir, dstName, &target)) return errno == ENOENT ? EStep::Done : Fail(run, dstPath, errno);
    const bool targetIsFolder = S_ISDIR(target.st_mode);
    // A folder and a non-folder are never exchanged for each other, whatever was answered for all.
    // A link to a folder counts as a non-folder here.
    if (srcIsFolder != targetIsFolder)
        return Fail(run, dstPath, EEXIST,
                    targetIsFolder ? QStringLiteral("A folder with this name already exists.")
                                   : QStringLiteral("A file with this name already exists."));
    // Merging folders and replacing files have separate remembered answers. This is a reference,
    // so the assignment below stores the answer in the run for later conflicts of the same kind.
    std::optional<EConflictAnswer>& forAll = srcIsFolder ? run.mergeAll : run.replaceAll;
    // With no remembered answer and no user interface the existing target is kept and the item
    // skipped.
    EConflictAnswer answer = EConflictAnswer::Skip;
    if (forAll) {
        answer = *forAll;
    } else if (m_ui) {
        SConflict conflict{srcPath, dstPath, srcIsFolder, targetIsFolder};
        conflict.move = run.move;
        struct stat source {};
        if (LStat(srcPath, &source)) {
            conflict.sourceSize = source.st_size;
            conflict.sourceTime = source.st_mtim.tv_sec;
        }
        conflict.targetSize = target.st_size;
        conflict.targetTime = target.st_mtim.tv_sec;
        bool applyToAll = false;
        answer = srcIsFolder ? m_ui->AskMerge(conflict, &applyToAll) : m_ui->AskReplace(conflict, &applyToAll);
        if (applyToAll) forAll = answer;
    }
    switch (answer) {
    case EConflictAnswer::Replace:
        *replace = true;
        return EStep::Done;
    case EConflictAnswer::Skip:
        return EStep::Skipped;
    case EConflictAnswer::Cancel:
        // The flag is set on the run as well, so the cancellation outlasts this call.
        run.cancelled = true;
        return EStep::Cancelled;
    }
    return EStep::Skipped;
}

// Takes over the temporary entry: on each way out it has either become dstName or been unlinked.
// The folder is the same on both sides, so the rename stays within one file system and the target
// shows either the old or the complete new content.
CFileOperationEngine::EStep CFileOperationEngine::PlaceTemp(SRun& run, const QByteArray& srcPath, bool replace,
                                                            int dstDir, const QByteArray& tmp,
                                                            const QByteArray& dstName, const QByteArray& dstPath) {
    auto dropTemp = [&] { ::unlinkat(dstDir, tmp.constData(), 0); };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (replace) {
            if (::renameat(dstDir, tmp.constData(), dstDir, dstName.constData()) == 0) return EStep::Done;
            // The error is saved first, because the unlink in dropTemp can overwrite errno.
            const int err = errno;
            dropTemp();
            return Fail(run, srcPath, err);
        }
        if (RenameNoReplace(dstDir, tmp, dstDir, dstName) == 0) return EStep::Done;
        const int err = errno;
        if (err != EEXIST) {
            dropTemp();
            return Fail(run, srcPath, err);
        }
        // Something appeared under the name while we copied: ask again.
        const EStep answer = ResolveConflict(run, srcPath, false, dstDir, dstName, dstPath, &replace);
        if (answer != EStep::Done) {
            dropTemp();
            return answer;
        }
    }
    dropTemp();
    return Fail(run, srcPath, EEXIST);
}

// After a cross-device copy: the new entry is durable, then the source goes
// only if it is still the file that was copied.
CFileOperationEngine::EStep CFileOperationEngine::RemoveMovedSource(SRun& run, const SItem& src, const struct stat& st,
                                                                    int dstDir) {
    // The folder is synced before the unlink. In the other order a crash could lose both names:
    // the old one already removed, the new one not yet on disk.
    if (::fsync(dstDir) != 0) return Fail(run, src.path, errno);
    struct stat now {};
    // Writes made to the source after it was examined may be absent from the copy, so a changed
    // source is kept and reported, leaving both files in place.
    if (!LStatAt(src.dirfd, src.name, &now) || !Unchanged(now, st))
        return Fail(run, src.path, 0, QStringLiteral("The item changed while it was moved; it was kept."));
    if (::unlinkat(src.dirfd, src.name.constData(), 0) != 0) return Fail(run, src.path, errno);
    return EStep::Done;
}

// Counterpart of PlaceTemp for a file without a name. tmpFd stays with the caller and must be open
// throughout, since it is the only hold on the data; on a failure before linking, closing it frees
// the file.
CFileOperationEngine::EStep CFileOperationEngine::PlaceUnnamed(SRun& run, const QByteArray& srcPath, bool replace,
                                                               int dstDir, int tmpFd, const QByteArray& dstName,
                                                               const QByteArray& dstPath) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (replace) {
            // Linked under a temporary name, then renamed over the old file.
            QByteArray tmp;
            // linkat cannot replace an existing entry, so replacing needs this detour by a
            // temporary name. From the successful link on, PlaceTemp is responsible for removing
            // it.
            for (int tries = 0;; ++tries) {
                tmp = TempName();
                if (LinkUnnamed(tmpFd, dstDir, tmp) == 0) break;
                if (errno != EEXIST || tries > 100) return Fail(run, srcPath, errno);
            }
            return PlaceTemp(run, srcPath, true, dstDir, tmp, dstName, dstPath);
        }
        if (LinkUnnamed(tmpFd, dstDir, dstName) == 0) return EStep::Done;
        if (errno != EEXIST) return Fail(run, srcPath, errno);
        // Something appeared under the name while we copied: ask again.
        const EStep answer = ResolveConflict(run, srcPath, false, dstDir, dstName, dstPath, &replace);
        if (answer != EStep::Done) return answer;
    }
    return Fail(run, srcPath, EEXIST);
}

namespace {

// With Error, errno still holds the cause, and the caller must read it before making another call.
enum class ECopy { Ok, Error, Cancelled };

// The data of in into the empty out: a clone where the file system can
// share the blocks, else only the ranges that hold data (holes stay holes),
// by copy_file_range and by read and write where that is refused. *copied
// is the length reached, which the caller checks as for any copy.
template <typename Step>
ECopy CopyData(int in, int out, uint64_t* copied, Step step) {
    *copied = 0;
    // A clone brings over the whole content in one call, so progress is reported in a single step
    // with the full length.
    if (::ioctl(out, FICLONE, in) == 0) {
        struct stat st {};
        if (::fstat(out, &st) != 0) return ECopy::Error;
        *copied = static_cast<uint64_t>(st.st_size);
        return step(*copied) ? ECopy::Ok : ECopy::Cancelled;
    }
    bool useRange = true, seekable = true;
    std::vector<char> buffer;
    off_t pos = 0;
    // Each pass handles one hole and the data after it. With data at 0-1 MiB and 9-10 MiB, the
    // first pass copies 1 MiB; the second reports the 8 MiB hole and copies up to 10 MiB, as the
    // file end counts as a hole. The third gets ENXIO and stops with pos at 10 MiB.
    for (;;) {
        off_t data = pos, hole = -1;
        if (seekable) {
            data = ::lseek(in, pos, SEEK_DATA);
            if (data < 0 && errno == ENXIO) { // no data after pos: the rest is a hole
                const off_t end = ::lseek(in, 0, SEEK_END);
                if (end < 0) return ECopy::Error;
                // Holes are reported like copied bytes, because the total was summed from full
                // file lengths.
                if (end > pos && !step(static_cast<uint64_t>(end - pos))) return ECopy::Cancelled;
                pos = std::max(pos, end);
                break;
            }
            if (data < 0) {
                // The file system cannot report data ranges. hole stays -1, and the inner loop
                // copies everything from pos until a read returns 0.
                seekable = false;
                data = pos;
            } else {
                hole = ::lseek(in, data, SEEK_HOLE);
                if (hole < 0) return ECopy::Error;
                if (data > pos && !step(static_cast<uint64_t>(data - pos))) return ECopy::Cancelled;
            }
        }
        off_t at = data;
        bool eof = false;
        while (hole < 0 || at < hole) {
            const size_t want = hole < 0 ? kChunk : std::min<size_t>(kChunk, static_cast<size_t>(hole - at));
            ssize_t n;
            if (useRange) {
                loff_t inOff = at, outOff = at;
                n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
                if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                              errno == EBADF || errno == ETXTBSY)) {
                    // The request is repeated at the same offset with read and write, as at has
                    // not moved. The switch holds for the rest of the file.
                    useRange = false;
                    continue;
                }
            } else {
                buffer.resize(kChunk);
                n = ::pread(in, buffer.data(), want, at);
                if (n > 0 && !PWriteAll(out, buffer.data(), static_cast<size_t>(n), at)) return ECopy::Error;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return ECopy::Error;
            // End of file before the expected hole means the source became shorter; the length
            // reached is returned and CopyFile judges it.
            if (n == 0) {
                eof = true;
                break;
            }
            at += n;
            if (!step(static_cast<uint64_t>(n))) {
                pos = at;
                return ECopy::Cancelled;
            }
        }
        pos = at;
        if (eof || !seekable) break;
    }
    // A hole at the end leaves no data to write: the length is set here.
    if (::ftruncate(out, pos) != 0) return ECopy::Error;
    *copied = static_cast<uint64_t>(pos);
    return ECopy::Ok;
}

} // namespace

CFileOperationEngine::EStep CFileOperationEngine::CopyFile(SRun& run, const SItem& src, const struct stat& st,
                                                           int dstDir, const QByteArray& dstName,
                                                           const QByteArray& dstPath, bool move) {
    bool replace = false;
    const EStep answer = ResolveConflict(run, src.path, false, dstDir, dstName, dstPath, &replace);
    if (answer != EStep::Done) return answer;
    // O_NOFOLLOW and O_NONBLOCK cover a name exchanged since it was examined: a link is refused,
    // and a pipe does not block the open. The identity check below then rejects a different file.
    CFd in(::openat(src.dirfd, src.name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat inSt {};
    if (!in.Valid() || ::fstat(in.Get(), &inSt) != 0) return Fail(run, src.path, errno);
    if (!S_ISREG(inSt.st_mode) || !SameFile(inSt, st))
        return Fail(run, src.path, 0, QStringLiteral("The item changed while it was copied."));
    SweepStaleParts(run.swept, dstDir);
    QByteArray tmp; // empty: the copy is unnamed until it is complete
    CFd out = CreateTemp(dstDir, &tmp);
    if (!out.Valid()) return Fail(run, dstPath, errno);
    // Closing is enough to discard an unnamed file; a named one must be unlinked as well.
    auto dropFile = [&] {
        out.Reset();
        if (!tmp.isEmpty()) ::unlinkat(dstDir, tmp.constData(), 0);
    };
    // An error code is reported against the destination, a plain message with code 0 against the
    // source. err is passed by value, so the clean-up cannot change it.
    auto drop = [&](int err, const QString& message = {}) {
        dropFile();
        return Fail(run, err ? dstPath : src.path, err, message);
    };
    uint64_t copied = 0;
    const ECopy copy = CopyData(in.Get(), out.Get(), &copied, [&](uint64_t bytes) {
        run.bytesDone += bytes;
        if (m_progress) m_progress->Progress(run.bytesDone, run.bytesTotal, src.path);
        return !Cancelled(run);
    });
    if (copy == ECopy::Error) return drop(errno);
    if (copy == ECopy::Cancelled) {
        dropFile();
        return EStep::Cancelled;
    }
    timespec times[2];
    TimesOf(st, times);
    struct stat outSt {};
    // Times are set after the data, since writing would renew them. The sync comes before the file
    // gets its final name, so that name does not appear with content that is not yet on disk.
    if (::fchmod(out.Get(), KeptMode(st)) != 0 || ::futimens(out.Get(), times) != 0 || ::fsync(out.Get()) != 0 ||
        ::fstat(out.Get(), &outSt) != 0)
        return drop(errno);
    // A copy accepts the length that was reached, a move also demands the length first seen. If a
    // 500-byte source yields 480 bytes, the copy passes, but the move fails here and keeps its
    // source.
    if (static_cast<uint64_t>(outSt.st_size) != copied || (move && copied != static_cast<uint64_t>(st.st_size)))
        return drop(0, QStringLiteral("The copy is incomplete."));
    EStep placed;
    if (tmp.isEmpty()) {
        placed = PlaceUnnamed(run, src.path, replace, dstDir, out.Get(), dstName, dstPath);
        out.Reset(); // synced above; nothing is left once unlinked or never linked
    } else {
        // Some file systems report a failed write only on close, so the result is checked before
        // the file takes the target name.
        if (out.Close() != 0) {
            const int err = errno;
            ::unlinkat(dstDir, tmp.constData(), 0);
            return Fail(run, dstPath, err);
        }
        placed = PlaceTemp(run, src.path, replace, dstDir, tmp, dstName, dstPath);
    }
    if (placed != EStep::Done || !move) return placed;
    return RemoveMovedSource(run, src, st, dstDir);
}

CFileOperationEngine::EStep CFileOperationEngine::CopyLink(SRun& run, const SItem& src, const struct stat& st,
                                                           int dstDir, const QByteArray& dstName,
                                                           const QByteArray& dstPath, bool move) {
    bool replace = false;
    const EStep answer = ResolveConflict(run, src.path, false, dstDir, dstName, dstPath, &replace);
    if (answer != EStep::Done) return answer;
    // readlinkat cuts a long target silently, so a result that fills the buffer may be incomplete.
    // The extra byte makes the normal case provable: 10 characters in a buffer of 11 return 10. If
    // the link has meanwhile grown to 20, the result is 11, and the buffer doubles to 22.
    QByteArray target(static_cast<qsizetype>(st.st_size) + 1, '\0');
    for (;;) {
        const ssize_t n =
            ::readlinkat(src.dirfd, src.name.constData(), target.data(), static_cast<size_t>(target.size()));
        if (n < 0) return Fail(run, src.path, errno);
        if (n < target.size()) {
            target.truncate(n);
            break;
        }
        if (target.size() > (1 << 20)) return Fail(run, src.path, ENAMETOOLONG);
        target.resize(target.size() * 2);
    }
    SweepStaleParts(run.swept, dstDir);
    QByteArray tmp;
    // symlinkat does not replace an existing entry, so the link too is made under a temporary name
    // and put in place by PlaceTemp.
    for (int attempt = 0;; ++attempt) {
        tmp = TempName();
        if (::symlinkat(target.constData(), dstDir, tmp.constData()) == 0) break;
        if (errno != EEXIST || attempt > 100) return Fail(run, dstPath, errno);
    }
    timespec times[2];
    // The times belong to the link itself, not to its target. A failure is ignored, so the link is
    // placed even where its times cannot be set.
    TimesOf(st, times);
    ::utimensat(dstDir, tmp.constData(), times, AT_SYMLINK_NOFOLLOW);
    const EStep placed = PlaceTemp(run, src.path, replace, dstDir, tmp, dstName, dstPath);
    // An absolute target means the same from every folder, so only relative ones are tested. The
    // source must still exist for the comparison, hence this stands before RemoveMovedSource.
    if (placed == EStep::Done && !target.startsWith('/') && Resolves(src.dirfd, src.name) && !Resolves(dstDir, dstName))
        run.dangling.push_back(dstPath);
    if (placed != EStep::Done || !move) return placed;
    return RemoveMovedSource(run, src, st, dstDir);
}

CFileOperationEngine::EStep CFileOperationEngine::CopyFolder(SRun& run, const SItem& src, const struct stat& st,
                                                             int dstDir, const QByteArray& dstName,
                                                             const QByteArray& dstPath, bool move, int depth) {
    bool merge = false;
    const EStep answer = ResolveConflict(run, src.path, true, dstDir, dstName, dstPath, &merge);
    if (answer != EStep::Done) return answer;
    CFd from = OpenDirAt(src.dirfd, src.name);
    struct stat fromSt {};
    if (!from.Valid() || ::fstat(from.Get(), &fromSt) != 0) return Fail(run, src.path, errno);
    // Makes sure the opened folder is the one that was examined, before its content is listed or,
    // in a move, removed.
    if (!SameFile(fromSt, st)) return Fail(run, src.path, 0, QStringLiteral("The item changed while it was copied."));
    // The folder starts with full access for the owner only. A source mode such as 0500 applied at
    // once would stop the children from being created.
    if (!merge && ::mkdirat(dstDir, dstName.constData(), 0700) != 0) return Fail(run, dstPath, errno);
    CFd into = OpenDirAt(dstDir, dstName);
    if (!into.Valid()) return Fail(run, dstPath, errno);
    const EStep step = TransferChildren(run, from.Get(), src.path, into.Get(), dstPath, move, depth + 1);
    // A folder that was merged into keeps its own mode and times; only a newly made one takes
    // those of the source.
    if (!merge) { // set last, so that filling the folder keeps its times
        timespec times[2];
        TimesOf(st, times);
        ::fchmod(into.Get(), KeptMode(st));
        ::futimens(into.Get(), times);
    }
    // The source folder goes only when every child was moved. Its new entries are synced first,
    // and a folder that has gained items since the listing is left standing.
    if (move && step == EStep::Done) {
        ::fsync(into.Get());
        if (::unlinkat(src.dirfd, src.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY)
            return Fail(run, src.path, errno);
    }
    return step;
}

CFileOperationEngine::EStep CFileOperationEngine::TransferChildren(SRun& run, int srcFd, const QByteArray& srcPath,
                                                                   int dstFd, const QByteArray& dstPath, bool move,
                                                                   int depth) {
    // The names are read in full before the first transfer, because a move removes entries from
    // the folder being listed.
    std::vector<QByteArray> names;
    if (!ListNames(srcFd, &names)) return Fail(run, srcPath, errno);
    EStep overall = EStep::Done;
    for (const QByteArray& name : names) {
        const EStep step = TransferItem(run, {srcFd, name, PathJoin(srcPath, name)}, dstFd, name,
                                        PathJoin(dstPath, name), move, depth);
        if (step == EStep::Cancelled) return step;
        // The worst result wins: a Skipped replaces Done but not Failed, and a Failed replaces
        // both. Done, Skipped, Failed, Skipped therefore ends as Failed. Other children are still
        // tried after a failure; cancellation alone ends the loop.
        if (step == EStep::Failed || (step == EStep::Skipped && overall == EStep::Done)) overall = step;
    }
    return overall;
}

} // namespace OrlixShell
