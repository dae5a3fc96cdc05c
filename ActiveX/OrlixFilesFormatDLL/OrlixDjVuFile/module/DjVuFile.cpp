#include "module/DjVuFile.h"

#include "core/DjVuRender.h"
#include "core/DjVuText.h"
#include "module/DjVuFileContentItem.h"

#include <filesystem>
#include <system_error>

using orlix::com::guarded;

namespace {
// Page-image pixel kinds.
constexpr LONG kPixelBgr = 1;
constexpr LONG kPixelBilevel = 3;
// Page-image orientation: rows stored bottom row first.
constexpr LONG kRowsBottomUp = 2;
} // namespace

CDjVuFile::CDjVuFile() : m_document(new CDjVuDocument) {}

CDjVuFile::~CDjVuFile() { CloseFile(); }

// ---------------------------------------------------------------- IOrlixFile

HRESULT CDjVuFile::OpenFile(BSTR FilePath) {
    CloseFile();
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        const std::u16string wide(FilePath ? FilePath : u"", FilePath ? SysStringLen(FilePath) : 0);
        const std::string path = DjVuText::Utf16ToUtf8(wide);
        std::error_code error;
        if (path.empty() || !std::filesystem::exists(path, error) || !m_document->Open(path)) {
            m_document->Close();
            return S_FALSE;
        }
        m_loaded = true;
        return S_OK;
    });
}

HRESULT CDjVuFile::CloseFile() {
    return guarded([&] {
        std::scoped_lock lock(m_lock);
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
    std::scoped_lock lock(m_lock);
    if (m_loaded) *pVal = m_document->PageCount();
    return S_OK;
}

const SPageInfo* CDjVuFile::EnsurePageInfo(LONG index) {
    if (index < 0) return nullptr;
    if (const SPageInfo* known = m_pageInfo.Find(index)) return known;
    CRefPtr<CDjVuPage> page = m_document->GetPage(index);
    const CDjVuInfo* info = page ? page->GetInfo() : nullptr;
    if (!info) return nullptr;
    int32_t width = info->width, height = info->height;
    DjVuRender::RotatedSize(info->orientation, width, height);
    // The kind GetPage will produce, from the renderer's own rule.
    const int32_t format = DjVuRender::PageKind(*page) == CDjVuBitmap::BGR ? kPixelBgr : kPixelBilevel;
    if (!m_pageInfo.SetPageInfo(uint32_t(index), format, width, height, info->resolution, info->resolution))
        return nullptr;
    return m_pageInfo.Find(index);
}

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
    if (!ppImage) return S_FALSE;
    *ppImage = nullptr;
    return guarded([&] {
        std::scoped_lock lock(m_lock);
        if (!m_loaded || !EnsurePageInfo(Index)) return S_OK;
        CRefPtr<CDjVuPage> page = m_document->GetPage(Index);
        CRefPtr<CDjVuBitmap> bitmap = page ? DjVuRender::RenderPage(*page, Zoom) : CRefPtr<CDjVuBitmap>();
        if (!bitmap || !bitmap->GetData() || bitmap->GetByteSize() > size_t(INT32_MAX)) return S_FALSE;
        IPageImage* image = nullptr;
        if (FAILED(CoCreateInstance(CLSID_PageImage, nullptr, CLSCTX_ALL, IID_IPageImage,
                                    reinterpret_cast<void**>(&image))) ||
            !image)
            return S_FALSE;
        const bool colour = bitmap->GetFormat() == CDjVuBitmap::BGR;
        image->put_Width(bitmap->GetWidth());
        image->put_Height(bitmap->GetHeight());
        image->put_PixelFormat(colour ? kPixelBgr : kPixelBilevel);
        image->put_Stride(bitmap->GetWidth() * (colour ? 3 : 1));
        image->put_Orientation(kRowsBottomUp);
        // The object owns the buffer once it accepts it; no copy is made.
        if (FAILED(image->AttachBuffer(bitmap->GetData(), LONG(bitmap->GetByteSize())))) {
            image->Release();
            return S_FALSE;
        }
        bitmap->DetachBuffer();
        const HRESULT hr = image->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppImage));
        image->Release();
        return SUCCEEDED(hr) ? S_OK : S_FALSE;
    });
}

// ---------------------------------------------------------------- IOrlixFileContent

HRESULT CDjVuFile::get_ChildsCount(LONG* pVal) {
    if (!pVal) return E_POINTER;
    std::scoped_lock lock(m_lock);
    int32_t count = 0;
    const bool ok = m_outline.ChildsCount(count);
    *pVal = count;
    return ok ? S_OK : S_FALSE;
}

HRESULT CDjVuFile::GotoRoot() {
    std::scoped_lock lock(m_lock);
    m_outline.GotoRoot();
    return S_OK;
}

#define ORLIX_DJVU_CURSOR_MOVE(Name)              \
    HRESULT CDjVuFile::Name() {                   \
        std::scoped_lock lock(m_lock);            \
        return m_outline.Name() ? S_OK : S_FALSE; \
    }
ORLIX_DJVU_CURSOR_MOVE(GotoParent)
ORLIX_DJVU_CURSOR_MOVE(GotoChilds)
ORLIX_DJVU_CURSOR_MOVE(GotoFirst)
ORLIX_DJVU_CURSOR_MOVE(GotoPrevious)
ORLIX_DJVU_CURSOR_MOVE(GotoNext)
ORLIX_DJVU_CURSOR_MOVE(GotoLast)
#undef ORLIX_DJVU_CURSOR_MOVE

HRESULT CDjVuFile::ItemOut(IFileContentEntry* entry, IOrlixFileContentItem** pItem) {
    // Every entry of this tree is a CDjVuFileContentItem.
    if (entry) *pItem = static_cast<CDjVuFileContentItem*>(entry)->NewItemReference();
    return S_OK;
}

HRESULT CDjVuFile::GetCurrentItem(IOrlixFileContentItem** pItem) {
    if (!pItem) return S_FALSE;
    *pItem = nullptr;
    std::scoped_lock lock(m_lock);
    return ItemOut(m_outline.CurrentItem(), pItem);
}

HRESULT CDjVuFile::GetItem(LONG lItemID, IOrlixFileContentItem** pItem) {
    if (!pItem) return S_FALSE;
    *pItem = nullptr;
    std::scoped_lock lock(m_lock);
    return ItemOut(m_outline.Item(lItemID), pItem);
}

// ---------------------------------------------------------------- IOrlixFileText

HRESULT CDjVuFile::GetPageText(LONG, BSTR* pText) {
    if (pText) *pText = nullptr;
    return S_FALSE;
}
HRESULT CDjVuFile::GetTextRectsByRect(LONG, tagRECT, SAFEARRAY** psaRectangles) {
    if (psaRectangles) *psaRectangles = nullptr;
    return S_FALSE;
}
HRESULT CDjVuFile::GetTextRectsByTextIndex(LONG, LONG, LONG, SAFEARRAY** psaRectangles) {
    if (psaRectangles) *psaRectangles = nullptr;
    return S_FALSE;
}
HRESULT CDjVuFile::GetTextByRect(LONG, tagRECT, BSTR* pText) {
    if (pText) *pText = nullptr;
    return S_FALSE;
}
HRESULT CDjVuFile::GetTextIndexByRect(LONG, tagRECT, LONG* pTextStartIndex, LONG* pTextLength) {
    if (pTextStartIndex) *pTextStartIndex = 0;
    if (pTextLength) *pTextLength = 0;
    return S_FALSE;
}

// ---------------------------------------------------------------- IOrlixFileInternalLinks

HRESULT CDjVuFile::IsInLink(LONG, tagPOINT, VARIANT_BOOL* pVal) {
    if (!pVal) return S_FALSE;
    *pVal = VARIANT_FALSE;
    return S_OK;
}
HRESULT CDjVuFile::GetLink(LONG, tagPOINT, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    if (pDstPageIndex) *pDstPageIndex = -1;
    if (pDstTopLeft) *pDstTopLeft = tagPOINT{0, 0};
    return S_FALSE;
}
HRESULT CDjVuFile::GetLinkIndex(LONG, tagPOINT, LONG* pLinkIndex) {
    if (pLinkIndex) *pLinkIndex = -1;
    return S_FALSE;
}
HRESULT CDjVuFile::GetLinkType(LONG, LONG, LONG* pType) {
    if (pType) *pType = 0;
    return S_FALSE;
}
HRESULT CDjVuFile::GetLinkDestination(LONG, LONG, BSTR* pDst) {
    if (pDst) *pDst = nullptr;
    return S_FALSE;
}
// Named destinations do not exist in DjVu documents.
HRESULT CDjVuFile::GetDestinationByName(BSTR, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) {
    if (!pDstPageIndex || !pDstTopLeft) return S_FALSE;
    *pDstPageIndex = -1;
    *pDstTopLeft = tagPOINT{0, 0};
    return S_OK;
}
