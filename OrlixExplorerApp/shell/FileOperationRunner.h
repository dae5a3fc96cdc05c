#pragma once
// Runs one file operation on a worker thread so that the window stays
// alive during a long copy. The user's answers are still asked on the
// thread that owns the runner (the user-interface thread) while the worker
// waits; progress arrives there as signals, at most ten a second; Cancel
// stops the operation between two blocks of a file.
#include "FileOperation.h"

#include <QFuture>
#include <QObject>
#include <atomic>

namespace OrlixShell {

enum class EOperationKind { Copy, Move, Delete };

class CFileOperationRunner : public QObject {
    Q_OBJECT
public:
    using EKind = EOperationKind;

    // ui may be null (conflicts skipped, nothing deleted permanently).
    explicit CFileOperationRunner(IFileOperationUi* ui, CTrash trash = CTrash(), QObject* parent = nullptr);
    // Cancels a running operation and waits for it.
    ~CFileOperationRunner() override;

    // False when an operation is still running.
    bool Start(EKind kind, std::vector<QByteArray> sources, QByteArray destination = {});
    void Cancel() { m_cancel = true; }
    bool IsRunning() const { return m_running; }
    // True while the worker waits for an answer posted to the runner's thread.
    bool IsWaitingForAnswer() const { return m_waiting; }
    const SOperationResult& Result() const { return m_result; }

signals:
    // Emitted from the worker: connect with a receiver object of the
    // user-interface thread so that it arrives there (queued).
    void Progress(quint64 bytesDone, quint64 bytesTotal, const QByteArray& current);
    // Emitted on the runner's own thread; Result() is then final.
    void Finished();

private:
    class CUiProxy;
    class CProgressProxy;
    void Run(EKind kind, std::vector<QByteArray> sources, QByteArray destination);

    IFileOperationUi* m_ui;
    CTrash m_trash;
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_waiting{false};
    bool m_running = false;
    SOperationResult m_result;
    QFuture<void> m_future;
};

} // namespace OrlixShell
