// What the metafile converters share: the limits they check against, the
// little-endian reads of their records, and text set as glyph outlines in
// faces fontconfig matches (never SVG text: drawing SVG text would need the
// host's GUI font database, which a host without a GUI application does not
// have). No Qt here: libwmf's headers define macros that clash with Qt's.
#pragma once

#include "MetafileRenderer.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace Metafile {

// Metafiles larger than this are not converted.
constexpr size_t kMaxMetafileBytes = 64 << 20;
// Pages larger than this many pixels on a side are refused.
constexpr int32_t kMaxSide = 32768;
// Path data of all text in one conversion stops growing past this; the
// rest of the text is left out.
constexpr size_t kMaxTextPathBytes = 64 << 20;

inline uint32_t le32(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
inline uint16_t le16(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The libraries trust offsets inside records: a copy of the first length
// bytes with zeros past its end, so that a stray read meets zeros.
std::string guardedCopy(const std::string& bytes, size_t length);
// Dots per inch from a computed value: whole numbers kept whole.
double snappedDpi(double dpi);

// The converters; false when the file is malformed or has no area.
bool convertWmf(const std::string& bytes, SMetafile& out);
bool convertEmf(const std::string& bytes, SMetafile& out);

// ---- text as glyph outlines ----

std::string number(double v);
std::string hexColour(uint8_t r, uint8_t g, uint8_t b);

// FreeType faces matched by fontconfig, opened once per conversion.
class CFonts {
public:
    CFonts() {
        if (FT_Init_FreeType(&m_library)) m_library = nullptr;
    }
    ~CFonts() {
        for (auto& entry : m_faces)
            if (entry.second) FT_Done_Face(entry.second);
        if (m_library) FT_Done_FreeType(m_library);
    }
    CFonts(const CFonts&) = delete;
    CFonts& operator=(const CFonts&) = delete;

    // fixedPitch asks for a monospace face when the family is not known.
    FT_Face match(const std::string& family, int weight, bool italic, bool fixedPitch = false);

private:
    // Fonts asked for past this many distinct requests get the first one's
    // face: each match costs a search of the system's fonts.
    static constexpr size_t kMaxRequests = 256;

    FT_Library m_library = nullptr;
    FT_Face m_first = nullptr;
    std::map<std::string, FT_Face> m_byRequest;
    std::map<std::pair<std::string, int>, FT_Face> m_faces;
};

// Where and how a line of text is set: the start of its baseline in page
// units, the em size, a horizontal stretch and the baseline's angle
// (radians, counter-clockwise).
struct STextPlacement {
    double x = 0;
    double y = 0;
    double size = 0;
    double stretch = 1;
    double angle = 0;
};

// The advance of text at the em size, in the same units.
double textAdvance(FT_Face face, const std::u32string& text, double size);
// The corners of the cell that text set at the placement fills: its
// advance along the baseline, from the face's ascent to its descent, as
// SVG polygon points.
std::string textCell(FT_Face face, const std::u32string& text, const STextPlacement& at);
// Appends the outlines of text set at the placement to the path data d,
// unless d would grow past budget.
void appendOutlines(FT_Face face, const std::u32string& text, const STextPlacement& at, std::string& d, size_t& budget);
// Text bytes of a metafile font: symbol fonts take the bytes as they are,
// others go through the code page of their character set.
std::u32string decodeFontBytes(const char* bytes, uint8_t charset);
// Every <text> element of an SVG document becomes a <path> of its glyphs,
// set in the fontconfig match of its font, keeping its fill, transform and
// clipping.
void outlineSvgText(std::string& svg, CFonts& fonts, size_t& budget);

} // namespace Metafile
