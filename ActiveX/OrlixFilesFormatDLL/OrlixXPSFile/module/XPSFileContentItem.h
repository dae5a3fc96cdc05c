// CXPSFileContentItem: one outline entry of an XPS document. Its page index
// starts unresolved (-2) and is resolved on first question under the
// document's own lock; the item keeps the document alive, so it still
// answers after the reader has closed it.
#pragma once

#include "XpsReaderDocument.h"
#include "outline/FileContentItemBase.h"

class CXPSFileContentItem final : public CFileContentItemBase<CXPSFileContentItem> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kXPSFileContentItem;

    CFileContentItemData& ItemData() { return m_data; }
    void SetTarget(CRefPtr<CXPSReaderDocument> document, std::string target) {
        m_document = std::move(document);
        m_target = std::move(target);
    }

    HRESULT get_ItemPageIndex(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        return orlix::com::guarded([&] {
            Resolve();
            *pVal = m_data.pageIndex;
            return S_OK;
        });
    }
    HRESULT get_ItemOffsetFromTop(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        return orlix::com::guarded([&] {
            Resolve();
            *pVal = m_data.offsetFromTop;
            return S_OK;
        });
    }

private:
    void Resolve() {
        if (m_data.pageIndex != CFileContentItemData::kUnresolved) return;
        if (!m_document) {
            m_data.pageIndex = CFileContentItemData::kNoDestination;
            return;
        }
        QPoint point;
        m_data.pageIndex = m_document->ResolveLinkTarget(m_target, point);
        m_data.offsetFromTop = point.y();
    }

    CFileContentItemData m_data;
    CRefPtr<CXPSReaderDocument> m_document;
    std::string m_target;
};
