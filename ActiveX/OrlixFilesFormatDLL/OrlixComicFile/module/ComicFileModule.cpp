// The COM module OrlixComicFile: COrlixComicFile presents a comic-book
// archive as a document whose pages are its images in name order, at their
// stored size (no internal zoom; a page above the page budget comes out
// reduced). Page sizes are read from each page's image header, without
// decoding, and kept per page until the archive closes; pixels are never
// kept.
// Every IOrlixFile method runs under the object's lock.
#include "ComicArchive.h"

#include "interfaces/PageImageFactory.h"
#include "interfaces/SourceFile.h"
#include "outline/PageInfoCache.h"

#include <memory>

namespace {

// What a decoded page reports, and what a page without an image reports
// (its GetPage fails).
constexpr int32_t kDecodedDpi = 96;
constexpr int32_t kBlankSide = 100;
constexpr int32_t kBlankDpi = 100;
constexpr int32_t kBlankFormat = CPageBitmap::Bilevel;

class COrlixComicFile final : public CSourceFile<COrlixComicFile, CComicArchive> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kComicFile;

    ~COrlixComicFile() override { CloseSource(); }

    static std::unique_ptr<CComicArchive> CreateSource(const std::string& path) { return CreateComicArchive(path); }
    void ForgetSource() { m_info.Clear(); }

    HRESULT get_PageCount(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = 0;
        return Locked([&] {
            if (m_source) *pVal = m_source->PageCount();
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
            if (!m_source) return S_OK;
            // Pages come at their stored size: the caller scales.
            if (std::shared_ptr<const CPageBitmap> page = m_source->GetPage(Index))
                if (orlix::readers::CreatePageImage(*page, ppImage) == S_OK) return S_OK;
            // No image rather than a blank page that would pass for the real one.
            return S_FALSE;
        });
    }

private:
    // A page-information getter: 0 without an archive (S_OK), 0 with S_FALSE
    // for an index without a page, else the field of the page's record.
    template <class T, class F>
    HRESULT Info(LONG index, T* out, F&& field) {
        if (!out) return E_POINTER;
        *out = 0;
        return Locked([&] {
            if (!m_source) return S_OK;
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
        if (!m_source || index < 0 || index >= m_source->PageCount()) return nullptr;
        SPageHeader page;
        const bool stored =
            m_source->GetPageHeader(index, page)
                ? m_info.SetPageInfo(uint32_t(index), page.kind, page.width, page.height, kDecodedDpi, kDecodedDpi)
                : m_info.SetPageInfo(uint32_t(index), kBlankFormat, kBlankSide, kBlankSide, kBlankDpi, kBlankDpi);
        return stored ? m_info.Find(index) : nullptr;
    }
    CPageInfoCache m_info;
};

} // namespace

ORLIX_COM_MODULE(orlix::readers::kComicModule, COrlixComicFile)
