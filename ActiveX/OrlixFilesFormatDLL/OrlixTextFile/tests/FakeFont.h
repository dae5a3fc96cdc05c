// A font for layout tests: at size 10 every letter is 10 px wide, the space
// 5 px; ascent 8, descent 2, line gap 1. Glyph = the character's low byte.
#pragma once

#include "core/FontMetrics.h"
#include "core/TextLayout.h"

class CFakeFontMetrics final : public CFontMetrics {
public:
    CFakeFontMetrics() {
        m_units.unitsPerEm = 1000;
        m_units.winAscent = 800;
        m_units.winDescent = 200;
        m_units.lineGap = 100;
        m_units.strikeoutSize = 50;
        m_units.strikeoutPosition = 300;
        m_units.underlinePosition = -100;
        m_units.underlineThickness = 50;
    }
    uint16_t GlyphIndex(char16_t c) const override { return c < 256 ? c : 0; }
    uint32_t NumGlyphs() const override { return 256; }
    uint16_t AdvanceUnits(uint32_t g) const override { return g == ' ' ? 500 : g == 0 ? 0 : 1000; }
    const SFontUnits& Units() const override { return m_units; }
    SFontUnits m_units;
};

inline void UseFakeFont(CTextLayout& layout, float size = 10, uint32_t style = 0) {
    layout.Builder().Cache().SetLoader(
        [](const std::u16string&, bool, bool) { return CRefPtr<CFontMetrics>(new CFakeFontMetrics); });
    layout.Builder().SetFont(u"Fake", size, style, 0);
}
