// The kit's COM body of outline items, through its interface.
#include "outline/FileContentItemBase.h"

#include <gtest/gtest.h>

namespace {

// The smallest item class the base accepts: it supplies the class information and the storage that
// the shared getters and setters reach through ItemData().
class CTestContentItem final : public CFileContentItemBase<CTestContentItem> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kXPSFileContentItem;
    CFileContentItemData& ItemData() { return m_data; }

private:
    CFileContentItemData m_data;
};

// Takes over the BSTR: copies it by its stored length, then frees it. A null BSTR gives an empty
// string, so a caller that must tell null from empty has to check beforehand.
std::u16string Take(BSTR b) {
    std::u16string s(b ? b : u"", b ? SysStringLen(b) : 0);
    SysFreeString(b);
    return s;
}

TEST(FileContentItemBase, GettersReturnWhatSettersStored) {
    CTestContentItem* item = CTestContentItem::create();
    ASSERT_NE(item, nullptr);
    IOrlixFileContentItem* itf = item->NewItemReference();
    // From here the reference behind itf is the last one, which is why the final Release has to
    // return 0.
    item->EntryRelease(); // the creation reference
    EXPECT_EQ(itf->put_ItemID(7), S_OK);
    EXPECT_EQ(itf->put_ItemPageIndex(-2), S_OK);
    EXPECT_EQ(itf->put_ItemOffsetFromTop(120), S_OK);
    // SysAllocStringLen keeps all four code units, but the setter reads the text as
    // zero-terminated, so the name ends after two.
    const char16_t withZero[] = {u'T', u'o', 0, u'x'};
    BSTR name = SysAllocStringLen(withZero, 4);
    EXPECT_EQ(itf->put_ItemName(name), S_OK);
    SysFreeString(name);
    LONG value = 0;
    itf->get_ItemID(&value);
    EXPECT_EQ(value, 7);
    itf->get_ItemPageIndex(&value);
    EXPECT_EQ(value, -2);
    itf->get_ItemOffsetFromTop(&value);
    EXPECT_EQ(value, 120);
    BSTR out = nullptr;
    EXPECT_EQ(itf->get_ItemName(&out), S_OK);
    EXPECT_EQ(Take(out), u"To");
    EXPECT_EQ(itf->put_ItemName(nullptr), S_OK);
    itf->get_ItemName(&out);
    ASSERT_NE(out, nullptr); // an empty name is an empty BSTR
    EXPECT_EQ(Take(out), u"");
    EXPECT_EQ(itf->get_ItemID(nullptr), E_POINTER);
    IUnknown* unknown = nullptr;
    EXPECT_EQ(itf->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    EXPECT_EQ(itf->Release(), 0u);
}

TEST(FileContentItemBase, TheTreeHoldsItsOwnReferenceAndGivesIdentifiers) {
    CFileContentTree tree;
    CTestContentItem* first = CTestContentItem::create();
    CTestContentItem* second = CTestContentItem::create();
    tree.AddItem(first);
    // AddItem left the cursor on the first item; without this step the second would become its
    // child instead of its sibling.
    tree.GotoParent();
    tree.AddItem(second);
    // Once both creation references are gone, the tree alone keeps the two items alive.
    first->EntryRelease();
    second->EntryRelease();
    // Item() returns a borrowed pointer, so a reference of its own is needed to outlast Clear().
    // The downcast holds because the tree was given CTestContentItem objects only.
    IOrlixFileContentItem* kept = static_cast<CTestContentItem*>(tree.Item(2))->NewItemReference();
    tree.Clear(); // releases the tree's references; the kept one lives on
    LONG id = 0;
    kept->get_ItemID(&id);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(kept->Release(), 0u);
}

} // namespace
