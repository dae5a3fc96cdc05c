// COrlixXPSFile: the XPS reader object. A thin COM shell around
// CXPSReaderDocument: every method takes the reader's lock and then the
// document's; results become HRESULTs here and nowhere else.
#pragma once

#include "XpsReaderDocument.h"
#include "interfaces/OrlixDispatch.h"
#include "outline/FileContentCursor.h"
#include "outline/FileContentTree.h"
#include "text/FileTextQueries.h"

#include <string>

// The cursor and text-query bases take this class as their template argument and reach its state
// through the public hooks below. One object serves one file at a time and can be reused: opening
// another file replaces both the document and the outline tree.
class COrlixXPSFile final
    : public orlix::com::CComObject<COrlixXPSFile, IOrlixFile, CFileContentCursor<COrlixXPSFile>,
                                    CFileTextQueries<COrlixXPSFile>, IOrlixFileInternalLinks, IOrlixFileImageResource,
                                    IOrlixFileDocumentInfo, OrlixFileEvents> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kXPSFile;
    ~COrlixXPSFile() override;

    // IOrlixFile
    HRESULT OpenFile(BSTR FilePath) override;
    // Also run by OpenFile and the destructor, so it has to work with nothing open.
    HRESULT CloseFile() override;
    HRESULT get_PageCount(LONG* pVal) override;
    HRESULT get_PageWidth(LONG Index, LONG* pVal) override;
    HRESULT get_PageHeight(LONG Index, LONG* pVal) override;
    HRESULT get_PageHorizontalDPI(LONG Index, double* pVal) override;
    HRESULT get_PageVerticalDPI(LONG Index, double* pVal) override;
    // Answers the same with or without an open file.
    HRESULT get_HasInternalZoom(LONG* pVal) override;
    HRESULT GetPage(LONG Index, double Zoom, IUnknown** ppImage) override;
    HRESULT get_PageFormat(LONG Index, LONG* pVal) override;

    // The outline cursor's and the text queries' hooks.
    std::recursive_mutex& ContentLock() { return m_lock; }
    // Returns the tree itself without locking. Hold ContentLock() while using it, since OpenFile
    // and CloseFile change the tree under that lock.
    CFileContentTree& ContentTree() { return m_tree; }
    // The entry must come from this object's tree, because it is cast to the item class without a
    // check.
    IOrlixFileContentItem* NewContentItemReference(IFileContentEntry* entry);
    // Runs query on the page's text: S_OK in every case, outputs untouched
    // without document or page.
    template <class F>
    HRESULT WithPageText(LONG index, F query) {
        return orlix::com::guarded([&] {
            std::scoped_lock lock(m_lock);
            if (!m_document) return S_OK;
            // Both locks are held while query runs, so it should be short and must not keep the
            // CPageText reference after it returns.
            std::scoped_lock documentLock(m_document->Lock());
            if (CPageText* text = m_document->PageText(index)) query(*text);
            return S_OK;
        });
    }
    static constexpr int32_t kNoTextStart = 0;

    // IOrlixFileInternalLinks
    HRESULT IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) override;
    HRESULT GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) override;
    // The index counts within one page's links and means nothing for another page.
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
    // Defined in the .cpp, so it can be used only there. field is called with (width, height) and
    // its result is converted to T.
    template <class T, class F>
    HRESULT PageValue(LONG index, T* out, F field);
    HRESULT InfoText(std::string (CXPSReaderDocument::*field)(), BSTR* out);
    // Needs m_document set, both locks held and the tree positioned at the item that is to receive
    // node's children.
    void BuildOutline(const CXPSOutlineNode& node);

    // Guards m_document and m_tree. Take it before the document's lock; the opposite order could
    // deadlock with a call on another thread.
    std::recursive_mutex m_lock;
    // Null until OpenFile succeeds and again after CloseFile, so every use tests it first.
    CRefPtr<CXPSReaderDocument> m_document;
    // Outline of m_document, cleared and refilled together with it; it also holds the current
    // position.
    CFileContentTree m_tree;
};
