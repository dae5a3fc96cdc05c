#pragma once
// The folder-browse dialog behind "Copy to..." and "Move to...": a tree of
// folders, the owner's instruction text above it, a status line with the
// selected path shortened in the middle, and an edit box for a typed path.
#include <QByteArray>
#include <QDialog>
#include <QString>
#include <cstdint>

class QFileSystemModel;
class QLabel;
class QLineEdit;
class QTreeView;

namespace OrlixShell {

class COrlixShellManager;

// Shortens text to at most maxChars − 1 characters by eliding the middle
// and keeping the last path component where it fits.
QString CompactPath(const QString& path, int maxChars);

class CBrowseForFolderDialog : public QDialog {
    Q_OBJECT
public:
    CBrowseForFolderDialog(const QString& instruction, uint32_t flags, QWidget* owner = nullptr);
    void SelectFolder(const QByteArray& path);
    QByteArray SelectedFolder() const;
    QString StatusText() const;

private:
    void OnSelectionChanged();
    QFileSystemModel* m_model;
    QTreeView* m_tree;
    QLabel* m_status;
    QLineEdit* m_edit;
};

class COrlixShellBrowseForFolder {
public:
    static constexpr uint32_t kReturnOnlyFsDirs = 0x1, kStatusText = 0x4, kEditBox = 0x10, kNewDialogStyle = 0x40;

    explicit COrlixShellBrowseForFolder(COrlixShellManager* manager)
        : m_manager(manager), m_flags(kReturnOnlyFsDirs | kStatusText | kEditBox | kNewDialogStyle) {}
    virtual ~COrlixShellBrowseForFolder() = default;

    // The chosen folder's path; empty on cancel or without a shell manager.
    QByteArray Browse(QWidget* owner);

    COrlixShellManager* m_manager;
    QByteArray m_initialFolder;
    QString m_caption;
    QString m_instruction;
    uint32_t m_flags;
};

} // namespace OrlixShell
