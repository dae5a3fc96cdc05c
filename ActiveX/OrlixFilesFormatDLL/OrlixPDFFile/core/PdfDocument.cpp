/*
 * Turns a path and a password into a live poppler document, then serves page sizes, renders and
 * information strings from it. Open first closes what was there, starts the engine, tries the
 * password in up to three forms and last builds the renderer and binds the image collector, both
 * of which point into the document. Render needs that renderer and hands the engine's buffer to
 * the caller, while the page-bitmap overload copies from it. Close undoes this in reverse, so
 * nothing keeps a pointer to a destroyed document. The lock is recursive because Open calls Close,
 * and one Render the other, with room for callers already holding it.
 */
#include "core/PdfDocument.h"

#include "core/PdfEngine.h"
#include "core/PdfImages.h"
#include "core/PdfPageRun.h"
#include "core/PdfRenderDevice.h"
#include "core/PdfText.h"

#include "budget/DecodeBudget.h"
#include "text/Utf.h"

#include <Catalog.h>
#include <ErrorCodes.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <new>

namespace {

// Decides whether a refused password gets a second try as UTF-8. An empty text counts as ASCII, so
// it gets none.
bool IsAscii(std::u16string_view text) {
    for (char16_t u : text)
        if (u >= 0x80) return false;
    return true;
}

// Crop-box size in points, exchanged for a quarter-turned page.
void PageSize(Page* page, double& width, double& height) {
    const PDFRectangle* box = page->getCropBox();
    width = box->x2 - box->x1;
    height = box->y2 - box->y1;
    // Rotations of 90 and 270 give the odd quotients 1 and 3 and swap the sides; 0 and 180 leave
    // them.
    if ((page->getRotate() / 90) % 2 == 1) std::swap(width, height);
}

} // namespace

CPdfDocument::CPdfDocument()
    : m_state(std::make_shared<CPdfSharedState>()), m_images(std::make_unique<CPdfImageCollector>()) {}

CPdfDocument::~CPdfDocument() { Close(); }

// Stores the document in the shared state only on success, so after a refusal Open can try again
// with other bytes.
EPdfOpen CPdfDocument::TryOpen(const std::string& path, const std::string& password) {
    // The same bytes are offered as owner and as user password. An empty password leaves both
    // unset, which is how Open asks for a document without one.
    std::optional<GooString> owner, user;
    if (!password.empty()) {
        owner.emplace(password);
        user.emplace(password);
    }
    std::unique_ptr<PDFDoc> doc;
    try {
        doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path), owner, user);
    } catch (...) {
        return EPdfOpen::Failed;
    }
    // Only an encryption error is reported as PasswordRequired, the one result that makes Open try
    // again; other errors end the attempts at once.
    if (!doc->isOk()) return doc->getErrorCode() == errEncrypted ? EPdfOpen::PasswordRequired : EPdfOpen::Failed;
    m_state->doc = std::move(doc);
    return EPdfOpen::Ok;
}

EPdfOpen CPdfDocument::Open(const std::string& path, const std::u16string& password) {
    std::scoped_lock lock(m_state->mutex);
    Close();
    // Must come before the first PDFDoc, which relies on poppler's globalParams, and before the
    // Config() reads below.
    PdfEngine::Startup();
    // Only regular files are documents; a pipe or device would block.
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return EPdfOpen::Failed;

    EPdfOpen result = TryOpen(path, PdfText::Utf16ToAnsi(password));
    // AES-256 compares UTF-8 bytes; older handlers the code page's.
    if (result == EPdfOpen::PasswordRequired && !IsAscii(password)) result = TryOpen(path, Utf::Utf16ToUtf8(password));
    // A stored password meant for another file must not block one that
    // opens without any.
    if (result == EPdfOpen::PasswordRequired && !password.empty()) result = TryOpen(path, {});
    if (result != EPdfOpen::Ok) return result;
    // A page tree without pages is no document to show.
    if (m_state->doc->getNumPages() <= 0) {
        // TryOpen has already stored the document, so it has to be taken out again; this also
        // raises the generation.
        Close();
        return EPdfOpen::Failed;
    }

    try {
        SplashColor paper = {0xFF, 0xFF, 0xFF};
        m_renderer = std::make_unique<CPdfRenderDevice>(paper);
        m_renderer->setFontAntialias(PdfEngine::Config().fontAntialias);
        m_renderer->setVectorAntialias(PdfEngine::Config().vectorAntialias);
        m_renderer->startDoc(m_state->doc.get());
    } catch (const std::bad_alloc&) {
        m_renderer.reset();
        return EPdfOpen::Failed; // the document stays open, GetPage refuses
    }
    // Reached only with a working renderer. After the failure above, the collector stays bound to
    // nothing, as Close left it.
    m_images->Bind(m_state->doc.get());
    return EPdfOpen::Ok;
}

void CPdfDocument::Close() {
    std::scoped_lock lock(m_state->mutex);
    // The collector and the renderer refer to the document, so both let go of it before it is
    // destroyed.
    m_images->Bind(nullptr);
    m_renderer.reset();
    // Counts only real closes. Calling Close on an empty reader, as Open and the destructor may
    // do, leaves the generation alone.
    if (m_state->doc) ++m_state->generation;
    m_state->doc.reset();
    m_pages.Clear();
}

bool CPdfDocument::IsOpen() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->doc != nullptr;
}

PDFDoc* CPdfDocument::Doc() const { return m_state->doc.get(); }

int32_t CPdfDocument::PageCount() const {
    std::scoped_lock lock(m_state->mutex);
    return m_state->doc ? m_state->doc->getNumPages() : 0;
}

// The pointer leads into the page cache, which Close clears, so it must not be kept across Close
// or another Open.
const SPageInfo* CPdfDocument::PageInfo(int32_t index) {
    std::scoped_lock lock(m_state->mutex);
    if (!m_state->doc) return nullptr;
    if (const SPageInfo* known = m_pages.Find(index)) return known;
    if (index < 0 || index >= m_state->doc->getNumPages()) return nullptr;
    // Poppler numbers pages from 1, the callers from 0.
    Page* page = m_state->doc->getPage(index + 1);
    if (!page) return nullptr;
    double width = 0, height = 0;
    PageSize(page, width, height);
    // Fractions are cut off, so 595.28 points become 595. Values that are not finite or reach 2e9
    // become 0, since converting them to int32_t would be undefined.
    const auto toInt = [](double v) { return std::isfinite(v) && std::fabs(v) < 2e9 ? int32_t(v) : 0; };
    if (!m_pages.SetPageInfo(uint32_t(index), CPageBitmap::BGR, toInt(width), toInt(height), 72, 72)) return nullptr;
    return m_pages.Find(index);
}

EPdfRender CPdfDocument::Render(int32_t index, double zoom, SPdfRendered& out, const std::atomic<bool>* cancel) {
    // Cleared before any check, so a failed call leaves no pixels of an earlier page in out.
    out = SPdfRendered{};
    std::scoped_lock lock(m_state->mutex);
    PDFDoc* doc = m_state->doc.get();
    if (!doc || index < 0 || index >= doc->getNumPages()) return EPdfRender::NoPage;
    // The renderer is missing when Open ran out of memory while building it, although the document
    // is still open.
    if (!m_renderer || !std::isfinite(zoom) || zoom <= 0) return EPdfRender::Refused;
    Page* page = doc->getPage(index + 1);
    if (!page) return EPdfRender::Refused;
    double width = 0, height = 0;
    PageSize(page, width, height);
    // Estimates the bitmap before anything is drawn. A 612 x 792 page at zoom 2 gives 1224 x 1584,
    // about 1.9 million pixels or 7.8 MB at 4 bytes each. The comparison is negated so that a NaN
    // product is refused too.
    const double w = std::ceil(std::fabs(width) * zoom), h = std::ceil(std::fabs(height) * zoom);
    if (!(w * h <= double(INT32_MAX)) || !DecodeBudget::Fits(int64_t(w), int64_t(h), kEngineBytesPerPixel))
        return EPdfRender::Refused;
    const auto deadline = CPdfRenderDevice::Clock::now() +
                          std::chrono::milliseconds(DecodeBudget::RenderDeadlineMs(int64_t(w), int64_t(h)));
    // The deadline and cancel flag must be set before Display, whose abort callback receives this
    // same renderer.
    m_renderer->Arm(deadline, cancel);
    try {
        PdfPageRun::Display(doc, m_renderer.get(), index + 1, 72.0 * zoom, &CPdfRenderDevice::AbortCheck,
                            m_renderer.get());
        // The bitmap leaves the engine (which keeps a 1 x 1 one) and its
        // colour plane goes to the caller; the alpha plane is freed with it.
        std::unique_ptr<SplashBitmap> bitmap(m_renderer->takeBitmap());
        // Checked after the bitmap has been taken, so a half-drawn page is freed here and does not
        // stay in the renderer.
        if (m_renderer->Stopped()) return EPdfRender::Stopped;
        if (!bitmap || bitmap->getWidth() <= 0 || bitmap->getHeight() <= 0 ||
            bitmap->getRowSize() < 3 * bitmap->getWidth())
            return EPdfRender::Refused;
        // The first check used a computed size; this one uses the size the engine really produced.
        if (!DecodeBudget::Fits(bitmap->getWidth(), bitmap->getHeight(), kEngineBytesPerPixel))
            return EPdfRender::Refused;
        // The paper is white, so the colour plane already holds the page
        // composited over it.
        out.width = bitmap->getWidth();
        out.height = bitmap->getHeight();
        out.stride = bitmap->getRowSize();
        out.pixels.reset(bitmap->takeData());
        if (!out.pixels) {
            out = SPdfRendered{};
            return EPdfRender::Refused;
        }
    } catch (const std::bad_alloc&) {
        out = SPdfRendered{};
        return EPdfRender::Refused;
    }
    return EPdfRender::Ok;
}

int CPdfDocument::ReducedImages() const {
    std::scoped_lock lock(m_state->mutex);
    return m_renderer ? m_renderer->ReducedImages() : 0;
}

EPdfRender CPdfDocument::Render(int32_t index, double zoom, CPageBitmap& out) {
    SPdfRendered rendered;
    // On failure out is left as it was, unlike in the overload called here, which clears its
    // result first.
    const EPdfRender result = Render(index, zoom, rendered);
    if (result != EPdfRender::Ok) return result;
    out.kind = CPageBitmap::BGR;
    out.width = rendered.width;
    out.height = rendered.height;
    // Rows are packed here, while the engine's may be padded. At width 387 a row is 1161 bytes;
    // with an engine stride of 1164, row 2 is read from byte 2328. Hence the copy row by row.
    out.stride = 3 * rendered.width;
    out.orientation = 0;
    out.pixels.resize(size_t(out.stride) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y)
        std::memcpy(out.row(y), rendered.pixels.get() + size_t(y) * size_t(rendered.stride), size_t(out.stride));
    return EPdfRender::Ok;
}

std::u16string CPdfDocument::InfoString(EPdfInfoKey key) const {
    // Indexed by the value of EPdfInfoKey, so the order must match that enum.
    static const char* const kKeys[] = {"Title", "Author", "Subject", "Keywords"};
    std::scoped_lock lock(m_state->mutex);
    if (!m_state->doc) return {};
    const Object info = m_state->doc->getDocInfo();
    if (!info.isDict()) return {};
    const Object value = info.dictLookup(kKeys[int(key)]);
    if (!value.isString()) return {};
    const GooString* s = value.getString();
    // The length is passed along because PDF strings may contain zero bytes, as UTF-16 text does.
    return PdfText::InfoStringToUtf16(std::string_view(s->c_str(), size_t(s->getLength())));
}
