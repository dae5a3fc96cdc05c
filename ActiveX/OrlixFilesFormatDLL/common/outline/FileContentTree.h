// The outline of an open document as a tree of items with one cursor, the
// body behind a reader's IOrlixFileContent. Items are the reader's own
// objects (COM objects in the modules); the tree sees them only through
// IFileContentEntry, holds one reference per item and hands out
// identifiers 1, 2, 3... in the order items are added. Not thread-safe:
// used under the owning reader's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// What the tree needs of an item: its reference count and its identifier.
class IFileContentEntry {
public:
    virtual void EntryAddRef() = 0;
    virtual void EntryRelease() = 0;
    virtual void EntrySetID(int32_t id) = 0;

protected:
    ~IFileContentEntry() = default;
};

class CFileContentTree {
public:
    CFileContentTree();
    ~CFileContentTree();
    CFileContentTree(const CFileContentTree&) = delete;
    CFileContentTree& operator=(const CFileContentTree&) = delete;

    // Takes a reference, gives the item the next identifier, appends it as
    // the last child of the cursor's node and moves the cursor onto it.
    // A missing item, or no cursor, adds nothing. False when nothing was added.
    bool AddItem(IFileContentEntry* item);

    // Releases every item; the cursor goes to the root, identifiers restart at 1.
    void Clear();

    // Cursor moves: true for S_OK, false for S_FALSE (cursor unchanged).
    bool ChildsCount(int32_t& count) const;
    void GotoRoot();
    bool GotoParent(); // at the root the cursor becomes none
    bool GotoChilds();
    bool GotoFirst();
    bool GotoPrevious();
    bool GotoNext();
    bool GotoLast();

    // The item under the cursor, or nullptr (root or no cursor); no reference.
    IFileContentEntry* CurrentItem() const;
    // The item with the identifier, or nullptr; no reference.
    IFileContentEntry* Item(int32_t id) const;

    int32_t ItemCount() const { return static_cast<int32_t>(m_items.size()); }
    // Levels between the cursor and the root (0 on the root); -1 without cursor.
    int CursorDepth() const;

private:
    struct Node {
        IFileContentEntry* item = nullptr; // reference held through m_items
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
    };

    static void DestroyChildren(Node& node);
    static size_t IndexInParent(const Node& node);

    Node m_root;
    Node* m_cursor;
    std::vector<IFileContentEntry*> m_items; // identifier - 1 -> item
};
