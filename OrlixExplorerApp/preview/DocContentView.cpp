/*
 * Copies a document's outline from a COM cursor into a tree and turns double-clicks on entries
 * into page requests. FillContentTree empties the tree, walks the cursor and adds one item per
 * entry, storing page and offset as item data. After that the tree stands alone, since the
 * reader's interfaces are released before the fill returns. A double-click reads the stored data
 * back; the tree signals the page first and the position second, and the pane passes both on when
 * the page is zero or more.
 */
#include "DocContentView.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

#include <vector>

namespace {

// Most outline entries shown; a hostile outline cannot grow the tree beyond.
constexpr int64_t kMaxItems = 2'000'000;

// Takes ownership of the string and frees it, so the caller must not use it again. The length
// comes from the BSTR itself, not from a terminator; null gives an empty string.
QString takeBstr(BSTR text) {
    if (!text) return {};
    QString s = QString::fromUtf16(text, qsizetype(SysStringLen(text)));
    SysFreeString(text);
    return s;
}

// The entry under the cursor as a tree item, or null when the cursor gives none.
QTreeWidgetItem* insertCurrent(CContentTreeCtrl& tree, IOrlixFileContent& content, QTreeWidgetItem* parent) {
    IOrlixFileContentItem* item = nullptr;
    if (content.GetCurrentItem(&item) != S_OK || !item) return nullptr;
    BSTR name = nullptr;
    item->get_ItemName(&name);
    const QString text = takeBstr(name);
    // The count belongs to the cursor's current entry, so it is read before the cursor moves. It
    // only picks the image: 2 for any count but zero, otherwise 1.
    LONG children = 0;
    content.get_ChildsCount(&children);
    LONG page = -1;
    // Set again on failure, in case the call wrote to the variable before it failed.
    if (FAILED(item->get_ItemPageIndex(&page))) page = -1;
    LONG offset = 0;
    if (FAILED(item->get_ItemOffsetFromTop(&offset))) offset = 0;
    item->Release();
    return tree.InsertItem(parent, text, children != 0 ? 2 : 1, page, offset);
}

} // namespace

CContentTreeCtrl::CContentTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    // A double-click goes to the entry's page, so it must not fold or unfold the branch as well.
    setExpandsOnDoubleClick(false);
    m_images[0] = style()->standardIcon(QStyle::SP_FileIcon);
    m_images[1] = style()->standardIcon(QStyle::SP_DirIcon);
}

CContentTreeCtrl::~CContentTreeCtrl() { DeleteAllItems(); }

void CContentTreeCtrl::DeleteAllItems() {
    // Pre-order list; in reverse every item's descendants are already bare.
    std::vector<QTreeWidgetItem*> order;
    std::vector<QTreeWidgetItem*> stack;
    // Pushed last to first, so that the first item is popped first. For A with child B, B with
    // child C, and then D, the order becomes A, B, C, D. Backwards, B frees C and then A frees B,
    // so each delete meets an item without children and clear() finds bare top-level items.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) stack.push_back(topLevelItem(i));
    while (!stack.empty()) {
        QTreeWidgetItem* item = stack.back();
        stack.pop_back();
        order.push_back(item);
        for (int i = item->childCount() - 1; i >= 0; --i) stack.push_back(item->child(i));
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) qDeleteAll((*it)->takeChildren());
    clear();
    m_itemCount = 0;
}

QTreeWidgetItem* CContentTreeCtrl::InsertItem(QTreeWidgetItem* parent, const QString& text, int image, int page,
                                              int offset) {
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, PageRole, page);
    item->setData(0, OffsetRole, offset);
    item->setData(0, ImageRole, image);
    item->setIcon(0, m_images[image == 2 ? 1 : 0]);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    // Kept by hand so that the fill can check its limit without counting the tree; DeleteAllItems
    // sets it back to zero.
    ++m_itemCount;
    return item;
}

void CContentTreeCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidget::mouseDoubleClickEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (QTreeWidgetItem* caret = currentItem()) {
        emit itemPageActivated(caret->data(0, PageRole).toInt());
        emit itemPositionActivated(caret->data(0, PageRole).toInt(), caret->data(0, OffsetRole).toInt());
    }
}

CDocContentView::CDocContentView(QWidget* parent) : QWidget(parent) {
    m_tree = new CContentTreeCtrl(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_tree);
    // Giving the pane the focus puts it in the tree, where the keys are handled.
    setFocusProxy(m_tree);
    connect(m_tree, &CContentTreeCtrl::itemPageActivated, this, [this](int page) {
        // Unresolved (-2) and unresolvable (-1) entries go nowhere.
        if (page >= 0) emit goToPage(page);
    });
    connect(m_tree, &CContentTreeCtrl::itemPositionActivated, this, [this](int page, int offset) {
        if (page >= 0) emit goToPosition(page, offset);
    });
}

// A null reader, or one without the outline interface, leaves the tree empty. Repainting is off
// during the fill and must be turned on again on every way out.
void CDocContentView::FillContentTree(IOrlixFile* reader) {
    m_tree->setUpdatesEnabled(false);
    m_tree->DeleteAllItems();
    IOrlixFileContent* content = nullptr;
    if (reader && SUCCEEDED(reader->QueryInterface(IID_IOrlixFileContent, reinterpret_cast<void**>(&content))) &&
        content) {
        content->GotoRoot();
        // parents.back() is the tree item of the level the cursor is on.
        std::vector<QTreeWidgetItem*> parents;
        if (content->GotoChilds() == S_OK) {
            content->GotoFirst();
            parents.push_back(nullptr);
        }
        // For A with child B, followed by C: A is added and the cursor goes down, B is added under
        // A, no sibling follows, so the cursor goes up and on to C. When C has no sibling either,
        // the last level is popped and the walk ends.
        while (!parents.empty()) {
            QTreeWidgetItem* node =
                m_tree->ItemCount() < kMaxItems ? insertCurrent(*m_tree, *content, parents.back()) : nullptr;
            // No item means the limit is reached or the cursor gave no entry. The rest of this
            // level is then skipped; at the limit the same happens on each level above, so the
            // walk ends soon.
            bool levelEnds = node == nullptr;
            if (node && content->GotoChilds() == S_OK) {
                content->GotoFirst();
                parents.push_back(node);
                continue;
            }
            // Next entry of this level, or up to the parent level and on.
            while (!parents.empty()) {
                if (!levelEnds && content->GotoNext() == S_OK) break;
                // Only the level that failed is cut short; the parent level may still have a next
                // entry.
                levelEnds = false;
                content->GotoParent();
                parents.pop_back();
            }
        }
        content->Release();
    }
    m_tree->setUpdatesEnabled(true);
}
