// The test reader module OrlixTestReader: a reader registered under the
// outside TIFF reader's class identifier whose answers come from the text
// file it opens (see FakeDocument.h). Test use only.
#include "FakeDocument.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"

#include <mutex>
#include <optional>
#include <stdexcept>

namespace orlix::testing {

inline constexpr orlix::com::ClassInfo kFakeReaderClass{CLSID_OutsideTIFFFile, "OrlixTestReader.FakeFile.1",
                                                        "OrlixTestReader.FakeFile", "CFakeFile Object"};
inline constexpr orlix::com::ModuleInfo kFakeReaderModule{
    "OrlixTestReader", orlix::com::guid("46FF4C11-9149-4204-8CE0-300577EA676D"), "OrlixTestReader 1.0 Type Library",
    orlix::com::guid("AD353DDD-9205-432F-A573-540D14F47E7B")};

// Holds at most one document and computes each answer from it on the spot. While none is open, the
// number getters answer 0 and the text getters a null string, still with S_OK. The getters go
// through value or text, which clear the output and then call run.
class CFakeFile final : public orlix::com::CComObject<CFakeFile, IOrlixFile, IOrlixFileDocumentInfo, OrlixFileEvents> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = kFakeReaderClass;

    HRESULT OpenFile(BSTR FilePath) override {
        return run("open", [&] {
            // Drops the old document first, so any failure below leaves the reader closed and not
            // answering from the previous file.
            m_doc.reset();
            std::string path;
            for (char16_t c : orlix::com::BstrView(FilePath)) {
                if (c >= 0x80) return S_FALSE; // test files have ASCII paths
                path.push_back(static_cast<char>(c));
            }
            auto doc = FakeDocument::load(path);
            if (!doc || doc->fail.count("open")) return S_FALSE;
            // run looks only at the stored document, so the new document's own open switches are
            // tested here. Throwing before the assignment also means that no stored document ever
            // carries "open", and a later OpenFile is not blocked by it.
            if (doc->throws.count("open")) throw std::runtime_error("open");
            m_doc = std::move(doc);
            return S_OK;
        });
    }
    HRESULT CloseFile() override {
        // Takes the lock directly instead of using run, so no throw word applies to closing.
        // Closing a closed reader also answers S_OK.
        std::scoped_lock lock(m_lock);
        m_doc.reset();
        return S_OK;
    }
    HRESULT get_PageCount(LONG* pVal) override {
        return value("pagecount", pVal, [&] { return m_doc ? m_doc->pages : 0; });
    }
    HRESULT get_PageWidth(LONG Index, LONG* pVal) override {
        return value("", pVal, [&] { return hasPage(Index) ? m_doc->pageSize(Index).first : 0; });
    }
    HRESULT get_PageHeight(LONG Index, LONG* pVal) override {
        return value("", pVal, [&] { return hasPage(Index) ? m_doc->pageSize(Index).second : 0; });
    }
    HRESULT get_PageHorizontalDPI(LONG Index, double* pVal) override {
        return value("", pVal, [&] { return hasPage(Index) ? m_doc->hdpi : 0.0; });
    }
    HRESULT get_PageVerticalDPI(LONG Index, double* pVal) override {
        return value("", pVal, [&] { return hasPage(Index) ? m_doc->vdpi : 0.0; });
    }
    HRESULT get_HasInternalZoom(LONG* pVal) override {
        return value("", pVal, [&] { return m_doc ? m_doc->internalZoom : 0; });
    }
    HRESULT get_PageFormat(LONG Index, LONG* pVal) override {
        return value("", pVal, [&] { return hasPage(Index) ? m_doc->format : 0; });
    }
    HRESULT GetPage(LONG Index, double Zoom, IUnknown** ppImage) override {
        // The output is cleared before run, so the caller finds null after S_FALSE and after a
        // throw alike.
        if (!ppImage) return E_POINTER;
        *ppImage = nullptr;
        return run("getpage", [&] {
            CPageBitmap bitmap;
            if (!m_doc || m_doc->fail.count("getpage") || !m_doc->render(Index, Zoom, bitmap)) return S_FALSE;
            const HRESULT hr = orlix::readers::CreatePageImage(bitmap, ppImage);
            // The image is first built from a correct bitmap. Only then are its claimed stride and
            // width changed, so creation succeeds and the damage is met by whoever reads the
            // image.
            if (hr == S_OK && (m_doc->lieStride || m_doc->lieWidth)) {
                IPageImage* image = nullptr;
                (*ppImage)->QueryInterface(IID_IPageImage, reinterpret_cast<void**>(&image));
                if (m_doc->lieStride) image->put_Stride(*m_doc->lieStride);
                if (m_doc->lieWidth) image->put_Width(*m_doc->lieWidth);
                // Gives back only the reference QueryInterface added; the one in ppImage belongs
                // to the caller.
                image->Release();
            }
            return hr;
        });
    }

    HRESULT get_Title(BSTR* pText) override { return text("title", pText, &FakeDocument::title); }
    HRESULT get_Author(BSTR* pText) override { return text("author", pText, &FakeDocument::author); }
    // The subject and keywords names work as throw words too, just like title and author.
    HRESULT get_Subject(BSTR* pText) override { return text("subject", pText, &FakeDocument::subject); }
    HRESULT get_Keywords(BSTR* pText) override { return text("keywords", pText, &FakeDocument::keywords); }

private:
    // Tests m_doc first, so callers may dereference it once this is true. Call it with the lock
    // held, as the lambdas passed to value do.
    bool hasPage(LONG index) const { return m_doc && index >= 0 && index < m_doc->pages; }

    // Every method: the object's lock, the document's throw switch, the guard.
    template <class F>
    HRESULT run(const char* method, F&& body) {
        // The lock is taken inside guarded, so an exception has already released it when the guard
        // turns it into a result.
        return orlix::com::guarded([&] {
            std::scoped_lock lock(m_lock);
            // An empty method name skips the switch. The test matters because "open,,title" puts
            // an empty word into the set.
            if (m_doc && *method && m_doc->throws.count(method)) throw std::runtime_error(method);
            return body();
        });
    }
    template <class T, class F>
    HRESULT value(const char* method, T* out, F&& compute) {
        // Null is refused before run, and the zero written here is what remains if run throws.
        if (!out) return E_POINTER;
        *out = T{};
        return run(method, [&] {
            *out = compute();
            return S_OK;
        });
    }
    // An empty field answers S_OK with a null BSTR, which COM treats as an empty string. Otherwise
    // the caller owns the new string and frees it with SysFreeString.
    HRESULT text(const char* method, BSTR* out, std::u16string FakeDocument::*field) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return run(method, [&] {
            if (!m_doc || ((*m_doc).*field).empty()) return S_OK;
            const std::u16string& s = (*m_doc).*field;
            *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
            // Only a non-empty text gets here, so null means that memory ran out.
            if (!*out) throw std::bad_alloc();
            return S_OK;
        });
    }

    // Recursive, so a call that re-enters this object on the same thread does not deadlock.
    std::recursive_mutex m_lock;
    // Empty while no file is open; read and changed only under m_lock.
    std::optional<FakeDocument> m_doc;
};

} // namespace orlix::testing

ORLIX_COM_MODULE(orlix::testing::kFakeReaderModule, orlix::testing::CFakeFile)
