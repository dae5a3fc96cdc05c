// Text of PDF pages: an output device of the engine that records each
// character's box and UTF-16 unit into the kit's page-text object, and the
// per-reader cache of extracted pages.
#pragma once

#include "core/PdfPageMru.h"
#include "text/PageText.h"

#include <OutputDev.h>

#include <cstdint>
#include <string>

class PDFDoc;

namespace PdfTextDevice {
// The UTF-16 unit of one Unicode value: 128..255 read as a byte of the ANSI
// code page, others cut to 16 bits.
char16_t CharUnit(unsigned int unicode);
// The text recorded for a character: one unit per Unicode value, so that a
// ligature mapped to several letters keeps them all. Empty for a character
// without any Unicode value, which is then skipped.
std::u16string CharText(const unsigned int* unicode, int length);

// Box height and ascent of characters for a font size s, horizontal scaling
// h, CTM m, text matrix t and the font's ascent and descent (descent < 0).
struct SFontBox {
    double charHeight = 0;
    double ascentHeight = 0;
};
SFontBox FontBox(double s, double h, const double* m, const double* t, double ascent, double descent);
} // namespace PdfTextDevice

// One page's text, filled by running the page through the engine with this
// object as the output device.
class CPDFPageText final : public CPageText, public OutputDev {
public:
    // Device answers: y down, one call a character, Type 3 glyphs run; no
    // patterns, shadings, forms or other non-text content.
    bool upsideDown() override { return true; }
    bool useDrawChar() override { return true; }
    bool useTilingPatternFill() override { return false; }
    bool useShadedFills(int) override { return false; }
    bool useDrawForm() override { return false; }
    bool interpretType3Chars() override { return true; }
    bool needNonText() override { return false; }

    void startPage(int pageNum, GfxState* state, XRef* xref) override;
    void endPage() override;
    void updateFont(GfxState* state) override;
    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                  CharCode code, int nBytes, const Unicode* u, int uLen) override;
    bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code, const Unicode* u,
                        int uLen) override;
    void type3D1(GfxState* state, double wx, double wy, double llx, double lly, double urx, double ury) override;

private:
    std::u16string m_type3Text;
    double m_charHeight = 0;
    double m_ascentHeight = 0;
};

// Extracted pages of the bound document, most recently used kept.
class CPageTextCache {
public:
    // A new reference to the page's text, built on first use; none without a
    // document or for an index outside it. The caller holds the reader's lock.
    CRefPtr<CPDFPageText> Get(int32_t index);
    // Drops every page when doc differs from the bound document.
    void Bind(PDFDoc* doc);
    bool IsCached(int32_t index) const { return index >= 0 && m_pages.IsCached(size_t(index)); }

private:
    PDFDoc* m_doc = nullptr;
    CPageMru<CRefPtr<CPDFPageText>> m_pages;
};
