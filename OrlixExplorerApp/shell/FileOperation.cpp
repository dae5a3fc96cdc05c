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

QString ValidateNewName(const QByteArray& name)
{
    if (name.isEmpty())
        return QStringLiteral("A name cannot be empty.");
    if (name == "." || name == "..")
        return QStringLiteral("\".\" and \"..\" cannot be used as names.");
    if (name.contains('/') || name.contains('\0'))
        return QStringLiteral("A name cannot contain \"/\".");
    if (name.size() > 255)
        return QStringLiteral("The name is too long.");
    return {};
}

QByteArray CopyNameFor(const QByteArray& name, int n, bool isFolder)
{
    const QByteArray tag = n <= 1 ? QByteArray(" (copy)") : " (copy " + QByteArray::number(n) + ")";
    const qsizetype dot = isFolder ? -1 : name.lastIndexOf('.');
    if (dot <= 0)
        return name + tag;
    return name.left(dot) + tag + name.mid(dot);
}

CFileOperationEngine::CFileOperationEngine(IFileOperationUi* ui, IProgressSink* progress, CTrash trash)
    : m_ui(ui), m_progress(progress), m_trash(std::move(trash))
{
}

bool CFileOperationEngine::Cancelled(SRun& run)
{
    if (!run.cancelled && m_progress && m_progress->IsCancelled())
        run.cancelled = true;
    return run.cancelled;
}

CFileOperationEngine::EStep CFileOperationEngine::Fail(SRun& run, const QByteArray& path, int error,
                                                       const QString& message)
{
    SOperationError e{path, error, message.isEmpty() ? QString::fromLocal8Bit(std::strerror(error)) : message};
    run.errors.push_back(e);
    run.failed = true;
    if (m_ui && m_ui->AskError(e) == EErrorAnswer::Cancel) {
        run.cancelled = true;
        return EStep::Cancelled;
    }
    return EStep::Failed;
}

void CFileOperationEngine::Finish(SRun& run, SOperationResult* result) const
{
    result->errors.insert(result->errors.end(), run.errors.begin(), run.errors.end());
    if (run.cancelled)
        result->status = EOperationStatus::Cancelled;
    else if (run.failed || !result->errors.empty())
        result->status = EOperationStatus::Failed;
}

// Rules checked before anything is touched: the destination is a folder,
// no protected item moves or goes away, and no folder goes into itself.
bool CFileOperationEngine::CheckSources(const std::vector<QByteArray>& sources, const QByteArray& destination,
                                        ECheck mode, SOperationResult* result) const
{
    auto refuse = [&](const QByteArray& path, int error, const QString& message) {
        result->status = EOperationStatus::Refused;
        result->errors.push_back({path, error, message});
        return false;
    };
    QByteArray destReal;
    if (mode != ECheck::Delete) {
        struct stat dst {};
        destReal = RealPath(destination);
        if (destReal.isEmpty() || !Stat(destReal, &dst) || !S_ISDIR(dst.st_mode))
            return refuse(destination, ENOTDIR, QStringLiteral("The destination is not a folder."));
    }
    if (sources.empty())
        return refuse({}, EINVAL, QStringLiteral("Nothing to do."));
    for (const QByteArray& raw : sources) {
        const QByteArray src = NormalizeAbsolutePath(raw);
        struct stat st {};
        if (src.isEmpty() || !LStat(src, &st))
            return refuse(raw, ENOENT, QStringLiteral("The item no longer exists."));
        if (mode != ECheck::Copy && CShellNamespace::IsProtectedPath(src))
            return refuse(src, EPERM, QStringLiteral("This folder cannot be moved or deleted."));
        if (mode != ECheck::Delete && S_ISDIR(st.st_mode)) {
            const QByteArray real = RealPath(src);
            if (!real.isEmpty() && PathIsSameOrBelow(destReal, real))
                return refuse(src, EINVAL, QStringLiteral("A folder cannot be copied or moved into itself."));
        }
    }
    return true;
}

}  // namespace OrlixShell
