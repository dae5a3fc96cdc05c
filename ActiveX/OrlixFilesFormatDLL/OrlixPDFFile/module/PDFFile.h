// CPDFFile: the PDF reader object. A thin COM shell around CPdfDocument:
// every method that touches the document holds the document's re-entrant
// lock; results become HRESULTs here and nowhere else.
#pragma once

#include "core/PdfDocument.h"
#include "core/PdfLinks.h"
#include "core/PdfPageText.h"
#include "interfaces/OrlixDispatch.h"
#include "outline/FileContentTree.h"

#include <atomic>
#include <string>

class CPDFFile final
    : public orlix::com::CComObject<CPDFFile, IOrlixFile, IOrlixFileDecrypt, IOrlixFileContent, IOrlixFileText,
                                    IOrlixFileInternalLinks, IOrlixFileImageResource, IOrlixFileDocumentInfo,
                                    OrlixFileEvents> {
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

    // IOrlixFileContent
    HRESULT get_ChildsCount(LONG* pVal) override;
    HRESULT GotoRoot() override;
    HRESULT GotoParent() override;
    HRESULT GotoChilds() override;
    HRESULT GotoFirst() override;
    HRESULT GotoPrevious() override;
    HRESULT GotoNext() override;
    HRESULT GotoLast() override;
    HRESULT GetCurrentItem(IOrlixFileContentItem** pItem) override;
    HRESULT GetItem(LONG lItemID, IOrlixFileContentItem** pItem) override;

    // IOrlixFileText
    HRESULT GetPageText(LONG PageIndex, BSTR* pText) override;
    HRESULT GetTextRectsByRect(LONG PageIndex, tagRECT rc, SAFEARRAY** psaRectangles) override;
    HRESULT GetTextRectsByTextIndex(LONG PageIndex, LONG TextStartIndex, LONG TextLength,
                                    SAFEARRAY** psaRectangles) override;
    HRESULT GetTextByRect(LONG PageIndex, tagRECT rc, BSTR* pText) override;
    HRESULT GetTextIndexByRect(LONG PageIndex, tagRECT rc, LONG* pTextStartIndex, LONG* pTextLength) override;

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
    HRESULT ItemOut(IFileContentEntry* entry, IOrlixFileContentItem** pItem);
    std::recursive_mutex& Lock() { return m_document.Lock(); }
    // Runs query on the page's text under the lock: S_FALSE without a
    // document, S_OK otherwise (outputs untouched when there is no page).
    template <class F>
    HRESULT WithPageText(LONG index, F query);
    HRESULT RectsOut(const std::vector<STextRect>& rects, SAFEARRAY** out);
    // The page's links when a document is open and index >= 0, else nullptr.
    CPageLinks* PageLinks(LONG index);

    CPdfDocument m_document;
    CFileContentTree m_tree;
    CPageTextCache m_text;
    CPageLinkCache m_links;
    std::u16string m_password;
    // Set by CloseFile before it waits for the lock: a render running on
    // another thread stops instead of holding the close up.
    std::atomic<bool> m_closing{false};
};
