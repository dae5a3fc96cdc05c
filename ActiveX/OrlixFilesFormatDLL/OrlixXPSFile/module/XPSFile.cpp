/*
 * Serves one open XPS document to COM clients: its pages, outline, links, images and properties.
 * OpenFile drops the previous document, then sets m_document and fills m_tree from its outline,
 * and the later queries forward to that document. Both members are used under m_lock, and code
 * that walks data owned by the document also holds the document's lock, taken second. Most queries
 * set their output to an empty value first, so a missing document or page leaves a defined result.
 */
#include "XPSFile.h"

#include "XPSFileContentItem.h"
#include "XpsGlyphs.h"
#include "interfaces/PageImageFactory.h"
#include "text/Utf.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

using orlix::com::guarded;

using orlix::com::NewBstr;

// The inner call passes UTF-16 text, so it goes to the orlix::com overload brought in above and
// not back to this one.
BSTR NewBstr(const std::string& utf8) { return NewBstr(Utf::Utf8ToUtf16(utf8)); }

// Items are made through COM, as any client would make them.
CXPSFileContentItem* MakeItem() {
    // The returned item carries one reference, which the caller must release.
    IOrlixFileContentItem* itf = nullptr;
    if (CoCreateInstance(CLSID_CXPSFileContentItem, nullptr, CLSCTX_ALL, IID_IOrlixFileContentItem,
                         reinterpret_cast<void**>(&itf)) != S_OK ||
        !itf)
        return nullptr;
    // COM hands back only the interface, while SetTarget and ItemData need the concrete class. If
    // the object is of another class the cast gives null, and the reference is released here
    // because the caller never sees it.
    auto* item = dynamic_cast<CXPSFileContentItem*>(itf);
    if (!item) itf->Release();
    return item;
}

} // namespace

COrlixXPSFile::~COrlixXPSFile() { CloseFile(); }

// ---------------------------------------------------------------- IOrlixFile

void COrlixXPSFile::BuildOutline(const CXPSOutlineNode& node) {
    // Walks the outline depth first. The new item has to be the tree's current one while its
    // children are added, so each successful AddItem is matched by one GotoParent after the
    // recursion.
    for (const auto& child : node.children) {
        CXPSFileContentItem* item = MakeItem();
        // A node without an item is skipped together with its subtree; its siblings are still
        // added.
        if (!item) continue;
        item->SetTarget(m_document, child->target);
        item->ItemData().name = Utf::Utf8ToUtf16(child->description);
        // Building the outline looks up no pages: the item gets the document and its target, and
        // the index stays marked as unresolved.
        item->ItemData().pageIndex = CFileContentItemData::kUnresolved;
        const bool added = m_tree.AddItem(item);
        // Gives up the reference from MakeItem on both paths, whether or not the tree took the
        // item.
        item->Release();
        if (!added) continue;
        BuildOutline(*child);
        m_tree.GotoParent();
    }
}

HRESULT COrlixXPSFile::OpenFile(BSTR FilePath) {
    // Closing comes first, so a failed open leaves the reader empty and not on the previous file.
    CloseFile();
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
        if (!document->Open(Utf::Utf16ToUtf8(orlix::com::BstrView(FilePath)))) return S_FALSE;
        // Set only after Open succeeded, so a non-null m_document is an opened one.
        m_document = document;
        m_tree.Clear();
        // Held while the walk reads nodes that belong to the document.
        std::scoped_lock documentLock(m_document->Lock());
        BuildOutline(m_document->Outline());
        // Building moves the tree's current position; clients start from the root.
        m_tree.GotoRoot();
        return S_OK;
    });
}

HRESULT COrlixXPSFile::CloseFile() {
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        m_tree.Clear();
        m_document.reset();
        return S_OK;
    });
}

HRESULT COrlixXPSFile::get_PageCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::scoped_lock lock(m_lock);
    *pVal = m_document ? m_document->PageCount() : 0;
    // Without a document the count is 0 with S_OK, whereas get_ImagesCount reports S_FALSE.
    return S_OK;
}

// Shared body of the per-page getters: field picks the value from the page's width and height.
// Without a document the output is zero with S_OK; a page whose size cannot be had gives zero with
// S_FALSE.
template <class T, class F>
HRESULT COrlixXPSFile::PageValue(LONG index, T* out, F field) {
    if (!out) return E_POINTER;
    *out = T{};
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_OK;
        int32_t width = 0, height = 0;
        if (!m_document->PageSize(index, width, height)) return S_FALSE;
        *out = T(field(width, height));
        return S_OK;
    });
}

HRESULT COrlixXPSFile::get_PageWidth(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](int32_t w, int32_t) { return w; });
}
HRESULT COrlixXPSFile::get_PageHeight(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](int32_t, int32_t h) { return h; });
}
// XPS units are 1/96 inch, hence the constant. Going through PageValue still checks the page: a
// bad index gives 0 and S_FALSE, not 96.
HRESULT COrlixXPSFile::get_PageHorizontalDPI(LONG Index, double* pVal) {
    return PageValue(Index, pVal, [](int32_t, int32_t) { return 96.0; });
}
HRESULT COrlixXPSFile::get_PageVerticalDPI(LONG Index, double* pVal) {
    return PageValue(Index, pVal, [](int32_t, int32_t) { return 96.0; });
}
// The value is 0 for every page; only the HRESULT depends on the index.
HRESULT COrlixXPSFile::get_PageFormat(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](int32_t, int32_t) { return 0; });
}

HRESULT COrlixXPSFile::get_HasInternalZoom(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 2;
    return S_OK;
}

HRESULT COrlixXPSFile::GetPage(LONG Index, double Zoom, IUnknown** ppImage) {
    if (!ppImage) return E_POINTER;
    *ppImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        CPageBitmap bitmap;
        // Tells apart the cases without an image: when set the result is S_FALSE, while no
        // document or any other failure gives S_OK with a null image.
        bool incomplete = false;
        // A page too large to draw whole gives no image and says so.
        if (!m_document || !m_document->RenderPage(Index, Zoom, bitmap, &incomplete))
            return incomplete ? S_FALSE : S_OK;
        orlix::readers::CreatePageImage(bitmap, ppImage);
        return S_OK;
    });
}

// ---------------------------------------------------------------- outline hook

IOrlixFileContentItem* COrlixXPSFile::NewContentItemReference(IFileContentEntry* entry) {
    // Every entry of this tree was made by MakeItem.
    return static_cast<CXPSFileContentItem*>(entry)->NewItemReference();
}

// ---------------------------------------------------------------- IOrlixFileInternalLinks

HRESULT COrlixXPSFile::IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        // Link 0 is a valid hit; only a negative index means a miss.
        if (m_document && m_document->HitTest(PageIndex, QPointF(pt.x, pt.y)) >= 0) *pVal = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT COrlixXPSFile::GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    if (!pDstPageIndex || !pDstTopLeft) return E_POINTER;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_OK;
        // Keeps the link list unchanged between the hit test and the use of the reference into it.
        std::scoped_lock documentLock(m_document->Lock());
        const int32_t hit = m_document->HitTest(PageIndex, QPointF(pt.x, pt.y));
        if (hit < 0) return S_OK;
        const SXPSPageLink& link = (*m_document->PageLinks(PageIndex))[size_t(hit)];
        // Other links lead to no page here, so they keep -1 and the point (0, 0), still with S_OK.
        if (link.kind != SXPSPageLink::Internal) return S_OK;
        QPoint point;
        *pDstPageIndex = m_document->ResolveLinkTarget(link.destination, point);
        *pDstTopLeft = tagPOINT{point.x(), point.y()};
        return S_OK;
    });
}

HRESULT COrlixXPSFile::GetLinkIndex(LONG PageIndex, tagPOINT pt, LONG* pLinkIndex) {
    if (!pLinkIndex) return E_POINTER;
    *pLinkIndex = -1;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        // A miss comes back as a negative index; a hit can be passed to GetLinkType and
        // GetLinkDestination for the same page.
        if (m_document) *pLinkIndex = m_document->HitTest(PageIndex, QPointF(pt.x, pt.y));
        return S_OK;
    });
}

HRESULT COrlixXPSFile::GetLinkType(LONG PageIndex, LONG LinkIndex, LONG* pType) {
    if (!pType) return E_POINTER;
    *pType = 0;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_OK;
        std::scoped_lock documentLock(m_document->Lock());
        const auto* links = m_document->PageLinks(PageIndex);
        // The index comes from the client, so its sign is tested before the cast to size_t. A bad
        // index leaves type 0 with S_OK.
        if (!links || LinkIndex < 0 || size_t(LinkIndex) >= links->size()) return S_OK;
        // Indexed by the link's kind, so a new kind needs an entry at its own position. Kind 2,
        // for example, is reported as 3.
        static constexpr LONG kTypes[] = {0, 1, 3, 4};
        *pType = kTypes[(*links)[size_t(LinkIndex)].kind];
        return S_OK;
    });
}

HRESULT COrlixXPSFile::GetLinkDestination(LONG PageIndex, LONG LinkIndex, BSTR* pDst) {
    if (!pDst) return E_POINTER;
    *pDst = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_OK;
        std::scoped_lock documentLock(m_document->Lock());
        const auto* links = m_document->PageLinks(PageIndex);
        if (!links || LinkIndex < 0 || size_t(LinkIndex) >= links->size()) return S_OK;
        const SXPSPageLink& link = (*links)[size_t(LinkIndex)];
        // Other links return their destination text unchanged; internal ones are resolved to
        // "page|x|y", such as "4|0|120".
        if (link.kind != SXPSPageLink::Internal) {
            *pDst = NewBstr(link.destination);
            return S_OK;
        }
        QPoint point;
        const int32_t page = m_document->ResolveLinkTarget(link.destination, point);
        // Three 32-bit numbers of up to 11 characters, two bars and the terminator need 36 bytes
        // at most.
        char text[48];
        std::snprintf(text, sizeof text, "%d|%d|%d", page, point.x(), point.y());
        *pDst = NewBstr(std::string(text));
        return S_OK;
    });
}

HRESULT COrlixXPSFile::GetDestinationByName(BSTR, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    // XPS has no named destinations.
    if (!pDstPageIndex || !pDstTopLeft) return E_POINTER;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    return S_OK;
}

// ---------------------------------------------------------------- IOrlixFileImageResource

HRESULT COrlixXPSFile::get_ImagesCount(LONG* pCount) {
    if (!pCount) return E_POINTER;
    *pCount = 0;
    std::scoped_lock lock(m_lock);
    if (!m_document) return S_FALSE;
    *pCount = LONG(m_document->ImageCount());
    return S_OK;
}

HRESULT COrlixXPSFile::get_ImageWidth(LONG ImageIndex, LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        // S_FALSE means only that no document is open; the index is passed on unchecked by this
        // class.
        if (!m_document) return S_FALSE;
        *pVal = m_document->ImageWidth(ImageIndex);
        return S_OK;
    });
}

HRESULT COrlixXPSFile::get_ImageHeight(LONG ImageIndex, LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_FALSE;
        *pVal = m_document->ImageHeight(ImageIndex);
        return S_OK;
    });
}

HRESULT COrlixXPSFile::get_ImageName(LONG ImageIndex, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_FALSE;
        *pVal = NewBstr(m_document->ImageName(ImageIndex));
        return S_OK;
    });
}

HRESULT COrlixXPSFile::GetImage(LONG ImageIndex, IUnknown** ppunkImage) {
    if (!ppunkImage) return E_POINTER;
    *ppunkImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_document) return S_FALSE;
        CPageBitmap bitmap;
        // An image that cannot be converted leaves the output null with S_OK.
        if (XPS::ToPageBitmap(m_document->ImageAt(ImageIndex), bitmap))
            orlix::readers::CreatePageImage(bitmap, ppunkImage);
        return S_OK;
    });
}

// The five per-page image queries answer zero or null with S_OK for any index, and unlike the
// other getters they accept a null output pointer.
HRESULT COrlixXPSFile::get_PagesImagesCount(LONG, LONG* pCount) {
    if (pCount) *pCount = 0;
    return S_OK;
}
HRESULT COrlixXPSFile::get_PagesImageWidth(LONG, LONG, LONG* pVal) {
    if (pVal) *pVal = 0;
    return S_OK;
}
HRESULT COrlixXPSFile::get_PagesImageHeight(LONG, LONG, LONG* pVal) {
    if (pVal) *pVal = 0;
    return S_OK;
}
HRESULT COrlixXPSFile::get_PagesImageName(LONG, LONG, BSTR* pVal) {
    if (pVal) *pVal = nullptr;
    return S_OK;
}
HRESULT COrlixXPSFile::GetPagesImage(LONG, LONG, IUnknown** ppunkImage) {
    if (ppunkImage) *ppunkImage = nullptr;
    return S_OK;
}

// ---------------------------------------------------------------- IOrlixFileDocumentInfo

HRESULT COrlixXPSFile::InfoText(std::string (CXPSReaderDocument::*field)(), BSTR* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        // The inner parentheses are needed because a call binds tighter than .* does. Without a
        // document the text stays null with S_OK.
        if (m_document) *out = NewBstr(((*m_document).*field)());
        return S_OK;
    });
}

HRESULT COrlixXPSFile::get_Title(BSTR* pText) { return InfoText(&CXPSReaderDocument::Title, pText); }
HRESULT COrlixXPSFile::get_Author(BSTR* pText) { return InfoText(&CXPSReaderDocument::Author, pText); }
HRESULT COrlixXPSFile::get_Subject(BSTR* pText) { return InfoText(&CXPSReaderDocument::Subject, pText); }
// Gives a null string with S_OK even while a document is open.
HRESULT COrlixXPSFile::get_Keywords(BSTR* pText) {
    if (!pText) return E_POINTER;
    *pText = nullptr;
    return S_OK;
}
