// The user's operations on the selected folder: delete, cut, copy, paste,
// properties, rename by label editing, the context menu, and drag and drop.
#include "ShellFolderCtrl.h"

#include "ClipboardWatcher.h"
#include "CommandIds.h"
#include "FileOperation.h"
#include "RightDrag.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTreeWidgetItemIterator>
#include <sys/stat.h>

using namespace OrlixShell;

namespace {

// Holds true while the folder is marked as cut. It is kept apart from the colour so that
// IsCutMarked can ask for it without looking at brushes.
constexpr int kCutRole = Qt::UserRole + 7;

// lstat looks at the link itself, so a symbolic link whose target is gone still counts as present.
// An empty path and a failing lstat both give false.
bool PathExists(const QByteArray& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(path.constData(), &st) == 0;
}

// Only copy and move carry over. Copy, move and link offered together become kDropCopy |
// kDropMove, and link alone becomes 0.
uint32_t EffectsOf(Qt::DropActions actions) {
    return ((actions & Qt::CopyAction) ? kDropCopy : 0u) | ((actions & Qt::MoveAction) ? kDropMove : 0u);
}

// Compares for equality, so it expects the one effect that was decided, not a set. kDropCopy |
// kDropMove together would give IgnoreAction.
Qt::DropAction ActionOf(uint32_t effect) {
    return effect == kDropMove ? Qt::MoveAction : effect == kDropCopy ? Qt::CopyAction : Qt::IgnoreAction;
}

} // namespace

// The label editor: the text the user typed becomes the label only when the
// folder really got that name.
class COrlixShellFolderCtrl::CLabelDelegate : public QStyledItemDelegate {
public:
    explicit CLabelDelegate(COrlixShellFolderCtrl* tree) : QStyledItemDelegate(tree), m_tree(tree) {}
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        // Runs before the edit box exists, so the first key typed already finds the shortcuts off.
        // destroyEditor is the counterpart that turns them on again, and the two must stay paired.
        m_tree->SuspendShortcuts(true);
        return QStyledItemDelegate::createEditor(parent, option, index);
    }
    // Qt calls this after a committed edit and after a cancelled one, which makes it the one place
    // that covers both ends.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override {
        m_tree->SuspendShortcuts(false);
        QStyledItemDelegate::destroyEditor(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        QTreeWidgetItem* item = m_tree->itemFromIndex(index);
        // RenameItem does the rename first and its answer decides about the label. When it returns
        // false the model is not written and the old text stays.
        if (edit && item && m_tree->RenameItem(item, edit->text()))
            model->setData(index, edit->text(), Qt::DisplayRole);
    }

private:
    // Not owned. The tree is also the delegate's QObject parent, so it outlives the delegate's use
    // of it.
    COrlixShellFolderCtrl* m_tree;
};

void COrlixShellFolderCtrl::SuspendShortcuts(bool suspend) {
    // While a label is edited the window's shortcut keys are off, so that
    // every key reaches the edit box; they come back however the edit ends.
    if (suspend) {
        // A filled list means the shortcuts are off already. Returning here keeps the first list
        // as the record of what to turn on again.
        if (!m_suspendedShortcuts.empty()) return;
        for (QShortcut* shortcut : window()->findChildren<QShortcut*>())
            if (shortcut->isEnabled()) {
                // Only shortcuts that were enabled are turned off and remembered. One that was
                // disabled before the edit is not in the list and so stays disabled when the edit
                // ends.
                shortcut->setEnabled(false);
                m_suspendedShortcuts.emplace_back(shortcut);
            }
        return;
    }
    // A shortcut may be destroyed while the label is edited. Its QPointer is null then, and the
    // entry is skipped.
    for (const QPointer<QShortcut>& shortcut : m_suspendedShortcuts)
        if (shortcut) shortcut->setEnabled(true);
    // The list is also the flag for the suspended state, so it must be emptied for the next edit
    // to suspend again.
    m_suspendedShortcuts.clear();
}

// Goes by the remembered shortcuts. In a window that had none enabled this is false even during an
// edit.
bool COrlixShellFolderCtrl::ShortcutsSuspended() const { return !m_suspendedShortcuts.empty(); }

// setItemDelegate does not take ownership. The delegate is freed through the parent its
// constructor sets.
void COrlixShellFolderCtrl::InstallLabelDelegate() { setItemDelegate(new CLabelDelegate(this)); }

// Command states are asked on every update: they go by what the item
// learnt when it was read, never the disk (the engine checks again).
bool COrlixShellFolderCtrl::CanDelete() const {
    // The type is compared before the static_cast because m_canDelete exists on CItem alone. No
    // current item, a foreign item, an item without a parent folder or one without a path all give
    // false.
    const QTreeWidgetItem* current = currentItem();
    const CItem* item = current && current->type() == CItem::kType ? static_cast<const CItem*>(current) : nullptr;
    const SShellItemData* data = item ? item->Data() : nullptr;
    return data && data->parentFolder && item->m_canDelete && !PidlToPath(data->absolute).isEmpty();
}

bool COrlixShellFolderCtrl::Delete() {
    if (!CanDelete()) return false;
    QTreeWidgetItem* item = currentItem();
    const QByteArray path = GetItemPath(item);
    if (path.isEmpty()) return false;
    // Taken before the delete, since the item can no longer be asked for its parent once
    // RemoveItem has run.
    QTreeWidgetItem* parent = item->parent();
    emit notifyParent(Msg::TreeBeforeDelete);
    const SOperationResult result = m_manager->Delete(this, {path});
    // Both tests must hold before the item goes: the operation reports success and the path is
    // really gone. Otherwise the tree keeps showing the folder. The selection then moves to the
    // parent, whose expand button is worked out anew because it may have lost its last subfolder.
    if (result.Ok() && !PathExists(path)) {
        RemoveItem(item);
        SelectItem(parent);
        UpdateChildrenFlag(parent);
    }
    // True means that the delete was handed to the manager, not that the folder is gone. False
    // comes from the two checks above, before anything was announced or started.
    return true;
}

bool COrlixShellFolderCtrl::CanCopy() const {
    const SShellItemData* data = SelectedData();
    return data && data->parentFolder;
}

bool COrlixShellFolderCtrl::CanPaste() const {
    // The clipboard state is cached; asking the X server here would block.
    // Every item of the tree is a folder.
    return !GetItemPath(currentItem()).isEmpty() && m_clipboardWatcher && m_clipboardWatcher->HasFiles();
}

bool COrlixShellFolderCtrl::Cut() {
    QTreeWidgetItem* item = currentItem();
    const QByteArray path = GetItemPath(item);
    // The folder is marked as cut only after the clipboard took the path. On failure neither the
    // look of the item nor m_cutPaths changes.
    if (!m_manager || path.isEmpty() || !m_manager->CopyFilesToClipboard({path}, this, true, m_clipboard)) return false;
    // CanPaste goes by the watcher's cached state, so the watcher is refreshed right after the
    // clipboard was written.
    m_clipboardWatcher->Refresh();
    SetCutMark(item, true);
    return true;
}

bool COrlixShellFolderCtrl::Copy() {
    const QByteArray path = GetItemPath(currentItem());
    if (!m_manager || path.isEmpty()) return false;
    // The result is kept so that the watcher is refreshed whether or not the copy succeeded.
    const bool ok = m_manager->CopyFilesToClipboard({path}, this, false, m_clipboard);
    m_clipboardWatcher->Refresh();
    return ok;
}

bool COrlixShellFolderCtrl::Paste() {
    const QByteArray path = GetItemPath(currentItem());
    if (!m_manager || path.isEmpty()) return false;
    return m_manager->PasteFilesFromClipboard(this, path, m_clipboard);
}

bool COrlixShellFolderCtrl::ShowItemProperties() {
    const SShellItemData* data = SelectedData();
    return m_manager && data && m_manager->ShowProperties({data}, this);
}

// Sets or clears both the role and the greyed text. An empty QVariant and a default QBrush remove
// the item's own values, so the tree's normal text colour shows again. Only setting touches
// m_cutPaths; taking paths out is left to ClearCutMarks.
void COrlixShellFolderCtrl::SetCutMark(QTreeWidgetItem* item, bool on) {
    if (!item) return;
    item->setData(0, kCutRole, on ? QVariant(true) : QVariant());
    item->setForeground(0, on ? palette().brush(QPalette::Disabled, QPalette::Text) : QBrush());
    if (on) m_cutPaths.insert(GetItemPath(item));
}

bool COrlixShellFolderCtrl::IsCutMarked(const QTreeWidgetItem* item) const {
    return item && item->data(0, kCutRole).toBool();
}

void COrlixShellFolderCtrl::ClearCutMarks(const std::vector<QByteArray>& paths) {
    // The set makes each lookup cheap during the walk over the whole tree. IsCutMarked is tested
    // first, so paths are worked out for marked items alone. With /a and /b marked, clearing /a
    // leaves /b grey.
    std::set<QByteArray> gone(paths.begin(), paths.end());
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if (IsCutMarked(*it) && gone.count(GetItemPath(*it))) SetCutMark(*it, false);
    // Done for every given path, so a path whose item has left the tree is dropped from the set
    // too.
    for (const QByteArray& p : paths) m_cutPaths.erase(p);
}

bool COrlixShellFolderCtrl::CanRename(const QTreeWidgetItem* item) const {
    const SShellItemData* data = ItemData(item);
    if (!data || !data->parentFolder) return false;
    // The mask goes in with the bit that is asked about and is read back after the call. Both a
    // successful call and the bit still being set are needed.
    uint32_t attributes = kAttrCanRename;
    return data->parentFolder->GetAttributesOf(data->relative, &attributes) && (attributes & kAttrCanRename);
}

bool COrlixShellFolderCtrl::StartRename() {
    QTreeWidgetItem* item = currentItem();
    if (!CanRename(item)) return false;
    // Tree widget items are not editable by default, and editItem would open no editor without
    // this flag. It is set here, after CanRename agreed, and not for every item in advance.
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    editItem(item, 0);
    return true;
}

bool COrlixShellFolderCtrl::RenameItem(QTreeWidgetItem* item, const QString& newText) {
    const SShellItemData* data = ItemData(item);
    // Asked again although StartRename did so, because the folder's attributes may have changed
    // while the user was typing.
    if (!m_manager || !data || !CanRename(item)) return false;
    return m_manager->RenameShown(
        this, PidlToPath(data->absolute), newText, [this] { emit notifyParent(Msg::TreeBeforeRename); },
        [this] { emit notifyParent(Msg::TreeAfterRename); });
}

std::vector<QByteArray> COrlixShellFolderCtrl::DragPaths(const QTreeWidgetItem* item) const {
    const SShellItemData* data = ItemData(item);
    // An item without a parent folder, such as the root, gives an empty path and therefore an
    // empty list. Otherwise the list holds exactly one path, as the tree drags one folder at a
    // time.
    const QByteArray path = data && data->parentFolder ? PidlToPath(data->absolute) : QByteArray();
    return path.isEmpty() ? std::vector<QByteArray>() : std::vector<QByteArray>{path};
}

uint32_t COrlixShellFolderCtrl::DragEffects(const QTreeWidgetItem* item) const {
    const std::vector<QByteArray> paths = DragPaths(item);
    return paths.empty() ? kDropNone : AllowedDragEffects(paths);
}

uint32_t COrlixShellFolderCtrl::DragOverEffect(const QTreeWidgetItem* target, const std::vector<QByteArray>& sources,
                                               bool ctrl, uint32_t allowed) const {
    SDropQuery query;
    query.sources = sources;
    query.target = GetItemPath(target); // the root has none: nothing drops there
    query.allowed = allowed;
    query.ctrl = ctrl;
    // With no item under the pointer the answer is kDropNone, whatever the query holds.
    return target ? DecideDragOver(query) : kDropNone;
}

uint32_t COrlixShellFolderCtrl::DropFiles(QTreeWidgetItem* target, const std::vector<QByteArray>& sources, bool ctrl,
                                          uint32_t allowed, bool rightButton, const QPoint& globalPos) {
    // The same question as during the drag is asked first, so a target that refuses is turned down
    // before any menu appears.
    if (!m_manager || !target || DragOverEffect(target, sources, ctrl, allowed) == kDropNone) return kDropNone;
    SDropQuery query;
    query.sources = sources;
    query.target = GetItemPath(target);
    query.allowed = allowed;
    query.ctrl = ctrl;
    EDropMenuChoice choice = EDropMenuChoice::Cancel;
    if (rightButton) {
        // Copy is the menu's default when Ctrl is held or the source does not allow a move. With
        // allowed equal to kDropCopy it is true even without Ctrl; with copy and move allowed and
        // no Ctrl it is false.
        const bool copyDefault = ctrl || !(allowed & kDropMove);
        choice = m_dropMenuChooser ? m_dropMenuChooser(copyDefault)
                                   : AskDropMenu(this, globalPos, copyDefault, allowed & kDropMove);
    }
    // For a left-button drop no menu was shown and choice is still Cancel, so rightButton has to
    // go along to tell that from a cancelled menu.
    const uint32_t effect = DecideDrop(query, rightButton, choice);
    if (effect == kDropNone) return kDropNone;
    // The effect is reported only when the operation succeeded. On kDropNone dropEvent ignores the
    // event, so the source is not told that a move took place.
    return m_manager->DoDropFilesOperation(effect == kDropCopy, query.target, this, sources) ? effect : kDropNone;
}

void COrlixShellFolderCtrl::startDrag(Qt::DropActions) {
    const std::vector<QByteArray> paths = DragPaths(currentItem());
    if (paths.empty()) return;
    // The actions offered come from what the paths allow; the argument Qt passes in is not used.
    const uint32_t effects = AllowedDragEffects(paths);
    auto* drag = new QDrag(this);
    drag->setMimeData(CreateDropFiles(paths));
    drag->setPixmap(currentItem()->icon(0).pixmap(16, 16));
    // Set before ExecDrag and cleared once it returns, so the list is filled just for the length
    // of our own drag.
    m_dragSources = paths;
    Qt::DropActions actions;
    if (effects & kDropCopy) actions |= Qt::CopyAction;
    if (effects & kDropMove) actions |= Qt::MoveAction;
    // Move is the preferred action whenever it is allowed, and copy otherwise.
    ExecDrag(drag, actions, (effects & kDropMove) ? Qt::MoveAction : Qt::CopyAction);
    m_dragSources.clear();
}

void COrlixShellFolderCtrl::SetDropHighlight(QTreeWidgetItem* item, bool on) {
    // Marked apart from the selection, which a drag must not move.
    if (item) item->setBackground(0, on ? palette().brush(QPalette::Inactive, QPalette::Highlight) : QBrush());
}

QTreeWidgetItem* COrlixShellFolderCtrl::DropTargetAt(const QPoint& pos) const { return itemAt(pos); }

void COrlixShellFolderCtrl::dragEnterEvent(QDragEnterEvent* event) {
    if (ParseFilesMimeData(event->mimeData()).paths.empty()) {
        event->ignore();
        return;
    }
    event->accept();
    dragMoveEvent(event);
}

void COrlixShellFolderCtrl::dragMoveEvent(QDragMoveEvent* event) {
    const SFileList files = ParseFilesMimeData(event->mimeData());
    QTreeWidgetItem* target = DropTargetAt(event->position().toPoint());
    // Repainted only when the pointer reaches another item. The old mark is removed before the
    // pointer is replaced; over empty space the target is null, which SetDropHighlight accepts.
    if (m_dropHighlight != target) {
        SetDropHighlight(m_dropHighlight, false);
        m_dropHighlight = target;
        SetDropHighlight(target, true);
    }
    const uint32_t effect = files.paths.empty()
                                ? kDropNone
                                : DragOverEffect(target, files.paths, event->modifiers() & Qt::ControlModifier,
                                                 EffectsOf(event->possibleActions()));
    if (effect == kDropNone) {
        event->ignore();
        return;
    }
    // The decided action can differ from the one Qt proposes, so it is set explicitly before the
    // event is accepted.
    event->setDropAction(ActionOf(effect));
    event->accept();
}

void COrlixShellFolderCtrl::dragLeaveEvent(QDragLeaveEvent* event) {
    SetDropHighlight(m_dropHighlight, false);
    m_dropHighlight = nullptr;
    event->accept();
}

void COrlixShellFolderCtrl::dropEvent(QDropEvent* event) {
    const SFileList files = ParseFilesMimeData(event->mimeData());
    // The highlighted item is preferred, so the drop lands on the folder the user saw marked. The
    // position is used when nothing is highlighted.
    QTreeWidgetItem* target = m_dropHighlight ? m_dropHighlight : DropTargetAt(event->position().toPoint());
    // Cleared before DropFiles, which may put up a menu, so that the mark does not stay on behind
    // it.
    SetDropHighlight(m_dropHighlight, false);
    m_dropHighlight = nullptr;
    // The released button may already be missing from the event's buttons at the drop, so
    // IsRightButtonDrag is asked as well. The position is turned into a global one for the menu.
    const uint32_t effect = files.paths.empty()
                                ? kDropNone
                                : DropFiles(target, files.paths, event->modifiers() & Qt::ControlModifier,
                                            EffectsOf(event->possibleActions()),
                                            (event->buttons() & Qt::RightButton) || IsRightButtonDrag(),
                                            viewport()->mapToGlobal(event->position().toPoint()));
    if (effect == kDropNone) {
        event->ignore();
        return;
    }
    event->setDropAction(ActionOf(effect));
    event->accept();
}

void COrlixShellFolderCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        // A right click navigates like a left one; empty space clears the selection.
        setFocus(Qt::MouseFocusReason);
        SelectItem(itemAt(event->position().toPoint()));
        // The base class does not see a right press, so its own selection handling does not run on
        // top of SelectItem.
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void COrlixShellFolderCtrl::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        QTreeWidgetItem* item = currentItem();
        if (!item) return;
        const QRect rect = visualItemRect(item);
        // Opens the menu directly below the row. QRect::bottom() is the last row of pixels inside:
        // an item at 40 with height 20 ends at 59, and the menu starts at 60.
        ShowItemContextMenu(viewport()->mapToGlobal(QPoint(rect.left(), rect.bottom() + 1)));
        return;
    }
    // itemAt expects viewport coordinates. A click on empty space shows no menu; over an item the
    // menu acts on the current item, which the right press has set.
    if (!itemAt(viewport()->mapFromGlobal(event->globalPos()))) return;
    ShowItemContextMenu(event->globalPos());
}

void COrlixShellFolderCtrl::ShowItemContextMenu(const QPoint& globalPos) {
    // The namespace has no shell verbs; the menu offers the tree's own.
    if (!m_manager || !SelectedData()) return;
    QMenu menu(this);
    // The enabled states are worked out once, while the menu is being built, and are not updated
    // while it is open.
    auto add = [&](const QString& text, bool enabled, auto run) {
        QAction* a = menu.addAction(text);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, run);
    };
    add(tr("Cu&t"), CanCut(), [this] { Cut(); });
    add(tr("&Copy"), CanCopy(), [this] { Copy(); });
    add(tr("&Paste"), CanPaste(), [this] { Paste(); });
    menu.addSeparator();
    add(tr("&Delete"), CanDelete(), [this] { Delete(); });
    add(tr("Rena&me"), CanRename(currentItem()), [this] { StartRename(); });
    menu.addSeparator();
    // Needs no check of its own, since the menu is not built without selected data.
    add(tr("P&roperties"), true, [this] { ShowItemProperties(); });
    // Blocks until the menu closes, which is why the menu can live on the stack.
    menu.exec(globalPos);
    setFocus();
}
