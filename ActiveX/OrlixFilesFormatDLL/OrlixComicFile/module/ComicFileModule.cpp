// The COM module OrlixComicFile: COrlixComicFile presents a comic-book
// archive as a document whose pages are its images in name order, at their
// stored size (no internal zoom; a page above the page budget comes out
// reduced). Page sizes are read from each page's image header, without
// decoding, and kept per page until the archive closes; pixels are never
// kept.
// Every IOrlixFile method runs under the object's lock.
#include "ComicArchive.h"

#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"
#include "outline/PageInfoCache.h"
#include "text/CodePage.h"

#include <memory>
#include <mutex>

namespace {

// What a decoded page reports, and what a page without an image reports.
constexpr int32_t kDecodedDpi = 96;
constexpr int32_t kBlankSide = 100;
constexpr int32_t kBlankDpi = 100;
constexpr int32_t kBlankFormat = 0;

class COrlixComicFile final : public orlix::com::CComObject<COrlixComicFile, IOrlixFile, OrlixFileEvents> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kComicFile;

    ~COrlixComicFile() override { closeArchive(); }

    HRESULT OpenFile(BSTR FilePath) override {
        return Locked([&] {
            closeArchive();
            const std::string path = CodePage::Utf16ToUtf8(std::u16string(FilePath ? FilePath : u"", SysStringLen(FilePath)));
            std::unique_ptr<CComicArchive> archive = CreateComicArchive(path);
            if (!archive || !archive->Open(path)) return S_FALSE;
            m_archive = std::move(archive);
            return S_OK;
        });
    }
    HRESULT CloseFile() override {
        return Locked([&] {
            closeArchive();
            return S_OK;
        });
    }
    HRESULT get_PageCount(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = 0;
        return Locked([&] {
            if (m_archive) *pVal = m_archive->PageCount();
            return S_OK;
        });
    }
    HRESULT get_PageWidth(LONG Index, LONG* pVal) override {
        return Info(Index, pVal, [](const SPageInfo& p) { return p.width; });
    }
    HRESULT get_PageHeight(LONG Index, LONG* pVal) override {
        return Info(Index, pVal, [](const SPageInfo& p) { return p.height; });
    }
    HRESULT get_PageHorizontalDPI(LONG Index, double* pVal) override {
        return Info(Index, pVal, [](const SPageInfo& p) { return p.horizontalResolution; });
    }
    HRESULT get_PageVerticalDPI(LONG Index, double* pVal) override {
        return Info(Index, pVal, [](const SPageInfo& p) { return p.verticalResolution; });
    }
    HRESULT get_PageFormat(LONG Index, LONG* pVal) override {
        return Info(Index, pVal, [](const SPageInfo& p) { return p.format; });
    }
    HRESULT get_HasInternalZoom(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = 0;
        return Locked([] { return S_OK; });
    }
    HRESULT GetPage(LONG Index, double /*Zoom*/, IUnknown** ppImage) override {
        if (!ppImage) return E_POINTER;
        *ppImage = nullptr;
        return Locked([&] {
            if (!m_archive) return S_OK;
            // Pages come at their stored size: the caller scales.
            if (std::shared_ptr<const CPageBitmap> page = m_archive->GetPage(Index))
                if (orlix::readers::CreatePageImage(*page, ppImage) == S_OK) return S_OK;
            return blankPage(ppImage);
        });
    }

private:
    template <class F>
    HRESULT Locked(F&& body) {
        return orlix::com::guarded([&] {
            std::scoped_lock lock(m_lock);
            return body();
        });
    }
    // A page-information getter: 0 without an archive (S_OK), 0 with S_FALSE
    // for an index without a page, else the field of the page's record.
    template <class T, class F>
    HRESULT Info(LONG index, T* out, F&& field) {
        if (!out) return E_POINTER;
        *out = 0;
        return Locked([&] {
            if (!m_archive) return S_OK;
            const SPageInfo* info = ensurePageInfo(index);
            if (!info) return S_FALSE;
            *out = static_cast<T>(field(*info));
            return S_OK;
        });
    }
    // The record of one page, filled from the page's image header the first
    // time. Only indexes of existing pages get one.
    const SPageInfo* ensurePageInfo(LONG index) {
        if (const SPageInfo* known = m_info.Find(index)) return known;
        if (!m_archive || index < 0 || index >= m_archive->PageCount()) return nullptr;
        SPageHeader page;
        const bool stored = m_archive->GetPageHeader(index, page)
                                ? m_info.SetPageInfo(uint32_t(index), page.kind, page.width, page.height, kDecodedDpi, kDecodedDpi)
                                : m_info.SetPageInfo(uint32_t(index), kBlankFormat, kBlankSide, kBlankSide, kBlankDpi, kBlankDpi);
        return stored ? m_info.Find(index) : nullptr;
    }
    // White 100 x 100, one byte per pixel.
    static HRESULT blankPage(IUnknown** ppImage) {
        CPageBitmap blank;
        if (!blank.allocate(CPageBitmap::Bilevel, kBlankSide, kBlankSide)) return S_FALSE;
        return orlix::readers::CreatePageImage(blank, ppImage);
    }
    void closeArchive() {
        m_archive.reset();
        m_info.Clear();
    }

    std::recursive_mutex m_lock;
    std::unique_ptr<CComicArchive> m_archive;
    CPageInfoCache m_info;
};

} // namespace

ORLIX_COM_MODULE(orlix::readers::kComicModule, COrlixComicFile)
