// The common COM body of the readers' outline item classes: the
// IOrlixFileContentItem members over the item's fields, and the tree's view
// of the item. A reader's class derives from it, names its ClassInfo, gives
// access to its fields through ItemData() and overrides the page getters
// when it resolves its target lazily:
//
//   class CXPSFileContentItem final : public CFileContentItemBase<CXPSFileContentItem> {
//   public:
//       static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kXPSFileContentItem;
//       CFileContentItemData& ItemData() { return m_data; }
//   private:
//       CFileContentItemData m_data;
//   };
#pragma once

#include "interfaces/OrlixDispatch.h"
#include "outline/FileContentItemData.h"
#include "outline/FileContentTree.h"

template <class Derived>
class CFileContentItemBase : public orlix::com::CComObject<Derived, IOrlixFileContentItem>, public IFileContentEntry {
public:
    HRESULT get_ItemID(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = Data().id;
        return S_OK;
    }
    HRESULT put_ItemID(LONG newVal) override {
        Data().id = newVal;
        return S_OK;
    }
    HRESULT get_ItemName(BSTR* pVal) override {
        if (!pVal) return E_POINTER;
        const std::u16string& name = Data().name;
        *pVal = SysAllocStringLen(name.data(), UINT(name.size()));
        return *pVal ? S_OK : E_OUTOFMEMORY;
    }
    // Keeps the text up to its first zero code unit.
    HRESULT put_ItemName(BSTR newVal) override {
        return orlix::com::guarded([&] {
            Data().SetName(newVal);
            return S_OK;
        });
    }
    HRESULT get_ItemPageIndex(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = Data().pageIndex;
        return S_OK;
    }
    HRESULT put_ItemPageIndex(LONG newVal) override {
        Data().pageIndex = newVal;
        return S_OK;
    }
    HRESULT get_ItemOffsetFromTop(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = Data().offsetFromTop;
        return S_OK;
    }
    HRESULT put_ItemOffsetFromTop(LONG newVal) override {
        Data().offsetFromTop = newVal;
        return S_OK;
    }

    // The tree's view of the item.
    void EntryAddRef() override { this->internalAddRef(); }
    void EntryRelease() override { this->internalRelease(); }
    void EntrySetID(int32_t id) override { Data().id = id; }

    // A new reference to the item's interface, for the content cursor.
    IOrlixFileContentItem* NewItemReference() {
        this->internalAddRef();
        return static_cast<IOrlixFileContentItem*>(this);
    }

protected:
    CFileContentItemData& Data() { return static_cast<Derived*>(this)->ItemData(); }
};
