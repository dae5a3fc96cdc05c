#include "OperationDialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>

namespace OrlixShell {

EConflictAnswer CFileOperationDialogs::AskConflict(const QString& title, const QString& text,
                                                   const QString& replaceLabel, bool* applyToAll)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, m_owner);
    QPushButton* replace = box.addButton(replaceLabel, QMessageBox::AcceptRole);
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::RejectRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(skip);
    auto* all = new QCheckBox(QStringLiteral("Do this for all conflicts"), &box);
    box.setCheckBox(all);
    box.exec();
    *applyToAll = all->isChecked();
    if (box.clickedButton() == replace)
        return EConflictAnswer::Replace;
    if (box.clickedButton() == skip)
        return EConflictAnswer::Skip;
    *applyToAll = false;
    return EConflictAnswer::Cancel;
}

EConflictAnswer CFileOperationDialogs::AskReplace(const SConflict& c, bool* applyToAll)
{
    return AskConflict(QStringLiteral("Replace File"),
                       QStringLiteral("\"%1\" already exists.\nReplace it with the one you are copying?")
                           .arg(QFile::decodeName(c.target)),
                       QStringLiteral("Replace"), applyToAll);
}

EConflictAnswer CFileOperationDialogs::AskMerge(const SConflict& c, bool* applyToAll)
{
    return AskConflict(QStringLiteral("Merge Folder"),
                       QStringLiteral("A folder named \"%1\" already exists.\nMerge the two folders?")
                           .arg(QFile::decodeName(c.target)),
                       QStringLiteral("Merge"), applyToAll);
}

EErrorAnswer CFileOperationDialogs::AskError(const SOperationError& e)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("File Operation"),
                    QStringLiteral("\"%1\" could not be handled:\n%2").arg(QFile::decodeName(e.path), e.message),
                    QMessageBox::NoButton, m_owner);
    QPushButton* skip = box.addButton(QStringLiteral("Skip"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(skip);
    box.exec();
    return box.clickedButton() == skip ? EErrorAnswer::Skip : EErrorAnswer::Cancel;
}

bool CFileOperationDialogs::ConfirmPermanentDelete(const std::vector<QByteArray>& paths, bool noTrash)
{
    QString what = paths.size() == 1 ? QStringLiteral("\"%1\"").arg(QFile::decodeName(paths.front()))
                                     : QStringLiteral("these %1 items").arg(paths.size());
    QString text = noTrash ? QStringLiteral("There is no trash for %1.\nDelete permanently?").arg(what)
                           : QStringLiteral("Delete %1 permanently?").arg(what);
    return QMessageBox::question(m_owner, QStringLiteral("Delete"), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No)
        == QMessageBox::Yes;
}

CProgressDialogSink::CProgressDialogSink(QWidget* owner, const QString& title)
    : m_dialog(new QProgressDialog(title, QStringLiteral("Cancel"), 0, 1000, owner))
{
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setMinimumDuration(500);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setValue(0);
}

CProgressDialogSink::~CProgressDialogSink()
{
    delete m_dialog;
}

void CProgressDialogSink::Progress(uint64_t done, uint64_t total, const QByteArray& current)
{
    m_dialog->setLabelText(QFile::decodeName(current));
    m_dialog->setValue(total ? static_cast<int>(std::min<uint64_t>(1000, done * 1000 / total)) : 0);
    QCoreApplication::processEvents();
}

bool CProgressDialogSink::IsCancelled()
{
    return m_dialog->wasCanceled();
}

}  // namespace OrlixShell
