// CPDFFileContentItem: one outline entry of a PDF document as a COM object.
// Its page index starts unresolved (-2); the first question resolves the
// destination under the lock of the reader that made it, through state
// shared with that reader, so an item kept after the reader closed or went
// away answers -1 instead of touching a freed document.
#pragma once

#include "core/PdfOutline.h"
#include "outline/FileContentItemBase.h"

class CPDFFileContentItem final : public CFileContentItemBase<CPDFFileContentItem> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kPDFFileContentItem;

    CPdfContentItemCore& Core() { return m_core; }
    CFileContentItemData& ItemData() { return m_core.Data(); }

    HRESULT get_ItemPageIndex(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = m_core.PageIndex();
        return S_OK;
    }
    HRESULT get_ItemOffsetFromTop(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = m_core.OffsetFromTop();
        return S_OK;
    }

private:
    CPdfContentItemCore m_core;
};
