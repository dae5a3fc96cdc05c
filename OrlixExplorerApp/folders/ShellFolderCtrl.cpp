/*
 * Shows a tree of shell folders that is read level by level and kept current by change events.
 * ReadItem starts a job and waits briefly; a result that comes later is matched through m_reads,
 * so the same apply method runs in both cases. Folder creations and removals gather in
 * m_pendingChanges and are applied in runs per parent, before any other kind of event. A lookup
 * walks down from the root, and its target stays in m_wanted while a folder on the way is still
 * being read. Since m_reads is keyed by item pointer, UnwatchSubtree must run before items are
 * deleted.
 */
#include "ShellFolderCtrl.h"
#include "RightDrag.h"

#include "ClipboardWatcher.h"

#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QIconEngine>
#include <QStyledItemDelegate>
#include <QTimer>

using namespace OrlixShell;

namespace {

using Item = COrlixShellFolderCtrl::CItem;

// The kType tag is what makes the static_cast valid. Null and items of another type both give
// null, so callers need one test.
Item* AsItem(QTreeWidgetItem* item) { return item && item->type() == Item::kType ? static_cast<Item*>(item) : nullptr; }

// An item counts as inside itself, so callers that mean strictly below it compare the two pointers
// as well. A null item is inside nothing.
bool IsSameOrInside(const QTreeWidgetItem* item, const QTreeWidgetItem* ancestor) {
    for (; item; item = item->parent())
        if (item == ancestor) return true;
    return false;
}

// Icons by kind, normal and open (the open one shows while selected), made
// once: asking the theme for every one of thousands of folders is slow.
enum class EIconKind { Root, Home, Anchor, Folder };

// Depth decides the kind: no components is the root, one is an anchor (the first anchor is the
// home), two or more a plain folder. The empty() test must stay ahead of front().
EIconKind KindOf(const CShellItemId& id) {
    if (id.IsRoot()) return EIconKind::Root;
    if (id.Count() == 1)
        return CShellNamespace::Anchors().empty() || id.Item(0) != CShellNamespace::Anchors().front()
                   ? EIconKind::Anchor
                   : EIconKind::Home;
    return EIconKind::Folder;
}

// The selected (open) folder drawn from its own icon, the rest from the
// normal one. Sizes are drawn when painted: a theme holds pixmaps up to
// 512 px, and decoding them all for each kind of item held the window at
// start.
class CSelectedIconEngine : public QIconEngine {
public:
    CSelectedIconEngine(QIcon normal, QIcon open) : m_normal(std::move(normal)), m_open(std::move(open)) {}
    // The open icon is drawn in Normal mode even though the row is selected: the open shape
    // already shows the selection, and passing Selected on would ask the icon for its selected
    // look as well.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const QIcon& icon = Pick(mode);
        icon.paint(painter, rect, Qt::AlignCenter, &icon == &m_open ? QIcon::Normal : mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QIcon& icon = Pick(mode);
        return icon.pixmap(size, &icon == &m_open ? QIcon::Normal : mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        const QIcon& icon = Pick(mode);
        return icon.pixmap(size, scale, &icon == &m_open ? QIcon::Normal : mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        const QIcon& icon = Pick(mode);
        return icon.actualSize(size, &icon == &m_open ? QIcon::Normal : mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        const QIcon& icon = Pick(mode);
        return icon.availableSizes(&icon == &m_open ? QIcon::Normal : mode, state);
    }
    // Only the normal icon counts here, because Pick falls back to it when there is no open one.
    bool isNull() override { return m_normal.isNull(); }
    // QIcon asks for a clone when a shared icon is about to be changed. Both members are
    // implicitly shared, so the copy decodes no pixmaps.
    QIconEngine* clone() const override { return new CSelectedIconEngine(m_normal, m_open); }

private:
    // Must return a reference to the member and not a copy: the callers compare its address with
    // m_open to learn which icon they were given.
    const QIcon& Pick(QIcon::Mode mode) const {
        return mode == QIcon::Selected && !m_open.isNull() ? m_open : m_normal;
    }
    QIcon m_normal, m_open;
};

} // namespace

// The item owns its record. Passing kType to the base class is what lets AsItem, ItemData and
// operator< recognise it later.
COrlixShellFolderCtrl::CItem::CItem(std::unique_ptr<SShellItemData> data)
    : QTreeWidgetItem(kType), m_data(std::move(data)) {
    setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
}

bool COrlixShellFolderCtrl::CItem::operator<(const QTreeWidgetItem& other) const {
    // Only siblings read from one folder have an order; anything else is equal.
    const CItem* o = other.type() == kType ? static_cast<const CItem*>(&other) : nullptr;
    // The folder objects themselves are compared, not their paths. Two records made from separate
    // objects for one folder are therefore unordered, which is why new siblings must be made with
    // the folder object the old ones hold.
    if (!o || !m_data || !o->m_data || !m_data->parentFolder || m_data->parentFolder != o->m_data->parentFolder)
        return false;
    // Below the root the folder itself decides the order, and the stored key is not used.
    if (m_data->parentFolder->IsRoot())
        return m_data->parentFolder->CompareIDs(0, m_data->relative, o->m_data->relative) < 0;
    // The key was worked out when the item was made, so sorting a long list asks the folder
    // nothing per comparison.
    return CompareSortKeys(m_key, o->m_key) < 0;
}

COrlixShellFolderCtrl::COrlixShellFolderCtrl(COrlixShellManager* manager, QWidget* parent)
    : QTreeWidget(parent), m_manager(manager) {
    setObjectName(QStringLiteral("FolderTree"));
    setColumnCount(1);
    setHeaderHidden(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Order comes from explicit sortChildren calls. With automatic sorting on, items appended
    // after a notification would move.
    setSortingEnabled(false);
    // Lets the view measure one row instead of each, which holds only while all rows have the same
    // height.
    setUniformRowHeights(true);
    InstallLabelDelegate();
    new OrlixShell::CRightDragFilter(this, [this] { startDrag(Qt::CopyAction | Qt::MoveAction); });
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentChanged(current); });
    // ExpandItem may have started the read before this signal arrives. The item then still has no
    // children and PopulateItem is called a second time, but ReadItem drops the request because
    // the same read is already in m_reads.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        if (item->childCount() == 0 && ChildrenFlag(item))
            PopulateItem(item); // its children are watched once they are read
        else
            WatchVisibleChildren(item, true);
    });
    connect(this, &QTreeWidget::itemCollapsed, this, &COrlixShellFolderCtrl::OnCollapsed);
    SetClipboard(nullptr);
    if (m_manager) {
        m_hub = &m_manager->ChangeHub();
        connect(m_hub, &CShellChangeHub::ShellChange, this, &COrlixShellFolderCtrl::OnShellChange);
        connect(m_hub, &CShellChangeHub::BatchDone, this, [this] { ApplyPendingChanges(); });
    }
    // Comes last because it expands the root, which needs the itemExpanded handler and m_hub in
    // place.
    Init();
}

COrlixShellFolderCtrl::~COrlixShellFolderCtrl() {
    // Items go while this object is whole, and nobody hears of it: the
    // base classes' teardown must not call back into a half-destroyed tree.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    if (m_hub) m_hub->disconnect(this);
    // The hub belongs to the manager and may outlive the tree.
    for (int i = 0; i < topLevelItemCount(); ++i) UnwatchSubtree(topLevelItem(i), true);
    // The watches had to be released first: UnwatchSubtree reads the identifier from each item's
    // record, and the records go with the items here.
    clear();
}

void COrlixShellFolderCtrl::SetClipboard(QClipboard* clipboard) {
    m_clipboard = clipboard;
    // Deleting the old watcher also ends its connection, so ClearCutMarks is driven by one watcher
    // at a time.
    delete m_clipboardWatcher;
    m_clipboardWatcher = new CClipboardWatcher(clipboard, this);
    connect(m_clipboardWatcher, &CClipboardWatcher::CutCleared, this, &COrlixShellFolderCtrl::ClearCutMarks);
}

void COrlixShellFolderCtrl::Init() {
    if (!m_manager || m_initialised) return;
    m_initialised = true;
    clear();
    // The root's record has no parent folder. FolderOf, MakeItem and UpdateChildrenFlag take that
    // as the sign that they have the root.
    auto data = m_manager->NewItemData(nullptr, CShellItemId(), CShellItemId());
    CItem* root = MakeItem(std::move(data));
    addTopLevelItem(root);
    ExpandItem(root);
}

QTreeWidgetItem* COrlixShellFolderCtrl::RootItem() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }

SShellItemData* COrlixShellFolderCtrl::ItemData(const QTreeWidgetItem* item) {
    return item && item->type() == CItem::kType ? static_cast<const CItem*>(item)->Data() : nullptr;
}

QByteArray COrlixShellFolderCtrl::GetItemPath(const QTreeWidgetItem* item) const {
    const SShellItemData* data = ItemData(item);
    return data ? PidlToPath(data->absolute) : QByteArray();
}

bool COrlixShellFolderCtrl::ChildrenFlag(const QTreeWidgetItem* item) const {
    const auto* i = item && item->type() == CItem::kType ? static_cast<const CItem*>(item) : nullptr;
    return i && i->m_childrenFlag;
}

QString COrlixShellFolderCtrl::GetItemDisplayName(const SShellItemData* data) const {
    if (!data) return QStringLiteral("Unknown");
    const QString name = data->parentFolder ? data->parentFolder->GetDisplayNameOf(data->relative)
                                            : CShellNamespace::DisplayName(data->absolute);
    return name.isEmpty() ? QStringLiteral("Unknown") : name;
}

// The cache is static and so shared by all trees. The first item of a kind supplies the icon for
// the later ones, so whatever needs a picture of its own needs its own EIconKind.
QIcon COrlixShellFolderCtrl::GetItemIcon(const SShellItemData* data) const {
    if (!data) return {};
    static std::map<EIconKind, QIcon> cache;
    const EIconKind kind = KindOf(data->absolute);
    auto it = cache.find(kind);
    if (it == cache.end()) {
        const QIcon normal = CShellNamespace::Icon(data->absolute, false);
        const QIcon open = CShellNamespace::Icon(data->absolute, true);
        // A null icon is cached too, so a failed lookup is not repeated for each item. The QIcon
        // takes ownership of the engine.
        it = cache.emplace(kind, normal.isNull() ? normal : QIcon(new CSelectedIconEngine(normal, open))).first;
    }
    return it->second;
}

// Asks the folder for the key and attributes directly; used for items that do not come with a
// finished read. If the attributes cannot be had, the expand button is shown, and a later listing
// corrects it.
COrlixShellFolderCtrl::CItem* COrlixShellFolderCtrl::MakeItem(std::unique_ptr<SShellItemData> data) const {
    auto* item = new CItem(std::move(data));
    const SShellItemData* d = item->Data();
    item->setText(0, GetItemDisplayName(d));
    item->setIcon(0, GetItemIcon(d));
    bool flag = true;
    if (d->parentFolder) {
        item->m_key = d->parentFolder->SortKeyOf(d->relative);
        // The mask goes in with the bits of interest and comes back with those that apply.
        uint32_t attributes = kAttrHasSubFolder | kAttrFolder | kAttrCanRename | kAttrCanDelete;
        if (d->parentFolder->GetAttributesOf(d->relative, &attributes)) {
            flag = (attributes & kAttrHasSubFolder) != 0;
            item->m_canDelete = (attributes & kAttrCanDelete) != 0;
        }
    }
    item->m_childrenFlag = flag;
    item->setChildIndicatorPolicy(flag ? QTreeWidgetItem::ShowIndicator
                                       : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return item;
}

// The key, the delete right and the button come from the read's own facts, so a long listing needs
// no attribute query per child here.
COrlixShellFolderCtrl::CItem* COrlixShellFolderCtrl::MakeItem(std::unique_ptr<SShellItemData> data,
                                                              const FolderReads::SChild& facts) const {
    auto* item = new CItem(std::move(data));
    item->setText(0, GetItemDisplayName(item->Data()));
    item->setIcon(0, GetItemIcon(item->Data()));
    item->m_key = facts.key;
    item->m_canDelete = facts.canDelete;
    ApplyChildrenFlag(item, facts.hasSubFolder);
    return item;
}

COrlixShellFolderCtrl::CItem* COrlixShellFolderCtrl::InsertShellItem(std::unique_ptr<SShellItemData> data,
                                                                     QTreeWidgetItem* parent) {
    CItem* item = MakeItem(std::move(data));
    parent->addChild(item);
    return item;
}

void COrlixShellFolderCtrl::ApplyChildrenFlag(CItem* item, bool flag) const {
    item->m_childrenFlag = flag;
    // ShowIndicator draws the button even with no child items, which is what allows an unread
    // folder to be expanded. The other policy still draws it once children exist.
    item->setChildIndicatorPolicy(flag ? QTreeWidgetItem::ShowIndicator
                                       : QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

ShellFolderPtr COrlixShellFolderCtrl::FolderOf(const QTreeWidgetItem* item) const {
    const SShellItemData* data = ItemData(item);
    if (!data || !m_manager) return {};
    return data->parentFolder ? data->parentFolder->BindToObject(data->relative) : m_manager->GetDesktopFolder();
}

// Gives the folder object the present children were made from, or null when there are none. New
// siblings made with it can be ordered against the old ones.
ShellFolderPtr COrlixShellFolderCtrl::ChildrenFolder(const QTreeWidgetItem* item) const {
    const SShellItemData* first = item && item->childCount() ? ItemData(item->child(0)) : nullptr;
    return first ? first->parentFolder : ShellFolderPtr();
}

void COrlixShellFolderCtrl::EnumerateChildren(QTreeWidgetItem* item, const ShellFolderPtr& folder) {
    std::vector<CShellItemId> children;
    const SShellItemData* data = ItemData(item);
    if (!data || !folder->EnumObjects(m_enumFlags, &children)) return;
    QList<QTreeWidgetItem*> items;
    items.reserve(static_cast<qsizetype>(children.size()));
    for (const CShellItemId& relative : children) {
        auto record = m_manager->NewItemData(folder, data->absolute, relative);
        if (IncludeItem(*record)) items.append(MakeItem(std::move(record)));
    }
    item->addChildren(items);
}

// Fills a childless item only; Refresh brings existing children up to date. The children may be
// there on return or arrive later, so callers must check childCount() again.
void COrlixShellFolderCtrl::PopulateItem(QTreeWidgetItem* item) {
    if (!item || !m_manager || item->childCount() != 0) return;
    ReadItem(item, true, &COrlixShellFolderCtrl::FillItem);
}

void COrlixShellFolderCtrl::FillItem(QTreeWidgetItem* item, const FolderReads::SResult& read) {
    CItem* i = AsItem(item);
    const SShellItemData* data = i ? i->Data() : nullptr;
    if (!data) return;
    // Tested again because the result may be applied long after PopulateItem looked; adding to
    // children that came in meanwhile would show names twice.
    if (read.listed && item->childCount() == 0) {
        QList<QTreeWidgetItem*> items;
        items.reserve(static_cast<qsizetype>(read.children.size()));
        for (const FolderReads::SChild& child : read.children) {
            auto record = m_manager->NewItemData(read.folder, data->absolute, child.relative);
            if (IncludeItem(*record)) items.append(MakeItem(std::move(record), child));
        }
        // Keeps the view from painting the children between adding and sorting.
        setUpdatesEnabled(false);
        item->addChildren(items);
        item->sortChildren(0, Qt::AscendingOrder);
        WatchItem(item);
        setUpdatesEnabled(true);
    }
    // The button stays in doubt. With no children shown, it goes only if the attributes were read
    // and report no subfolder; if IncludeItem filtered out all the children but hasSubFolder is
    // true, it remains.
    ApplyChildrenFlag(i, item->childCount() > 0 || !read.attributesRead || read.hasSubFolder);
    if (item->isExpanded()) WatchVisibleChildren(item, true);
    // Takes a waiting lookup one level further. If this read was applied inside the lookup's own
    // wait, m_selecting makes the call return at once and the outer walk goes on by itself.
    SelectWanted();
}

// The root keeps its button without a read. For other items the answer may arrive after this
// returns, and null is ignored, so callers can pass the result of a failed search.
void COrlixShellFolderCtrl::UpdateChildrenFlag(QTreeWidgetItem* item) {
    CItem* i = AsItem(item);
    if (!i) return;
    const SShellItemData* data = i->Data();
    if (!data || !data->parentFolder) return ApplyChildrenFlag(i, true);
    ReadItem(item, false, &COrlixShellFolderCtrl::ApplyFlagRead);
}

void COrlixShellFolderCtrl::ApplyFlagRead(QTreeWidgetItem* item, const FolderReads::SResult& read) {
    if (CItem* i = AsItem(item)) ApplyChildrenFlag(i, !read.attributesRead || read.hasSubFolder);
}

void COrlixShellFolderCtrl::ExpandItem(QTreeWidgetItem* item) {
    if (!item) return;
    // A lookup reads a folder even when its button is stale: the path asked
    // for exists, so the folder has a subfolder now.
    if (item->childCount() == 0) PopulateItem(item);
    // Done even while the read is still under way: FillItem checks isExpanded() when the result
    // comes and starts watching the children then.
    item->setExpanded(true);
}

void COrlixShellFolderCtrl::WatchItem(QTreeWidgetItem* item) {
    CItem* i = AsItem(item);
    if (!m_hub || !i || i->m_watched || !i->Data()) return;
    // Keeps what Watch answered, so a refused watch is tried again at the next call and Unwatch is
    // called only for one that was granted.
    i->m_watched = m_hub->Watch(i->Data()->absolute);
}

// Releases the watches and pending reads of a whole branch, walking it with its own stack so that
// deep trees do not use up the call stack. It must run while the records still hold the
// identifiers that were watched.
void COrlixShellFolderCtrl::UnwatchSubtree(QTreeWidgetItem* item, bool includeSelf) {
    if (!item) return;
    std::vector<QTreeWidgetItem*> stack;
    if (includeSelf)
        stack.push_back(item);
    else
        for (int c = 0; c < item->childCount(); ++c) stack.push_back(item->child(c));
    while (!stack.empty()) {
        QTreeWidgetItem* top = stack.back();
        stack.pop_back();
        CItem* i = AsItem(top);
        ForgetReads(top);
        if (i && i->m_watched && m_hub && i->Data()) m_hub->Unwatch(i->Data()->absolute);
        if (i) i->m_watched = false;
        for (int c = 0; c < top->childCount(); ++c) stack.push_back(top->child(c));
    }
}

// Empties an item but keeps it. The selection and drop highlight leave the branch first, as both
// would otherwise point at deleted items, and the watches are released while the records still
// exist.
void COrlixShellFolderCtrl::DropChildren(QTreeWidgetItem* item) {
    const QTreeWidgetItem* current = currentItem();
    if (current && current != item && IsSameOrInside(current, item)) SelectItem(item);
    if (m_dropHighlight && m_dropHighlight != item && IsSameOrInside(m_dropHighlight, item)) m_dropHighlight = nullptr;
    UnwatchSubtree(item, false);
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
}

void COrlixShellFolderCtrl::RemoveItem(QTreeWidgetItem* item) {
    // For a top-level item the parent is null, and the selection is simply cleared.
    if (!item) return;
    // The selection leaves first, so the view never picks a neighbour.
    if (IsSameOrInside(currentItem(), item)) SelectItem(item->parent());
    if (m_dropHighlight && IsSameOrInside(m_dropHighlight, item)) m_dropHighlight = nullptr;
    UnwatchSubtree(item, true);
    // Deleting the item takes it out of the tree and deletes its whole branch, so nothing may use
    // a pointer into it afterwards.
    delete item;
}

void COrlixShellFolderCtrl::SelectItem(QTreeWidgetItem* item) {
    setCurrentItem(item);
    if (item) scrollToItem(item);
}

// A new lookup replaces the old one: both its target and its unfinished locate job are dropped.
// False can also mean that the folder is not reached yet; the selection then follows when the
// reads finish.
bool COrlixShellFolderCtrl::SelectFolderByPath(const QByteArray& path) {
    if (!m_manager || path.isEmpty()) return false;
    m_wanted = CShellItemId();
    ForgetReads(nullptr);
    FolderReads::SRequest request;
    request.locate = path;
    auto job = FolderReads::Start(std::move(request), this, [this](const std::shared_ptr<FolderReads::SJob>& done) {
        const auto at = m_reads.find({nullptr, false});
        // The job must be the very one registered. Otherwise a slow answer to an earlier path
        // would override the path asked for last.
        if (at == m_reads.end() || at->second != done) return;
        m_reads.erase(at);
        m_wanted = done->result.located;
        SelectWanted();
    });
    if (!FolderReads::WaitUntil(*job, TurnDeadline())) {
        // Registered only once the wait has run out. A job that finished in time has no entry, so
        // its callback does nothing and the result is not applied twice. The null item marks a
        // lookup instead of a folder read.
        m_reads[{nullptr, false}] = job;
        return false;
    }
    return SelectFolderByPidl(job->result.located);
}

bool COrlixShellFolderCtrl::SelectFolderByPidl(const CShellItemId& absolute) {
    m_wanted = absolute;
    return SelectWanted();
}

// Example: for a target a/b/c where b reads slowly, the walk stops at b, sets m_wantedWaiting and
// returns false with the target kept. When FillItem applies b's listing it calls this again, and c
// is found and selected.
bool COrlixShellFolderCtrl::SelectWanted() {
    // A read that is applied while the lookup waits for it comes back here.
    if (m_wanted.IsNull() || m_selecting) return false;
    m_selecting = true;
    m_wantedWaiting = false;
    const CShellItemId wanted = m_wanted;
    QTreeWidgetItem* item = FindItemByPidl(wanted, true);
    m_selecting = false;
    if (item) {
        // Cleared before selecting, because the selection signals may lead a listener to start
        // another lookup, whose target would be wiped if this came after.
        m_wanted = CShellItemId();
        SelectItem(item);
        return true;
    }
    if (!m_wantedWaiting) m_wanted = CShellItemId(); // not there
    return false;
}

std::chrono::milliseconds COrlixShellFolderCtrl::s_readWait{25};

bool COrlixShellFolderCtrl::IsReading(const QTreeWidgetItem* item) const {
    return m_reads.count({item, true}) || m_reads.count({item, false});
}

std::chrono::steady_clock::time_point COrlixShellFolderCtrl::TurnDeadline() {
    // A local folder is read within a moment and is waited for, so the tree
    // behaves as if it read at once; the window waits at most this long in
    // any 100 ms, however many folders it reads and however its event loop
    // bunches their results.
    const auto now = std::chrono::steady_clock::now();
    // With 25 ms: a first call at 0 sets the deadline to 25, and calls up to 100 get that same
    // deadline, past by then. At 100 the difference is 75, the test holds and the next deadline is
    // 125. The wait must stay below 100 ms for this to leave a pause.
    if (!m_waitUntil || now - *m_waitUntil >= std::chrono::milliseconds(100) - s_readWait)
        m_waitUntil = now + s_readWait;
    return *m_waitUntil;
}

// Runs apply either before returning or later from the callback. ApplyRefresh may delete the item,
// so callers must not touch it after this call. A listing and an attributes-only read of one item
// can run side by side, but not two of the same sort.
void COrlixShellFolderCtrl::ReadItem(QTreeWidgetItem* item, bool list, ApplyRead apply) {
    const SShellItemData* data = ItemData(item);
    if (!data || !m_manager || m_reads.count({item, list})) return; // the read under way will apply
    // The request carries folder objects and identifiers but no item pointer, so the job does not
    // depend on the item staying alive.
    FolderReads::SRequest request;
    request.parent = data->parentFolder;
    request.relative = data->relative;
    request.desktop = m_manager->GetDesktopFolder();
    request.enumFlags = m_enumFlags;
    request.list = list;
    auto job = FolderReads::Start(std::move(request), this,
                                  [this, item, list, apply](const std::shared_ptr<FolderReads::SJob>& done) {
                                      const auto at = m_reads.find({item, list});
                                      // Until the entry is found, item serves only as a key and is
                                      // not dereferenced, since it may be deleted. Comparing the
                                      // job as well catches a new item at the same address and a
                                      // newer read of the same item.
                                      if (at == m_reads.end() || at->second != done) return; // the item went
                                      // The entry goes before apply runs, so that apply can start
                                      // another read of the same sort.
                                      m_reads.erase(at);
                                      // Must come before apply, which may delete the item.
                                      if (list) SetBusy(item, false);
                                      (this->*apply)(item, done->result);
                                  });
    if (FolderReads::WaitUntil(*job, TurnDeadline())) return (this->*apply)(item, job->result);
    m_reads[{item, list}] = job;
    if (list) SetBusy(item, true);
}

void COrlixShellFolderCtrl::SetBusy(QTreeWidgetItem* item, bool busy) {
    QFont font = item->font(0);
    font.setItalic(busy);
    item->setFont(0, font);
    item->setToolTip(0, busy ? tr("Reading the folder…") : QString());
}

// Does not wait for the job; without its entry the late result is simply ignored. A null item
// stands for the path lookup, which has no row to mark as busy.
void COrlixShellFolderCtrl::ForgetReads(QTreeWidgetItem* item) {
    m_reads.erase({item, false});
    if (m_reads.erase({item, true}) && item) SetBusy(item, false);
}

// Answers from copies taken at the last selection change, so it works even when the item is gone.
// On false the outputs are left untouched.
bool COrlixShellFolderCtrl::GetCurrentPlace(QString* name, CShellItemId* absolute) const {
    if (!m_hasPlace) return false;
    *name = m_placeName;
    *absolute = m_placeId;
    return true;
}

void COrlixShellFolderCtrl::OnCurrentChanged(QTreeWidgetItem* current) {
    // Sent before the copies are replaced, so a listener that calls GetCurrentPlace now still gets
    // the place being left.
    emit selectionChanging();
    const SShellItemData* data = ItemData(current);
    m_hasPlace = data != nullptr;
    m_placeName = data ? current->text(0) : QString();
    m_placeId = data ? data->absolute : CShellItemId();
    emit selectionChanged(data);
}

void COrlixShellFolderCtrl::WatchVisibleChildren(QTreeWidgetItem* item, bool watch) {
    // Notifications here are per folder, not for a whole subtree: a folder
    // made inside a shown folder that was never read is seen only when that
    // folder is watched too. Shown children of a folder of moderate size are;
    // beyond that their buttons follow at the next Refresh.
    if (!m_hub || !item || item->childCount() > kWatchVisibleLimit) return;
    for (int c = 0; c < item->childCount(); ++c) {
        CItem* child = AsItem(item->child(c));
        // A child that has been read keeps its own watch, shown or not, because its listing has to
        // stay current.
        if (!child || child->childCount() != 0) continue;
        if (watch)
            WatchItem(child);
        else if (child->m_watched && child->Data()) {
            m_hub->Unwatch(child->Data()->absolute);
            child->m_watched = false;
        }
    }
}

// The selection moves up to the collapsed item, so it does not stay on a hidden row. The item's
// own watch is kept and its children stay loaded.
void COrlixShellFolderCtrl::OnCollapsed(QTreeWidgetItem* item) {
    WatchVisibleChildren(item, false);
    const QTreeWidgetItem* current = currentItem();
    if (current && current != item && IsSameOrInside(current, item)) SelectItem(item);
}

// A linear search through the siblings, good for single lookups; the batch methods build a name
// index instead.
QTreeWidgetItem* COrlixShellFolderCtrl::FindChildItem(QTreeWidgetItem* item, const CShellItemId& relative) const {
    if (!item) return nullptr;
    for (int c = 0; c < item->childCount(); ++c) {
        const SShellItemData* data = ItemData(item->child(c));
        if (!data || !data->parentFolder) return nullptr;
        if (data->parentFolder->CompareIDs(kCompareCanonical, data->relative, relative) == 0) return item->child(c);
    }
    return nullptr;
}

// Goes down one identifier component per level. With expand false it uses only what has been read,
// so change events do not open or read folders.
QTreeWidgetItem* COrlixShellFolderCtrl::FindItemByPidl(const CShellItemId& absolute, bool expand) {
    if (absolute.IsNull()) return nullptr;
    QTreeWidgetItem* current = RootItem();
    if (absolute.IsRoot() || !current) return current;
    for (int i = 0; i < absolute.Count(); ++i) {
        if (current->childCount() == 0) {
            if (!expand) return nullptr;
            ExpandItem(current);
            if (current->childCount() == 0) {
                // No children can mean an empty folder, a failed read or one still under way. Only
                // the last is worth waiting for, and this flag tells SelectWanted so.
                m_wantedWaiting = m_wantedWaiting || m_reads.count({current, true}) != 0;
                return nullptr;
            }
        }
        current = FindChildItem(current, CShellItemId::Single(absolute.Item(i)));
        if (!current) return nullptr;
    }
    return current;
}

// Null means the root. An item without children gets only an attribute read, so refreshing does
// not load folders nobody has opened.
void COrlixShellFolderCtrl::Refresh(QTreeWidgetItem* item) {
    if (!item) item = RootItem();
    if (!ItemData(item) || !m_manager) return;
    if (item->childCount() == 0) {
        // Checks that it is still there, and its button.
        ReadItem(item, false, &COrlixShellFolderCtrl::ApplyRefresh);
        return;
    }
    ReadItem(item, true, &COrlixShellFolderCtrl::ApplyRefresh);
}

void COrlixShellFolderCtrl::ApplyRefresh(QTreeWidgetItem* item, const FolderReads::SResult& read) {
    const SShellItemData* data = ItemData(item);
    if (!data) return;
    if (!read.exists) {
        // Fetched before RemoveItem, which deletes the item.
        QTreeWidgetItem* parent = item->parent();
        RemoveItem(item);
        if (parent) UpdateChildrenFlag(parent);
        return;
    }
    // A listing that failed leaves the existing children alone; only the button is updated.
    if (item->childCount() == 0 || !read.listed) return ApplyFlagRead(item, read);
    // One pass over the children builds the name index, so a folder with
    // many subfolders is refreshed in linear time.
    QHash<QByteArray, QTreeWidgetItem*> byName;
    byName.reserve(item->childCount());
    // A separate list, because refreshing a child can delete it and shift the indexes of those
    // after it.
    std::vector<QTreeWidgetItem*> children;
    children.reserve(static_cast<size_t>(item->childCount()));
    for (int c = 0; c < item->childCount(); ++c) {
        QTreeWidgetItem* child = item->child(c);
        children.push_back(child);
        const SShellItemData* d = ItemData(child);
        if (d && d->relative.Count() == 1) byName.insert(d->relative.Item(0), child);
    }
    // Siblings share one folder object: the tree orders only those.
    const ShellFolderPtr shared = ChildrenFolder(item);
    const ShellFolderPtr& folder = shared ? shared : read.folder;
    QList<QTreeWidgetItem*> added;
    for (const FolderReads::SChild& child : read.children) {
        if (child.relative.Count() != 1 || byName.contains(child.relative.Item(0))) continue;
        auto record = m_manager->NewItemData(folder, data->absolute, child.relative);
        if (IncludeItem(*record)) added.append(MakeItem(std::move(record), child));
    }
    // Each child is read in turn; one that goes takes only itself.
    for (QTreeWidgetItem* child : children) Refresh(child);
    // Added after the old children were refreshed, as the new ones have just been read and need no
    // second read. The sort is skipped if nothing came in.
    if (!added.isEmpty()) {
        item->addChildren(added);
        item->sortChildren(0, Qt::AscendingOrder);
    }
}

void COrlixShellFolderCtrl::OnShellChange(uint32_t event, const CShellItemId& first, const CShellItemId& second) {
    if (!m_manager) return;
    // Creations and removals are only queued here. An identifier with no components is kept out,
    // because ApplyPendingChanges takes the last component as the name.
    if ((event == kEventRmDir || event == kEventMkDir) && first.Count() > 0) {
        m_pendingChanges.emplace_back(event, first);
        // The hub closes every batch; anyone else's events are applied once
        // the loop comes back.
        if (m_pendingChanges.size() == 1) QTimer::singleShot(0, this, [this] { ApplyPendingChanges(); });
        return;
    }
    ApplyPendingChanges(); // what came before this event happened before it
    switch (event) {
    case kEventRmDir:
        OnFolderRemoved(first);
        break;
    case kEventUpdateDir:
        if (QTreeWidgetItem* item = FindItemByPidl(first, false)) Refresh(item);
        break;
    case kEventMkDir:
        OnFolderCreated(first);
        break;
    case kEventRenameFolder:
        // Within one parent the item is kept and relabelled; a move to another parent is a removal
        // there and a creation here.
        if (COrlixShellManager::HaveSameParent(first, second)) {
            RenameInPlace(first, second);
        } else {
            OnFolderRemoved(first);
            OnFolderCreated(second);
        }
        break;
    case kEventUpdateItem:
        // The hub watches only folders that were read, so a folder made
        // inside an unread one shows up as a change of that folder: its
        // expand button follows.
        if (QTreeWidgetItem* item = FindItemByPidl(first, false))
            if (item->childCount() == 0) UpdateChildrenFlag(item);
        break;
    default:
        break;
    }
}

void COrlixShellFolderCtrl::ApplyPendingChanges() {
    std::vector<std::pair<uint32_t, CShellItemId>> events;
    // The queue is emptied first, so events that arrive during the work form a new batch, and a
    // timer that fires later finds nothing left to do.
    events.swap(m_pendingChanges);
    // Runs of events under one parent go together; for each name the last
    // word counts, after any removal of what was there.
    for (size_t i = 0; i < events.size();) {
        const CShellItemId parent = GetParentPidl(events[i].second);
        std::vector<QByteArray> order;
        std::map<QByteArray, std::pair<bool, bool>> changes; // name -> (remove, create)
        // Only neighbouring events are joined: a/x, a/y, b/z, a/w gives three runs, for a, b and a
        // again, so the order between parents is kept.
        for (; i < events.size() && GetParentPidl(events[i].second) == parent; ++i) {
            const CShellItemId& id = events[i].second;
            const QByteArray& name = id.Item(id.Count() - 1);
            auto [at, isNew] = changes.try_emplace(name, false, false);
            if (isNew) order.push_back(name);
            // A removal cancels an earlier creation, while a creation keeps an earlier removal.
            // Created then removed ends as {true, false}; removed then created ends as {true,
            // true}, so the old item goes and a new one is made.
            if (events[i].first == kEventRmDir)
                at->second = {true, false};
            else
                at->second.second = true;
        }
        ApplyFolderChanges(parent, order, changes);
    }
}

void COrlixShellFolderCtrl::ApplyFolderChanges(const CShellItemId& parentId, const std::vector<QByteArray>& order,
                                               const std::map<QByteArray, std::pair<bool, bool>>& changes) {
    CItem* parent = AsItem(FindItemByPidl(parentId, false));
    if (!parent || !parent->Data()) return;
    QHash<QByteArray, QTreeWidgetItem*> byName;
    byName.reserve(parent->childCount());
    for (int c = 0; c < parent->childCount(); ++c) {
        const SShellItemData* d = ItemData(parent->child(c));
        if (d && d->relative.Count() == 1) byName.insert(d->relative.Item(0), parent->child(c));
    }
    bool removed = false, created = false;
    for (const QByteArray& name : order) {
        const auto& [remove, create] = changes.at(name);
        created = created || create;
        if (!remove) continue;
        if (QTreeWidgetItem* child = byName.value(name)) {
            // Taken out of the index as well, so that a folder removed and created again is not
            // mistaken below for one that is still shown.
            byName.remove(name);
            RemoveItem(child);
            removed = true;
        }
    }
    // The attributes are read when an item went, or when only removals were told. If folders were
    // only created, the button is known to be needed.
    if (removed || !created) UpdateChildrenFlag(parent);
    if (!created) return;
    ApplyChildrenFlag(parent, true);
    if (!parent->isExpanded()) return;
    if (parent->childCount() == 0) {
        // The full listing brings in the new folders too, so there is nothing to add one by one.
        PopulateItem(parent);
        return;
    }
    // One listing finds the folder's own identifiers of every new name; a
    // hidden folder is not added by a notification.
    const ShellFolderPtr folder = ChildrenFolder(parent);
    std::vector<CShellItemId> listed;
    if (!folder || !folder->EnumObjects(kEnumFolders, &listed)) return;
    // Holds pointers into listed, which must not change while this index is in use.
    QHash<QByteArray, const CShellItemId*> found;
    for (const CShellItemId& relative : listed)
        if (relative.Count() == 1) found.insert(relative.Item(0), &relative);
    // Appended after their siblings in the order they were told, as single
    // notifications are.
    QList<QTreeWidgetItem*> added;
    for (const QByteArray& name : order) {
        const CShellItemId* relative = found.value(name);
        if (!changes.at(name).second || !relative || byName.contains(name)) continue;
        auto record = m_manager->NewItemData(folder, parent->Data()->absolute, *relative);
        if (IncludeItem(*record)) added.append(MakeItem(std::move(record)));
    }
    if (!added.isEmpty()) parent->addChildren(added);
}

void COrlixShellFolderCtrl::OnFolderRemoved(const CShellItemId& absolute) {
    if (QTreeWidgetItem* item = FindItemByPidl(absolute, false)) {
        QTreeWidgetItem* parent = item->parent();
        RemoveItem(item);
        UpdateChildrenFlag(parent);
        return;
    }
    // The folder had no item, perhaps because its parent was never read, but the parent may be
    // shown and its button may have to go.
    UpdateChildrenFlag(FindItemByPidl(GetParentPidl(absolute), false));
}

// Handles a single creation, here the arriving half of a move. A folder that already has an item
// is left as it is, so a repeated event adds no duplicate.
void COrlixShellFolderCtrl::OnFolderCreated(const CShellItemId& absolute) {
    if (FindItemByPidl(absolute, false)) return;
    CItem* parent = AsItem(FindItemByPidl(GetParentPidl(absolute), false));
    if (!parent || !parent->Data()) return;
    ApplyChildrenFlag(parent, true);
    if (!parent->isExpanded()) return;
    if (parent->childCount() == 0) {
        PopulateItem(parent);
        return;
    }
    const ShellFolderPtr folder = ChildrenFolder(parent);
    const CShellItemId found = COrlixShellManager::FindChildPidl(folder, GetLastItemPidl(absolute), kEnumFolders);
    if (found.IsNull() || !folder) return;
    auto record = m_manager->NewItemData(folder, parent->Data()->absolute, found);
    if (IncludeItem(*record)) InsertShellItem(std::move(record), parent);
}

// Keeps the item object, and with it the selection and its place in the list; the position changes
// only at the next sort. The root is left out, as it has no parent record.
void COrlixShellFolderCtrl::RenameInPlace(const CShellItemId& from, const CShellItemId& to) {
    CItem* item = AsItem(FindItemByPidl(from, false));
    if (!item || !item->Data() || !ItemData(item->parent())) return;
    const ShellFolderPtr folder = item->Data()->parentFolder;
    const CShellItemId found = COrlixShellManager::FindChildPidl(folder, GetLastItemPidl(to), kEnumFolders);
    // The new name is not among the folders listed here, so the rename is treated as a removal.
    if (found.IsNull()) {
        QTreeWidgetItem* parent = item->parent();
        RemoveItem(item);
        UpdateChildrenFlag(parent);
        return;
    }
    // The children's absolute identifiers still contain the old name, so they are dropped and read
    // afresh when needed.
    DropChildren(item);
    // Has to come before the record is rewritten, since Unwatch needs the identifier that was
    // watched. It also drops reads started under the old name.
    UnwatchSubtree(item, true);
    SShellItemData* data = item->Data();
    // The record is refilled in place, so pointers to it stay valid. The folder and the new
    // identifier were taken into locals beforehand.
    COrlixShellManager::FreeItemData(*data);
    m_manager->InitItemData(*data, folder, ItemData(item->parent())->absolute, found);
    item->setText(0, GetItemDisplayName(data));
    item->m_key = folder ? folder->SortKeyOf(found) : SShellSortKey();
    item->setExpanded(false);
    UpdateChildrenFlag(item);
    // The item lost its watch above and has no children now, so this watches it again under its
    // new name; siblings already watched are passed over.
    if (item->parent()->isExpanded()) WatchVisibleChildren(item->parent(), true);
    // The current item is still the same object, so Qt reports no change and the signal is sent by
    // hand, without selectionChanging, because no place is being left.
    if (item == currentItem()) {
        // Listeners show the renamed folder again; the history is untouched.
        m_placeName = item->text(0);
        m_placeId = data->absolute;
        emit selectionChanged(data);
    }
}
