/*
 * Presents a DjVu document through COM: page metrics, rendered pages, outline, hidden text and
 * hyperlinks. OpenFile drops the former document, opens the new one and builds the outline, while
 * page records are built on first use and kept until CloseFile. The templates PageValue,
 * WithPageText and WithLinks share one pattern: take the lock, check that a document is loaded,
 * look the page up, then pass the result to a callback. They differ in the HRESULT given when
 * something is absent.
 */
#include "module/DjVuFile.h"

#include "DjVuOutline.h"
#include "core/DjVuRender.h"
#include "text/Utf.h"
#include "module/DjVuFileContentItem.h"

#include <filesystem>
#include <system_error>

using orlix::com::guarded;

namespace {
// Page-image pixel kinds.
constexpr LONG kPixelBgr = 1;
constexpr LONG kPixelGrey = 2;
constexpr LONG kPixelBilevel = 3;
// Page-image orientation: rows stored bottom row first.
constexpr LONG kRowsBottomUp = 2;
} // namespace

CDjVuFile::CDjVuFile() : m_document(new CDjVuDocument) {}

CDjVuFile::~CDjVuFile() { CloseFile(); }

// ---------------------------------------------------------------- IOrlixFile

HRESULT CDjVuFile::OpenFile(BSTR FilePath) {
    // Closing comes first, so a failed open leaves the object empty and not with the former
    // document.
    CloseFile();
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        const std::string path = Utf::Utf16ToUtf8(orlix::com::BstrView(FilePath));
        std::error_code error;
        // The exists overload with an error code reports a file system failure as false instead of
        // throwing.
        if (path.empty() || !std::filesystem::exists(path, error) || !m_document->Open(path)) {
            // Drops whatever a failed Open may have left behind; m_loaded is still false from
            // CloseFile.
            m_document->Close();
            return S_FALSE;
        }
        m_loaded = true;
        m_links.Attach(m_document.get());
        // Builds the whole tree now. The callback makes one COM entry per bookmark and returns
        // null when the entry cannot be created.
        DjVuOutline::BuildTree(DjVuOutline::Load(*m_document), m_outline,
                               [](const SDjVuBookmark& bookmark) -> IFileContentEntry* {
                                   CDjVuFileContentItem* item = CDjVuFileContentItem::create();
                                   if (!item) return nullptr;
                                   item->ItemData().pageIndex = bookmark.pageIndex;
                                   item->ItemData().name = bookmark.title;
                                   return item;
                               });
        return S_OK;
    });
}

HRESULT CDjVuFile::CloseFile() {
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        // The link cache was attached to the document by raw pointer, so it is cleared before the
        // document closes. This also runs from the destructor and at the start of OpenFile, hence
        // with nothing open as well.
        m_links.Clear();
        m_textLayers.Clear();
        m_document->Close();
        m_loaded = false;
        m_outline.Clear();
        m_pageInfo.Clear();
        return S_OK;
    });
}

HRESULT CDjVuFile::get_PageCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 0;
    // Without a document the answer is 0 pages with S_OK.
    std::scoped_lock lock(m_lock);
    if (m_loaded) *pVal = m_document->PageCount();
    return S_OK;
}

const SPageInfo* CDjVuFile::EnsurePageInfo(LONG index) {
    if (index < 0) return nullptr;
    // A known page is answered without touching the document. Failures below store nothing, so an
    // unreadable page is tried again on the next call.
    if (const SPageInfo* known = m_pageInfo.Find(index)) return known;
    CRefPtr<CDjVuPage> page = m_document->GetPage(index);
    const CDjVuInfo* info = page ? page->GetInfo() : nullptr;
    if (!info) return nullptr;
    int32_t width = info->width, height = info->height;
    DjVuRender::RotatedSize(info->orientation, width, height);
    // The kind GetPage will produce, from the renderer's own rule.
    const int32_t format = DjVuRender::PageKind(*page) == CDjVuBitmap::BGR ? kPixelBgr : kPixelBilevel;
    // INFO carries a single resolution, which serves as both the horizontal and the vertical one.
    if (!m_pageInfo.SetPageInfo(uint32_t(index), format, width, height, info->resolution, info->resolution))
        return nullptr;
    return m_pageInfo.Find(index);
}

// Common body of the page getters; field picks the value and the cast to T lets LONG and double
// getters share it. The output is zeroed first, so it stays 0 with S_OK when no document is open
// and 0 with S_FALSE when the page has no record.
template <class T, class F>
HRESULT CDjVuFile::PageValue(LONG index, T* out, F field) {
    if (!out) return E_POINTER;
    *out = T{};
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_loaded) return S_OK;
        const SPageInfo* info = EnsurePageInfo(index);
        if (!info) return S_FALSE;
        *out = T(field(*info));
        return S_OK;
    });
}

HRESULT CDjVuFile::get_PageWidth(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.width; });
}
HRESULT CDjVuFile::get_PageHeight(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.height; });
}
HRESULT CDjVuFile::get_PageHorizontalDPI(LONG Index, double* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.horizontalResolution; });
}
HRESULT CDjVuFile::get_PageVerticalDPI(LONG Index, double* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.verticalResolution; });
}
HRESULT CDjVuFile::get_PageFormat(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.format; });
}

HRESULT CDjVuFile::get_HasInternalZoom(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 1;
    return S_OK;
}

HRESULT CDjVuFile::GetPage(LONG Index, double Zoom, IUnknown** ppImage) {
    // Each reader answers a null out-pointer as its hosts expect of it; this
    // one: S_FALSE for the page and the link queries below, S_OK for the link
    // entries' getters, E_POINTER for the plain getters above.
    if (!ppImage) return S_FALSE;
    *ppImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        // No document or no page record gives S_OK with a null image; the failures after this
        // point give S_FALSE.
        if (!m_loaded || !EnsurePageInfo(Index)) return S_OK;
        CRefPtr<CDjVuPage> page = m_document->GetPage(Index);
        CRefPtr<CDjVuBitmap> bitmap = page ? DjVuRender::RenderPage(*page, Zoom) : CRefPtr<CDjVuBitmap>();
        // AttachBuffer takes the length as a LONG, so a larger bitmap is refused before the cast
        // could overflow.
        if (!bitmap || !bitmap->GetData() || bitmap->GetByteSize() > size_t(INT32_MAX)) return S_FALSE;
        IPageImage* image = nullptr;
        if (FAILED(CoCreateInstance(CLSID_PageImage, nullptr, CLSCTX_ALL, IID_IPageImage,
                                    reinterpret_cast<void**>(&image))) ||
            !image)
            return S_FALSE;
        const bool colour = bitmap->GetFormat() == CDjVuBitmap::BGR;
        image->put_Width(bitmap->GetWidth());
        image->put_Height(bitmap->GetHeight());
        // A bilevel page drawn reduced comes as grey: the share of ink per pixel.
        image->put_PixelFormat(colour                                      ? kPixelBgr
                               : bitmap->GetFormat() == CDjVuBitmap::Grey8 ? kPixelGrey
                                                                           : kPixelBilevel);
        // Rows are packed without padding: a 100-pixel row takes 300 bytes in colour and 100 in
        // grey or bilevel, which holds one byte per pixel.
        image->put_Stride(bitmap->GetWidth() * (colour ? 3 : 1));
        image->put_Orientation(kRowsBottomUp);
        // The object owns the buffer once it accepts it; no copy is made.
        if (FAILED(image->AttachBuffer(bitmap->GetData(), LONG(bitmap->GetByteSize())))) {
            // The bitmap has not been detached yet and still owns its buffer, so only the image
            // needs releasing.
            image->Release();
            return S_FALSE;
        }
        // Must follow a successful attach: detaching earlier would leak the buffer on failure, and
        // not detaching would leave it with two owners.
        bitmap->DetachBuffer();
        // QueryInterface takes the caller's reference and the Release below gives up the local
        // one. If the query fails, that Release drops the only reference held here.
        const HRESULT hr = image->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppImage));
        image->Release();
        return SUCCEEDED(hr) ? S_OK : S_FALSE;
    });
}

// ---------------------------------------------------------------- outline and text hooks

IOrlixFileContentItem* CDjVuFile::NewContentItemReference(IFileContentEntry* entry) {
    // Every entry of this tree is a CDjVuFileContentItem.
    return static_cast<CDjVuFileContentItem*>(entry)->NewItemReference();
}

// Runs query under the lock, and only when the page has a text layer. Callers must therefore set
// their empty results beforehand. A closed document gives S_FALSE here, unlike in WithLinks.
template <class F>
HRESULT CDjVuFile::WithPageText(LONG pageIndex, F query) {
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_loaded) return S_FALSE;
        // A page without hidden text answers with empty results.
        if (CRefPtr<CDjVuTextLayer> layer = m_textLayers.Get(*m_document, pageIndex)) query(*layer);
        return S_OK;
    });
}

// ---------------------------------------------------------------- IOrlixFileInternalLinks

template <class F>
HRESULT CDjVuFile::WithLinks(LONG pageIndex, F use) {
    // The callback runs inside the lock, so the links it is handed cannot be cleared by a
    // CloseFile on another thread meanwhile. It is skipped without a document or for a refused
    // page, which is why each caller writes its default answer first.
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_loaded) return S_OK;
        // The cache refuses pages outside the document rather than growing.
        const CDjVuPageLinks* links = m_links.Get(pageIndex);
        if (!links) return S_FALSE;
        use(*links);
        return S_OK;
    });
}

HRESULT CDjVuFile::IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) {
    if (!pVal) return S_FALSE;
    *pVal = VARIANT_FALSE;
    return WithLinks(PageIndex, [&](const CDjVuPageLinks& links) {
        // A negative index means that no link lies under the point.
        if (links.IndexAt(pt.x, pt.y) >= 0) *pVal = VARIANT_TRUE;
    });
}

HRESULT CDjVuFile::GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    if (!pDstPageIndex || !pDstTopLeft) return S_FALSE;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    // When no link is hit the result is still S_OK, so a caller tells a miss by the page index of
    // -1.
    return WithLinks(PageIndex, [&](const CDjVuPageLinks& links) {
        // Of overlapping links the last one in the list wins.
        if (const CDjVuLink* link = links.LastAt(pt.x, pt.y)) {
            *pDstPageIndex = link->page;
            *pDstTopLeft = tagPOINT{link->x, link->y};
        }
    });
}

HRESULT CDjVuFile::GetLinkIndex(LONG PageIndex, tagPOINT pt, LONG* pLinkIndex) {
    // Null out-pointers of the entry getters are ignored here (S_OK, see GetPage).
    if (!pLinkIndex) return S_OK;
    *pLinkIndex = -1;
    return WithLinks(PageIndex, [&](const CDjVuPageLinks& links) { *pLinkIndex = links.IndexAt(pt.x, pt.y); });
}

HRESULT CDjVuFile::GetLinkType(LONG PageIndex, LONG LinkIndex, LONG* pType) {
    if (!pType) return S_OK;
    *pType = 0;
    return WithLinks(PageIndex, [&](const CDjVuPageLinks& links) { *pType = links.Type(LinkIndex); });
}

HRESULT CDjVuFile::GetLinkDestination(LONG PageIndex, LONG LinkIndex, BSTR* pDst) {
    if (!pDst) return S_OK;
    *pDst = nullptr;
    // The string is newly allocated for each call and, by the COM rule for out parameters, belongs
    // to the caller, who frees it.
    return WithLinks(PageIndex,
                     [&](const CDjVuPageLinks& links) { *pDst = orlix::com::NewBstr(links.Destination(LinkIndex)); });
}

// Named destinations do not exist in DjVu documents.
HRESULT CDjVuFile::GetDestinationByName(BSTR, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    // Needs no lock, since it reads no member. Every name gets the same answer, page -1 with S_OK,
    // whether or not a document is open.
    if (!pDstPageIndex || !pDstTopLeft) return S_FALSE;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    return S_OK;
}
