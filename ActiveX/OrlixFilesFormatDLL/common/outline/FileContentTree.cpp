/*
 * Builds and walks the outline through one cursor that points into nodes owned, level by level, by
 * m_root. AddItem appends below the cursor and steps onto the new node, so a caller nests by
 * adding again and returns to a higher level with GotoParent. Nodes borrow their item pointers;
 * the references belong to m_items, which also serves look-ups by identifier. A null cursor is a
 * regular state: GotoParent on the root leads to it, and GotoRoot or Clear ends it.
 */
#include "outline/FileContentTree.h"

#include <new>

CFileContentTree::CFileContentTree() : m_cursor(&m_root) {}

CFileContentTree::~CFileContentTree() { Clear(); }

bool CFileContentTree::AddItem(IFileContentEntry* item) {
    if (!item || !m_cursor) return false;
    try {
        m_items.push_back(item);
        auto node = std::make_unique<Node>();
        node->item = item;
        node->parent = m_cursor;
        m_cursor->children.push_back(std::move(node));
    } catch (const std::bad_alloc&) {
        if (!m_items.empty() && m_items.back() == item) m_items.pop_back();
        return false;
    }
    // The reference and the identifier follow the last step that can throw, so a failed add leaves
    // the item's count and identifier alone. The size already includes this item, which makes the
    // first identifier 1.
    item->EntryAddRef();
    item->EntrySetID(static_cast<int32_t>(m_items.size()));
    m_cursor = m_cursor->children.back().get();
    return true;
}

// Tears the nodes down without recursion: a file decides how deep the
// outline goes.
void CFileContentTree::DestroyChildren(Node& node) {
    std::vector<std::unique_ptr<Node>> pending = std::move(node.children);
    node.children.clear();
    while (!pending.empty()) {
        std::unique_ptr<Node> current = std::move(pending.back());
        pending.pop_back();
        // Each node gives up its children before it is destroyed at the end of the pass, so node
        // destructors don't nest. For a plain chain, pending holds one node at a time.
        for (auto& child : current->children) pending.push_back(std::move(child));
        current->children.clear();
    }
}

void CFileContentTree::Clear() {
    // Nodes go before the references are dropped, because they hold borrowed item pointers.
    DestroyChildren(m_root);
    std::vector<IFileContentEntry*> items;
    items.swap(m_items);
    for (IFileContentEntry* item : items) item->EntryRelease();
    m_cursor = &m_root;
}

// Needs a node with a parent, which the callers check first. The search is linear, so GotoPrevious
// and GotoNext cost time in proportion to the number of siblings.
size_t CFileContentTree::IndexInParent(const Node& node) {
    const auto& siblings = node.parent->children;
    for (size_t i = 0; i < siblings.size(); ++i)
        if (siblings[i].get() == &node) return i;
    return 0;
}

bool CFileContentTree::ChildsCount(int32_t& count) const {
    count = 0;
    if (!m_cursor) return false;
    count = static_cast<int32_t>(m_cursor->children.size());
    return true;
}

void CFileContentTree::GotoRoot() { m_cursor = &m_root; }

bool CFileContentTree::GotoParent() {
    if (!m_cursor) return false;
    m_cursor = m_cursor->parent;
    return true;
}

bool CFileContentTree::GotoChilds() {
    if (!m_cursor || m_cursor->children.empty()) return false;
    m_cursor = m_cursor->children.front().get();
    return true;
}

bool CFileContentTree::GotoFirst() {
    if (!m_cursor) return false;
    // The root has no siblings: the cursor stays there and the answer is still true, whereas
    // GotoLast answers false.
    if (m_cursor->parent) m_cursor = m_cursor->parent->children.front().get();
    return true;
}

bool CFileContentTree::GotoPrevious() {
    if (!m_cursor || !m_cursor->parent) return false;
    const size_t index = IndexInParent(*m_cursor);
    if (index == 0) return false;
    m_cursor = m_cursor->parent->children[index - 1].get();
    return true;
}

bool CFileContentTree::GotoNext() {
    if (!m_cursor || !m_cursor->parent) return false;
    const size_t index = IndexInParent(*m_cursor);
    const auto& siblings = m_cursor->parent->children;
    if (index + 1 >= siblings.size()) return false;
    m_cursor = siblings[index + 1].get();
    return true;
}

bool CFileContentTree::GotoLast() {
    if (!m_cursor || !m_cursor->parent) return false;
    m_cursor = m_cursor->parent->children.back().get();
    return true;
}

IFileContentEntry* CFileContentTree::CurrentItem() const { return m_cursor ? m_cursor->item : nullptr; }

IFileContentEntry* CFileContentTree::Item(int32_t id) const {
    if (id < 1 || static_cast<size_t>(id) > m_items.size()) return nullptr;
    return m_items[static_cast<size_t>(id) - 1];
}

int CFileContentTree::CursorDepth() const {
    if (!m_cursor) return -1;
    int depth = 0;
    for (const Node* n = m_cursor; n->parent; n = n->parent) ++depth;
    return depth;
}
