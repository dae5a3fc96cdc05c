// IOrlixFileContent once for every reader with an outline: the cursor moves
// and item look-ups over the reader's CFileContentTree, under the reader's
// lock. A reader lists CFileContentCursor<Itself> in place of
// IOrlixFileContent and provides
//   std::recursive_mutex& ContentLock();
//   CFileContentTree& ContentTree();
//   IOrlixFileContentItem* NewContentItemReference(IFileContentEntry* entry); // one reference
#pragma once

#include "interfaces/OrlixFileInterfaces.h"
#include "outline/FileContentTree.h"

#include <mutex>

template <class Derived>
class CFileContentCursor : public IOrlixFileContent {
public:
    using ImplementedInterface = IOrlixFileContent;

    HRESULT get_ChildsCount(LONG* pVal) override {
        if (!pVal) return S_FALSE;
        std::scoped_lock lock(self().ContentLock());
        int32_t count = 0;
        const bool ok = self().ContentTree().ChildsCount(count);
        *pVal = count;
        return ok ? S_OK : S_FALSE;
    }
    HRESULT GotoRoot() override {
        std::scoped_lock lock(self().ContentLock());
        self().ContentTree().GotoRoot();
        return S_OK;
    }
    HRESULT GotoParent() override { return Move(&CFileContentTree::GotoParent); }
    HRESULT GotoChilds() override { return Move(&CFileContentTree::GotoChilds); }
    HRESULT GotoFirst() override { return Move(&CFileContentTree::GotoFirst); }
    HRESULT GotoPrevious() override { return Move(&CFileContentTree::GotoPrevious); }
    HRESULT GotoNext() override { return Move(&CFileContentTree::GotoNext); }
    HRESULT GotoLast() override { return Move(&CFileContentTree::GotoLast); }

    HRESULT GetCurrentItem(IOrlixFileContentItem** pItem) override {
        return ItemOut(pItem, [](CFileContentTree& tree) { return tree.CurrentItem(); });
    }
    HRESULT GetItem(LONG lItemID, IOrlixFileContentItem** pItem) override {
        return ItemOut(pItem, [lItemID](CFileContentTree& tree) { return tree.Item(lItemID); });
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }

    HRESULT Move(bool (CFileContentTree::*move)()) {
        std::scoped_lock lock(self().ContentLock());
        return (self().ContentTree().*move)() ? S_OK : S_FALSE;
    }

    // No item under the cursor or with that identifier: S_OK and NULL.
    template <class Find>
    HRESULT ItemOut(IOrlixFileContentItem** pItem, Find find) {
        if (!pItem) return S_FALSE;
        *pItem = nullptr;
        std::scoped_lock lock(self().ContentLock());
        if (IFileContentEntry* entry = find(self().ContentTree())) *pItem = self().NewContentItemReference(entry);
        return S_OK;
    }
};
