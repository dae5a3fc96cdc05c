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
// The text recorded for a character: its Unicode values as UTF-16 (a pair
// above U+FFFF), so that a ligature mapped to several letters keeps them
// all. Empty for a character without any Unicode value, which is then
// skipped.
std::u16string CharText(const unsigned int* unicode, int length);

// Box height and ascent of characters of a font drawn `size` points tall
// on the page, with the font's ascent and descent (descent < 0).
struct SFontBox {
    double charHeight = 0;
    double ascentHeight = 0;
};
SFontBox FontBox(double size, double ascent, double descent);

// Direction of text on the page (TextFrame quarter turns) whose baseline
// runs along the page vector (dx, dy), y down.
int Rotation(double dx, double dy);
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
    void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX, double originY,
                  CharCode code, int nBytes, const Unicode* u, int uLen) override;
    bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code, const Unicode* u,
                        int uLen) override;
    void type3D1(GfxState* state, double wx, double wy, double llx, double lly, double urx, double ury) override;

private:
    // The last character placed, to drop its overprinted copy (fake bold).
    struct SLastChar {
        std::u16string text;
        int rotation = -1;
        double u = 0, v = 0, size = 0;
    };

    std::u16string m_type3Text;
    SLastChar m_last;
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
