#include "module/PDFFile.h"

#include "core/PdfImages.h"
#include "core/PdfOutline.h"
#include "core/PdfText.h"
#include "interfaces/PageImageFactory.h"
#include "interfaces/RectArray.h"
#include "module/PDFFileContentItem.h"

#include <mutex>
#include <new>

namespace {

using orlix::com::guarded;

using orlix::com::NewBstr;
using orlix::readers::ToTextRect;

// Outline items are made through COM, as any client would make them; an
// item that is not this module's own cannot carry a destination.
IFileContentEntry* MakeOutlineItem(SPdfOutlineEntryInit& init) {
    IOrlixFileContentItem* itf = nullptr;
    if (CoCreateInstance(CLSID_CPDFFileContentItem, nullptr, CLSCTX_ALL, IID_IOrlixFileContentItem,
                         reinterpret_cast<void**>(&itf)) != S_OK ||
        !itf)
        return nullptr;
    auto* item = dynamic_cast<CPDFFileContentItem*>(itf);
    if (!item) {
        itf->Release();
        return nullptr;
    }
    item->Core().SetTarget(std::move(init.target));
    item->put_ItemPageIndex(CFileContentItemData::kUnresolved);
    item->Core().Data().name = std::move(init.title);
    return item; // the creation reference
}

} // namespace

CPDFFile::~CPDFFile() { CloseFile(); }

// ---------------------------------------------------------------- IOrlixFile

HRESULT CPDFFile::OpenFile(BSTR FilePath) {
    return guarded([&] {
        std::scoped_lock lock(Lock());
        CloseFile();
        const std::u16string path(FilePath ? FilePath : u"", FilePath ? SysStringLen(FilePath) : 0);
        switch (m_document.Open(PdfText::Utf16ToUtf8(path), m_password)) {
        case EPdfOpen::PasswordRequired: return kPasswordRequired;
        case EPdfOpen::Failed: return S_FALSE;
        case EPdfOpen::Ok: break;
        }
        PdfOutline::Build(m_document, m_tree, MakeOutlineItem);
        m_text.Bind(m_document.Doc());
        m_links.Bind(m_document.Doc(), path);
        return S_OK;
    });
}

HRESULT CPDFFile::CloseFile() {
    m_closing.store(true);
    const HRESULT hr = guarded([&] {
        std::scoped_lock lock(Lock());
        m_text.Bind(nullptr);
        m_links.Bind(nullptr, {});
        m_document.Close();
        m_tree.Clear();
        return S_OK;
    });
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
    if (!ppImage) return S_FALSE;
    *ppImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        SPdfRendered page;
        switch (m_document.Render(Index, Zoom, page, &m_closing)) {
        case EPdfRender::NoPage: return S_OK;
        case EPdfRender::Refused:
        case EPdfRender::Stopped: return S_FALSE;
        case EPdfRender::Ok: break;
        }
        // The engine's buffer becomes the page image's: no second copy.
        IPageImage* image = orlix::readers::CreateEmptyPageImage();
        if (!image) return S_FALSE;
        image->put_Orientation(0);
        image->put_Width(page.width);
        image->put_Height(page.height);
        image->put_PixelFormat(CPageBitmap::BGR);
        image->put_Stride(page.stride);
        const LONG size = LONG(int64_t(page.stride) * page.height); // within the budget
        if (FAILED(image->AttachBuffer(page.pixels.get(), size))) {
            image->Release();
            return S_FALSE;
        }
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
        m_password.assign(newVal ? newVal : u"", newVal ? SysStringLen(newVal) : 0);
        return S_OK;
    });
}

// ---------------------------------------------------------------- IOrlixFileContent

HRESULT CPDFFile::get_ChildsCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::scoped_lock lock(Lock());
    int32_t count = 0;
    const bool ok = m_tree.ChildsCount(count);
    *pVal = count;
    return ok ? S_OK : S_FALSE;
}

HRESULT CPDFFile::GotoRoot() {
    std::scoped_lock lock(Lock());
    m_tree.GotoRoot();
    return S_OK;
}

#define ORLIX_PDF_CURSOR_MOVE(Name)              \
    HRESULT CPDFFile::Name() {                   \
        std::scoped_lock lock(Lock());           \
        return m_tree.Name() ? S_OK : S_FALSE;   \
    }
ORLIX_PDF_CURSOR_MOVE(GotoParent)
ORLIX_PDF_CURSOR_MOVE(GotoChilds)
ORLIX_PDF_CURSOR_MOVE(GotoFirst)
ORLIX_PDF_CURSOR_MOVE(GotoPrevious)
ORLIX_PDF_CURSOR_MOVE(GotoNext)
ORLIX_PDF_CURSOR_MOVE(GotoLast)
#undef ORLIX_PDF_CURSOR_MOVE

HRESULT CPDFFile::ItemOut(IFileContentEntry* entry, IOrlixFileContentItem** pItem) {
    // Every entry of this tree was made by MakeOutlineItem.
    if (entry) *pItem = static_cast<CPDFFileContentItem*>(entry)->NewItemReference();
    return S_OK;
}

HRESULT CPDFFile::GetCurrentItem(IOrlixFileContentItem** pItem) {
    if (!pItem) return S_FALSE;
    *pItem = nullptr;
    std::scoped_lock lock(Lock());
    return ItemOut(m_tree.CurrentItem(), pItem);
}

HRESULT CPDFFile::GetItem(LONG lItemID, IOrlixFileContentItem** pItem) {
    if (!pItem) return S_FALSE;
    *pItem = nullptr;
    std::scoped_lock lock(Lock());
    return ItemOut(m_tree.Item(lItemID), pItem);
}

// ---------------------------------------------------------------- IOrlixFileText

template <class F>
HRESULT CPDFFile::WithPageText(LONG index, F query) {
    return guarded([&] {
        std::scoped_lock lock(Lock());
        if (!m_document.IsOpen()) return S_FALSE;
        if (CRefPtr<CPDFPageText> page = m_text.Get(index)) query(*page);
        return S_OK;
    });
}

HRESULT CPDFFile::RectsOut(const std::vector<STextRect>& rects, SAFEARRAY** out) {
    if (rects.empty()) return S_OK; // the caller's array stays as passed
    SAFEARRAY* array = orlix::readers::CreateTextRectArray(rects);
    if (!array) throw std::bad_alloc();
    *out = array;
    return S_OK;
}

HRESULT CPDFFile::GetPageText(LONG PageIndex, BSTR* pText) {
    if (!pText) return E_POINTER;
    *pText = nullptr; // a page outside the document must not leave the caller a stray pointer
    return WithPageText(PageIndex, [&](CPDFPageText& page) { *pText = NewBstr(page.GetText()); });
}

HRESULT CPDFFile::GetTextRectsByRect(LONG PageIndex, tagRECT rc, SAFEARRAY** psaRectangles) {
    if (!psaRectangles) return E_POINTER;
    return WithPageText(PageIndex, [&](CPDFPageText& page) {
        std::vector<STextRect> rects;
        page.GetRectsByRect(ToTextRect(rc), rects);
        RectsOut(rects, psaRectangles);
    });
}

HRESULT CPDFFile::GetTextRectsByTextIndex(LONG PageIndex, LONG TextStartIndex, LONG TextLength,
                                          SAFEARRAY** psaRectangles) {
    if (!psaRectangles) return E_POINTER;
    return WithPageText(PageIndex, [&](CPDFPageText& page) {
        std::vector<STextRect> rects;
        page.GetRectsByTextIndex(TextStartIndex, TextLength, rects);
        RectsOut(rects, psaRectangles);
    });
}

HRESULT CPDFFile::GetTextByRect(LONG PageIndex, tagRECT rc, BSTR* pText) {
    if (!pText) return E_POINTER;
    *pText = nullptr;
    return WithPageText(PageIndex, [&](CPDFPageText& page) {
        *pText = NewBstr(page.GetTextByRect(ToTextRect(rc)));
    });
}

HRESULT CPDFFile::GetTextIndexByRect(LONG PageIndex, tagRECT rc, LONG* pTextStartIndex, LONG* pTextLength) {
    if (!pTextStartIndex || !pTextLength) return E_POINTER;
    *pTextStartIndex = -1;
    *pTextLength = 0;
    return WithPageText(PageIndex, [&](CPDFPageText& page) {
        int32_t start = -1, length = 0;
        page.GetTextIndexByRect(ToTextRect(rc), start, length);
        *pTextStartIndex = start;
        *pTextLength = length;
    });
}

// ---------------------------------------------------------------- IOrlixFileInternalLinks

CPageLinks* CPDFFile::PageLinks(LONG index) {
    return m_document.IsOpen() && index >= 0 ? m_links.Get(index) : nullptr;
}

HRESULT CPDFFile::IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    *pVal = VARIANT_FALSE;
    return guarded([&] {
        std::scoped_lock lock(Lock());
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
        const std::u16string name(bsName ? bsName : u"", bsName ? SysStringLen(bsName) : 0);
        // Names are bytes: the ANSI form first, then UTF-8 for names it cannot hold.
        std::unique_ptr<LinkDest> dest = PdfOutline::FindDest(doc, PdfText::Utf16ToAnsi(name));
        if (!dest) dest = PdfOutline::FindDest(doc, PdfText::Utf16ToUtf8(name));
        if (!dest || !dest->isOk()) return S_FALSE;
        const SPdfDestPoint point = PdfLinks::Locate(doc, *dest, false);
        if (point.page < 0) return S_FALSE;
        *pDstPageIndex = point.page;
        *pDstTopLeft = tagPOINT{point.x, point.y};
        return S_OK;
    });
}

// ---------------------------------------------------------------- IOrlixFileImageResource

HRESULT CPDFFile::get_ImagesCount(LONG* pCount) {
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
    const auto& images = m_document.Images().Images();
    *pVal = ImageIndex >= 0 && size_t(ImageIndex) < images.size() ? images[size_t(ImageIndex)].width : 0;
    return S_OK;
}

HRESULT CPDFFile::get_ImageHeight(LONG ImageIndex, LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::scoped_lock lock(Lock());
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
        if (m_document.Images().Extract(ImageIndex, bitmap)) orlix::readers::CreatePageImage(bitmap, ppunkImage);
        return S_OK;
    });
}

HRESULT CPDFFile::get_PagesImagesCount(LONG, LONG* pCount) {
    if (!pCount) return E_POINTER;
    *pCount = 0;
    return guarded([&] {
        std::scoped_lock lock(Lock());
        m_document.Images().Collect();
        return S_OK;
    });
}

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
