/*
 * Finds font faces and turns strings into SVG path data or measurements. Bytes are decoded to code
 * points, CFonts::match supplies a face, and walkGlyphs loads the glyphs one by one in unscaled
 * font units while adding up the pen position. textAdvance uses only that sum, whereas
 * appendOutlines sends each glyph through FreeType's outline callbacks, where SOutlineWriter
 * scales, stretches, rotates and writes the points. Faces are owned by CFonts, so they must not be
 * used after it is destroyed.
 */
#include "MetafileParts.h"

#include "text/CodePage.h"
#include "text/Utf.h"

#include <fontconfig/fontconfig.h>
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Metafile {

namespace {

struct SOutlineWriter {
    std::string* d;
    double x, y, scale, stretch, cosA, sinA;
    double pen = 0; // font units
    bool open = false;

    // Font y points up and page y down, hence the minus. With scale 0.01, a start of (100, 200)
    // and pen 0, the point (500, 700) lands at (105, 193); turned by 90 degrees it lands at (93,
    // 195), so the text runs up the page. The stretch acts along the baseline only.
    void put(const FT_Vector* v) {
        const double ux = (double(v->x) + pen) * scale * stretch, uy = -double(v->y) * scale;
        *d += number(x + ux * cosA + uy * sinA);
        *d += ' ';
        *d += number(y - ux * sinA + uy * cosA);
        *d += ' ';
    }
};

// FreeType reports no end of contour, so the start of the next one closes the last; appendOutlines
// closes the final one. Like the other callbacks it answers 0, as anything else stops the
// decomposition.
int outlineMove(const FT_Vector* to, void* user) {
    auto* w = static_cast<SOutlineWriter*>(user);
    *w->d += w->open ? "ZM" : "M";
    w->open = true;
    w->put(to);
    return 0;
}
int outlineLine(const FT_Vector* to, void* user) {
    auto* w = static_cast<SOutlineWriter*>(user);
    *w->d += 'L';
    w->put(to);
    return 0;
}
int outlineConic(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* w = static_cast<SOutlineWriter*>(user);
    *w->d += 'Q';
    w->put(control);
    w->put(to);
    return 0;
}
int outlineCubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* w = static_cast<SOutlineWriter*>(user);
    *w->d += 'C';
    w->put(c1);
    w->put(c2);
    w->put(to);
    return 0;
}

// The glyph of c, also through a symbol font's private-use code points.
FT_UInt glyphIndex(FT_Face face, char32_t c) {
    FT_UInt glyph = FT_Get_Char_Index(face, c);
    // Only single-byte codes get the symbol lookup; 0 is the face's missing glyph.
    if (glyph || c > 0xFF) return glyph;
    FT_CharMap current = face->charmap;
    for (int i = 0; i < face->num_charmaps; ++i) {
        if (face->charmaps[i]->encoding != FT_ENCODING_MS_SYMBOL) continue;
        FT_Set_Charmap(face, face->charmaps[i]);
        // Symbol fonts commonly place byte 0x41 at 0xF041; the plain code is tried next.
        glyph = FT_Get_Char_Index(face, 0xF000 | c);
        if (!glyph) glyph = FT_Get_Char_Index(face, c);
        break;
    }
    // Restored so that the next character is looked up in the caller's charmap again.
    if (current) FT_Set_Charmap(face, current);
    return glyph;
}

// Runs f over the glyphs of text with their pen position, in font units,
// until it answers false. Answers the total advance in font units.
template <typename F>
double walkGlyphs(FT_Face face, const std::u32string& text, F&& f) {
    // The face is shared through the CFonts cache, so its charmap is put back at the end.
    FT_CharMap previous = face->charmap;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    double pen = 0;
    for (const char32_t c : text) {
        // Unscaled loading needs no size set on the face and gives outlines and advances in font
        // units. A glyph that fails to load takes no room. Each load overwrites face->glyph, so f
        // must finish with the slot before it returns.
        if (FT_Load_Glyph(face, glyphIndex(face, c), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
            continue;
        if (!f(face->glyph, pen)) break;
        pen += double(face->glyph->advance.x);
    }
    if (previous) FT_Set_Charmap(face, previous);
    return pen;
}

// The code page of a Windows font character set.
uint32_t codePageOfCharset(uint8_t charset) {
    // For example, 204 gives 1251; character sets not listed are read as 1252.
    switch (charset) {
    case 128:
        return 932;
    case 129:
        return 949;
    case 130:
        return 1361;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 255:
        return 437;
    default:
        return 1252;
    }
}

} // namespace

std::string number(double v) {
    char buf[32];
    // Values that are not finite or reach 1e9 are written as 0.00, which also bounds the length to
    // fit buf.
    std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(v) && std::abs(v) < 1e9 ? v : 0.0);
    return buf;
}

std::string hexColour(uint8_t r, uint8_t g, uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    return buf;
}

FT_Face CFonts::match(const std::string& family, int weight, bool italic, bool fixedPitch) {
    if (!m_library) return nullptr;
    // The line break keeps the family apart from the weight, as in "Arial\n700i".
    const std::string key = family + '\n' + std::to_string(weight) + (italic ? "i" : "r") + (fixedPitch ? "m" : "");
    if (auto it = m_byRequest.find(key); it != m_byRequest.end()) return it->second;
    // m_first is null if the very first request found no face.
    if (m_byRequest.size() >= kMaxRequests) return m_first;
    FT_Face face = nullptr;
    if (FcPattern* pattern = FcPatternCreate()) {
        if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        if (fixedPitch) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
        // Fontconfig needs both substitutions, in this order, before FcFontMatch.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* found = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(found, FC_INDEX, 0, &index);
                // The path is copied because file belongs to found, which is destroyed below.
                // Keying by file and index lets different requests share one open face, which the
                // destructor then closes once.
                const auto faceKey = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
                auto it = m_faces.find(faceKey);
                if (it == m_faces.end()) {
                    FT_Face opened = nullptr;
                    if (FT_New_Face(m_library, faceKey.first.c_str(), index, &opened)) opened = nullptr;
                    // A face that failed to open is stored as null, so the file is not tried
                    // again.
                    it = m_faces.emplace(faceKey, opened).first;
                }
                face = it->second;
            }
            FcPatternDestroy(found);
        }
        FcPatternDestroy(pattern);
    }
    if (m_byRequest.empty()) m_first = face;
    m_byRequest[key] = face;
    return face;
}

// 1500 font units at size 20 with 1000 units per em give 30. Stretch is left to the caller.
double textAdvance(FT_Face face, const std::u32string& text, double size) {
    if (!face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) return 0;
    return walkGlyphs(face, text, [](FT_GlyphSlot, double) { return true; }) * size / face->units_per_EM;
}

std::string textCell(FT_Face face, const std::u32string& text, const STextPlacement& at) {
    if (!face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0 || !(at.size > 0) || !std::isfinite(at.size))
        return {};
    const double scale = at.size / face->units_per_EM,
                 stretch = std::isfinite(at.stretch) && at.stretch > 0 ? at.stretch : 1.0;
    const double advance = textAdvance(face, text, at.size) * stretch;
    // The descender is negative in font units, so its negation is the distance below the baseline.
    const double ascent = face->ascender * scale, descent = -face->descender * scale;
    const double c = std::cos(at.angle), s = std::sin(at.angle);
    std::string points;
    // Clockwise from the top left. Ascent 9, descent 2 and advance 30 at (0, 100), unrotated, give
    // 0,91 30,91 30,102 0,102.
    for (const auto& [ux, uy] :
         {std::pair{0.0, -ascent}, std::pair{advance, -ascent}, std::pair{advance, descent}, std::pair{0.0, descent}})
        points += number(at.x + ux * c + uy * s) + "," + number(at.y - ux * s + uy * c) + " ";
    return points;
}

void appendOutlines(FT_Face face, const std::u32string& text, const STextPlacement& at, std::string& d,
                    size_t& budget) {
    if (budget == 0 || !face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0 || !(at.size > 0) ||
        !std::isfinite(at.size))
        return;
    SOutlineWriter writer{&d,
                          at.x,
                          at.y,
                          at.size / face->units_per_EM,
                          std::isfinite(at.stretch) && at.stretch > 0 ? at.stretch : 1.0,
                          std::cos(at.angle),
                          std::sin(at.angle)};
    // An angle that is not finite sets the text level.
    if (!std::isfinite(writer.cosA) || !std::isfinite(writer.sinA)) writer.cosA = 1, writer.sinA = 0;
    const FT_Outline_Funcs funcs{outlineMove, outlineLine, outlineConic, outlineCubic, 0, 0};
    const size_t start = d.size();
    walkGlyphs(face, text, [&](FT_GlyphSlot slot, double pen) {
        // Checked before each glyph, so the overrun is at most one glyph's data before the walk
        // stops.
        if (d.size() - start > budget) return false;
        // A glyph without an outline draws nothing but still advances the pen.
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return true;
        writer.pen = pen;
        // Reset so that a glyph's first contour does not begin with a stray Z; a blank such as a
        // space leaves it false and writes nothing.
        writer.open = false;
        FT_Outline_Decompose(&slot->outline, &funcs, &writer);
        if (writer.open) d += 'Z';
        return true;
    });
    if (d.size() - start > budget) {
        // Text goes in whole or not at all. Zeroing the budget makes later calls return at once.
        d.resize(start);
        budget = 0;
    } else {
        budget -= d.size() - start;
    }
}

// bytes must be zero-terminated and not null.
std::u32string decodeFontBytes(const char* bytes, uint8_t charset) {
    const size_t length = std::strlen(bytes);
    std::u32string out;
    if (charset == 2) {
        // The unsigned cast keeps 0xB7 from being sign-extended; glyphIndex then finds such codes
        // through the symbol charmap.
        for (size_t i = 0; i < length; ++i) out += char32_t(uint8_t(bytes[i]));
        return out;
    }
    uint32_t codePage = codePageOfCharset(charset);
    if (!CodePage::IsSupported(codePage)) codePage = 1252;
    std::u16string wide;
    CodePage::AppendAnsi(reinterpret_cast<const uint8_t*>(bytes), length, wide, codePage);
    return Utf::Utf16ToUtf32(wide);
}

} // namespace Metafile
