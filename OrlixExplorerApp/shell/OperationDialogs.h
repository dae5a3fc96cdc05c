#pragma once
// The user's side of the file-operation engine in the program: message
// boxes for conflicts, errors and permanent deletion, and a progress dialog
// that can cancel a long copy. User-interface thread only.
#include "FileOperation.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QProgressDialog;

namespace OrlixShell {

// The question for a name that is taken: the operation, the item, and the
// size and modification time of both.
QString ConflictText(const SConflict& conflict);
// The progress line: the operation, the current item, bytes done of the
// total, the rate and the time left once they can be told.
QString ProgressText(const QString& operation, uint64_t bytesDone, uint64_t bytesTotal, const QByteArray& current,
                     double secondsElapsed);
// The same for an operation counted in items (delete).
QString ItemProgressText(const QString& operation, uint64_t itemsDone, uint64_t itemsTotal, const QByteArray& current);

class CProgressDialogSink;

class CFileOperationDialogs : public IFileOperationUi {
public:
    explicit CFileOperationDialogs(QWidget* owner) : m_owner(owner) {}
    // The progress of the running operation: its dialog never covers a
    // question, and a question asked while it shows is shown above it.
    void SetProgress(CProgressDialogSink* progress) { m_progress = progress; }
    EConflictAnswer AskReplace(const SConflict& conflict, bool* applyToAll) override;
    EConflictAnswer AskMerge(const SConflict& conflict, bool* applyToAll) override;
    EErrorAnswer AskError(const SOperationError& error) override;
    bool ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash) override;
    void ShowError(const SOperationError& error) override;
    void ShowSummary(const QString& text) override;

private:
    EConflictAnswer AskConflict(const QString& title, const QString& text, const QString& replaceLabel,
                                bool* applyToAll);
    QPointer<QWidget> m_owner;
    CProgressDialogSink* m_progress = nullptr;
    friend class CQuestionScope;
};

// Shows a progress dialog once an operation takes longer than a moment.
// The dialog is window-modal: a question must never sit behind it, so it
// waits while one is open and questions asked after it appeared take it as
// their parent (a window-modal dialog blocks its parent's other children).
class CProgressDialogSink : public IProgressSink {
public:
    // countsItems: progress arrives as items done of a total, not bytes.
    CProgressDialogSink(QWidget* owner, const QString& title, bool countsItems = false);
    ~CProgressDialogSink() override;
    void Progress(uint64_t bytesDone, uint64_t bytesTotal, const QByteArray& current) override;
    bool IsCancelled() override;
    // Updates the dialog only, for progress that arrives as events.
    void Show(uint64_t bytesDone, uint64_t bytesTotal, const QByteArray& current);
    QProgressDialog* Dialog() const { return m_dialog; }
    // A question is about to be shown: the parent it should take. Every
    // BeginQuestion is followed by one EndQuestion.
    QWidget* BeginQuestion(QWidget* owner);
    void EndQuestion();

    // How long an operation runs before its dialog appears.
    static constexpr int kShowDelayMs = 500;

private:
    void ShowWhenFree();

    QProgressDialog* m_dialog;
    QString m_operation;
    QElapsedTimer m_clock;
    QTimer m_showTimer;
    bool m_countsItems;
    int m_questions = 0;
    bool m_due = false;
};

} // namespace OrlixShell
