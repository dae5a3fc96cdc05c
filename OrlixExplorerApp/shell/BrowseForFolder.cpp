/*
 * Lets the user pick a folder from a tree or by typing its path, and hands the path back as bytes
 * in the file system's encoding. Browse builds the dialog, preselects the initial folder and runs
 * it modally. A change of the current tree item flows through OnSelectionChanged into the status
 * line and the edit box. On OK, SelectedFolder prefers the edit box and falls back to the tree.
 */
#include "BrowseForFolder.h"

#include "FsUtil.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <sys/stat.h>

namespace OrlixShell {

// With maxChars 20 the budget is 19, so "/home/user/documents/report" becomes
// "/home/use.../report": 9 characters, the dots and the 7 of the last component.
QString CompactPath(const QString& path, int maxChars) {
    const int budget = maxChars - 1;
    if (budget <= 0) return {};
    if (path.size() <= budget) return path;
    const QString ellipsis = QStringLiteral("...");
    // Too short for dots plus text, so the path is simply cut.
    if (budget <= ellipsis.size()) return path.left(budget);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash >= 0 ? path.mid(slash) : path; // keeps the leading '/'
    // Needs room for at least one character before the dots; otherwise the end is cut off instead.
    if (name.size() + ellipsis.size() < budget)
        return path.left(budget - ellipsis.size() - name.size()) + ellipsis + name;
    return path.left(budget - ellipsis.size()) + ellipsis;
}

CBrowseForFolderDialog::CBrowseForFolderDialog(const QString& instruction, uint32_t flags, QWidget* owner)
    : QDialog(owner), m_model(new QFileSystemModel(this)), m_tree(new QTreeView(this)), m_status(new QLabel(this)),
      m_edit(new QLineEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(instruction, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::Drives);
    m_model->setRootPath(QStringLiteral("/"));
    m_tree->setModel(m_model);
    for (int c = 1; c < m_model->columnCount(); ++c) m_tree->hideColumn(c);
    m_tree->header()->hide();
    layout->addWidget(m_tree, 1);
    // Both optional widgets are created whatever the flags say, so the other methods can use them
    // without null checks.
    m_status->setVisible(flags & COrlixShellBrowseForFolder::kStatusText);
    layout->addWidget(m_status);
    m_edit->setVisible(flags & COrlixShellBrowseForFolder::kEditBox);
    layout->addWidget(m_edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Must follow setModel, which gives the view a new selection model.
    connect(m_tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &CBrowseForFolderDialog::OnSelectionChanged);
    resize(420, 480);
}

void CBrowseForFolderDialog::SelectFolder(const QByteArray& path) {
    const QModelIndex index = m_model->index(QFile::decodeName(path));
    if (!index.isValid()) return;
    m_tree->setCurrentIndex(index);
    m_tree->scrollTo(index);
    // Once the dialog is laid out, bring the folder into view again.
    QTimer::singleShot(0, m_tree, [tree = m_tree, index = QPersistentModelIndex(index)] {
        // The model loads folders in the background, so the row may have moved or gone by now; the
        // persistent index follows it or turns invalid.
        if (index.isValid()) tree->scrollTo(index, QAbstractItemView::PositionAtCenter);
    });
    // currentChanged isn't emitted if the folder was already current, so the texts are updated
    // here as well.
    OnSelectionChanged();
}

void CBrowseForFolderDialog::OnSelectionChanged() {
    const QString path = m_model->filePath(m_tree->currentIndex());
    if (path.isEmpty()) return; // an item without a path leaves the status as it was
    m_status->setText(CompactPath(path, 50));
    m_edit->setText(path);
}

QString CBrowseForFolderDialog::StatusText() const { return m_status->text(); }

// A relative path, a missing one or a plain file falls back to the tree's current folder. The
// result is empty if there is none.
QByteArray CBrowseForFolderDialog::SelectedFolder() const {
    // A typed absolute path wins when it names a folder.
    const QByteArray typed = QFile::encodeName(m_edit->text().trimmed());
    struct stat st {};
    if (typed.startsWith('/') && Stat(typed, &st) && S_ISDIR(st.st_mode)) return typed;
    return QFile::encodeName(m_model->filePath(m_tree->currentIndex()));
}

QByteArray COrlixShellBrowseForFolder::Browse(QWidget* owner) {
    if (!m_manager) return {};
    CBrowseForFolderDialog dialog(m_instruction, m_flags, owner);
    if (!m_caption.isEmpty()) dialog.setWindowTitle(m_caption);
    // Done before exec so that the dialog opens with the folder selected.
    if (!m_initialFolder.isEmpty()) dialog.SelectFolder(m_initialFolder);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.SelectedFolder();
}

} // namespace OrlixShell
