/*
 * Hosts the folder tree and keeps a browser-like history around it. Two lists hold the places
 * behind and ahead of the current one, nearest first, and the drop-down menus are rebuilt from
 * them. An ordinary selection records the place being left and drops the forward list, whereas
 * history moves shift entries between the lists themselves and select with m_navigating set, so
 * that they are not recorded again. Toolbar commands and menu entries both end in runCommand.
 */
#include "FolderView.h"

#include "CommandIds.h"

#include <QVBoxLayout>
#include <algorithm>

using namespace OrlixShell;

namespace {
// The history commands: eleven for the back menu, then eleven for forward.
constexpr int kBackMenuFirst = Cmd::HistoryFirst;
constexpr int kBackMenuLast = Cmd::HistoryFirst + 10;
// The two ranges touch without overlapping, so an id alone tells which list a menu entry belongs
// to.
constexpr int kForwardMenuFirst = kBackMenuLast + 1;
constexpr int kForwardMenuLast = Cmd::HistoryLast;
static_assert(kForwardMenuLast - kForwardMenuFirst == kBackMenuLast - kBackMenuFirst);
} // namespace

CFolderView::CFolderView(COrlixShellManager* manager, QWidget* parent)
    : QWidget(parent), m_tree(new COrlixShellFolderCtrl(manager, this)) {
    setObjectName(QStringLiteral("FolderView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 0, 0);
    layout->addWidget(m_tree);
    // Focus given to the pane goes on to the tree, where the keys are needed.
    setFocusProxy(m_tree);
    connect(m_tree, &COrlixShellFolderCtrl::selectionChanging, this, &CFolderView::OnTreeSelChanging);
    connect(m_tree, &COrlixShellFolderCtrl::selectionChanged, this, &CFolderView::OnTreeSelChanged);
    connect(m_tree, &COrlixShellFolderCtrl::notifyParent, this, &CFolderView::notifyFrame);
    // One handler serves both menus, because each action carries its command id as data.
    auto menuCommand = [this](QAction* action) { runCommand(action->data().toInt()); };
    connect(&m_backMenu, &QMenu::triggered, this, menuCommand);
    connect(&m_forwardMenu, &QMenu::triggered, this, menuCommand);
}

CFolderView::~CFolderView() {
    // The tree goes before the menus and histories it reports into.
    delete m_tree;
    m_tree = nullptr;
}

bool CFolderView::SelectFolderByPath(const QByteArray& path) { return m_tree->SelectFolderByPath(path); }

bool CFolderView::GetCurrentNavigationItem(SNavigationItem* item) const {
    return m_tree->GetCurrentPlace(&item->name, &item->pidl);
}

// Must run while the old item is still current, since that is the place it records.
void CFolderView::OnTreeSelChanging() {
    if (m_navigating) return;
    SNavigationItem current;
    if (!GetCurrentNavigationItem(&current)) return;
    m_back.insert(m_back.begin(), std::move(current));
    // New entries go in at the front, so shrinking the list drops the oldest.
    if (m_back.size() > static_cast<size_t>(kMaxBack)) m_back.resize(kMaxBack);
    m_forward.clear();
    RebuildMenus();
}

void CFolderView::OnTreeSelChanged(const SShellItemData* data) {
    emit selectionChanged(data);
    // With nothing selected, listeners get an empty path rather than no signal.
    emit folderSelected(data ? PidlToPath(data->absolute) : QByteArray());
}

// Callers have already updated both lists. The flag keeps OnTreeSelChanging from adding the old
// place a second time and from clearing the forward list. The menus are rebuilt even if the item
// isn't found, because the lists have changed.
void CFolderView::Navigate(const CShellItemId& pidl) {
    m_navigating = true;
    if (QTreeWidgetItem* item = m_tree->FindItemByPidl(pidl, true)) m_tree->SelectItem(item);
    m_navigating = false;
    RebuildMenus();
}

// With C current and B, A behind it, this leaves A behind, puts C ahead and selects B.
void CFolderView::OnBack() {
    if (m_back.empty()) return;
    SNavigationItem current;
    if (GetCurrentNavigationItem(&current)) m_forward.insert(m_forward.begin(), std::move(current));
    // Copied before the erase, which destroys the entry it comes from.
    const CShellItemId target = m_back.front().pidl;
    m_back.erase(m_back.begin());
    Navigate(target);
}

void CFolderView::OnForward() {
    if (m_forward.empty()) return;
    SNavigationItem current;
    if (GetCurrentNavigationItem(&current)) m_back.insert(m_back.begin(), std::move(current));
    const CShellItemId target = m_forward.front().pidl;
    m_forward.erase(m_forward.begin());
    Navigate(target);
}

namespace {
// Jumps k + 1 places along `from`: the places passed over go onto `to`,
// nearest first, after the place being left.
template <typename Entries, typename Entry>
bool JumpAlong(Entries& from, Entries& to, int k, bool haveCurrent, Entry current, OrlixShell::CShellItemId* target) {
    if (from.empty()) return false;
    const int count = static_cast<int>(from.size());
    // An index beyond the list means its farthest entry.
    if (k >= count - 1) k = count - 1;
    // Checked before either list is touched, so a refused jump leaves the history as it was.
    if (from[static_cast<size_t>(k)].pidl.IsNull()) return false;
    *target = from[static_cast<size_t>(k)].pidl;
    if (haveCurrent) to.insert(to.begin(), std::move(current));
    // Jumping from D to A with C, B, A behind (k = 2) starts with D ahead, then puts C and B in
    // front of it, giving B, C, D as seen from A. The erase after the loop removes A itself, which
    // becomes the current place.
    for (int i = 0; i < k; ++i) {
        to.insert(to.begin(), std::move(from.front()));
        from.erase(from.begin());
    }
    from.erase(from.begin());
    return true;
}
} // namespace

void CFolderView::OnBackMenu(int id) {
    SNavigationItem current;
    // Read before the jump, while the tree still shows the place being left.
    const bool have = GetCurrentNavigationItem(&current);
    CShellItemId target;
    // The offset from the first id is the position in the list, as RebuildMenu numbered it: first
    // id + 2 is the third entry, so k = 2.
    if (JumpAlong(m_back, m_forward, std::max(0, id - kBackMenuFirst), have, std::move(current), &target))
        Navigate(target);
}

void CFolderView::OnForwardMenu(int id) {
    SNavigationItem current;
    const bool have = GetCurrentNavigationItem(&current);
    CShellItemId target;
    // The same jump with the lists exchanged, counted from the first forward id.
    if (JumpAlong(m_forward, m_back, std::max(0, id - kForwardMenuFirst), have, std::move(current), &target))
        Navigate(target);
}

void CFolderView::OnUp() {
    QTreeWidgetItem* item = m_tree->currentItem();
    // m_navigating stays false here, so going up is recorded like a click on the parent. A
    // top-level item has no parent and nothing happens.
    if (item && item->parent()) m_tree->SelectItem(item->parent());
}

void CFolderView::RebuildMenu(QMenu& menu, const std::vector<SNavigationItem>& entries, int firstId) {
    menu.clear();
    // The cap has to stay within the eleven ids of a block, or back entries would run into the
    // forward range.
    const int count = std::min(static_cast<int>(entries.size()), kMenuEntries);
    for (int i = 0; i < count; ++i) menu.addAction(entries[static_cast<size_t>(i)].name)->setData(firstId + i);
}

void CFolderView::RebuildMenus() {
    RebuildMenu(m_backMenu, m_back, kBackMenuFirst);
    RebuildMenu(m_forwardMenu, m_forward, kForwardMenuFirst);
}

bool CFolderView::handlesCommand(int id) const {
    switch (id) {
    case Cmd::Up:
    case Cmd::Back:
    case Cmd::Forward:
    case Cmd::EditDelete:
    case Cmd::EditCut:
    case Cmd::EditCopy:
    case Cmd::EditPaste:
    case Cmd::Properties:
    case Cmd::Rename:
    case Cmd::Refresh:
        return true;
    default:
        // One range check covers both menus, as the forward ids follow directly on the back ids.
        return id >= kBackMenuFirst && id <= kForwardMenuLast;
    }
}

bool CFolderView::isCommandEnabled(int id) const {
    const QTreeWidgetItem* current = m_tree->currentItem();
    switch (id) {
    case Cmd::Up:
        return current && current->parent();
    case Cmd::Back:
        return !m_back.empty();
    case Cmd::Forward:
        return !m_forward.empty();
    case Cmd::EditDelete:
        return m_tree->CanDelete();
    case Cmd::EditCut:
        return m_tree->CanCut();
    case Cmd::EditCopy:
        return m_tree->CanCopy();
    case Cmd::EditPaste:
        return m_tree->CanPaste();
    case Cmd::Properties:
    case Cmd::Rename:
        return current != nullptr;
    default:
        // Reached by Refresh and the menu entries, which are always enabled, and by foreign ids,
        // which yield false.
        return handlesCommand(id);
    }
}

// Does not ask isCommandEnabled; the history and Up handlers return by themselves when there is
// nowhere to go.
void CFolderView::runCommand(int id) {
    switch (id) {
    case Cmd::Up:
        OnUp();
        return;
    case Cmd::Back:
        OnBack();
        return;
    case Cmd::Forward:
        OnForward();
        return;
    case Cmd::EditDelete:
        m_tree->Delete();
        return;
    case Cmd::EditCut:
        m_tree->Cut();
        return;
    case Cmd::EditCopy:
        m_tree->Copy();
        return;
    case Cmd::EditPaste:
        m_tree->Paste();
        return;
    case Cmd::Properties:
        m_tree->ShowItemProperties();
        return;
    case Cmd::Rename:
        m_tree->StartRename();
        return;
    case Cmd::Refresh:
        m_tree->Refresh(nullptr);
        return;
    default:
        // The range picks the list, and ids outside both are ignored.
        if (id >= kBackMenuFirst && id <= kBackMenuLast)
            OnBackMenu(id);
        else if (id >= kForwardMenuFirst && id <= kForwardMenuLast)
            OnForwardMenu(id);
        return;
    }
}
