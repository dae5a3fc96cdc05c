#pragma once
// The "Folders" pane: the folder tree with the browser-like navigation
// history (Back, Forward, at most 100 places back, drop-down menus of the
// ten most recent), Up, and the tree's edit commands while it has the
// focus. Every change of the tree's selection is reported as folderSelected.
#include "CommandTarget.h"
#include "ShellFolderCtrl.h"

#include <QMenu>
#include <QWidget>
#include <vector>

class CFolderView : public QWidget, public ICommandTarget {
    Q_OBJECT
public:
    struct SNavigationItem {
        QString name;                  // the label when the place was left
        OrlixShell::CShellItemId pidl; // our own copy: outlives the tree item
    };
    static constexpr int kMaxBack = 100;
    static constexpr int kMenuEntries = 10;

    explicit CFolderView(OrlixShell::COrlixShellManager* manager, QWidget* parent = nullptr);
    ~CFolderView() override;

    COrlixShellFolderCtrl* Tree() const { return m_tree; }
    QMenu* BackMenu() { return &m_backMenu; }
    QMenu* ForwardMenu() { return &m_forwardMenu; }
    const std::vector<SNavigationItem>& BackHistory() const { return m_back; }
    const std::vector<SNavigationItem>& ForwardHistory() const { return m_forward; }

    bool GetCurrentNavigationItem(SNavigationItem* item) const;
    void OnBack();
    void OnForward();
    void OnBackMenu(int id);
    void OnForwardMenu(int id);
    void OnUp();

    // ICommandTarget
    bool handlesCommand(int id) const override;
    void runCommand(int id) override;
    bool isCommandEnabled(int id) const override;

public slots:
    // Looks a path up in the tree, expanding on the way, and selects it; a
    // path that is not found changes nothing.
    bool SelectFolderByPath(const QByteArray& path);

signals:
    // The selected folder's path (empty for the root "Computer").
    void folderSelected(const QByteArray& path);
    void selectionChanged(const OrlixShell::SShellItemData* data);
    // The tree's private notifications, passed on unchanged: before and
    // after a rename, before a delete.
    void notifyFrame(int message);

private:
    void OnTreeSelChanging();
    void OnTreeSelChanged(const OrlixShell::SShellItemData* data);
    void Navigate(const OrlixShell::CShellItemId& pidl);
    void RebuildMenus();
    static void RebuildMenu(QMenu& menu, const std::vector<SNavigationItem>& entries, int firstId);

    QMenu m_backMenu;
    QMenu m_forwardMenu;
    COrlixShellFolderCtrl* m_tree;
    std::vector<SNavigationItem> m_back;
    std::vector<SNavigationItem> m_forward;
    bool m_navigating = false;
};
