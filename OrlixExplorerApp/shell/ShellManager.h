#pragma once
// The one shared object through which the explorer's panes reach the
// namespace: identifier arithmetic, the record every tree and list item
// carries, properties, clipboard cut/copy/paste, dropped files and the
// copy/move behind "Copy to..." and "Move to...". The main frame owns it;
// panes hold a pointer. User-interface thread only.
#include "ShellChangeHub.h"
#include "ShellFolder.h"
#include "ShellItemId.h"

#include <QByteArray>
#include <QIcon>
#include <functional>
#include <memory>
#include <vector>

class QClipboard;
class QMimeData;
class QWidget;

namespace OrlixShell {

class IFileOperationUi;
class CFileOperationDialogs;
class CProgressDialogSink;
class IPropertiesBackend;
class IProgressSink;
class CTrash;
class CFileOperationRunner;
enum class EOperationKind;
struct SOperationResult;

// Carried by every folder-tree and file-list item.
struct SShellItemData {
    ShellFolderPtr parentFolder; // null only for the tree's root item
    CShellItemId absolute;
    CShellItemId relative;
};

class COrlixShellManager {
public:
    COrlixShellManager();
    virtual ~COrlixShellManager();

    // Tests and embedders replace the user's dialogs and the properties way.
    void SetOperationUi(IFileOperationUi* ui) { m_uiOverride = ui; }
    void SetPropertiesBackend(IPropertiesBackend* backend) { m_propertiesOverride = backend; }
    void SetTrash(const CTrash& trash);
    CShellChangeHub& ChangeHub() { return m_hub; }

    CShellItemId GetDesktopPidl() const { return CShellItemId::Root(); }
    ShellFolderPtr GetDesktopFolder() const { return m_desktop; }
    static size_t GetPidlSize(const CShellItemId& id) { return id.Size(); }
    static CShellItemId CopyPidl(const CShellItemId& id) { return id; }
    static CShellItemId ConcatPidls(const CShellItemId& a, const CShellItemId& b) {
        return OrlixShell::ConcatPidls(a, b);
    }
    static CShellItemId GetParentPidl(const CShellItemId& id) { return OrlixShell::GetParentPidl(id); }
    static CShellItemId GetLastItemPidl(const CShellItemId& id) { return OrlixShell::GetLastItemPidl(id); }
    static void FreePidl(CShellItemId& id) { id = CShellItemId(); }
    static CShellItemId ParseDisplayName(const QByteArray& path) { return CShellNamespace::ParseDisplayName(path); }
    static bool HaveSameParent(const CShellItemId& a, const CShellItemId& b);
    // The folder's own identifier of the child named by a one-item list.
    static CShellItemId FindChildPidl(const ShellFolderPtr& folder, const CShellItemId& relative, uint32_t flags);
    static QIcon GetItemIcon(const CShellItemId& absolute, bool open) { return CShellNamespace::Icon(absolute, open); }

    std::unique_ptr<SShellItemData> NewItemData(const ShellFolderPtr& parent, const CShellItemId& parentAbsolute,
                                                const CShellItemId& relative) const;
    void InitItemData(SShellItemData& data, const ShellFolderPtr& parent, const CShellItemId& parentAbsolute,
                      const CShellItemId& relative) const;
    static void FreeItemData(SShellItemData& data);

    // Several items must share one parent folder; false when nothing was shown.
    bool ShowProperties(const std::vector<const SShellItemData*>& items, QWidget* owner);
    bool CopyFilesToClipboard(const std::vector<QByteArray>& paths, QWidget* owner, bool cut,
                              QClipboard* clipboard = nullptr);
    static QMimeData* CreateDropFiles(const std::vector<QByteArray>& paths);
    bool PasteFilesFromClipboard(QWidget* owner, const QByteArray& destination, QClipboard* clipboard = nullptr);
    bool DoDropFilesOperation(bool copy, const QByteArray& destination, QWidget* owner,
                              const std::vector<QByteArray>& paths);
    // The engine operations with the user's dialogs; change notifications
    // follow for the folders touched. A copy or move (paste, drop, "Copy
    // to...") runs on a worker thread with a progress dialog that can cancel
    // it; the call returns when it is over, the window serving events meanwhile.
    SOperationResult CopyOrMove(bool move, QWidget* owner, const std::vector<QByteArray>& sources,
                                const QByteArray& destination);
    SOperationResult Rename(QWidget* owner, const QByteArray& path, const QByteArray& newName);
    // A label edited in place: the text as shown (invalid bytes escaped)
    // stands for the raw bytes of the old name. An unchanged name does
    // nothing; a name that is not one plain entry is refused with the
    // engine's message and no signal; else before() and after() frame the
    // rename. True when the item was renamed.
    bool RenameShown(QWidget* owner, const QByteArray& path, const QString& shownText,
                     const std::function<void()>& before, const std::function<void()>& after);
    SOperationResult NewFolder(QWidget* owner, const QByteArray& parent, const QByteArray& name);
    // To the trash (permanently after a yes where there is none), on a
    // worker thread with a progress dialog, like a copy. While one of these
    // operations runs, another is refused with a message.
    SOperationResult Delete(QWidget* owner, const std::vector<QByteArray>& paths);
    // The copy, move or delete being waited for, or null.
    CFileOperationRunner* RunningOperation() const { return m_running; }

private:
    IFileOperationUi* UiFor(QWidget* owner, std::unique_ptr<CFileOperationDialogs>* holder) const;
    // One engine operation on the worker thread while the window serves events.
    SOperationResult RunOperation(EOperationKind kind, QWidget* owner, const std::vector<QByteArray>& sources,
                                  const QByteArray& destination);
    void AfterOperation(const std::vector<QByteArray>& touched);

    ShellFolderPtr m_desktop;
    CShellChangeHub m_hub;
    IFileOperationUi* m_uiOverride = nullptr;
    IPropertiesBackend* m_propertiesOverride = nullptr;
    std::unique_ptr<CTrash> m_trash;
    CFileOperationRunner* m_running = nullptr; // lives on RunOperation's stack
    CProgressDialogSink* m_progress = nullptr; // its dialog, when it has one
};

QByteArray PidlToPath(const CShellItemId& id);
bool IsFolderPidl(const CShellItemId& absolute);
// One copy or move through the engine, with the user's dialogs and a
// progress dialog; true when everything was done.
bool ShellCopyOrMoveFiles(COrlixShellManager& manager, bool move, QWidget* owner,
                          const std::vector<QByteArray>& sources, const QByteArray& destination);
// Null asks whether no widget of the application has the focus.
bool IsWindowFocused(const QWidget* window);

} // namespace OrlixShell
