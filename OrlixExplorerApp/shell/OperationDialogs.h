#pragma once
// The user's side of the file-operation engine in the program: message
// boxes for conflicts, errors and permanent deletion, and a progress dialog
// that can cancel a long copy. User-interface thread only.
#include "FileOperation.h"

#include <QElapsedTimer>
#include <QPointer>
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

class CFileOperationDialogs : public IFileOperationUi {
public:
    explicit CFileOperationDialogs(QWidget* owner) : m_owner(owner) {}
    EConflictAnswer AskReplace(const SConflict& conflict, bool* applyToAll) override;
    EConflictAnswer AskMerge(const SConflict& conflict, bool* applyToAll) override;
    EErrorAnswer AskError(const SOperationError& error) override;
    bool ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash) override;
    void ShowError(const SOperationError& error) override;

private:
    EConflictAnswer AskConflict(const QString& title, const QString& text, const QString& replaceLabel,
                                bool* applyToAll);
    QPointer<QWidget> m_owner;
};

// Shows a progress dialog once an operation takes longer than a moment.
class CProgressDialogSink : public IProgressSink {
public:
    CProgressDialogSink(QWidget* owner, const QString& title);
    ~CProgressDialogSink() override;
    void Progress(uint64_t bytesDone, uint64_t bytesTotal, const QByteArray& current) override;
    bool IsCancelled() override;
    // Updates the dialog only, for progress that arrives as events.
    void Show(uint64_t bytesDone, uint64_t bytesTotal, const QByteArray& current);
    QProgressDialog* Dialog() const { return m_dialog; }

private:
    QProgressDialog* m_dialog;
    QString m_operation;
    QElapsedTimer m_clock;
};

} // namespace OrlixShell
