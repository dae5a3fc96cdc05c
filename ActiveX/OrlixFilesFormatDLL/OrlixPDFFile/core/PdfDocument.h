// One open PDF document of a reader object: opening with a password, page
// geometry, rendering, document information. Every method takes the
// reader's lock, which lives in the shared state so that outline items made
// for a document can check, after the reader is gone, that it is closed.
#pragma once

#include <cstddef> // before the bitmap header, which needs size_t

#include "base/PageBitmap.h"
#include "outline/PageInfoCache.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

class PDFDoc;
class CPdfRenderDevice;
class CPdfImageCollector;

// What a reader and the outline items it made share. The document is
// destroyed at close; the generation tells items made for an earlier one.
struct CPdfSharedState {
    std::recursive_mutex mutex;
    std::unique_ptr<PDFDoc> doc;
    uint64_t generation = 0;
};

enum class EPdfOpen { Ok, Failed, PasswordRequired };
// Stopped: the render passed its deadline or was cancelled; no page.
enum class EPdfRender { Ok, NoPage, Refused, Stopped };

// A rendered page in the engine's own buffer, handed over without a copy:
// rows of B, G, R, stride bytes apart, top row first, std::malloc memory.
struct SPdfRendered {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::unique_ptr<uint8_t, decltype(&std::free)> pixels{nullptr, &std::free};
};
enum class EPdfInfoKey { Title, Author, Subject, Keywords };

class CPdfDocument {
public:
    // Bytes per pixel of the engine's bitmap: colour and alpha planes. A
    // page whose bitmap would exceed the kit's page budget is not rendered.
    static constexpr int64_t kEngineBytesPerPixel = 4;

    CPdfDocument();
    ~CPdfDocument();
    CPdfDocument(const CPdfDocument&) = delete;
    CPdfDocument& operator=(const CPdfDocument&) = delete;

    std::recursive_mutex& Lock() const { return m_state->mutex; }
    const std::shared_ptr<CPdfSharedState>& State() const { return m_state; }

    // Closes any open document first. The password goes as ANSI bytes; when
    // those are refused and it holds other characters, as UTF-8.
    EPdfOpen Open(const std::string& path, const std::u16string& password);
    void Close();
    bool IsOpen() const;
    PDFDoc* Doc() const; // the caller holds Lock()

    int32_t PageCount() const;
    // The page's record, filled on first use; nullptr for an index outside
    // the document or without one.
    const SPageInfo* PageInfo(int32_t index);

    // Renders at 72 x zoom dpi with the crop box, composited over white,
    // within the kit's render deadline for the page's size; *cancel, when
    // given, stops the render once another thread sets it. The engine's
    // bitmap is handed over and nothing of it stays behind.
    EPdfRender Render(int32_t index, double zoom, SPdfRendered& out, const std::atomic<bool>* cancel = nullptr);
    // The same into a page bitmap (a copy).
    EPdfRender Render(int32_t index, double zoom, CPageBitmap& out);

    // Title, Author, Subject or Keywords from the information dictionary;
    // empty when absent or not a string.
    std::u16string InfoString(EPdfInfoKey key) const;

    CPdfImageCollector& Images() { return *m_images; }
    // JPEG images the renderer decoded reduced since the document opened (tests).
    int ReducedImages() const;

private:
    EPdfOpen TryOpen(const std::string& path, const std::string& password);

    std::shared_ptr<CPdfSharedState> m_state;
    std::unique_ptr<CPdfRenderDevice> m_renderer;
    std::unique_ptr<CPdfImageCollector> m_images;
    CPageInfoCache m_pages;
};
