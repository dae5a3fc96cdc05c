// Rename, new folder and delete: the single-item part of the engine.
#include "FileOperation.h"

#include "FileOperationPrivate.h"
#include "FsUtil.h"
#include "ShellFolder.h"
#include "ShellItemId.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace OrlixShell {

// Checks the name, then the source, then renames inside the same parent folder. What the checks
// reject ends as Refused, a rename that fails as Failed. Errors go to ShowError rather than
// AskError, because with one item there is nothing to skip to.
SOperationResult CFileOperationEngine::Rename(const QByteArray& rawPath, const QByteArray& newName) {
    SOperationResult result;
    const QString invalid = ValidateNewName(newName);
    if (!invalid.isEmpty()) {
        Refuse(&result, rawPath, EINVAL, invalid);
        return result;
    }
    if (!CheckSources({rawPath}, {}, ECheck::Rename, &result)) return result;
    const QByteArray path = NormalizeAbsolutePath(rawPath);
    const QByteArray parent = PathParent(path);
    const QByteArray target = PathJoin(parent, newName);
    // An unchanged name counts as done. It must be caught before the rename, which never replaces
    // and would find the item itself in its way.
    if (PathFileName(path) == newName) {
        ++result.done;
        result.targets.push_back(target);
        return result;
    }
    if (RenameNoReplace(AT_FDCWD, path, AT_FDCWD, target) != 0) {
        // Saved at once, because later library calls may change errno.
        const int err = errno;
        result.status = EOperationStatus::Failed;
        // A collision names the item that is there, not the one renamed.
        const bool exists = err == EEXIST || err == ENOTEMPTY;
        result.errors.push_back({exists ? target : path, err,
                                 exists ? QStringLiteral("An item with this name already exists.")
                                        : QString::fromLocal8Bit(std::strerror(err))});
        if (m_ui) m_ui->ShowError(result.errors.back());
        return result;
    }
    ++result.done;
    result.targets.push_back(target);
    return result;
}

SOperationResult CFileOperationEngine::NewFolder(const QByteArray& parentFolder, const QByteArray& name) {
    SOperationResult result;
    const QString invalid = ValidateNewName(name);
    if (!invalid.isEmpty()) {
        Refuse(&result, PathJoin(parentFolder, name), EINVAL, invalid);
        return result;
    }
    const QByteArray target = PathJoin(NormalizeAbsolutePath(parentFolder), name);
    // mkdir fails with EEXIST when anything already has the name, even a dangling link, so no test
    // beforehand is needed and none can go stale. The mode is narrowed by the umask, and missing
    // parent folders are not created.
    if (::mkdir(target.constData(), 0777) != 0) {
        result.status = EOperationStatus::Failed;
        const int err = errno;
        result.errors.push_back({target, err,
                                 err == EEXIST ? QStringLiteral("An item with this name already exists.")
                                               : QString::fromLocal8Bit(std::strerror(err))});
        if (m_ui) m_ui->ShowError(result.errors.back());
        return result;
    }
    ++result.done;
    result.targets.push_back(target);
    return result;
}

// Works in two passes. The first trashes what it can and sets aside items that have no trash; the
// second removes those for good after one question for all of them. A cancel in the first pass
// also prevents the question.
SOperationResult CFileOperationEngine::Delete(const std::vector<QByteArray>& paths) {
    SOperationResult result;
    if (!CheckSources(paths, {}, ECheck::Delete, &result)) return result;
    SRun run;
    std::vector<QByteArray> noTrash;
    // Progress counts items: trashing one is a rename whatever its size.
    const uint64_t total = paths.size();
    uint64_t handled = 0;
    for (const QByteArray& raw : paths) {
        if (Cancelled(run)) break;
        const QByteArray path = NormalizeAbsolutePath(raw);
        if (m_progress) m_progress->Progress(handled++, total, path);
        const CTrash::SResult trashed = m_trash.MoveToTrash(path);
        if (trashed.status == CTrash::EStatus::Trashed) {
            ++result.done;
            // Keeps the place in the trash, not the old path.
            result.targets.push_back(trashed.trashedAs);
        } else if (trashed.status == CTrash::EStatus::NoTrash) {
            noTrash.push_back(path);
        } else if (Fail(run, path, trashed.error,
                        trashed.error == ENOENT ? QStringLiteral("The item no longer exists.") : QString()) ==
                   EStep::Cancelled) {
            break;
        }
    }
    // Never silently: items without a trash go only after an explicit yes.
    if (!noTrash.empty() && !run.cancelled) {
        if (m_ui && m_ui->ConfirmPermanentDelete(noTrash, true)) {
            // Progress steps back to the items not yet gone: with 5 paths and 2 without a trash,
            // the first pass reports 0 to 4 and this one 3 and 4.
            handled = total - noTrash.size();
            for (const QByteArray& path : noTrash) {
                if (m_progress) m_progress->Progress(handled++, total, path);
                // The path is absolute, so it serves both as the name looked up from AT_FDCWD and
                // as the text for messages.
                const EStep step = RemoveTree(run, AT_FDCWD, path, path, 0);
                if (step == EStep::Done) ++result.done;
                if (step == EStep::Cancelled) break;
            }
        } else {
            // A no, or no ui to ask, is a skip and not an error: the status stays Ok if nothing
            // else failed.
            result.skipped += static_cast<int>(noTrash.size());
        }
    }
    Finish(run, &result);
    return result;
}

SOperationResult CFileOperationEngine::DeletePermanently(const std::vector<QByteArray>& paths) {
    SOperationResult result;
    if (!CheckSources(paths, {}, ECheck::Delete, &result)) return result;
    std::vector<QByteArray> normal;
    for (const QByteArray& raw : paths) normal.push_back(NormalizeAbsolutePath(raw));
    // Asked before anything is removed, and a missing ui counts as a no. Unlike in Delete, a no
    // ends the whole operation as Cancelled with every item skipped.
    if (!m_ui || !m_ui->ConfirmPermanentDelete(normal, false)) {
        result.status = EOperationStatus::Cancelled;
        result.skipped = static_cast<int>(normal.size());
        return result;
    }
    SRun run;
    uint64_t handled = 0;
    // The loop has no cancel check of its own, because RemoveTree begins with one.
    for (const QByteArray& path : normal) {
        if (m_progress) m_progress->Progress(handled++, normal.size(), path);
        const EStep step = RemoveTree(run, AT_FDCWD, path, path, 0);
        if (step == EStep::Done) ++result.done;
        if (step == EStep::Cancelled) break;
    }
    Finish(run, &result);
    return result;
}

// Removes an item and, for a real folder, everything below it; links are
// removed, never followed, and nothing is opened but folders.
CFileOperationEngine::EStep CFileOperationEngine::RemoveTree(SRun& run, int dirfd, const QByteArray& name,
                                                             const QByteArray& path, int depth) {
    // Checked for every item of the tree, so a cancel stops between two removals; what is already
    // removed stays removed.
    if (Cancelled(run)) return EStep::Cancelled;
    // The top item has depth 0, so depth 256 is still handled and 257 fails. The limit also bounds
    // the open descriptors, as each level keeps its folder open while it works on the children.
    if (depth > kMaxDepth) return Fail(run, path, ELOOP, QStringLiteral("The folders are nested too deeply."));
    struct stat st {};
    // Looked up relative to the open parent folder, so the walk stays in that folder even if a
    // path above it is renamed meanwhile.
    if (!LStatAt(dirfd, name, &st)) {
        const int err = errno;
        return Fail(run, path, err,
                    depth == 0 && err == ENOENT ? QStringLiteral("The item no longer exists.") : QString());
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name.constData(), 0) != 0) return Fail(run, path, errno);
        return EStep::Done;
    }
    // A volume mounted below (since the check) is never emptied.
    struct stat parentSt {};
    // A different device number than the parent's marks a mount. The top item is left out because
    // its dirfd is AT_FDCWD, which is no open descriptor of a parent.
    if (depth > 0 && ::fstat(dirfd, &parentSt) == 0 && parentSt.st_dev != st.st_dev)
        return Fail(run, path, EBUSY, QStringLiteral("A volume is mounted here; it was kept."));
    CFd fd = OpenDirAt(dirfd, name);
    // The names are collected before the first removal, so that removing entries does not disturb
    // the reading of the folder.
    std::vector<QByteArray> names;
    if (!fd.Valid() || !ListNames(fd.Get(), &names)) return Fail(run, path, errno);
    EStep overall = EStep::Done;
    for (const QByteArray& child : names) {
        const EStep step = RemoveTree(run, fd.Get(), child, PathJoin(path, child), depth + 1);
        if (step == EStep::Cancelled) return step;
        // A child that fails does not stop its siblings, but its result is remembered for the
        // folder itself.
        if (step != EStep::Done) overall = step;
    }
    // The folder still holds the child that stayed, so removing it would only add an ENOTEMPTY
    // error at each level up. If c in /a/b/c fails, one error is recorded, and b and a are kept.
    if (overall != EStep::Done) return overall;
    // This removes only an empty folder: if a file was added since the names were read, the call
    // fails and that file survives.
    if (::unlinkat(dirfd, name.constData(), AT_REMOVEDIR) != 0) return Fail(run, path, errno);
    return EStep::Done;
}

} // namespace OrlixShell
