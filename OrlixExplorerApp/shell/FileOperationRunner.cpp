/*
 * Runs the engine on a pool thread while dialogs and results stay on the runner's thread. Start
 * launches Run, which gives the engine two proxies: one posts each question to the runner's thread
 * and blocks for the answer, the other thins out progress and passes on the cancel flag. The
 * result comes back as a queued call that sets m_result and clears m_running there. Both are plain
 * members, so Start belongs on that thread too, and it needs a running event loop.
 */
#include "FileOperationRunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

namespace OrlixShell {

// Forwards every question to the runner's thread and waits for the answer.
// After a cancel no dialog is shown any more: the answer is Cancel.
class CFileOperationRunner::CUiProxy : public IFileOperationUi {
public:
    explicit CUiProxy(CFileOperationRunner* runner) : m_runner(runner) {}

    EConflictAnswer AskReplace(const SConflict& c, bool* all) override {
        return Ask<EConflictAnswer>(EConflictAnswer::Cancel, EConflictAnswer::Skip,
                                    [&](IFileOperationUi* ui) { return ui->AskReplace(c, all); });
    }
    EConflictAnswer AskMerge(const SConflict& c, bool* all) override {
        return Ask<EConflictAnswer>(EConflictAnswer::Cancel, EConflictAnswer::Skip,
                                    [&](IFileOperationUi* ui) { return ui->AskMerge(c, all); });
    }
    EErrorAnswer AskError(const SOperationError& e) override {
        return Ask<EErrorAnswer>(EErrorAnswer::Cancel, EErrorAnswer::Skip,
                                 [&](IFileOperationUi* ui) { return ui->AskError(e); });
    }
    bool ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash) override {
        return Ask<bool>(false, false,
                         [&](IFileOperationUi* ui) { return ui->ConfirmPermanentDelete(paths, noTrash); });
    }
    void ShowError(const SOperationError& e) override {
        Ask<bool>(false, false, [&](IFileOperationUi* ui) {
            ui->ShowError(e);
            return true;
        });
    }

private:
    template <typename T, typename F>
    T Ask(T onCancel, T withoutUi, F question) {
        // Once cancelled, the worker does not post at all, so it is not held up by a busy runner
        // thread.
        if (m_runner->m_cancel) return onCancel;
        if (!m_runner->m_ui) return withoutUi;
        // Starts as the cancel answer, which stands if the question ends up not being asked.
        T answer = onCancel;
        m_runner->m_waiting = true;
        // The blocking call keeps the worker's stack alive, which is what makes capturing by
        // reference valid. It would deadlock if made from the runner's own thread.
        QMetaObject::invokeMethod(
            m_runner,
            [&] {
                // Tested again on the runner's thread, because Cancel may arrive while the
                // question is still queued.
                if (!m_runner->m_cancel) answer = question(m_runner->m_ui);
            },
            Qt::BlockingQueuedConnection);
        m_runner->m_waiting = false;
        return answer;
    }
    CFileOperationRunner* m_runner;
};

class CFileOperationRunner::CProgressProxy : public IProgressSink {
public:
    explicit CProgressProxy(CFileOperationRunner* runner) : m_runner(runner) { m_clock.start(); }
    void Progress(uint64_t done, uint64_t total, const QByteArray& current) override {
        // Reports less than 100 ms apart are dropped, but one with done equal to total gets
        // through, so the display can reach its end.
        if (m_clock.elapsed() < 100 && done < total) return;
        m_clock.restart();
        emit m_runner->Progress(done, total, current); // queued to the runner's thread
    }
    bool IsCancelled() override { return m_runner->m_cancel; }

private:
    CFileOperationRunner* m_runner;
    QElapsedTimer m_clock;
};

CFileOperationRunner::CFileOperationRunner(IFileOperationUi* ui, CTrash trash, QObject* parent)
    : QObject(parent), m_ui(ui), m_trash(std::move(trash)) {}

CFileOperationRunner::~CFileOperationRunner() {
    // Set before the wait, so that the engine stops at its next check instead of finishing the
    // whole operation.
    m_cancel = true;
    // The worker may be waiting for an answer from this thread: keep serving
    // (the pending question answers Cancel) until it is done.
    while (m_future.isRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    m_future.waitForFinished();
}

bool CFileOperationRunner::Start(EKind kind, std::vector<QByteArray> sources, QByteArray destination) {
    if (m_running) return false;
    m_running = true;
    // Clears a cancel left from the previous operation, which would otherwise stop this one at its
    // first check.
    m_cancel = false;
    m_result = SOperationResult();
    m_future = QtConcurrent::run([this, kind, sources = std::move(sources), destination = std::move(destination)] {
        Run(kind, sources, destination);
    });
    return true;
}

void CFileOperationRunner::Run(EKind kind, std::vector<QByteArray> sources, QByteArray destination) {
    CUiProxy ui(this);
    CProgressProxy progress(this);
    CFileOperationEngine engine(&ui, &progress, m_trash);
    SOperationResult result;
    switch (kind) {
    case EKind::Copy:
        result = engine.Copy(sources, destination);
        break;
    case EKind::Move:
        result = engine.Move(sources, destination);
        break;
    case EKind::Delete:
        result = engine.Delete(sources);
        break;
    }
    // The result is captured by copy, since the local one is gone by the time the queued call
    // runs.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            m_result = result;
            // Cleared before the signal, so a slot of Finished may call Start again. Start empties
            // m_result, so such a slot has to read Result() first.
            m_running = false;
            emit Finished();
        },
        Qt::QueuedConnection);
}

} // namespace OrlixShell
