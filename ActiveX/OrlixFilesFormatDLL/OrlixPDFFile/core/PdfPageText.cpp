#include "core/PdfPageText.h"

#include "core/PdfText.h"

#include <GfxFont.h>
#include <GfxState.h>
#include <PDFDoc.h>
#include <Page.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace PdfTextDevice {

char16_t CharUnit(unsigned int u) {
    if (u >= 128 && u <= 255) {
        const char byte = char(u);
        const std::u16string converted = PdfText::AnsiToUtf16(std::string_view(&byte, 1));
        return converted.empty() ? char16_t(0) : converted[0];
    }
    return char16_t(u & 0xFFFF);
}

std::u16string CharText(const unsigned int* unicode, int length) {
    // The engine passes no values at all for codes its maps do not cover.
    std::u16string text;
    for (int i = 0; unicode && i < length; ++i) text += CharUnit(unicode[i]);
    return text;
}

SFontBox FontBox(double s, double h, const double* m, const double* t, double ascent, double descent) {
    const double scale = std::max(std::fabs(m[3] * t[3] * m[0] * t[0]), std::fabs(m[2] * m[1] * t[2] * t[1]));
    const double size = s * h * std::sqrt(scale);
    SFontBox box;
    box.ascentHeight = size * ascent;
    box.charHeight = std::max(std::fabs(size), size * (ascent - descent));
    return box;
}

} // namespace PdfTextDevice

void CPDFPageText::startPage(int, GfxState* state, XRef*) {
    RemoveAllLines();
    m_type3Text.clear();
    m_charHeight = m_ascentHeight = 0;
    if (state) updateFont(state);
}

void CPDFPageText::endPage() { Finish(); }

void CPDFPageText::updateFont(GfxState* state) {
    m_charHeight = m_ascentHeight = 0;
    const std::shared_ptr<GfxFont>& font = state->getFont();
    if (!font) return;
    const auto box = PdfTextDevice::FontBox(state->getFontSize(), state->getHorizScaling(), state->getCTM(),
                                            state->getTextMat(), font->getAscent(), font->getDescent());
    m_charHeight = box.charHeight;
    m_ascentHeight = box.ascentHeight;
}

void CPDFPageText::drawChar(GfxState* state, double x, double y, double dx, double dy, double, double, CharCode, int,
                            const Unicode* u, int uLen) {
    const std::u16string text = PdfTextDevice::CharText(u, uLen);
    if (text.empty()) return;
    const double* m = state->getCTM();
    const double left = x * m[0] + y * m[2] + m[4];
    const double top = x * m[1] + y * m[3] + m[5] - m_ascentHeight;
    const double width = dx * m[0] + dy * m[2];
    AddTextRun(float(left), float(top), float(width), float(m_charHeight), text);
}

bool CPDFPageText::beginType3Char(GfxState*, double, double, double, double, CharCode, const Unicode* u, int uLen) {
    m_type3Text = PdfTextDevice::CharText(u, uLen);
    return false; // not cached: the engine runs the glyph procedure
}

void CPDFPageText::type3D1(GfxState* state, double, double, double llx, double lly, double urx, double ury) {
    if (m_type3Text.empty()) return;
    double xs[4], ys[4];
    const double corners[4][2] = {{llx, lly}, {urx, lly}, {llx, ury}, {urx, ury}};
    for (int i = 0; i < 4; ++i) state->transform(corners[i][0], corners[i][1], &xs[i], &ys[i]);
    const auto [minX, maxX] = std::minmax_element(xs, xs + 4);
    const auto [minY, maxY] = std::minmax_element(ys, ys + 4);
    AddTextRun(float(*minX), float(*minY), float(*maxX - *minX), float(*maxY - *minY), m_type3Text);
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
        m_doc->displayPage(text.get(), index + 1, 72, 72, 0, false, true, false);
        slot = text;
    }
    CRefPtr<CPDFPageText> result = slot;
    m_pages.Touch(size_t(index));
    return result;
}
