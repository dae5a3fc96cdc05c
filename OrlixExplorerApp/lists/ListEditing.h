// The file list's in-place editing: the views' item delegate (the tiles'
// lines, the name editor that selects the name without its extension),
// renaming a row, and the new folder whose name is edited at once. Part of
// the file list, on the window's thread; it lives as long as the list.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class COrlixShellListCtrl;
class QStyledItemDelegate;

class CShellListEditing : public QObject {
    Q_OBJECT
public:
    explicit CShellListEditing(COrlixShellListCtrl* list);

    // The delegate both views share (owned by the list).
    QStyledItemDelegate* NewDelegate() const;
    // Opens the name editor on the focused row.
    void StartRename();
    // Refused names, failed and cancelled renames answer false.
    bool RenameRow(int row, const QString& newText);
    // "New Folder", or "New Folder (n)" with the first free n.
    QByteArray NewFolderName() const;
    // Creates the folder, appends its row and starts editing its name.
    bool CreateNewFolder(const QByteArray& name);

private:
    COrlixShellListCtrl* m_list;
};
