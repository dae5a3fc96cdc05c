// The file list: the contents of one folder of the explorer's namespace
// (hidden items included) in five views, sortable by column, renamed in
// place, kept current by the change hub, with the user's file operations
// (delete to the trash, cut/copy/paste, properties, new folder, drag and
// drop). The documents list derives from it and overrides the hooks.
// Its concerns live in parts of their own: the rows' upkeep and change
// batches (CShellListRows, CShellListChanges), the selection and cut marks
// (CShellListSelection), in-place editing (CShellListEditing), drag and
// drop (CShellListDragDrop). User-interface thread only.
#pragma once

#include "CommandTarget.h"
#include "ShellClipboard.h"
#include "ShellListModel.h"
#include "ShellManager.h"

#include <QWidget>

#include <functional>

class CShellListChanges;
class CShellListDragDrop;
class CShellListEditing;
class CShellListRows;
class CShellListSelection;
class QListView;
class QMenu;
class QMimeData;
class QStackedWidget;
class QTreeView;
class QAbstractItemView;
class QItemSelectionModel;

class COrlixShellListCtrl : public QWidget, public ICommandTarget {
    Q_OBJECT
    // The parts call the hooks and read the shown folder.
    friend class CShellListRows;
    friend class CShellListChanges;
    friend class CShellListSelection;
    friend class CShellListEditing;

public:
    enum { kIcons = 0, kDetails = 1, kList = 2, kTiles = 3, kThumbnails = 4 };

    explicit COrlixShellListCtrl(OrlixShell::COrlixShellManager* manager, QWidget* parent = nullptr);
    ~COrlixShellListCtrl() override;

    // Sets up views and columns; the constructors of the concrete lists call it.
    void Init();

    // Shows the folder of a record (null or the root record: the root).
    bool DisplayFolder(const OrlixShell::SShellItemData* folder);
    bool DisplayFolderId(const OrlixShell::CShellItemId& absolute);
    void Populate();
    // reset -1 starts ascending; the same column again flips; column -1
    // re-applies the current sort.
    void SortByColumn(int reset, int column);
    void SetViewType(int viewType);
    int ViewType() const { return m_viewType; }
    int SortColumn() const { return m_sortColumn; }
    bool IsAscending() const { return m_ascending; }

    int FindItemIndexByPidl(const OrlixShell::CShellItemId& absolute) const;
    int FindItemIndexByName(const QString& displayName) const;
    QByteArray GetItemPath(int row) const;
    int GetSelectedPaths(std::vector<QByteArray>& paths) const;
    QByteArray GetFolderPath() const;
    const OrlixShell::CShellItemId& FolderId() const { return m_folderId; }
    int IsFolderItem(int row) const;
    void ClearSelection();
    void OpenItem(int row);
    std::vector<int> SelectedRows() const;
    int FocusedRow() const;
    void SetFocusedRow(int row, bool select = true);
    // Where the views hand their drags.
    CShellListDragDrop* DragDrop() const { return m_dragDrop; }

    // File operations.
    virtual bool CanDelete() const;
    virtual bool CanCut() const { return CanDelete(); }
    virtual bool CanCopy() const;
    virtual bool CanPaste() const;
    virtual bool ShowFolderProperties();
    void DeleteSelection();
    bool ShowSelectionProperties();
    void StartRename();
    // Refused names, failed and cancelled renames answer false.
    bool RenameRow(int row, const QString& newText);
    // "New Folder", or "New Folder (n)" with the first free n.
    QByteArray NewFolderName() const;
    // "Copy to..." / "Move to...": asks for a folder, then runs the engine.
    void CopyOrMoveTo(bool move);
    // A drop of files on a row (-1: the background). Answers the effect done.
    uint32_t DropFiles(const QMimeData* data, int row, bool ctrl, bool allowMove = true, bool rightButton = false,
                       OrlixShell::EDropMenuChoice choice = OrlixShell::EDropMenuChoice::Cancel);
    uint32_t DragOverEffect(const QMimeData* data, int row, bool ctrl) const;

    // Where menu commands go (the frame's router); without it, to this list.
    void SetCommandSink(std::function<bool(int)> sink) { m_commandSink = std::move(sink); }
    // Chooses the folder for "Copy to..." / "Move to..." (tests replace the dialog).
    void SetFolderChooser(std::function<QByteArray(bool move)> chooser) { m_chooser = std::move(chooser); }
    // Opens a file (tests record instead of launching a program).
    void SetOpener(std::function<void(const QByteArray&)> opener) { m_opener = std::move(opener); }

    // ICommandTarget.
    bool handlesCommand(int id) const override;
    void runCommand(int id) override;
    bool isCommandEnabled(int id) const override;
    bool isCommandChecked(int id) const override;

    // Why the shown folder lists nothing ("Permission denied"); empty when
    // it could be read. Drawn in the views' empty area.
    QString EmptyText() const { return m_emptyText; }

    CShellListModel* Model() const { return m_model; }
    QAbstractItemView* CurrentView() const;
    QTreeView* DetailsView() const { return m_details; }
    QListView* IconView() const { return m_icons; }
    QItemSelectionModel* SelectionModel() const;
    OrlixShell::COrlixShellManager* ShellManager() const { return m_manager; }
    int SortCount() const { return m_sortCount; }
    // True while the folder is still being read into rows (the rows come
    // from a reader thread as they are read; a wait cursor shows meanwhile).
    bool IsFilling() const;

    // Called by the model.
    virtual QVariant ItemDecoration(int row);
    bool IsDimmed(const SListRow& row) const { return row.cut || row.ghosted; }

signals:
    // Show this folder (the frame selects it in the folder tree).
    void openFolderRequested(const OrlixShell::CShellItemId& folder);
    void beforeDelete();
    void afterDelete();
    void beforeRename();
    void afterRename();
    void folderShown(const QByteArray& path);
    // Every item of the shown folder has its row (a large folder fills in
    // slices after folderShown).
    void populated();
    void countsChanged(int items, int selected);
    // The focus moved to a row (-1: none).
    void focusedRowChanged(int row);
    // The texts of a row were rewritten.
    void rowTextsChanged(int row);
    // For the preview: the focus moved onto an item (folder: true for
    // folders and items without a path), and the focused file's texts were
    // rewritten (its record arrived, or it was renamed).
    void focusedItemChanged(const QByteArray& path, bool folder);
    void focusedItemTextsChanged(const QByteArray& path);

protected:
    virtual void InitColumns();
    // Decided on the row's facts alone (no file-system call).
    virtual bool IncludeItem(const SListRow& row) const;
    virtual QString GetItemColumnText(int column, const SListRow& row) const;
    virtual void UpdateItemColumns(int row);
    // Writes every column text of a row (no signal).
    virtual void FillRowTexts(SListRow& row);
    virtual int ThumbnailEdge() const;
    // Final order of two rows in the given direction (negative: a first).
    virtual int CompareRows(const SListRow& a, const SListRow& b, int column, bool ascending) const;
    virtual void OnBeforePopulate() {}
    virtual void OnAfterPopulate() {}
    virtual QPixmap GetItemThumbnail(int row);
    virtual void OnBackgroundContextMenu(const QPoint& globalPos);
    // A file of the shown folder changed on disk.
    virtual void OnItemUpdated(int /*row*/) {}
    virtual void OnViewTypeChanged(int /*old*/) {}

    // Reads the row's facts (name, kind, attributes) once, on this thread:
    // only for the user's own single actions (new folder, rename).
    void ReadRowFacts(SListRow& row) const;
    // The icon of a row from what the row holds.
    QIcon RowIcon(const SListRow& row) const;
    std::unique_ptr<SListRow> NewRow(const OrlixShell::CShellItemId& relative) const;
    // A command chosen in one of the list's own menus: through the frame's
    // router when it has one, else run here when handled and enabled.
    bool TriggerMenuCommand(int id);
    // Shows a folder bound without a file-system call on this thread: the
    // rows' readers find out whether it can be read, and say so in the list.
    void ShowBoundFolder(OrlixShell::ShellFolderPtr folder, const OrlixShell::CShellItemId& id);
    void ShowSelectionContextMenu(const QPoint& globalPos);
    void ShowHeaderMenu(const QPoint& globalPos);
    QMenu* HeaderMenu() const { return m_headerMenu; }
    void SetHeaderMenu(QMenu* menu) { m_headerMenu = menu; }
    void NotifyCounts();
    bool eventFilter(QObject* watched, QEvent* event) override;

    OrlixShell::COrlixShellManager* m_manager;
    CShellListModel* m_model;
    OrlixShell::ShellFolderPtr m_folder;
    OrlixShell::CShellItemId m_folderId;
    int m_viewType = kDetails;
    int m_sortColumn = -1;
    bool m_ascending = true;

private:
    void ApplyView();
    void CreateViews();
    void SetUpHeader();
    bool HandleKey(QAbstractItemView* view, int key);
    void OnContextMenu(QAbstractItemView* view, const QPoint& pos);

    QStackedWidget* m_stack = nullptr;
    QTreeView* m_details = nullptr;
    QListView* m_icons = nullptr;
    QMenu* m_headerMenu = nullptr;
    std::function<bool(int)> m_commandSink;
    std::function<QByteArray(bool)> m_chooser;
    std::function<void(const QByteArray&)> m_opener;
    CShellListRows* m_rows;
    CShellListSelection* m_selection;
    CShellListEditing* m_editing;
    CShellListDragDrop* m_dragDrop;
    bool m_initialised = false;
    int m_sortCount = 0;
    QString m_emptyText;
};
