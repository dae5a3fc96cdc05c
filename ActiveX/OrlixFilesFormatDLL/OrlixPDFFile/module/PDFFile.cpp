/*
 * Answers the COM calls of the PDF reader by taking the document's lock, asking CPdfDocument or
 * one of the caches bound to it, and turning the outcome into an HRESULT and out values. OpenFile
 * closes what was open, opens the new document with the stored password and binds the text and
 * link caches; CloseFile undoes this in reverse. The outline and link destinations are worked out
 * only when asked for. Many calls report "nothing there" as S_OK with a null, zero or -1 result,
 * so callers have to look at the out value as well as the HRESULT.
 */
#include "module/PDFFile.h"

#include "core/PdfImages.h"
#include "core/PdfOutline.h"
#include "core/PdfText.h"
#include "interfaces/PageImageFactory.h"
#include "module/PDFFileContentItem.h"
#include "text/Utf.h"

#include <mutex>
#include <new>

namespace {

using orlix::com::guarded;

using orlix::com::NewBstr;

// Outline items are this module's own class, made directly: going through
// the class registry for each of thousands of entries costs more than the
// rest of the open.
IFileContentEntry* MakeOutlineItem(SPdfOutlineEntryInit& init) {
    // Title and target are moved out of init, which is spent afterwards. The page index starts as
    // kUnresolved instead of being looked up here, so building a long outline does not pay for a
    // destination search per entry.
    CPDFFileContentItem* item = CPDFFileContentItem::create();
    if (!item) return nullptr;
    item->Core().SetTarget(std::move(init.target));
    item->put_ItemPageIndex(CFileContentItemData::kUnresolved);
    item->Core().Data().name = std::move(init.title);
    return item; // the creation reference
}

// A new page image. The class is looked up once per process: activation
// through the class registry costs as much as opening a small document.
// The factory is kept for the life of the process, as modules are.
IPageImage* NewPageImage() {
    // The initialisation of a local static runs once even when threads race for it. A failed
    // lookup is kept too, as null, and calls then go on using the fallback below.
    static IClassFactory* const factory = [] {
        IClassFactory* f = nullptr;
        return CoGetClassObject(CLSID_PageImage, CLSCTX_ALL, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&f)) == S_OK
                   ? f
                   : nullptr;
    }();
    if (!factory) return orlix::readers::CreateEmptyPageImage(); // not registered yet: ask again each time
    IPageImage* image = nullptr;
    if (FAILED(factory->CreateInstance(nullptr, IID_IPageImage, reinterpret_cast<void**>(&image)))) return nullptr;
    return image;
}

} // namespace

// Unbinds the caches and empties the tree while all the members still exist, instead of relying on
// the order of their destruction.
CPDFFile::~CPDFFile() { CloseFile(); }

// ---------------------------------------------------------------- IOrlixFile

HRESULT CPDFFile::OpenFile(BSTR FilePath) {
    return guarded([&] {
        std::scoped_lock lock(Lock());
        // Runs with the lock already held, which works because the mutex is recursive. The old
        // document goes first, so a failed open leaves the reader empty and not on the previous
        // file.
        CloseFile();
        const std::u16string path(orlix::com::BstrView(FilePath));
        // The password comes from an earlier put_Password. kPasswordRequired and S_FALSE are both
        // success codes to the SUCCEEDED macro, so a host must compare the value itself; after
        // kPasswordRequired it can set a password and call OpenFile again.
        switch (m_document.Open(Utf::Utf16ToUtf8(path), m_password)) {
        case EPdfOpen::PasswordRequired:
            return kPasswordRequired;
        case EPdfOpen::Failed:
            return S_FALSE;
        case EPdfOpen::Ok:
            break;
        }
        // Reached only after a successful open. On the other paths the flag keeps the true that
        // CloseFile gave it, so no outline is read from a document that is not there.
        m_outlineRead = false;
        m_text.Bind(m_document.Doc());
        m_links.Bind(m_document.Doc(), path);
        return S_OK;
    });
}

HRESULT CPDFFile::CloseFile() {
    // Must come before the lock is requested: GetPage holds the lock during the whole render and
    // passes this flag to it. Set any later, the close would wait for the page to be finished.
    m_closing.store(true);
    const HRESULT hr = guarded([&] {
        std::scoped_lock lock(Lock());
        // The caches work on the engine's document, so they let go of it before it is closed.
        m_text.Bind(nullptr);
        m_links.Bind(nullptr, {});
        m_document.Close();
        m_tree.Clear();
        m_outlineRead = true; // nothing to read until the next open
        return S_OK;
    });
    // Lowered outside the guarded block, so that it happens however the block ends. Left set, it
    // would stop the renders of the next document.
    m_closing.store(false);
    return hr;
}

HRESULT CPDFFile::get_PageCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    // A defined value even without a document, as every other getter gives.
    std::scoped_lock lock(Lock());
    *pVal = m_document.PageCount();
    return S_OK;
}

// Shared body of the page getters; field picks the value from the page's SPageInfo and the result
// is converted to T. The out value is zeroed first, so it is defined on every path past the null
// check: S_OK with 0 when no document is open, S_FALSE with 0 when the page has no info.
template <class T, class F>
HRESULT CPDFFile::PageValue(LONG index, T* out, F field) {
    if (!out) return E_POINTER;
    *out = T{};
    return guarded([&] {
        std::scoped_lock lock(Lock());
        if (!m_document.IsOpen()) return S_OK;
        const SPageInfo* info = m_document.PageInfo(index);
        if (!info) return S_FALSE;
        *out = T(field(*info));
        return S_OK;
    });
}

HRESULT CPDFFile::get_PageWidth(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.width; });
}
HRESULT CPDFFile::get_PageHeight(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.height; });
}
HRESULT CPDFFile::get_PageHorizontalDPI(LONG Index, double* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.horizontalResolution; });
}
HRESULT CPDFFile::get_PageVerticalDPI(LONG Index, double* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.verticalResolution; });
}
HRESULT CPDFFile::get_PageFormat(LONG Index, LONG* pVal) {
    return PageValue(Index, pVal, [](const SPageInfo& i) { return i.format; });
}

HRESULT CPDFFile::get_HasInternalZoom(LONG* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = 2;
    return S_OK;
}

HRESULT CPDFFile::GetPage(LONG Index, double Zoom, IUnknown** ppImage) {
    // Each reader answers a null out-pointer as its hosts expect of it; this
    // one: S_FALSE for the page and the link calls other than IsInLink,
    // E_POINTER for the getters and IsInLink.
    if (!ppImage) return S_FALSE;
    *ppImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        SPdfRendered page;
        // A page that does not exist gives S_OK with a null image, while a refused or stopped
        // render gives S_FALSE. Hosts therefore have to test the pointer even on S_OK.
        switch (m_document.Render(Index, Zoom, page, &m_closing)) {
        case EPdfRender::NoPage:
            return S_OK;
        case EPdfRender::Refused:
        case EPdfRender::Stopped:
            return S_FALSE;
        case EPdfRender::Ok:
            break;
        }
        // The engine's buffer becomes the page image's: no second copy.
        IPageImage* image = NewPageImage();
        if (!image) return S_FALSE;
        image->put_Orientation(0);
        image->put_Width(page.width);
        image->put_Height(page.height);
        image->put_PixelFormat(CPageBitmap::BGR);
        image->put_Stride(page.stride);
        // Multiplied in 64 bits before narrowing to LONG. A stride of 2400 and 600 rows give
        // 1440000 bytes.
        const LONG size = LONG(int64_t(page.stride) * page.height); // within the budget
        // Until this succeeds page still owns the pixels, so on failure they are freed with page
        // and only the new image has to be released.
        if (FAILED(image->AttachBuffer(page.pixels.get(), size))) {
            image->Release();
            return S_FALSE;
        }
        // Without this both owners would free the same buffer. It must follow the successful
        // attach, or a failure would leak the pixels.
        page.pixels.release(); // the page image frees it
        *ppImage = image;
        return S_OK;
    });
}

// ---------------------------------------------------------------- IOrlixFileDecrypt

HRESULT CPDFFile::get_Password(BSTR* Password) {
    if (!Password) return E_POINTER;
    *Password = nullptr;
    return guarded([&] {
        *Password = NewBstr(m_password);
        return S_OK;
    });
}

HRESULT CPDFFile::put_Password(BSTR newVal) {
    return guarded([&] {
        // Only stored here: it takes effect at the next OpenFile and does not touch a document
        // already open. CloseFile keeps it, so it also serves later opens.
        m_password = orlix::com::BstrView(newVal);
        return S_OK;
    });
}

// ---------------------------------------------------------------- outline and text hooks

// The outline is read on the first question about it, so that an open for
// a thumbnail or the document information does not pay for it.
CFileContentTree& CPDFFile::Outline() {
    if (!m_outlineRead) {
        // Set before the build, so an outline that runs out of memory is not tried again on each
        // question; the tree then stays empty until the next open.
        m_outlineRead = true;
        try {
            PdfOutline::Build(m_document, m_tree, MakeOutlineItem);
        } catch (const std::bad_alloc&) {
            m_tree.Clear(); // no half-read outline with a stray cursor
        }
    }
    return m_tree;
}

IOrlixFileContentItem* CPDFFile::NewContentItemReference(IFileContentEntry* entry) {
    // Every entry of this tree was made by MakeOutlineItem.
    return static_cast<CPDFFileContentItem*>(entry)->NewItemReference();
}

// ---------------------------------------------------------------- IOrlixFileInternalLinks

CPageLinks* CPDFFile::PageLinks(LONG index) { return m_document.IsOpen() && index >= 0 ? m_links.Get(index) : nullptr; }

HRESULT CPDFFile::IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        // HitTest answers the index of the link under the point, or a negative number for none.
        // Index 0 is a hit, hence >= 0.
        if (CPageLinks* links = PageLinks(PageIndex); links && links->HitTest(pt.x, pt.y) >= 0) *pVal = VARIANT_TRUE;
        return S_OK;
    });
}

HRESULT CPDFFile::GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    if (!pDstPageIndex || !pDstTopLeft) return S_FALSE;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    return guarded([&] {
        std::scoped_lock lock(Lock());
        CPageLinks* links = PageLinks(PageIndex);
        const int32_t hit = links ? links->HitTest(pt.x, pt.y) : -1;
        // Resolve has to run before the entry's destination is read, since destinations are not
        // worked out when the links are listed. A miss or an unresolved link leaves page -1 and
        // point (0, 0), still with S_OK.
        if (hit >= 0 && links->Resolve(hit)) {
            const SPdfLinkEntry& e = links->Entry(hit);
            *pDstPageIndex = e.destPage;
            *pDstTopLeft = tagPOINT{e.destX, e.destY};
        }
        return S_OK;
    });
}

HRESULT CPDFFile::GetLinkIndex(LONG PageIndex, tagPOINT pt, LONG* pLinkIndex) {
    if (!pLinkIndex) return S_FALSE;
    *pLinkIndex = -1;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        // The index found here is what GetLinkType and GetLinkDestination take, together with the
        // same page. It stays -1 when the page has no links or none lies under the point.
        if (CPageLinks* links = PageLinks(PageIndex)) *pLinkIndex = links->HitTest(pt.x, pt.y);
        return S_OK;
    });
}

HRESULT CPDFFile::GetLinkType(LONG PageIndex, LONG LinkIndex, LONG* pType) {
    if (!pType) return S_FALSE;
    *pType = 0;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        if (CPageLinks* links = PageLinks(PageIndex)) *pType = links->Type(LinkIndex);
        return S_OK;
    });
}

HRESULT CPDFFile::GetLinkDestination(LONG PageIndex, LONG LinkIndex, BSTR* pDst) {
    if (!pDst) return S_FALSE;
    *pDst = nullptr;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        // Keeps two cases apart: without a document the result stays null, while with one an
        // unknown or unresolved link gives the empty text.
        if (!m_document.IsOpen()) return S_OK;
        CPageLinks* links = PageLinks(PageIndex);
        const bool found = links && links->Resolve(LinkIndex);
        *pDst = NewBstr(found ? links->Entry(LinkIndex).destText : std::u16string());
        return S_OK;
    });
}

HRESULT CPDFFile::GetDestinationByName(BSTR bsName, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    if (!pDstPageIndex || !pDstTopLeft) return S_FALSE;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    return guarded([&] {
        std::scoped_lock lock(Lock());
        PDFDoc* doc = m_document.Doc();
        if (!m_document.IsOpen() || !doc) return S_OK;
        const std::u16string_view name = orlix::com::BstrView(bsName);
        // Names are bytes: the ANSI form first, then UTF-8 for names it cannot hold.
        std::unique_ptr<LinkDest> dest = PdfOutline::FindDest(doc, PdfText::Utf16ToAnsi(name));
        // In code page 1252 the letter U+0416 turns into '?', so the first search looks for the
        // wrong name; this one looks for its UTF-8 bytes D0 96.
        if (!dest) dest = PdfOutline::FindDest(doc, Utf::Utf16ToUtf8(name));
        if (!dest || !dest->isOk()) return S_FALSE;
        const SPdfDestPoint point = PdfLinks::Locate(doc, *dest, false);
        // Unlike GetLink, this call reports a destination without a page as S_FALSE. The out
        // values are written only after this check, so they still hold -1 and (0, 0).
        if (point.page < 0) return S_FALSE;
        *pDstPageIndex = point.page;
        *pDstTopLeft = tagPOINT{point.x, point.y};
        return S_OK;
    });
}

// ---------------------------------------------------------------- IOrlixFileImageResource

HRESULT CPDFFile::get_ImagesCount(LONG* pCount) {
    // Counts the images of the whole document, and the other image calls take an index into that
    // one list, not a page.
    if (!pCount) return E_POINTER;
    *pCount = 0;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        *pCount = LONG(m_document.Images().Collect().size());
        return S_OK;
    });
}

HRESULT CPDFFile::get_ImageWidth(LONG ImageIndex, LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::scoped_lock lock(Lock());
    // Reads the list as it stands, without calling Collect as the count getters do. An index
    // outside it, negative ones included, gives 0 with S_OK; the sign is tested before the cast to
    // size_t, which would turn -1 into a huge number.
    const auto& images = m_document.Images().Images();
    *pVal = ImageIndex >= 0 && size_t(ImageIndex) < images.size() ? images[size_t(ImageIndex)].width : 0;
    return S_OK;
}

HRESULT CPDFFile::get_ImageHeight(LONG ImageIndex, LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::scoped_lock lock(Lock());
    // Same bounds rule as for the width: 0 with S_OK when the index is not in the list.
    const auto& images = m_document.Images().Images();
    *pVal = ImageIndex >= 0 && size_t(ImageIndex) < images.size() ? images[size_t(ImageIndex)].height : 0;
    return S_OK;
}

HRESULT CPDFFile::get_ImageName(LONG, BSTR* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = nullptr;
    return S_OK;
}

HRESULT CPDFFile::GetImage(LONG ImageIndex, IUnknown** ppunkImage) {
    if (!ppunkImage) return E_POINTER;
    *ppunkImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        CPageBitmap bitmap;
        // A failed extraction shows only as a null image, since the call answers S_OK either way.
        if (m_document.Images().Extract(ImageIndex, bitmap)) orlix::readers::CreatePageImage(bitmap, ppunkImage);
        return S_OK;
    });
}

HRESULT CPDFFile::get_PagesImagesCount(LONG, LONG* pCount) {
    if (!pCount) return E_POINTER;
    *pCount = 0;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        // The count stays 0 for any page, as images are numbered per document. Collect still runs,
        // so a host that asks here first can go on to the document-wide image calls.
        m_document.Images().Collect();
        return S_OK;
    });
}

// With a count of 0 no per-page index is valid; this call and the next leave the caller's value as
// it was.
HRESULT CPDFFile::get_PagesImageWidth(LONG, LONG, LONG*) { return S_OK; }
HRESULT CPDFFile::get_PagesImageHeight(LONG, LONG, LONG*) { return S_OK; }

HRESULT CPDFFile::get_PagesImageName(LONG, LONG, BSTR* pVal) {
    if (pVal) *pVal = nullptr;
    return S_OK;
}

HRESULT CPDFFile::GetPagesImage(LONG, LONG, IUnknown** ppunkImage) {
    if (ppunkImage) *ppunkImage = nullptr;
    return S_OK;
}

// ---------------------------------------------------------------- IOrlixFileDocumentInfo

HRESULT CPDFFile::InfoText(EPdfInfoKey key, BSTR* out) {
    // The four getters below differ only in their key. The out pointer is cleared before any work
    // starts, so a failure inside cannot leave the host with a stale string to free.
    if (!out) return E_POINTER;
    *out = nullptr;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        *out = NewBstr(m_document.InfoString(key));
        return S_OK;
    });
}

HRESULT CPDFFile::get_Title(BSTR* pText) { return InfoText(EPdfInfoKey::Title, pText); }
HRESULT CPDFFile::get_Author(BSTR* pText) { return InfoText(EPdfInfoKey::Author, pText); }
HRESULT CPDFFile::get_Subject(BSTR* pText) { return InfoText(EPdfInfoKey::Subject, pText); }
HRESULT CPDFFile::get_Keywords(BSTR* pText) { return InfoText(EPdfInfoKey::Keywords, pText); }
