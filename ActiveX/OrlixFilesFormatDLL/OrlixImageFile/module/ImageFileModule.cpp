// The COM module OrlixImageFile: COrlixImageFile presents one image file as a
// document through IOrlixFile, delegating to the page handler chosen by the
// file's extension. Every method takes the object's lock, so a getter never
// runs while CloseFile deletes the handler.
#include "ImageFileHandler.h"
#include "interfaces/PageImageFactory.h"
#include "interfaces/SourceFile.h"

#include <memory>

namespace {

class COrlixImageFile final : public CSourceFile<COrlixImageFile, CImageFileHandler> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kImageFile;

    ~COrlixImageFile() override { CloseSource(); }

    static std::unique_ptr<CImageFileHandler> CreateSource(const std::string& path) {
        return CreateImageFileHandler(path);
    }
    void ForgetSource() { releaseKept(); }

    HRESULT get_PageCount(LONG* pVal) override {
        return Ask(pVal, LONG(0), [&] { return m_source->PageCount(); });
    }
    HRESULT get_PageWidth(LONG Index, LONG* pVal) override {
        return Ask(pVal, LONG(0), [&] { return m_source->PageWidth(Index); });
    }
    HRESULT get_PageHeight(LONG Index, LONG* pVal) override {
        return Ask(pVal, LONG(0), [&] { return m_source->PageHeight(Index); });
    }
    HRESULT get_PageHorizontalDPI(LONG Index, double* pVal) override {
        return Ask(pVal, 0.0, [&] { return m_source->HorizontalDPI(Index); });
    }
    HRESULT get_PageVerticalDPI(LONG Index, double* pVal) override {
        return Ask(pVal, 0.0, [&] { return m_source->VerticalDPI(Index); });
    }
    HRESULT get_HasInternalZoom(LONG* pVal) override {
        return Ask(pVal, LONG(0), [&] { return m_source->HasInternalZoom(); });
    }
    HRESULT get_PageFormat(LONG Index, LONG* pVal) override {
        return Ask(pVal, LONG(CPageBitmap::BGR), [&] { return m_source->PageFormat(Index); });
    }
    HRESULT GetPage(LONG Index, double Zoom, IUnknown** ppImage) override {
        if (!ppImage) return E_POINTER;
        *ppImage = nullptr;
        return Locked([&] {
            if (!m_source) return S_FALSE;
            std::shared_ptr<const CPageBitmap> page = m_source->GetPage(Index, Zoom);
            if (!page) return S_FALSE; // no page to give, not a blank success
            if (!m_source->KeepsPage()) {
                orlix::readers::CreatePageImage(*page, ppImage);
                return S_OK;
            }
            // PNG and Photoshop pages: one page image, a new reference for
            // every caller.
            if (!m_kept || m_keptBitmap != page) {
                releaseKept();
                if (orlix::readers::CreatePageImage(*page, &m_kept) != S_OK) return S_OK;
                m_keptBitmap = page;
            }
            m_kept->AddRef();
            *ppImage = m_kept;
            return S_OK;
        });
    }

private:
    // Without a handler: S_FALSE with the given empty answer.
    template <class T, class F>
    HRESULT Ask(T* out, T empty, F&& compute) {
        if (!out) return E_POINTER;
        *out = empty;
        return Locked([&] {
            if (!m_source) return S_FALSE;
            *out = static_cast<T>(compute());
            return S_OK;
        });
    }
    void releaseKept() {
        if (m_kept) m_kept->Release();
        m_kept = nullptr;
        m_keptBitmap.reset();
    }
    IUnknown* m_kept = nullptr;
    std::shared_ptr<const CPageBitmap> m_keptBitmap;
};

} // namespace

ORLIX_COM_MODULE(orlix::readers::kImageModule, COrlixImageFile)
