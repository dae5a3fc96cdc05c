/*
 * Edits names inside the list: a delegate draws the items and fills the name editor, and the
 * editing object opens that editor, passes a new name to the shell manager and makes new folders.
 * StartRename always works on the focused row, so CreateNewFolder inserts its row and focuses it
 * before calling it. Rows belong to the list's model and are looked up by number on each call, not
 * kept here.
 */
#include "ListEditing.h"

#include "ShellListCtrl.h"

#include "FileOperation.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <QTimer>

#include <sys/stat.h>

using namespace OrlixShell;

namespace {

// Renaming selects the name without its extension; a name whose only dot
// leads it (".bashrc") or a folder is selected whole.
void SelectBaseName(QLineEdit* edit, bool folder) {
    // The last dot counts: in "photo.tar.gz" it is at 9, so "photo.tar" is selected.
    const int dot = int(edit->text().lastIndexOf('.'));
    if (!folder && dot > 0)
        edit->setSelection(0, dot);
    else
        edit->selectAll();
}

bool pathExists(const QByteArray& path) {
    // lstat looks at the link itself, so a link whose target is gone still counts as a taken name.
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// The list is its Qt parent and deletes it. It reads rows straight from the list's model, since
// the size and date lines are not part of the index's own text.
class CListDelegate : public QStyledItemDelegate {
public:
    explicit CListDelegate(COrlixShellListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // Tiles show the name, the size and the date on lines of their own,
        // the icon beside them (a plain newline is not a line break here).
        if (m_list->ViewType() == COrlixShellListCtrl::kTiles) {
            option->decorationPosition = QStyleOptionViewItem::Left;
            option->displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
            option->features &= ~QStyleOptionViewItem::WrapText;
            if (const SListRow* row = m_list->Model()->Row(index.row())) {
                // An empty size or date, such as a folder's size, adds no blank line.
                for (int c : {1, 2})
                    if (!row->texts[size_t(c)].isEmpty()) option->text += QChar::LineSeparator + row->texts[size_t(c)];
            }
        }
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        QStyledItemDelegate::setEditorData(editor, index);
        auto* edit = qobject_cast<QLineEdit*>(editor);
        const SListRow* row = m_list->Model()->Row(index.row());
        if (!edit || !row) return;
        // Copied out of the row, because the timer's call runs later, when the row may be gone.
        // With the editor as its context, that call is dropped if the editor is deleted first.
        const bool folder = row->folder;
        SelectBaseName(edit, folder);
        // The view selects the whole text after this; select again once it has.
        QTimer::singleShot(0, edit, [edit, folder] { SelectBaseName(edit, folder); });
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        // Closing the editor with the old name must not start a rename.
        if (edit && edit->text() == index.data(Qt::EditRole).toString()) return; // unchanged
        QStyledItemDelegate::setModelData(editor, model, index);
    }

private:
    COrlixShellListCtrl* m_list;
};

} // namespace

CShellListEditing::CShellListEditing(COrlixShellListCtrl* list) : QObject(list), m_list(list) {}

QStyledItemDelegate* CShellListEditing::NewDelegate() const { return new CListDelegate(m_list); }

void CShellListEditing::StartRename() {
    const int row = m_list->FocusedRow();
    if (row < 0) return;
    QAbstractItemView* view = m_list->CurrentView();
    const QModelIndex index = m_list->Model()->index(row, 0);
    view->setFocus();
    view->edit(index);
    // There is no editor here when the view declined to open one.
    if (auto* edit = qobject_cast<QLineEdit*>(view->indexWidget(index)))
        SelectBaseName(edit, m_list->Model()->Row(row)->folder);
}

bool CShellListEditing::RenameRow(int row, const QString& newText) {
    const SListRow* r = m_list->Model()->Row(row);
    // The callbacks below capture the list itself, so they do not depend on this object.
    COrlixShellListCtrl* list = m_list;
    if (!list->ShellManager() || !r || !r->data || !r->canRename) return false;
    return list->ShellManager()->RenameShown(
        list, list->GetItemPath(row), newText, [list] { emit list->beforeRename(); },
        [list] { emit list->afterRename(); });
}

QByteArray CShellListEditing::NewFolderName() const {
    const QByteArray folder = m_list->GetFolderPath();
    if (folder.isEmpty()) return {};
    const QByteArray base = "New Folder";
    if (!pathExists(PathJoin(folder, base))) return base;
    // Counting starts at 2, the plain name being the first: with "New Folder" and "New Folder (2)"
    // present the answer is "New Folder (3)".
    for (int n = 2;; ++n) {
        const QByteArray name = base + " (" + QByteArray::number(n) + ")";
        if (!pathExists(PathJoin(folder, name))) return name;
    }
}

bool CShellListEditing::CreateNewFolder(const QByteArray& name) {
    COrlixShellListCtrl* list = m_list;
    const QByteArray folder = list->GetFolderPath();
    COrlixShellManager* manager = list->ShellManager();
    if (!manager || folder.isEmpty() || !manager->NewFolder(list, folder, name).Ok()) return false;
    const CShellItemId created = ConcatPidls(list->FolderId(), CShellItemId::Single(name));
    // A change notification may already have brought the row, and a second one would show the
    // folder twice. False here means that no row was added, not that no folder was made.
    if (!pathExists(created.Path()) || list->FindItemIndexByPidl(created) >= 0) return false;
    // Appended last and edited at once, whatever the sort.
    std::unique_ptr<SListRow> row = list->NewRow(CShellItemId::Single(name));
    list->FillRowTexts(*row);
    const int index = list->Model()->Insert(std::move(row));
    list->ClearSelection();
    // StartRename takes the focused row, so the focus has to move before it is called.
    list->SetFocusedRow(index);
    list->CurrentView()->scrollTo(list->Model()->index(index, 0));
    StartRename();
    return true;
}
