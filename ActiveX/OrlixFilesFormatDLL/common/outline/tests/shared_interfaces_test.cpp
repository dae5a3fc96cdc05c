// The shared IOrlixFileContent and IOrlixFileText bodies inside a small
// server: listed in place of their interfaces they answer QueryInterface and
// IDispatch like any interface, move the cursor, hand out items and run the
// text queries over a page, with one rule for missing out pointers.
#include "outline/FileContentCursor.h"
#include "outline/FileContentItemBase.h"
#include "text/FileTextQueries.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

class CItem final : public CFileContentItemBase<CItem> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kXPSFileContentItem;
    CFileContentItemData& ItemData() { return m_data; }

private:
    CFileContentItemData m_data;
};

// One object that carries both shared bodies. The cursor body reaches the tree, the lock and the
// item references through the three Content members; WithPageText lends the page to a query under
// the same lock.
class CServer final
    : public orlix::com::CComObject<CServer, IOrlixFile, CFileContentCursor<CServer>, CFileTextQueries<CServer>> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kXPSFile;

    CServer() {
        // Two top-level entries, the first with one child: ids 1 (2), 3.
        for (int k = 0; k < 3; ++k) {
            CItem* item = CItem::create();
            m_tree.AddItem(item);
            // The tree took its own reference in AddItem, so dropping the creation reference
            // leaves the tree as the item's owner.
            item->EntryRelease();
            // The cursor stays on item 1 after the first pass, so the second item becomes its
            // child. Two moves up, from 2 to 1 and on to the root, then put item 3 on the top
            // level.
            if (k == 1) m_tree.GotoParent(), m_tree.GotoParent();
        }
        // The tests count on starting at the root.
        m_tree.GotoRoot();
        m_page->AddTextRun(10, 10, 50, 10, u"Hello");
        m_page->Finish();
    }

    // IOrlixFile: nothing of it is used here.
    HRESULT OpenFile(BSTR) override { return S_FALSE; }
    HRESULT CloseFile() override { return S_OK; }
    HRESULT get_PageCount(LONG* p) override { return *p = 1, S_OK; }
    HRESULT get_PageWidth(LONG, LONG* p) override { return *p = 0, S_OK; }
    HRESULT get_PageHeight(LONG, LONG* p) override { return *p = 0, S_OK; }
    HRESULT get_PageHorizontalDPI(LONG, double* p) override { return *p = 0, S_OK; }
    HRESULT get_PageVerticalDPI(LONG, double* p) override { return *p = 0, S_OK; }
    HRESULT get_HasInternalZoom(LONG* p) override { return *p = 0, S_OK; }
    HRESULT GetPage(LONG, double, IUnknown** p) override { return *p = nullptr, S_FALSE; }
    HRESULT get_PageFormat(LONG, LONG* p) override { return *p = 0, S_OK; }

    std::recursive_mutex& ContentLock() { return m_lock; }
    CFileContentTree& ContentTree() { return m_tree; }
    // The downcast holds because the constructor adds nothing but CItem objects. The reference
    // made here passes to the caller, who must release it.
    IOrlixFileContentItem* NewContentItemReference(IFileContentEntry* entry) {
        return static_cast<CItem*>(entry)->NewItemReference();
    }
    template <class F>
    HRESULT WithPageText(LONG pageIndex, F query) {
        return orlix::com::guarded([&] {
            std::scoped_lock lock(m_lock);
            // Page 0 is the one page with text. A higher index answers S_OK without running the
            // query, while a negative one answers S_FALSE.
            if (pageIndex == 0) query(*m_page);
            return pageIndex >= 0 ? S_OK : S_FALSE;
        });
    }

private:
    std::recursive_mutex m_lock;
    CFileContentTree m_tree;
    CRefPtr<CPageText> m_page{new CPageText};
};

template <class I>
I* query(IUnknown* unk) {
    I* p = nullptr;
    EXPECT_EQ(unk->QueryInterface(orlix::com::DispatchTable<I>::desc.iid, reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

TEST(SharedInterfaces, ContentCursorMovesAndHandsOutItems) {
    CServer* server = CServer::create();
    IOrlixFileContent* content = query<IOrlixFileContent>(server->identity());
    LONG count = 0;
    EXPECT_EQ(content->get_ChildsCount(&count), S_OK);
    // The top level holds items 1 and 3; item 2 lies below item 1 and isn't counted.
    EXPECT_EQ(count, 2);
    EXPECT_EQ(content->GotoChilds(), S_OK);
    // GotoChilds landed on item 1, the first of its siblings, so there is nothing before it.
    // GotoLast then reaches item 3.
    EXPECT_EQ(content->GotoPrevious(), S_FALSE);
    EXPECT_EQ(content->GotoLast(), S_OK);
    IOrlixFileContentItem* item = nullptr;
    EXPECT_EQ(content->GetCurrentItem(&item), S_OK);
    ASSERT_NE(item, nullptr);
    LONG id = 0;
    item->get_ItemID(&id);
    EXPECT_EQ(id, 3);
    item->Release();
    // The variable still holds the pointer released above; an unknown identifier must overwrite it
    // with null while the call itself succeeds.
    EXPECT_EQ(content->GetItem(99, &item), S_OK);
    EXPECT_EQ(item, nullptr);
    // A missing out pointer answers S_FALSE, as every other query does.
    EXPECT_EQ(content->GetItem(1, nullptr), S_FALSE);
    EXPECT_EQ(content->get_ChildsCount(nullptr), S_FALSE);

    // The same through IDispatch, and the object's identity through the shared body.
    DISPPARAMS none{};
    // The cursor stands on item 3, which has no children. The 2 read below is the root's child
    // count, so it also proves that this call moved the cursor back to the root.
    EXPECT_EQ(content->Invoke(10010, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(content->Invoke(10000, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
    EXPECT_EQ(result.lVal, 2);
    IUnknown* unknown = nullptr;
    content->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    // COM requires one IUnknown pointer per object whichever interface is asked, so the shared
    // body must lead to the server's own identity.
    EXPECT_EQ(unknown, server->identity());
    unknown->Release();
    content->Release();
    // With the queried interfaces released, this drops the creation reference; 0 shows that no
    // cursor or item call left one behind.
    EXPECT_EQ(server->identity()->Release(), 0u);
}

TEST(SharedInterfaces, TextQueriesOverThePage) {
    CServer* server = CServer::create();
    IOrlixFileText* text = query<IOrlixFileText>(server->identity());
    BSTR out = nullptr;
    EXPECT_EQ(text->GetPageText(0, &out), S_OK);
    EXPECT_EQ(std::u16string(out, SysStringLen(out)), u"Hello\r\n");
    SysFreeString(out);
    // The BSTR in out was freed above, so the refused call has to reset it to null for the next
    // check to hold.
    EXPECT_EQ(text->GetPageText(-1, &out), S_FALSE);
    EXPECT_EQ(out, nullptr);

    SAFEARRAY* rects = nullptr;
    EXPECT_EQ(text->GetTextRectsByRect(0, tagRECT{0, 0, 100, 100}, &rects), S_OK);
    ASSERT_NE(rects, nullptr);
    LONG upper = -1;
    // The second dimension counts rectangles from 0, so an upper bound of 0 means exactly one.
    SafeArrayGetUBound(rects, 2, &upper);
    EXPECT_EQ(upper, 0);
    SafeArrayDestroy(rects);
    rects = nullptr;
    EXPECT_EQ(text->GetTextRectsByRect(0, tagRECT{200, 200, 300, 300}, &rects), S_OK);
    EXPECT_EQ(rects, nullptr); // nothing found: no array

    LONG start = 0, length = 0;
    EXPECT_EQ(text->GetTextIndexByRect(0, tagRECT{0, 0, 100, 100}, &start, &length), S_OK);
    EXPECT_EQ(start, 0);
    // The line end counts as one position here, 5 + 1 = 6, although GetPageText writes it as two
    // code units and returns 7.
    EXPECT_EQ(length, 6); // the word and its line end
    // One missing out pointer is enough for S_FALSE, even when the other is supplied.
    EXPECT_EQ(text->GetTextIndexByRect(0, tagRECT{0, 0, 1, 1}, nullptr, &length), S_FALSE);
    EXPECT_EQ(text->GetTextByRect(0, tagRECT{0, 0, 100, 100}, nullptr), S_FALSE);
    text->Release();
    EXPECT_EQ(server->identity()->Release(), 0u);
}

} // namespace
