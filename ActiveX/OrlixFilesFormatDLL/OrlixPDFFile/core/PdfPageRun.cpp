#include "core/PdfPageRun.h"

#include <Annot.h>
#include <Array.h>
#include <Gfx.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>

#include <memory>

namespace {

// A content stream that ends once the abort callback says so. (The
// engine's library does not export its filter base class.)
class CGuardedStream final : public Stream {
public:
    CGuardedStream(Object source, PdfPageRun::AbortCheck abortCheck, void* data)
        : m_source(std::move(source)), m_str(m_source.getStream()), m_abortCheck(abortCheck), m_data(data) {}

    StreamKind getKind() const override { return strWeird; }
    void reset() override {
        m_stopped = false;
        m_unchecked = 0;
        m_str->reset();
    }
    void close() override { m_str->close(); }
    int getChar() override {
        if (m_stopped || !pass()) return EOF;
        return m_str->getChar();
    }
    int lookChar() override { return m_stopped ? EOF : m_str->lookChar(); }
    int getUnfilteredChar() override { return m_str->getUnfilteredChar(); }
    void unfilteredReset() override { m_str->unfilteredReset(); }
    Goffset getPos() override { return m_str->getPos(); }
    void setPos(Goffset, int) override {} // content is read forward only
    bool isBinary(bool last) const override { return m_str->isBinary(last); }
    BaseStream* getBaseStream() override { return m_str->getBaseStream(); }
    Stream* getUndecodedStream() override { return m_str->getUndecodedStream(); }
    Dict* getDict() override { return m_str->getDict(); }
    Object* getDictObject() override { return m_str->getDictObject(); }
    Stream* getNextStream() const override { return m_str; }

private:
    bool pass() {
        if (++m_unchecked < PdfPageRun::kCheckBytes) return true;
        m_unchecked = 0;
        m_stopped = m_abortCheck && m_abortCheck(m_data);
        return !m_stopped;
    }

    Object m_source; // holds the wrapped stream
    Stream* m_str;
    PdfPageRun::AbortCheck m_abortCheck;
    void* m_data;
    int m_unchecked = 0;
    bool m_stopped = false;
};

Object Guarded(Object stream, PdfPageRun::AbortCheck abortCheck, void* data) {
    return Object(static_cast<Stream*>(new CGuardedStream(std::move(stream), abortCheck, data)));
}

Object Guard(Object content, PdfPageRun::AbortCheck abortCheck, void* data, XRef* xref) {
    if (content.isStream()) return Guarded(std::move(content), abortCheck, data);
    if (!content.isArray()) return content;
    // An array of streams: each guarded; anything else is left for the
    // engine to report as it would.
    auto* guarded = new Array(xref);
    for (int i = 0; i < content.arrayGetLength(); ++i) {
        Object part = content.arrayGet(i);
        guarded->add(part.isStream() ? Guarded(std::move(part), abortCheck, data) : std::move(part));
    }
    return Object(guarded);
}

} // namespace

namespace PdfPageRun {

bool Display(PDFDoc* doc, OutputDev* out, int pageNumber, double dpi, AbortCheck abortCheck, void* data) {
    Page* page = doc ? doc->getPage(pageNumber) : nullptr;
    if (!page) return false;
    // The state's destructor ends the page on the device.
    std::unique_ptr<Gfx> gfx(
        page->createGfx(out, dpi, dpi, 0, false, true, -1, -1, -1, -1, false, abortCheck, data, doc->getXRef()));
    Object contents = Guard(page->getContents(), abortCheck, data, doc->getXRef());
    if (!contents.isNull()) {
        gfx->saveState();
        gfx->display(&contents);
        gfx->restoreState();
    } else {
        out->dump(); // an empty page still sets the device up
    }
    Annots* annots = page->getAnnots();
    if (annots && !annots->getAnnots().empty()) {
        for (Annot* annot : annots->getAnnots()) annot->draw(gfx.get(), false);
        out->dump();
    }
    return true;
}

} // namespace PdfPageRun
