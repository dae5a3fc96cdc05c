// CPDFFile: the PDF reader object. A thin COM shell around CPdfDocument:
// every method that touches the document holds the document's re-entrant
// lock; results become HRESULTs here and nowhere else.
#pragma once

#include "core/PdfDocument.h"
#include "core/PdfLinks.h"
#include "core/PdfPageText.h"
#include "interfaces/OrlixDispatch.h"
#include "outline/FileContentCursor.h"
#include "outline/FileContentTree.h"
#include "text/FileTextQueries.h"

#include <atomic>
#include <string>

class CPDFFile final
    : public orlix::com::CComObject<CPDFFile, IOrlixFile, IOrlixFileDecrypt, CFileContentCursor<CPDFFile>,
                                    CFileTextQueries<CPDFFile>, IOrlixFileInternalLinks, IOrlixFileImageResource,
                                    IOrlixFileDocumentInfo, OrlixFileEvents> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kPDFFile;
    // What OpenFile answers for an encrypted document the password does not open.
    static constexpr HRESULT kPasswordRequired = 0x00010000;

    ~CPDFFile() override;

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

    // IOrlixFileDecrypt
    HRESULT get_Password(BSTR* Password) override;
    HRESULT put_Password(BSTR newVal) override;

    // The outline cursor's and the text queries' hooks.
    std::recursive_mutex& ContentLock() { return Lock(); }
    CFileContentTree& ContentTree() { return Outline(); }
    IOrlixFileContentItem* NewContentItemReference(IFileContentEntry* entry);
    // Runs query on the page's text under the lock: S_FALSE without a
    // document, S_OK otherwise (outputs untouched when there is no page).
    template <class F>
    HRESULT WithPageText(LONG index, F query) {
        return orlix::com::guarded([&] {
            std::scoped_lock lock(Lock());
            if (!m_document.IsOpen()) return S_FALSE;
            if (CRefPtr<CPDFPageText> page = m_text.Get(index)) query(*page);
            return S_OK;
        });
    }

    // IOrlixFileInternalLinks
    HRESULT IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) override;
    HRESULT GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) override;
    HRESULT GetLinkIndex(LONG PageIndex, tagPOINT pt, LONG* pLinkIndex) override;
    HRESULT GetLinkType(LONG PageIndex, LONG LinkIndex, LONG* pType) override;
    HRESULT GetLinkDestination(LONG PageIndex, LONG LinkIndex, BSTR* pDst) override;
    HRESULT GetDestinationByName(BSTR bsName, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) override;

    // IOrlixFileImageResource
    HRESULT get_ImagesCount(LONG* pCount) override;
    HRESULT get_ImageWidth(LONG ImageIndex, LONG* pVal) override;
    HRESULT get_ImageHeight(LONG ImageIndex, LONG* pVal) override;
    HRESULT get_ImageName(LONG ImageIndex, BSTR* pVal) override;
    HRESULT GetImage(LONG ImageIndex, IUnknown** ppunkImage) override;
    HRESULT get_PagesImagesCount(LONG PageIndex, LONG* pCount) override;
    HRESULT get_PagesImageWidth(LONG PageIndex, LONG ImageIndex, LONG* pVal) override;
    HRESULT get_PagesImageHeight(LONG PageIndex, LONG ImageIndex, LONG* pVal) override;
    HRESULT get_PagesImageName(LONG PageIndex, LONG ImageIndex, BSTR* pVal) override;
    HRESULT GetPagesImage(LONG PageIndex, LONG ImageIndex, IUnknown** ppunkImage) override;

    // IOrlixFileDocumentInfo
    HRESULT get_Title(BSTR* pText) override;
    HRESULT get_Author(BSTR* pText) override;
    HRESULT get_Subject(BSTR* pText) override;
    HRESULT get_Keywords(BSTR* pText) override;

private:
    template <class T, class F>
    HRESULT PageValue(LONG index, T* out, F field);
    HRESULT InfoText(EPdfInfoKey key, BSTR* out);
    // The outline tree, read from the open document on first use; the
    // caller holds the lock.
    CFileContentTree& Outline();
    std::recursive_mutex& Lock() { return m_document.Lock(); }
    // The page's links when a document is open and index >= 0, else nullptr.
    CPageLinks* PageLinks(LONG index);

    CPdfDocument m_document;
    CFileContentTree m_tree;
    bool m_outlineRead = true; // false from an open until the outline is read
    CPageTextCache m_text;
    CPageLinkCache m_links;
    std::u16string m_password;
    // Set by CloseFile before it waits for the lock: a render running on
    // another thread stops instead of holding the close up.
    std::atomic<bool> m_closing{false};
};
