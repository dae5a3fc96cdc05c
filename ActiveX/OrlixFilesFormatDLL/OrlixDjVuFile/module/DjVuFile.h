// CDjVuFile: the DjVu reader object. A thin COM shell over CDjVuDocument and
// the page renderer: every member but HasInternalZoom and
// GetDestinationByName runs under the object's re-entrant lock; results
// become HRESULTs here and nowhere else.
#pragma once

#include "DjVuLinks.h"
#include "DjVuTextLayer.h"
#include "core/DjVuDocument.h"
#include "interfaces/OrlixDispatch.h"
#include "outline/FileContentCursor.h"
#include "outline/FileContentTree.h"
#include "outline/PageInfoCache.h"
#include "text/FileTextQueries.h"

#include <mutex>

class CDjVuFile final
    : public orlix::com::CComObject<CDjVuFile, IOrlixFile, CFileContentCursor<CDjVuFile>, CFileTextQueries<CDjVuFile>,
                                    IOrlixFileInternalLinks, OrlixFileEvents> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kDjVuFile;

    CDjVuFile();
    ~CDjVuFile() override;

    // IOrlixFile
    HRESULT OpenFile(BSTR FilePath) override;
    HRESULT CloseFile() override;
    HRESULT get_PageCount(LONG* pVal) override;
    HRESULT get_PageWidth(LONG Index, LONG* pVal) override;
    HRESULT get_PageHeight(LONG Index, LONG* pVal) override;
    HRESULT get_PageHorizontalDPI(LONG Index, double* pVal) override;
    HRESULT get_PageVerticalDPI(LONG Index, double* pVal) override;
    HRESULT get_HasInternalZoom(LONG* pVal) override;
    HRESULT GetPage(LONG Index, double Zoom, IUnknown** ppImage) override;
    HRESULT get_PageFormat(LONG Index, LONG* pVal) override;

    // The outline cursor's and the text queries' hooks; the text is the
    // page's hidden text layer, rectangles on the shown (rotated) page at
    // zoom 1.
    std::recursive_mutex& ContentLock() { return m_lock; }
    CFileContentTree& ContentTree() { return m_outline; }
    IOrlixFileContentItem* NewContentItemReference(IFileContentEntry* entry);
    template <class F>
    HRESULT WithPageText(LONG pageIndex, F query);

    // IOrlixFileInternalLinks: the map-area hyperlinks of the page's annotations.
    HRESULT IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) override;
    HRESULT GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) override;
    HRESULT GetLinkIndex(LONG PageIndex, tagPOINT pt, LONG* pLinkIndex) override;
    HRESULT GetLinkType(LONG PageIndex, LONG LinkIndex, LONG* pType) override;
    HRESULT GetLinkDestination(LONG PageIndex, LONG LinkIndex, BSTR* pDst) override;
    HRESULT GetDestinationByName(BSTR bsName, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) override;

private:
    // The page's record, built from its INFO on first use; null when the
    // page cannot be read. Called under the lock.
    const SPageInfo* EnsurePageInfo(LONG index);
    template <class T, class F>
    HRESULT PageValue(LONG index, T* out, F field);
    // The page's links under the lock: S_OK with null links without a
    // document, S_FALSE for a page outside the document.
    template <class F>
    HRESULT WithLinks(LONG pageIndex, F use);

    std::recursive_mutex m_lock;
    bool m_loaded = false;
    CRefPtr<CDjVuDocument> m_document;
    CFileContentTree m_outline;
    CPageInfoCache m_pageInfo;
    CDjVuTextLayerCache m_textLayers;
    CDjVuLinkCache m_links;
};
