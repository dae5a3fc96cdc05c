/*
 * Accessors that COM clients use to read and change one outline entry. They all work on the record
 * inside the item's core. The page index and offset are read through the core, which may first
 * have to resolve the destination, while their setters write straight into the record.
 */
#include "module/PDFFileContentItem.h"

HRESULT CPDFFileContentItem::get_ItemID(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_core.Data().id;
    return S_OK;
}

HRESULT CPDFFileContentItem::put_ItemID(LONG newVal) {
    m_core.Data().id = newVal;
    return S_OK;
}

HRESULT CPDFFileContentItem::get_ItemName(BSTR* pVal) {
    if (!pVal) return E_POINTER;
    // The explicit length keeps embedded null characters. An empty name still gives a non-null
    // BSTR, so null here means only that the allocation failed.
    const std::u16string& name = m_core.Data().name;
    *pVal = SysAllocStringLen(name.data(), UINT(name.size()));
    return *pVal ? S_OK : E_OUTOFMEMORY;
}

HRESULT CPDFFileContentItem::put_ItemName(BSTR newVal) {
    return orlix::com::guarded([&] {
        m_core.Data().SetName(newVal);
        return S_OK;
    });
}

HRESULT CPDFFileContentItem::get_ItemPageIndex(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_core.PageIndex();
    return S_OK;
}

HRESULT CPDFFileContentItem::put_ItemPageIndex(LONG newVal) {
    m_core.Data().pageIndex = newVal;
    return S_OK;
}

HRESULT CPDFFileContentItem::get_ItemOffsetFromTop(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = m_core.OffsetFromTop();
    return S_OK;
}

HRESULT CPDFFileContentItem::put_ItemOffsetFromTop(LONG newVal) {
    m_core.Data().offsetFromTop = newVal;
    return S_OK;
}
