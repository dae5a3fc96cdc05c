/*
 * Builds the texts and names the engine shows or writes, and holds the bookkeeping and the rule
 * check its operations share. CheckSources comes first and records a broken rule through Refuse,
 * straight into the result. Once a run has started, Fail collects errors in SRun and turns the
 * user's answer into a step, and Cancelled latches a cancel there. Finish comes last and folds
 * that run state into the result.
 */
#include "FileOperation.h"

#include "FileOperationPrivate.h"
#include "FsUtil.h"
#include "ShellFolder.h"
#include "ShellItemId.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace OrlixShell {

QString OperationErrorText(const SOperationError& error) {
    const QString reason = error.message.isEmpty() ? QString::fromLocal8Bit(std::strerror(error.error)) : error.message;
    if (error.path.isEmpty()) return reason;
    return QStringLiteral("\"%1\": %2").arg(DisplayBytes(error.path), reason);
}

QString SizeText(uint64_t bytes) {
    if (bytes < 1024) return QStringLiteral("%1 bytes").arg(bytes);
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    // The limit of 4 keeps the index inside the five units, so anything larger stays in PB.
    // 5242880 bytes become 5120.0, then 5.0 with unit 1: "5.0 MB".
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

QString OperationSummary(const SOperationResult& result) {
    const std::vector<QByteArray>& links = result.danglingLinks;
    if (links.empty()) return {};
    if (links.size() == 1)
        return QStringLiteral("The link \"%1\" points to nothing in its new place: its target is relative to where it "
                              "was.")
            .arg(DisplayBytes(links.front()));
    constexpr size_t kNamed = 10;
    QString text = QStringLiteral("%1 links point to nothing in their new place: their targets are relative to where "
                                  "they were.")
                       .arg(links.size());
    // With 12 links, ten are named and the last line says "... and 2 more.", which keeps the
    // message box a bounded height.
    for (size_t i = 0; i < std::min(links.size(), kNamed); ++i)
        text += QStringLiteral("\n\"%1\"").arg(DisplayBytes(links[i]));
    if (links.size() > kNamed) text += QStringLiteral("\n... and %1 more.").arg(links.size() - kNamed);
    return text;
}

QString ValidateNewName(const QByteArray& name) {
    if (name.isEmpty()) return QStringLiteral("A name cannot be empty.");
    if (name == "." || name == "..") return QStringLiteral("\".\" and \"..\" cannot be used as names.");
    // A zero byte is refused as well, because the system calls take C strings and would end the
    // name there.
    if (name.contains('/') || name.contains('\0')) return QStringLiteral("A name cannot contain \"/\".");
    // The limit counts bytes, not characters: 128 letters of two bytes each make 256 and are
    // refused.
    if (name.size() > 255) return QStringLiteral("The name is too long.");
    return {};
}

QByteArray CopyNameFor(const QByteArray& name, int n, bool isFolder) {
    const QByteArray tag = n <= 1 ? QByteArray(" (copy)") : " (copy " + QByteArray::number(n) + ")";
    const qsizetype dot = isFolder ? -1 : name.lastIndexOf('.');
    // No dot, a folder, or a dot in first place puts the tag at the end: ".profile" gives
    // ".profile (copy)". Otherwise it goes before the last dot, so "a.tar.gz" with n = 2 gives
    // "a.tar (copy 2).gz".
    if (dot <= 0) return name + tag;
    return name.left(dot) + tag + name.mid(dot);
}

CFileOperationEngine::CFileOperationEngine(IFileOperationUi* ui, IProgressSink* progress, CTrash trash)
    : m_ui(ui), m_progress(progress), m_trash(std::move(trash)) {}

// A cancel sticks: once set, the sink is not asked again. It may also have been set by Fail, so
// this works without a sink.
bool CFileOperationEngine::Cancelled(SRun& run) {
    if (!run.cancelled && m_progress && m_progress->IsCancelled()) run.cancelled = true;
    return run.cancelled;
}

// The error is recorded before the question, so it is in the result whatever the answer. Without a
// ui the item counts as failed and the caller can go on with the next one.
CFileOperationEngine::EStep CFileOperationEngine::Fail(SRun& run, const QByteArray& path, int error,
                                                       const QString& message) {
    SOperationError e{path, error, message.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : message};
    run.errors.push_back(e);
    run.failed = true;
    if (m_ui && m_ui->AskError(e) == EErrorAnswer::Cancel) {
        run.cancelled = true;
        return EStep::Cancelled;
    }
    return EStep::Failed;
}

void CFileOperationEngine::Refuse(SOperationResult* result, const QByteArray& path, int error,
                                  const QString& message) const {
    result->status = EOperationStatus::Refused;
    result->errors.push_back({path, error, message});
    if (m_ui) m_ui->ShowError(result->errors.back());
}

// A cancel outranks failures in the status, but the collected errors are kept either way. With
// neither, the status is left as it was.
void CFileOperationEngine::Finish(SRun& run, SOperationResult* result) const {
    result->errors.insert(result->errors.end(), run.errors.begin(), run.errors.end());
    result->danglingLinks.insert(result->danglingLinks.end(), run.dangling.begin(), run.dangling.end());
    if (run.cancelled)
        result->status = EOperationStatus::Cancelled;
    else if (run.failed || !result->errors.empty())
        result->status = EOperationStatus::Failed;
}

namespace {

// Whether the folder (a resolved path) or one of its ancestors is the item
// with the given device and inode: a bind mount shows one folder at two
// paths, so comparing paths is not enough.
bool IsAtOrBelow(const QByteArray& folder, const struct stat& item) {
    // Climbs from the folder to the root, for example /a/b/c, /a/b, /a, /. A level that cannot be
    // read is passed over, and the depth limit guarantees an end.
    QByteArray path = folder;
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat st {};
        if (Stat(path, &st) && SameFile(st, item)) return true;
        if (path == "/" || path.isEmpty()) break;
        path = PathParent(path);
    }
    return false;
}

} // namespace

// Rules checked before anything is touched: the destination is a folder,
// no protected item moves or goes away, no folder goes into itself, and no
// moved or deleted folder holds a mounted volume (its files would be copied
// out of the volume and then removed from it). Sources that no longer exist
// are left to the run, which reports them and goes on with the rest.
bool CFileOperationEngine::CheckSources(const std::vector<QByteArray>& sources, const QByteArray& destination,
                                        ECheck mode, SOperationResult* result) const {
    // Returns false so that a rule can refuse and leave in one statement; the first broken rule
    // ends the check.
    auto refuse = [&](const QByteArray& path, int error, const QString& message) {
        Refuse(result, path, error, message);
        return false;
    };
    const bool transfer = mode == ECheck::Copy || mode == ECheck::Move;
    QByteArray destReal;
    if (transfer) {
        struct stat dst {};
        // Resolved first, so that a destination reached through a symlink is compared by where it
        // really lies.
        destReal = RealPath(destination);
        if (destReal.isEmpty() || !Stat(destReal, &dst) || !S_ISDIR(dst.st_mode))
            return refuse(destination, ENOTDIR, QStringLiteral("The destination is not a folder."));
    }
    if (sources.empty()) return refuse({}, EINVAL, QStringLiteral("Nothing to do."));
    // Only moving and deleting take files away from below a folder, so the mount list is read just
    // for these, once for all sources.
    std::vector<QByteArray> mounts;
    if (mode == ECheck::Move || mode == ECheck::Delete) mounts = MountPoints(true);
    for (const QByteArray& raw : sources) {
        const QByteArray src = NormalizeAbsolutePath(raw);
        struct stat st {};
        if (src.isEmpty() || !LStat(src, &st)) {
            // A rename has a single item, so there is no rest to go on with and it is refused at
            // once.
            if (mode == ECheck::Rename) return refuse(raw, ENOENT, QStringLiteral("The item no longer exists."));
            continue;
        }
        if (mode != ECheck::Copy && CShellNamespace::IsProtectedPath(src))
            return refuse(src, EPERM, QStringLiteral("This folder cannot be moved or deleted."));
        // LStat describes a link itself, so a symlink to a folder leaves here too: only the link
        // would move or go, not what it points to.
        if (!S_ISDIR(st.st_mode)) continue;
        const QByteArray real = RealPath(src);
        // Copying /a into /a/b would keep finding its own output. The path test catches the plain
        // case, the walk by device and inode the same folder under another path.
        if (transfer && ((!real.isEmpty() && PathIsSameOrBelow(destReal, real)) || IsAtOrBelow(destReal, st)))
            return refuse(src, EINVAL, QStringLiteral("A folder cannot be copied or moved into itself."));
        for (const QByteArray& mount : mounts) {
            // Looks for volumes strictly below the source: a mount at /data/disk stops a move of
            // /data.
            if (!real.isEmpty() && mount != real && PathIsSameOrBelow(mount, real))
                return refuse(src, EBUSY,
                              QStringLiteral("The folder holds the mounted volume \"%1\"; it cannot be moved or "
                                             "deleted.")
                                  .arg(DisplayBytes(mount)));
        }
    }
    return true;
}

} // namespace OrlixShell
