/*
 * Builds the texts and message boxes of a file operation and runs its progress dialog. A question
 * is wrapped in a CQuestionScope, which tells the progress sink that a box is open and takes from
 * it the widget to use as parent. The sink counts open questions and shows its dialog only when
 * the delay has passed, no question is open and the user has not cancelled. Progress also runs the
 * event loop, so the dialog reacts while the operation occupies the thread.
 */
#include "OperationDialogs.h"

#include "ShellItemId.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <limits>

namespace OrlixShell {

namespace {

QString TimeText(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString DurationText(double seconds) {
    // Rounding comes before the unit is chosen, so 59.6 gives "1 min 0 s" and not "60 s". 3725
    // gives "1 h 2 min".
    const auto s = static_cast<qint64>(seconds + 0.5);
    if (s < 60) return QStringLiteral("%1 s").arg(s);
    if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
    return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
}

} // namespace

// Holds the progress dialog back while a question is open and gives the
// question its parent.
class CQuestionScope {
public:
    // Declare the scope before the message box: locals are destroyed in reverse order, so the box
    // is gone when EndQuestion may bring up the progress dialog. m_progress has to stay the first
    // member, since m_parent is initialised from it.
    explicit CQuestionScope(const CFileOperationDialogs& dialogs)
        : m_progress(dialogs.m_progress),
          m_parent(m_progress ? m_progress->BeginQuestion(dialogs.m_owner) : dialogs.m_owner.data()) {}
    ~CQuestionScope() {
        if (m_progress) m_progress->EndQuestion();
    }
    CQuestionScope(const CQuestionScope&) = delete;
    CQuestionScope& operator=(const CQuestionScope&) = delete;
    QWidget* Parent() const { return m_parent; }

private:
    CProgressDialogSink* m_progress;
    QWidget* m_parent;
};

QString ConflictText(const SConflict& c) {
    const QString verb = c.move ? QStringLiteral("moving") : QStringLiteral("copying");
    const QString name = DisplayBytes(c.target);
    if (c.sourceIsFolder)
        return QStringLiteral("A folder named \"%1\" already exists (modified %2).\n"
                              "Merge the folder you are %3 (modified %4) into it?")
            .arg(name, TimeText(c.targetTime), verb, TimeText(c.sourceTime));
    // All values go into one arg call, which substitutes in a single pass; a file name that
    // contains "%2" is therefore left as it is.
    return QStringLiteral("\"%1\" already exists.\n"
                          "Existing file: %2, modified %3.\n"
                          "The one you are %4: %5, modified %6.\n"
                          "Replace it with the one you are %4?")
        .arg(name, SizeText(static_cast<uint64_t>(c.targetSize)), TimeText(c.targetTime), verb,
             SizeText(static_cast<uint64_t>(c.sourceSize)), TimeText(c.sourceTime));
}

QString ProgressText(const QString& operation, uint64_t done, uint64_t total, const QByteArray& current,
                     double seconds) {
    QString text =
        QStringLiteral("%1 \"%2\"\n%3 of %4").arg(operation, DisplayBytes(current), SizeText(done), SizeText(total));
    // No rate is given in the first second or before any byte is done, which also keeps both
    // divisions below away from zero. The rate is an average since the start: 50 MB of 200 MB
    // after 10 s is 5 MB/s, and the remaining 150 MB give "about 30 s left".
    if (seconds >= 1.0 && done > 0) {
        const double rate = static_cast<double>(done) / seconds;
        text += QStringLiteral(", %1/s").arg(SizeText(static_cast<uint64_t>(rate)));
        if (total > done)
            text += QStringLiteral(", about %1 left").arg(DurationText(static_cast<double>(total - done) / rate));
    }
    return text;
}

QString ItemProgressText(const QString& operation, uint64_t done, uint64_t total, const QByteArray& current) {
    return QStringLiteral("%1 \"%2\"\n%3 of %4 items").arg(operation, DisplayBytes(current)).arg(done).arg(total);
}

EConflictAnswer CFileOperationDialogs::AskConflict(const QString& title, const QString& text,
                                                   const QString& replaceLabel, bool* applyToAll) {
    CQuestionScope scope(*this);
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, scope.Parent());
    QPushButton* replace = box.addButton(replaceLabel, QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
    box.addButton(QMessageBox::Cancel);
    // Enter picks Skip, so a hasty key press does not replace anything.
    box.setDefaultButton(skip);
    auto* all = new QCheckBox(QStringLiteral("Do this for all conflicts"), &box);
    box.setCheckBox(all);
    box.exec();
    *applyToAll = all->isChecked();
    if (box.clickedButton() == replace) return EConflictAnswer::Replace;
    if (box.clickedButton() == skip) return EConflictAnswer::Skip;
    *applyToAll = false;
    // Whatever is neither Replace nor Skip ends here, and a ticked box is ignored: a cancel is not
    // an answer to repeat for later conflicts.
    return EConflictAnswer::Cancel;
}

EConflictAnswer CFileOperationDialogs::AskReplace(const SConflict& c, bool* applyToAll) {
    return AskConflict(QStringLiteral("Replace File"), ConflictText(c), QStringLiteral("Replace"), applyToAll);
}

EConflictAnswer CFileOperationDialogs::AskMerge(const SConflict& c, bool* applyToAll) {
    return AskConflict(QStringLiteral("Merge Folder"), ConflictText(c), QStringLiteral("Merge"), applyToAll);
}

EErrorAnswer CFileOperationDialogs::AskError(const SOperationError& e) {
    CQuestionScope scope(*this);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("File Operation"),
                    QStringLiteral("%1\nSkip it and go on with the rest?").arg(OperationErrorText(e)),
                    QMessageBox::NoButton, scope.Parent());
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(skip);
    box.exec();
    return box.clickedButton() == skip ? EErrorAnswer::Skip : EErrorAnswer::Cancel;
}

bool CFileOperationDialogs::ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash) {
    // A single item is named; otherwise just the number of items is given.
    QString what = paths.size() == 1 ? QStringLiteral("\"%1\"").arg(DisplayBytes(paths.front()))
                                     : QStringLiteral("these %1 items").arg(paths.size());
    QString text = noTrash ? QStringLiteral("There is no trash for %1.\nDelete permanently?").arg(what)
                           : QStringLiteral("Delete %1 permanently?").arg(what);
    CQuestionScope scope(*this);
    // No is the default button, so Enter alone deletes nothing.
    return QMessageBox::question(scope.Parent(), QStringLiteral("Delete"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

void CFileOperationDialogs::ShowError(const SOperationError& error) {
    CQuestionScope scope(*this);
    QMessageBox::warning(scope.Parent(), QStringLiteral("File Operation"), OperationErrorText(error));
}

void CFileOperationDialogs::ShowSummary(const QString& text) {
    CQuestionScope scope(*this);
    QMessageBox::information(scope.Parent(), QStringLiteral("File Operation"), text);
}

// The bar runs from 0 to 1000 whatever the total, because QProgressDialog takes int values and a
// byte count can exceed them.
CProgressDialogSink::CProgressDialogSink(QWidget* owner, const QString& title, bool countsItems)
    : m_dialog(new QProgressDialog(title, QStringLiteral("Cancel"), 0, 1000, owner)), m_operation(title),
      m_countsItems(countsItems) {
    // The title "Copying..." becomes "Copying", which the label puts in front of the item name.
    m_operation.remove(QStringLiteral("..."));
    m_clock.start();
    m_dialog->setWindowModality(Qt::WindowModal);
    // Shown by our own timer, never by the dialog itself: it must not
    // appear over an open question.
    m_dialog->setMinimumDuration(std::numeric_limits<int>::max());
    // Reaching 1000 must not reset or hide the dialog; it stays until the sink is destroyed.
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setValue(0);
    m_showTimer.setSingleShot(true);
    // m_due records that the delay has passed even if a question is open at that moment, so
    // EndQuestion can show the dialog later.
    QObject::connect(&m_showTimer, &QTimer::timeout, m_dialog, [this] {
        m_due = true;
        ShowWhenFree();
    });
    m_showTimer.start(kShowDelayMs);
}

CProgressDialogSink::~CProgressDialogSink() { delete m_dialog; }

void CProgressDialogSink::Progress(uint64_t done, uint64_t total, const QByteArray& current) {
    Show(done, total, current);
    // The operation holds this thread, so the show timer and a click on Cancel get their turn
    // here.
    QCoreApplication::processEvents();
}

void CProgressDialogSink::Show(uint64_t done, uint64_t total, const QByteArray& current) {
    m_dialog->setLabelText(m_countsItems ? ItemProgressText(m_operation, done, total, current)
                                         : ProgressText(m_operation, done, total, current, m_clock.elapsed() / 1000.0));
    // 3 of 8 gives 375. More done than the total is capped at 1000, and a total of zero leaves the
    // bar empty.
    m_dialog->setValue(total ? static_cast<int>(std::min<uint64_t>(1000, done * 1000 / total)) : 0);
}

bool CProgressDialogSink::IsCancelled() { return m_dialog->wasCanceled(); }

void CProgressDialogSink::ShowWhenFree() {
    // Runs when the delay ends and after each question, whichever comes last. Cancelling hides the
    // dialog, and the last test keeps it from coming back.
    if (m_due && m_questions == 0 && !m_dialog->isVisible() && !m_dialog->wasCanceled()) m_dialog->show();
}

QWidget* CProgressDialogSink::BeginQuestion(QWidget* owner) {
    // A count and not a flag, so that with nested questions the dialog waits for the outermost one
    // to close.
    ++m_questions;
    return m_dialog->isVisible() ? m_dialog : owner;
}

void CProgressDialogSink::EndQuestion() {
    // Lowered first, because ShowWhenFree shows nothing while the count is above zero.
    --m_questions;
    ShowWhenFree();
}

} // namespace OrlixShell
