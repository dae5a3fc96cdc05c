#include "core/PdfPageText.h"

#include "core/PdfPageRun.h"
#include "core/PdfText.h"
#include "budget/DecodeBudget.h"
#include "text/Utf.h"

#include <GfxFont.h>
#include <GfxState.h>
#include <PDFDoc.h>
#include <Page.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>

namespace {

// A copy of the previous character closer than these fractions of the font
// size along and across the baseline is an overprint (fake bold, shadows),
// as pdftotext judges it.
constexpr double kDuplicateAlong = 0.1;
constexpr double kDuplicateAcross = 0.2;

// White space only separates words, as in pdftotext: the page text gets its
// spaces from the gaps between the characters around it.
// A page's text is read within the kit's text deadline; what was read
// until then is kept.
bool PastDeadline(void* data) {
    return std::chrono::steady_clock::now() >= *static_cast<const std::chrono::steady_clock::time_point*>(data);
}

bool IsWhiteSpace(const std::u16string& text) {
    if (text.size() != 1) return false;
    const char16_t c = text[0];
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || (c >= 0x2000 && c <= 0x200A) || c == 0x3000;
}

} // namespace

namespace PdfTextDevice {

std::u16string CharText(const unsigned int* unicode, int length) {
    // The engine passes no values at all for codes its maps do not cover.
    std::u16string text;
    for (int i = 0; unicode && i < length; ++i) Utf::AppendCodePoint(char32_t(unicode[i]), text);
    return text;
}

SFontBox FontBox(double size, double ascent, double descent) {
    SFontBox box;
    box.ascentHeight = size * ascent;
    box.charHeight = std::max(std::fabs(size), size * (ascent - descent));
    return box;
}

int Rotation(double dx, double dy) {
    if (std::fabs(dx) >= std::fabs(dy)) return dx >= 0 ? 0 : 2;
    return dy > 0 ? 1 : 3;
}

} // namespace PdfTextDevice

void CPDFPageText::startPage(int, GfxState*, XRef*) {
    RemoveAllLines();
    m_type3Text.clear();
    m_last = SLastChar();
}

void CPDFPageText::endPage() { Finish(); }

void CPDFPageText::drawChar(GfxState* state, double x, double y, double dx, double dy, double, double, CharCode code,
                            int nBytes, const Unicode* u, int uLen) {
    std::u16string text = PdfTextDevice::CharText(u, uLen);
    if (text.empty() || IsWhiteSpace(text)) return;
    // Everything is taken from the state as it is now: the text matrix and
    // the CTM may change between characters of one text object.
    double ax, ay, bx, by;
    state->textTransformDelta(1, 0, &ax, &ay);
    state->transformDelta(ax, ay, &bx, &by);
    const int rotation = PdfTextDevice::Rotation(bx, by);
    const double size = state->getTransformedFontSize();

    // The box covers the glyph's own advance; character and word spacing
    // are gaps between boxes (they make word spaces).
    double spacing = state->getCharSpace();
    if (nBytes == 1 && code == 0x20) spacing += state->getWordSpace();
    double sx, sy;
    state->textTransformDelta(spacing * state->getHorizScaling(), 0, &sx, &sy);
    dx -= sx;
    dy -= sy;
    double px, py, wx, wy;
    state->transform(x, y, &px, &py);
    state->transformDelta(dx, dy, &wx, &wy);
    double left, baseline, width, across;
    TextFrame::ToFrame(rotation, px, py, left, baseline);
    TextFrame::ToFrame(rotation, wx, wy, width, across);
    if (!std::isfinite(left) || !std::isfinite(baseline) || !std::isfinite(width) || !std::isfinite(size)) return;
    // Characters outside the shown page (the crop box) are not its text, as
    // mutool judges it: the origin and the advance both off one side of the
    // page, whichever way the text runs.
    if (std::max(px, px + wx) < 0 || std::min(px, px + wx) > pageWidth || std::max(py, py + wy) < 0 ||
        std::min(py, py + wy) > pageHeight)
        return;

    if (m_last.rotation == rotation && m_last.text == text &&
        std::fabs(left - m_last.u) < kDuplicateAlong * m_last.size &&
        std::fabs(baseline - m_last.v) < kDuplicateAcross * m_last.size)
        return;
    m_last.text = text;
    m_last.rotation = rotation;
    m_last.u = left;
    m_last.v = baseline;
    m_last.size = size;

    if (width < 0) { // drawn against its direction (mirrored)
        left += width;
        width = -width;
    }
    double ascent = 0, descent = 0;
    if (const std::shared_ptr<GfxFont>& font = state->getFont()) {
        ascent = font->getAscent();
        descent = font->getDescent();
    }
    const auto box = PdfTextDevice::FontBox(size, ascent, descent);
    AddTextRun(float(left), float(baseline - box.ascentHeight), float(width), float(box.charHeight), text, rotation);
}

bool CPDFPageText::beginType3Char(GfxState*, double, double, double, double, CharCode, const Unicode* u, int uLen) {
    m_type3Text = PdfTextDevice::CharText(u, uLen);
    return false; // not cached: the engine runs the glyph procedure
}

void CPDFPageText::type3D1(GfxState* state, double, double, double llx, double lly, double urx, double ury) {
    if (m_type3Text.empty()) return;
    double ax, ay;
    state->transformDelta(1, 0, &ax, &ay); // glyph space: the baseline's direction
    const int rotation = PdfTextDevice::Rotation(ax, ay);
    double us[4], vs[4];
    const double corners[4][2] = {{llx, lly}, {urx, lly}, {llx, ury}, {urx, ury}};
    for (int i = 0; i < 4; ++i) {
        double x, y;
        state->transform(corners[i][0], corners[i][1], &x, &y);
        TextFrame::ToFrame(rotation, x, y, us[i], vs[i]);
    }
    const auto [minU, maxU] = std::minmax_element(us, us + 4);
    const auto [minV, maxV] = std::minmax_element(vs, vs + 4);
    AddTextRun(float(*minU), float(*minV), float(*maxU - *minU), float(*maxV - *minV), m_type3Text, rotation);
}

// ---------------------------------------------------------------- cache

void CPageTextCache::Bind(PDFDoc* doc) {
    if (doc == m_doc) return;
    m_pages.Clear();
    m_doc = doc;
}

CRefPtr<CPDFPageText> CPageTextCache::Get(int32_t index) {
    if (!m_doc || index < 0 || index >= m_doc->getNumPages()) return {};
    CRefPtr<CPDFPageText>& slot = m_pages.At(size_t(index));
    if (!slot) {
        Page* page = m_doc->getPage(index + 1);
        if (!page) return {};
        CRefPtr<CPDFPageText> text(new CPDFPageText);
        double width = page->getCropWidth(), height = page->getCropHeight();
        if ((page->getRotate() / 90) % 2) std::swap(width, height);
        text->pageWidth = width;
        text->pageHeight = height;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DecodeBudget::TextDeadlineMs());
        PdfPageRun::Display(m_doc, text.get(), index + 1, 72, &PastDeadline, &deadline);
        slot = text;
    }
    CRefPtr<CPDFPageText> result = slot;
    m_pages.Touch(size_t(index));
    return result;
}
