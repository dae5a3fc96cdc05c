#pragma once
// The tree of folders in the "Folders" pane: the virtual root "Computer",
// the anchors below it and their folders, hidden ones included, read one
// level at a time when an item is first expanded. It follows the file
// system through the change hub of the shell manager for every folder it
// has read, finds the item of an absolute identifier (expanding on the way
// when asked), and carries out the user's operations on the selected
// folder. User-interface thread only; the folders are read on threads of
// the tree (FolderReads) and a read that takes long leaves its item busy
// while the window goes on.
#include "FolderReads.h"
#include "ShellChangeHub.h"
#include "ShellClipboard.h"
#include "ShellFolder.h"
#include "ShellManager.h"

#include <QPointer>
#include <QShortcut>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <functional>
#include <memory>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

class QClipboard;

namespace OrlixShell {
class CClipboardWatcher;
}

class COrlixShellFolderCtrl : public QTreeWidget {
    Q_OBJECT
public:
    // A tree item and the record it carries; the record goes with the item.
    class CItem : public QTreeWidgetItem {
    public:
        static constexpr int kType = QTreeWidgetItem::UserType + 41;
        explicit CItem(std::unique_ptr<OrlixShell::SShellItemData> data);
        OrlixShell::SShellItemData* Data() const { return m_data.get(); }
        bool operator<(const QTreeWidgetItem& other) const override;

        std::unique_ptr<OrlixShell::SShellItemData> m_data;
        OrlixShell::SShellSortKey m_key;
        int m_anchorRank = 0; // children of the root keep the namespace's order
        bool m_childrenFlag = true;
        bool m_canDelete = false; // read with the item's other facts
        bool m_watched = false;
    };

    // Null manager: the control stays empty.
    // Children of an expanded folder up to this count are watched as well.
    static constexpr int kWatchVisibleLimit = 256;

    explicit COrlixShellFolderCtrl(OrlixShell::COrlixShellManager* manager, QWidget* parent = nullptr);
    ~COrlixShellFolderCtrl() override;

    // Fills the tree with the root and its folders; runs once.
    void Init();
    OrlixShell::COrlixShellManager* ShellManager() const { return m_manager; }
    QTreeWidgetItem* RootItem() const;

    static OrlixShell::SShellItemData* ItemData(const QTreeWidgetItem* item);
    OrlixShell::SShellItemData* SelectedData() const { return ItemData(currentItem()); }
    QByteArray GetItemPath(const QTreeWidgetItem* item) const;
    bool ChildrenFlag(const QTreeWidgetItem* item) const;

    // Null for a null list; the root for the empty list.
    QTreeWidgetItem* FindItemByPidl(const OrlixShell::CShellItemId& absolute, bool expand);
    QTreeWidgetItem* FindChildItem(QTreeWidgetItem* item, const OrlixShell::CShellItemId& relative) const;
    // Re-reads the item and its expanded descendants; null means the root.
    void Refresh(QTreeWidgetItem* item);
    void PopulateItem(QTreeWidgetItem* item);
    void UpdateChildrenFlag(QTreeWidgetItem* item);
    // Expands the item, reading its folders first when it has none yet.
    void ExpandItem(QTreeWidgetItem* item);
    // Looks the path up (a file selects its folder) and selects it. On a slow
    // share the folders on the way are read in the background and the
    // selection follows when they arrive: false then, and IsReading() is true.
    bool SelectFolderByPath(const QByteArray& path);
    // The same for an identifier (history moves).
    bool SelectFolderByPidl(const OrlixShell::CShellItemId& absolute);
    // True while a folder of the tree is being read in the background.
    bool IsReading() const { return !m_reads.empty(); }
    bool IsReading(const QTreeWidgetItem* item) const;
    // How long the window may wait for reads in any 100 ms (25 ms); unit tests that read large local folders on a busy
    // machine set more, so that every read lands at once.
    static void SetReadWait(std::chrono::milliseconds wait) { s_readWait = wait; }
    void SelectItem(QTreeWidgetItem* item);

    // The place the selection is on: label and absolute list, kept as copies
    // so they stay usable after the item is gone.
    bool GetCurrentPlace(QString* name, OrlixShell::CShellItemId* absolute) const;

    void OnShellChange(uint32_t event, const OrlixShell::CShellItemId& first, const OrlixShell::CShellItemId& second);

    // Operations on the selected folder.
    virtual bool CanDelete() const;
    virtual bool Delete();
    virtual bool CanCut() const { return CanDelete(); }
    virtual bool CanCopy() const;
    virtual bool CanPaste() const;
    virtual bool Cut();
    virtual bool Copy();
    virtual bool Paste();
    virtual bool ShowItemProperties();
    virtual QString GetItemDisplayName(const OrlixShell::SShellItemData* data) const;
    // Normal image, with the open image for the selected state.
    virtual QIcon GetItemIcon(const OrlixShell::SShellItemData* data) const;
    virtual bool IncludeItem(const OrlixShell::SShellItemData& /*data*/) const { return true; }

    // Label editing: allowed only for items the namespace lets rename.
    bool CanRename(const QTreeWidgetItem* item) const;
    bool StartRename();
    // The end of a label edit: true when the folder now has the new name.
    bool RenameItem(QTreeWidgetItem* item, const QString& newText);
    bool IsCutMarked(const QTreeWidgetItem* item) const;
    // The window's shortcut keys, off while a label is edited.
    void SuspendShortcuts(bool suspend);
    bool ShortcutsSuspended() const;

    // Drag and drop. The paths a drag of the item carries (none for the root)
    // and the effects it offers; the answers over a target and for a drop.
    std::vector<QByteArray> DragPaths(const QTreeWidgetItem* item) const;
    uint32_t DragEffects(const QTreeWidgetItem* item) const;
    uint32_t DragOverEffect(const QTreeWidgetItem* target, const std::vector<QByteArray>& sources, bool ctrl,
                            uint32_t allowed) const;
    uint32_t DropFiles(QTreeWidgetItem* target, const std::vector<QByteArray>& sources, bool ctrl, uint32_t allowed,
                       bool rightButton, const QPoint& globalPos = {});
    // Tests answer the right-drag menu instead of the user.
    using DropMenuChooser = std::function<OrlixShell::EDropMenuChoice(bool copyIsDefault)>;
    void SetDropMenuChooser(DropMenuChooser chooser) { m_dropMenuChooser = std::move(chooser); }
    void SetClipboard(QClipboard* clipboard);

signals:
    // Before the selection moves (the place left is still current), and after.
    void selectionChanging();
    void selectionChanged(const OrlixShell::SShellItemData* data);
    // The private notifications to the pane: before and after a rename, before a delete.
    void notifyParent(int message);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class CLabelDelegate;
    void InstallLabelDelegate();
    CItem* InsertShellItem(std::unique_ptr<OrlixShell::SShellItemData> data, QTreeWidgetItem* parent);
    CItem* MakeItem(std::unique_ptr<OrlixShell::SShellItemData> data) const;
    CItem* MakeItem(std::unique_ptr<OrlixShell::SShellItemData> data, const FolderReads::SChild& facts) const;
    // Reads the item's attributes (and its sub-folders when list) off the
    // window's thread; apply runs with the result, at once when it comes
    // within this turn's short wait, else when it arrives.
    using ApplyRead = void (COrlixShellFolderCtrl::*)(QTreeWidgetItem*, const FolderReads::SResult&);
    void ReadItem(QTreeWidgetItem* item, bool list, ApplyRead apply);
    std::chrono::steady_clock::time_point TurnDeadline();
    void FillItem(QTreeWidgetItem* item, const FolderReads::SResult& read);
    void ApplyFlagRead(QTreeWidgetItem* item, const FolderReads::SResult& read);
    void ApplyRefresh(QTreeWidgetItem* item, const FolderReads::SResult& read);
    void SetBusy(QTreeWidgetItem* item, bool busy);
    void ForgetReads(QTreeWidgetItem* item);
    // Selects m_wanted when its item is there; true when it was selected.
    bool SelectWanted();
    void ApplyChildrenFlag(CItem* item, bool flag) const;
    OrlixShell::ShellFolderPtr FolderOf(const QTreeWidgetItem* item) const;
    OrlixShell::ShellFolderPtr ChildrenFolder(const QTreeWidgetItem* item) const;
    void EnumerateChildren(QTreeWidgetItem* item, const OrlixShell::ShellFolderPtr& folder);
    void WatchItem(QTreeWidgetItem* item);
    void WatchVisibleChildren(QTreeWidgetItem* item, bool watch);
    void UnwatchSubtree(QTreeWidgetItem* item, bool includeSelf);
    void DropChildren(QTreeWidgetItem* item);
    void RemoveItem(QTreeWidgetItem* item);
    void OnFolderRemoved(const OrlixShell::CShellItemId& absolute);
    void OnFolderCreated(const OrlixShell::CShellItemId& absolute);
    // Created and removed folders are gathered and applied per parent: one
    // name index, one listing and one sort per batch instead of per folder.
    void ApplyPendingChanges();
    void ApplyFolderChanges(const OrlixShell::CShellItemId& parentId, const std::vector<QByteArray>& order,
                            const std::map<QByteArray, std::pair<bool, bool>>& changes);
    void RenameInPlace(const OrlixShell::CShellItemId& from, const OrlixShell::CShellItemId& to);
    void OnCurrentChanged(QTreeWidgetItem* current);
    void OnCollapsed(QTreeWidgetItem* item);
    void SetCutMark(QTreeWidgetItem* item, bool on);
    void ClearCutMarks(const std::vector<QByteArray>& paths);
    QTreeWidgetItem* DropTargetAt(const QPoint& pos) const;
    void SetDropHighlight(QTreeWidgetItem* item, bool on);
    void ShowItemContextMenu(const QPoint& globalPos);

    OrlixShell::COrlixShellManager* m_manager;
    OrlixShell::CShellChangeHub* m_hub = nullptr;
    uint32_t m_enumFlags = OrlixShell::kEnumFolders | OrlixShell::kEnumIncludeHidden;
    bool m_initialised = false;
    bool m_hasPlace = false;
    QString m_placeName;
    OrlixShell::CShellItemId m_placeId;
    QTreeWidgetItem* m_dropHighlight = nullptr;
    std::vector<QByteArray> m_dragSources; // our own drag, while it runs
    std::set<QByteArray> m_cutPaths;
    DropMenuChooser m_dropMenuChooser;
    OrlixShell::CClipboardWatcher* m_clipboardWatcher = nullptr;
    QClipboard* m_clipboard = nullptr;
    std::vector<QPointer<QShortcut>> m_suspendedShortcuts;
    std::vector<std::pair<uint32_t, OrlixShell::CShellItemId>> m_pendingChanges; // in the order told
    // Reads under way, per item and kind (true: listing); null item: a path lookup.
    std::map<std::pair<const QTreeWidgetItem*, bool>, std::shared_ptr<FolderReads::SJob>> m_reads;
    std::optional<std::chrono::steady_clock::time_point> m_waitUntil; // the current waiting ends here
    static std::chrono::milliseconds s_readWait;
    OrlixShell::CShellItemId m_wanted; // to select once the folders on its way are read
    bool m_wantedWaiting = false;      // a folder on its way is being read
    bool m_selecting = false;          // inside SelectWanted
};
