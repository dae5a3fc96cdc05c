// CPDFFileContentItem: one outline entry of a PDF document as a COM object.
// Its page index starts unresolved (-2); the first question resolves the
// destination under the lock of the reader that made it, through state
// shared with that reader, so an item kept after the reader closed or went
// away answers -1 instead of touching a freed document.
#pragma once

#include "core/PdfOutline.h"
#include "interfaces/OrlixDispatch.h"
#include "outline/FileContentTree.h"

class CPDFFileContentItem final : public orlix::com::CComObject<CPDFFileContentItem, IOrlixFileContentItem>,
                                  public IFileContentEntry {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kPDFFileContentItem;

    CPdfContentItemCore& Core() { return m_core; }

    HRESULT get_ItemID(LONG* pVal) override;
    HRESULT put_ItemID(LONG newVal) override;
    HRESULT get_ItemName(BSTR* pVal) override;
    HRESULT put_ItemName(BSTR newVal) override;
    HRESULT get_ItemPageIndex(LONG* pVal) override;
    HRESULT put_ItemPageIndex(LONG newVal) override;
    HRESULT get_ItemOffsetFromTop(LONG* pVal) override;
    HRESULT put_ItemOffsetFromTop(LONG newVal) override;

    // The tree's view of the item.
    void EntryAddRef() override { internalAddRef(); }
    void EntryRelease() override { internalRelease(); }
    void EntrySetID(int32_t id) override { m_core.Data().id = id; }

private:
    CPdfContentItemCore m_core;
};
