// The file list's selection, its focused row and its cut marks: the rows
// the user chose, the row the keyboard is on, and the dimmed rows of a cut
// that the clipboard still holds. Part of the file list, on the window's
// thread; it lives as long as the list.
#pragma once

#include <QByteArray>
#include <QObject>

#include <vector>

class COrlixShellListCtrl;

namespace OrlixShell {
class CClipboardWatcher;
}

class CShellListSelection : public QObject {
    Q_OBJECT
public:
    explicit CShellListSelection(COrlixShellListCtrl* list);

    // Follows the views' selection model (once the views exist).
    void Attach();

    std::vector<int> Rows() const;
    int Paths(std::vector<QByteArray>& paths) const;
    void Clear();
    void SelectAll();
    int Focused() const;
    void SetFocused(int row, bool select);

    // Cut marks the selected rows; they stay dimmed until the clipboard
    // gives up those files.
    void Cut();
    void Copy();
    void Paste();
    bool CanPaste() const;

private:
    void OnCutCleared(const std::vector<QByteArray>& paths);

    COrlixShellListCtrl* m_list;
    OrlixShell::CClipboardWatcher* m_clipboard = nullptr;
};
