#pragma once
// The one engine behind every copy, move, rename, new folder and delete of
// the explorer. It never loses data:
// - nothing is overwritten without the user's answer, and a replaced file is
//   written under a temporary name in the target folder, synced, and only
//   then renamed over the old one;
// - a move within one file system is a rename that never replaces; across
//   file systems each source goes only after its copy is complete, synced
//   and checked;
// - recursion walks directory descriptors, copies symlinks as links and
//   never opens pipes, sockets or devices;
// - a folder never goes into itself, "/", Home, anchors and mount points are
//   never moved, renamed or deleted, and new names are checked;
// - delete goes to the trash; permanent deletion needs an explicit yes.
// Runs synchronously on the calling thread; confirmations go through
// IFileOperationUi, progress and cancellation through IProgressSink.
#include "Trash.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/stat.h>
#include <vector>

namespace OrlixShell {

enum class EConflictAnswer { Replace, Skip, Cancel };
enum class EErrorAnswer { Skip, Cancel };

struct SConflict {
    QByteArray source;
    QByteArray target;
    bool sourceIsFolder = false;
    bool targetIsFolder = false;
    bool move = false;
    // Sizes and modification times of both, for the question.
    int64_t sourceSize = 0;
    int64_t targetSize = 0;
    int64_t sourceTime = 0;
    int64_t targetTime = 0;
};

struct SOperationError {
    QByteArray path;
    int error = 0; // errno, or 0 with a message only
    QString message;
};

class IFileOperationUi {
public:
    virtual ~IFileOperationUi() = default;
    // A file onto an existing file. Setting *applyToAll repeats the answer
    // for the rest of the operation.
    virtual EConflictAnswer AskReplace(const SConflict& conflict, bool* applyToAll) = 0;
    // A folder onto an existing folder: Replace merges the two.
    virtual EConflictAnswer AskMerge(const SConflict& conflict, bool* applyToAll) = 0;
    // An item could not be handled: skip it or cancel what is left.
    virtual EErrorAnswer AskError(const SOperationError& error) = 0;
    // "Delete permanently?" for items that cannot go to a trash, or when
    // asked for; true only on an explicit yes.
    virtual bool ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash) = 0;
    // An operation was refused, or a single-item operation (rename, new
    // folder) failed: one message naming the item and the reason.
    virtual void ShowError(const SOperationError& error) { (void)error; }
    // What the user should know about a finished operation (see
    // OperationSummary); shown once, after the operation.
    virtual void ShowSummary(const QString& text) { (void)text; }
};

class IProgressSink {
public:
    virtual ~IProgressSink() = default;
    virtual void Progress(uint64_t bytesDone, uint64_t bytesTotal, const QByteArray& current) = 0;
    virtual bool IsCancelled() = 0;
};

enum class EOperationStatus {
    Ok,        // everything asked for was done or skipped by the user's answer
    Cancelled, // the user cancelled; completed items stay
    Failed,    // at least one item failed (and was skipped)
    Refused,   // a rule forbids the operation; nothing was touched
};

struct SOperationResult {
    EOperationStatus status = EOperationStatus::Ok;
    int done = 0;    // top-level items handled
    int skipped = 0; // top-level items left out by an answer
    std::vector<SOperationError> errors;
    std::vector<QByteArray> targets; // resulting top-level paths
    // Copied or moved relative links that led somewhere at the source and
    // lead nowhere in their new place; the operation still succeeded.
    std::vector<QByteArray> danglingLinks;
    bool Ok() const { return status == EOperationStatus::Ok; }
};

// A size for messages: "512 bytes", "4.0 MB" (powers of 1024).
QString SizeText(uint64_t bytes);
// The text a message shows for an error: the item and the reason.
QString OperationErrorText(const SOperationError& error);

// The name a copy is written under where it cannot be written unnamed:
// ".orlix-<pid>-<unique>.<machine>.part". The machine's mark (from its
// machine id and host name) keeps a later run from taking a part another
// machine is writing into a shared folder for one of a dead process.
const QByteArray& MachineMark();
QByteArray TemporaryPartName(qint64 pid, const QByteArray& unique);

// What a finished operation has to tell beyond success: empty when nothing.
QString OperationSummary(const SOperationResult& result);

// Why a new name is refused; empty when it is acceptable.
QString ValidateNewName(const QByteArray& name);
// "name (copy).ext", "name (copy 2).ext", ...; n = 1 gives the first form.
QByteArray CopyNameFor(const QByteArray& name, int n, bool isFolder);

class CFileOperationEngine {
public:
    // ui and progress may be null: conflicts and errors are then skipped and
    // permanent deletion is never confirmed.
    CFileOperationEngine(IFileOperationUi* ui, IProgressSink* progress = nullptr, CTrash trash = CTrash());

    SOperationResult Copy(const std::vector<QByteArray>& sources, const QByteArray& destinationFolder);
    SOperationResult Move(const std::vector<QByteArray>& sources, const QByteArray& destinationFolder);
    SOperationResult Rename(const QByteArray& path, const QByteArray& newName);
    SOperationResult NewFolder(const QByteArray& parentFolder, const QByteArray& name);
    SOperationResult Delete(const std::vector<QByteArray>& paths);
    SOperationResult DeletePermanently(const std::vector<QByteArray>& paths);

    // Upper bound of folder nesting walked; deeper items fail.
    static constexpr int kMaxDepth = 256;

private:
    enum class EStep { Done, Skipped, Failed, Cancelled };
    struct SItem {
        int dirfd;
        QByteArray name;
        QByteArray path;
    };
    struct SRun;

    SOperationResult Transfer(const std::vector<QByteArray>& sources, const QByteArray& destination, bool move);
    enum class ECheck { Copy, Move, Delete, Rename };
    bool CheckSources(const std::vector<QByteArray>& sources, const QByteArray& destination, ECheck mode,
                      SOperationResult* result) const;
    EStep TransferItem(SRun& run, const SItem& src, int dstDir, const QByteArray& dstName, const QByteArray& dstPath,
                       bool move, int depth);
    EStep MoveByRename(SRun& run, const SItem& src, const struct stat& st, int dstDir, const QByteArray& dstName,
                       const QByteArray& dstPath, int depth);
    EStep CopyFile(SRun& run, const SItem& src, const struct stat& st, int dstDir, const QByteArray& dstName,
                   const QByteArray& dstPath, bool move);
    EStep CopyLink(SRun& run, const SItem& src, const struct stat& st, int dstDir, const QByteArray& dstName,
                   const QByteArray& dstPath, bool move);
    EStep CopyFolder(SRun& run, const SItem& src, const struct stat& st, int dstDir, const QByteArray& dstName,
                     const QByteArray& dstPath, bool move, int depth);
    EStep TransferChildren(SRun& run, int srcFd, const QByteArray& srcPath, int dstFd, const QByteArray& dstPath,
                           bool move, int depth);
    // Target state before a write: Done = free (or *replace set after a yes).
    EStep ResolveConflict(SRun& run, const QByteArray& srcPath, bool srcIsFolder, int dstDir, const QByteArray& dstName,
                          const QByteArray& dstPath, bool* replace);
    EStep PlaceTemp(SRun& run, const QByteArray& srcPath, bool replace, int dstDir, const QByteArray& tmp,
                    const QByteArray& dstName, const QByteArray& dstPath);
    // The same for an unnamed file (tmpFd): linked under its name only when complete.
    EStep PlaceUnnamed(SRun& run, const QByteArray& srcPath, bool replace, int dstDir, int tmpFd,
                       const QByteArray& dstName, const QByteArray& dstPath);
    EStep RemoveMovedSource(SRun& run, const SItem& src, const struct stat& st, int dstDir);
    EStep Fail(SRun& run, const QByteArray& path, int error, const QString& message = {});
    // Records a refusal and shows it once.
    void Refuse(SOperationResult* result, const QByteArray& path, int error, const QString& message) const;
    bool CheckWritable(const QByteArray& destination, int dstFd, SOperationResult* result) const;
    bool CheckFreeSpace(uint64_t needed, const QByteArray& destination, int dstFd, SOperationResult* result) const;
    EStep RemoveTree(SRun& run, int dirfd, const QByteArray& name, const QByteArray& path, int depth);
    bool Cancelled(SRun& run);
    void Finish(SRun& run, SOperationResult* result) const;

    IFileOperationUi* m_ui;
    IProgressSink* m_progress;
    CTrash m_trash;
};

} // namespace OrlixShell
