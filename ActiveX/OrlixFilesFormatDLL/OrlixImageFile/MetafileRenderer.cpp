#include "MetafileRenderer.h"

#include "text/CodePage.h"
#include "text/Utf.h"

#include <emf2svg.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <libwmf/api.h>
#include <libwmf/font.h>
#include <libwmf/macro.h>
#include <libwmf/svg.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Metafiles larger than this are not converted.
constexpr size_t kMaxMetafileBytes = 64 << 20;
// Pages larger than this many pixels on a side are refused.
constexpr int32_t kMaxSide = 32768;

uint32_t le32(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}
uint16_t le16(const std::string& b, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(b.data()) + at;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The libraries trust offsets inside records; the copy they read carries
// this many zero bytes past its end so that a stray read meets zeros.
constexpr size_t kGuardBytes = 64 << 10;

std::string guardedCopy(const std::string& bytes, size_t length) {
    std::string copy(length + kGuardBytes, '\0');
    std::memcpy(copy.data(), bytes.data(), length);
    return copy;
}

// The EMF header's inner offsets and the framing of every record, checked
// before the converter sees the file. Answers the length of the records up
// to and including EOF, or 0 when the file is malformed.
size_t validEmfLength(const std::string& bytes) {
    const size_t size = bytes.size();
    const uint32_t headerSize = le32(bytes, 4);
    const uint32_t declared = le32(bytes, 48);
    if (headerSize < 88 || headerSize % 4 || headerSize > size || declared < headerSize) return 0;
    const size_t total = std::min<size_t>(declared, size);
    const uint64_t descriptionChars = le32(bytes, 60), descriptionOffset = le32(bytes, 64);
    if (descriptionChars && (descriptionOffset < 88 || descriptionOffset + 2 * descriptionChars > headerSize)) return 0;
    if (headerSize >= 100) {
        const uint64_t formatBytes = le32(bytes, 88), formatOffset = le32(bytes, 92);
        if (formatBytes && (formatOffset < 88 || formatOffset + formatBytes > headerSize)) return 0;
    }
    size_t pos = 0;
    while (total - pos >= 8) {
        const uint32_t type = le32(bytes, pos), recordSize = le32(bytes, pos + 4);
        if (recordSize < 8 || recordSize % 4 || recordSize > total - pos) return 0;
        pos += recordSize;
        if (type == 14) return pos; // EOF record
    }
    return pos;
}

// The WMF header and the framing of every record, checked before libwmf
// sees the file: it sizes its record buffer from the header's largest
// record and trusts each record's size.
bool validWmf(const std::string& bytes) {
    const size_t size = bytes.size();
    const size_t header = le32(bytes, 0) == 0x9AC6CDD7 ? 22 : 0; // after a placeable header
    if (size < header + 18) return false;
    const uint64_t maxRecordWords = le32(bytes, header + 12);
    if (le16(bytes, header + 2) != 9 || maxRecordWords < 3 || maxRecordWords * 2 > size - header) return false;
    size_t pos = header + 18;
    while (size - pos >= 6) {
        const uint64_t words = le32(bytes, pos);
        const uint16_t function = le16(bytes, pos + 4);
        if (words < 3 || words > maxRecordWords || words * 2 > size - pos) return false;
        if (function == 0) return true; // EOF record
        pos += static_cast<size_t>(words * 2);
    }
    return true;
}

// Metafile text becomes glyph outlines (SVG paths) here, never SVG text:
// drawing SVG text would need the host's GUI font database, which a host
// without a GUI application does not have.

// Path data of all text in one conversion stops growing past this; the
// rest of the text is left out.
constexpr size_t kMaxTextPathBytes = 64 << 20;

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(v) && std::abs(v) < 1e9 ? v : 0.0);
    return buf;
}

std::string hexColour(uint8_t r, uint8_t g, uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r, g, b);
    return buf;
}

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

FT_Face CFonts::match(const std::string& family, int weight, bool italic, bool fixedPitch) {
    if (!m_library) return nullptr;
    const std::string key = family + '\n' + std::to_string(weight) + (italic ? "i" : "r") + (fixedPitch ? "m" : "");
    if (auto it = m_byRequest.find(key); it != m_byRequest.end()) return it->second;
    if (m_byRequest.size() >= kMaxRequests) return m_first;
    FT_Face face = nullptr;
    if (FcPattern* pattern = FcPatternCreate()) {
        if (!family.empty()) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(std::clamp(weight, 1, 1000)));
        FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_OUTLINE, FcTrue);
        if (fixedPitch) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* found = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* file = nullptr;
            int index = 0;
            if (FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch) {
                FcPatternGetInteger(found, FC_INDEX, 0, &index);
                const auto faceKey = std::make_pair(std::string(reinterpret_cast<const char*>(file)), index);
                auto it = m_faces.find(faceKey);
                if (it == m_faces.end()) {
                    FT_Face opened = nullptr;
                    if (FT_New_Face(m_library, faceKey.first.c_str(), index, &opened)) opened = nullptr;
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

struct SOutlineWriter {
    std::string* d;
    double x, y, scale, stretch, cosA, sinA;
    double pen = 0; // font units
    bool open = false;

    void put(const FT_Vector* v) {
        const double ux = (double(v->x) + pen) * scale * stretch, uy = -double(v->y) * scale;
        *d += number(x + ux * cosA + uy * sinA);
        *d += ' ';
        *d += number(y - ux * sinA + uy * cosA);
        *d += ' ';
    }
};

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
    if (glyph || c > 0xFF) return glyph;
    FT_CharMap current = face->charmap;
    for (int i = 0; i < face->num_charmaps; ++i) {
        if (face->charmaps[i]->encoding != FT_ENCODING_MS_SYMBOL) continue;
        FT_Set_Charmap(face, face->charmaps[i]);
        glyph = FT_Get_Char_Index(face, 0xF000 | c);
        if (!glyph) glyph = FT_Get_Char_Index(face, c);
        break;
    }
    if (current) FT_Set_Charmap(face, current);
    return glyph;
}

// Runs f over the glyphs of text with their pen position, in font units,
// until it answers false. Answers the total advance in font units.
template <typename F>
double walkGlyphs(FT_Face face, const std::u32string& text, F&& f) {
    FT_CharMap previous = face->charmap;
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    double pen = 0;
    for (const char32_t c : text) {
        if (FT_Load_Glyph(face, glyphIndex(face, c), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
            continue;
        if (!f(face->glyph, pen)) break;
        pen += double(face->glyph->advance.x);
    }
    if (previous) FT_Set_Charmap(face, previous);
    return pen;
}

// The advance of text at the em size, in the same units.
double textAdvance(FT_Face face, const std::u32string& text, double size) {
    if (!face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0) return 0;
    return walkGlyphs(face, text, [](FT_GlyphSlot, double) { return true; }) * size / face->units_per_EM;
}

// The corners of the cell that text set at the placement fills: its
// advance along the baseline, from the face's ascent to its descent, as
// SVG polygon points.
std::string textCell(FT_Face face, const std::u32string& text, const STextPlacement& at) {
    if (!face || !FT_IS_SCALABLE(face) || face->units_per_EM == 0 || !(at.size > 0) || !std::isfinite(at.size))
        return {};
    const double scale = at.size / face->units_per_EM,
                 stretch = std::isfinite(at.stretch) && at.stretch > 0 ? at.stretch : 1.0;
    const double advance = textAdvance(face, text, at.size) * stretch;
    const double ascent = face->ascender * scale, descent = -face->descender * scale;
    const double c = std::cos(at.angle), s = std::sin(at.angle);
    std::string points;
    for (const auto& [ux, uy] :
         {std::pair{0.0, -ascent}, std::pair{advance, -ascent}, std::pair{advance, descent}, std::pair{0.0, descent}})
        points += number(at.x + ux * c + uy * s) + "," + number(at.y - ux * s + uy * c) + " ";
    return points;
}

// Appends the outlines of text set at the placement to the path data d,
// unless d would grow past budget.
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
    if (!std::isfinite(writer.cosA) || !std::isfinite(writer.sinA)) writer.cosA = 1, writer.sinA = 0;
    const FT_Outline_Funcs funcs{outlineMove, outlineLine, outlineConic, outlineCubic, 0, 0};
    const size_t start = d.size();
    walkGlyphs(face, text, [&](FT_GlyphSlot slot, double pen) {
        if (d.size() - start > budget) return false;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return true;
        writer.pen = pen;
        writer.open = false;
        FT_Outline_Decompose(&slot->outline, &funcs, &writer);
        if (writer.open) d += 'Z';
        return true;
    });
    if (d.size() - start > budget) {
        d.resize(start);
        budget = 0;
    } else {
        budget -= d.size() - start;
    }
}

// UTF-8 to code points; a byte that starts no well-formed sequence becomes U+FFFD.
std::u32string fromUtf8(const std::string& s) {
    std::u32string out;
    const auto* data = reinterpret_cast<const uint8_t*>(s.data());
    for (size_t i = 0; i < s.size();) {
        char32_t c = 0;
        const size_t n = Utf::DecodeOne(data + i, s.size() - i, c);
        out += n ? c : Utf::kReplacement;
        i += n ? n : 1;
    }
    return out;
}

std::u32string fromUtf16(const std::u16string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            out += char32_t(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The code page of a Windows font character set.
uint32_t codePageOfCharset(uint8_t charset) {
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

// Text bytes of a metafile font: symbol fonts take the bytes as they are,
// others go through the code page of their character set.
std::u32string decodeFontBytes(const char* bytes, uint8_t charset) {
    const size_t length = std::strlen(bytes);
    std::u32string out;
    if (charset == 2) {
        for (size_t i = 0; i < length; ++i) out += char32_t(uint8_t(bytes[i]));
        return out;
    }
    uint32_t codePage = codePageOfCharset(charset);
    if (!CodePage::IsSupported(codePage)) codePage = 1252;
    std::u16string wide;
    CodePage::AppendAnsi(reinterpret_cast<const uint8_t*>(bytes), length, wide, codePage);
    return fromUtf16(wide);
}

std::string unescapeXml(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out += s[i];
            continue;
        }
        const size_t end = s.find(';', i);
        if (end == std::string::npos || end - i > 10) {
            out += s[i];
            continue;
        }
        const std::string name = s.substr(i + 1, end - i - 1);
        char32_t c = 0;
        if (name == "amp")
            c = '&';
        else if (name == "lt")
            c = '<';
        else if (name == "gt")
            c = '>';
        else if (name == "quot")
            c = '"';
        else if (name == "apos")
            c = '\'';
        else if (name.size() > 1 && name[0] == '#') {
            c = char32_t(name[1] == 'x' ? std::strtoul(name.c_str() + 2, nullptr, 16)
                                        : std::strtoul(name.c_str() + 1, nullptr, 10));
            if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        }
        if (c == 0) {
            out += s[i];
            continue;
        }
        if (c < 0x80)
            out += char(c);
        else if (c < 0x800)
            out += char(0xC0 | (c >> 6)), out += char(0x80 | (c & 0x3F));
        else if (c < 0x10000)
            out += char(0xE0 | (c >> 12)), out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        else
            out += char(0xF0 | (c >> 18)), out += char(0x80 | ((c >> 12) & 0x3F)),
                out += char(0x80 | ((c >> 6) & 0x3F)), out += char(0x80 | (c & 0x3F));
        i = end;
    }
    return out;
}

std::string escapeXml(const std::string& s) {
    std::string out;
    for (const char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// The text content of a <text> element: character data and CDATA sections,
// with any inner markup left out.
std::string textContent(const std::string& inner) {
    std::string out;
    for (size_t i = 0; i < inner.size();) {
        if (inner.compare(i, 9, "<![CDATA[") == 0) {
            size_t end = inner.find("]]>", i + 9);
            if (end == std::string::npos) end = inner.size();
            out += inner.substr(i + 9, end - i - 9);
            i = end + 3;
        } else if (inner[i] == '<') {
            const size_t end = inner.find('>', i);
            i = end == std::string::npos ? inner.size() : end + 1;
        } else {
            const size_t end = std::min(inner.find('<', i), inner.size());
            out += unescapeXml(inner.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

double leadingNumber(const std::string& s) {
    const double v = std::strtod(s.c_str(), nullptr);
    return std::isfinite(v) ? v : 0.0;
}

// Every <text> element of an SVG document becomes a <path> of its glyphs,
// set in the fontconfig match of its font, keeping its fill, transform and
// clipping.
void outlineSvgText(std::string& svg, CFonts& fonts, size_t& budget) {
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t start = svg.find("<text", pos);
        while (start != std::string::npos && start + 5 < svg.size() && !std::isspace(uint8_t(svg[start + 5])) &&
               svg[start + 5] != '>' && svg[start + 5] != '/')
            start = svg.find("<text", start + 5);
        if (start == std::string::npos) break;
        out.append(svg, pos, start - pos);
        std::map<std::string, std::string> attributes;
        size_t i = start + 5;
        while (i < svg.size() && svg[i] != '>' && svg[i] != '/') {
            if (std::isspace(uint8_t(svg[i]))) {
                ++i;
                continue;
            }
            const size_t nameStart = i;
            while (i < svg.size() && !std::isspace(uint8_t(svg[i])) && svg[i] != '=' && svg[i] != '>' && svg[i] != '/')
                ++i;
            const std::string name = svg.substr(nameStart, i - nameStart);
            while (i < svg.size() && std::isspace(uint8_t(svg[i]))) ++i;
            if (i >= svg.size() || svg[i] != '=') continue;
            ++i;
            while (i < svg.size() && std::isspace(uint8_t(svg[i]))) ++i;
            if (i >= svg.size() || (svg[i] != '"' && svg[i] != '\'')) break;
            const char quote = svg[i];
            const size_t valueEnd = svg.find(quote, i + 1);
            if (valueEnd == std::string::npos) {
                i = svg.size();
                break;
            }
            attributes[name] = unescapeXml(svg.substr(i + 1, valueEnd - i - 1));
            i = valueEnd + 1;
        }
        std::string content;
        if (i < svg.size() && svg[i] == '/') {
            const size_t end = svg.find('>', i);
            pos = end == std::string::npos ? svg.size() : end + 1;
        } else if (i < svg.size()) {
            const size_t close = svg.find("</text>", i);
            const size_t end = close == std::string::npos ? svg.size() : close;
            content = textContent(svg.substr(i + 1, end - i - 1));
            pos = close == std::string::npos ? svg.size() : close + 7;
        } else {
            pos = svg.size();
        }

        std::string family = attributes["font-family"];
        family = family.substr(0, family.find(','));
        std::erase_if(family, [](char c) { return c == '\'' || c == '"'; });
        const std::string& weightText = attributes["font-weight"];
        const int weight = weightText == "bold" ? 700
                           : std::isdigit(uint8_t(weightText.empty() ? 'x' : weightText[0]))
                               ? std::atoi(weightText.c_str())
                               : 400;
        const std::string& style = attributes["font-style"];
        const bool italic = style == "italic" || style == "oblique";
        STextPlacement at;
        at.size = leadingNumber(attributes["font-size"]);
        at.x = leadingNumber(attributes["x"]);
        at.y = leadingNumber(attributes["y"]);
        const std::u32string text = fromUtf8(content);
        FT_Face face = text.empty() || !(at.size > 0) ? nullptr : fonts.match(family, weight, italic);
        const std::string& anchor = attributes["text-anchor"];
        if (face && (anchor == "middle" || anchor == "end"))
            at.x -= textAdvance(face, text, at.size) * (anchor == "middle" ? 0.5 : 1.0);
        std::string d;
        appendOutlines(face, text, at, d, budget);
        if (!d.empty()) {
            out += "<path d=\"" + d + "\"";
            if (!attributes.count("fill")) out += " fill=\"#000000\"";
            for (const auto& [name, value] : attributes) {
                if (name.starts_with("font") || name.starts_with("text") || name == "x" || name == "y" ||
                    name == "dx" || name == "dy" || name == "style" || name == "lengthAdjust" || name == "xml:space")
                    continue;
                out += " " + name + "=\"" + escapeXml(value) + "\"";
            }
            out += "/>";
        }
    }
    out.append(svg, pos, std::string::npos);
    svg.swap(out);
}

double snappedDpi(double dpi) {
    const double nearest = std::round(dpi);
    return std::abs(dpi - nearest) < 0.02 ? nearest : std::trunc(dpi);
}

// libwmf's SVG writer with three changes: it writes into a string, the
// colours of each element it writes are put back to the exact ones (it
// names every colour by its nearest SVG keyword), and text is drawn as
// glyph outlines in the face libwmf measured it with.
struct SWmfPlay {
    wmfFunctionReference base{};
    wmfStream stream{};
    std::string out;
    CFonts fonts;
    size_t textBudget = kMaxTextPathBytes;
    wmf_svg_t* svg = nullptr;
};

// The play being set up on this thread, while libwmf builds its function
// table.
thread_local SWmfPlay* t_settingUp = nullptr;

SWmfPlay& playOf(wmfAPI* api) { return *static_cast<SWmfPlay*>(api->user_data); }

int streamPut(char* text, void* context) {
    static_cast<std::string*>(context)->append(text);
    return 0;
}
int streamReset(void* context) {
    static_cast<std::string*>(context)->clear();
    return 0;
}

std::string hexColour(const wmfRGB& rgb) { return hexColour(rgb.r, rgb.g, rgb.b); }

// Replaces the colour keyword after each "key" in out from the offset on.
void recolour(std::string& out, size_t from, const char* key, const std::string& colour) {
    const size_t keyLength = std::strlen(key);
    for (size_t at = out.find(key, from); at != std::string::npos; at = out.find(key, at + 1)) {
        size_t start = at + keyLength;
        while (start < out.size() && out[start] == ' ') ++start;
        size_t end = start;
        while (end < out.size() && std::isalpha(uint8_t(out[end]))) ++end;
        if (end > start && out.compare(start, end - start, "none") != 0) out.replace(start, end - start, colour);
    }
}

template <typename T>
void restoreColours(std::string& out, size_t from, const T* arg) {
    if constexpr (requires { arg->color; }) {
        const std::string colour = hexColour(arg->color);
        recolour(out, from, "fill:", colour);
        recolour(out, from, "stroke:", colour);
    } else {
        if (arg->dc && arg->dc->brush) recolour(out, from, "fill:", hexColour(arg->dc->brush->lbColor));
        if (arg->dc && arg->dc->pen) recolour(out, from, "stroke:", hexColour(arg->dc->pen->lopnColor));
    }
}

template <auto Member, typename T>
void drawExact(wmfAPI* api, T* arg) {
    SWmfPlay& play = playOf(api);
    if (!(play.base.*Member)) return;
    const size_t from = play.out.size();
    (play.base.*Member)(api, arg);
    if (arg) restoreColours(play.out, from, arg);
}

void drawWmfText(wmfAPI* api, wmfDrawText_t* text) {
    SWmfPlay& play = playOf(api);
    wmfDC* dc = text ? text->dc : nullptr;
    if (!dc || !dc->font || !text->str || !play.svg) return;
    const wmf_svg_t& svg = *play.svg;
    // The SVG writer's own mapping: the bounding box onto the page.
    const double boxWidth = double(svg.bbox.BR.x) - svg.bbox.TL.x, boxHeight = double(svg.bbox.BR.y) - svg.bbox.TL.y;
    if (!(boxWidth > 0) || !(boxHeight > 0) || play.textBudget == 0) return;
    const auto mapX = [&](double x) { return (x - svg.bbox.TL.x) * svg.width / boxWidth; };
    const auto mapY = [&](double y) { return (y - svg.bbox.TL.y) * svg.height / boxHeight; };
    wmfFont* font = dc->font;
    FT_Face face = WMF_FONT_FTFACE(font);
    // Fixed pitch, or the modern family, asks for a monospace face, as the
    // Windows font mapper gives one.
    const bool fixedPitch = (WMF_FONT_PITCH(font) & 0x03) == 1 || (WMF_FONT_PITCH(font) & 0xF0) == 0x30;
    if (!face || (fixedPitch && !FT_IS_FIXED_WIDTH(face)))
        face = play.fonts.match(WMF_FONT_NAME(font) ? WMF_FONT_NAME(font) : "",
                                WMF_FONT_WEIGHT(font) ? int(WMF_FONT_WEIGHT(font)) : 400, WMF_FONT_ITALIC(font) != 0,
                                fixedPitch);
    STextPlacement at;
    at.x = mapX(text->pt.x);
    at.y = mapY(text->pt.y);
    at.size = text->font_height * svg.height / boxHeight;
    at.angle = WMF_TEXT_ANGLE(font);
    if (font->lfWidth > 0 && text->font_ratio > 0) at.stretch = text->font_ratio;
    const std::u32string characters = decodeFontBytes(text->str, WMF_FONT_CHARSET(font));
    if (WMF_DC_OPAQUE(dc)) {
        const std::string cell = textCell(face, characters, at);
        if (!cell.empty())
            play.out +=
                "<polygon points=\"" + cell + "\" style=\"fill:" + hexColour(dc->bgcolor) + "; stroke:none\"/>\n";
    }
    std::string d;
    appendOutlines(face, characters, at, d, play.textBudget);
    if (!d.empty())
        play.out += "<path d=\"" + d + "\" style=\"fill:" + hexColour(dc->textcolor) + "; stroke:none\"/>\n";
}

void wmfSvgWithExactDrawing(wmfAPI* api) {
    wmf_svg_function(api);
    auto* table = static_cast<wmfFunctionReference*>(api->function_reference);
    if (!table || !t_settingUp) return;
    t_settingUp->base = *table;
    using R = wmfFunctionReference;
    table->flood_interior = drawExact<&R::flood_interior, wmfFlood_t>;
    table->flood_exterior = drawExact<&R::flood_exterior, wmfFlood_t>;
    table->draw_pixel = drawExact<&R::draw_pixel, wmfDrawPixel_t>;
    table->draw_pie = drawExact<&R::draw_pie, wmfDrawArc_t>;
    table->draw_chord = drawExact<&R::draw_chord, wmfDrawArc_t>;
    table->draw_arc = drawExact<&R::draw_arc, wmfDrawArc_t>;
    table->draw_ellipse = drawExact<&R::draw_ellipse, wmfDrawArc_t>;
    table->draw_line = drawExact<&R::draw_line, wmfDrawLine_t>;
    table->poly_line = drawExact<&R::poly_line, wmfPolyLine_t>;
    table->draw_polygon = drawExact<&R::draw_polygon, wmfPolyLine_t>;
    table->draw_polypolygon = drawExact<&R::draw_polypolygon, wmfPolyPoly_t>;
    table->draw_rectangle = drawExact<&R::draw_rectangle, wmfDrawRectangle_t>;
    table->region_frame = drawExact<&R::region_frame, wmfPolyRectangle_t>;
    table->region_paint = drawExact<&R::region_paint, wmfPolyRectangle_t>;
    table->draw_text = drawWmfText;
}

bool convertWmf(const std::string& bytes, SMetafile& out) {
    if (!validWmf(bytes)) return false;
    // libwmf keeps every allocation of a conversion in its API object and
    // frees them all with it.
    wmfAPI* api = nullptr;
    wmfAPI_Options options{};
    options.function = wmfSvgWithExactDrawing;
    const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
    auto play = std::make_unique<SWmfPlay>();
    t_settingUp = play.get();
    const wmf_error_t created = wmf_api_create(&api, flags, &options);
    t_settingUp = nullptr;
    if (created != wmf_E_None) {
        if (api) wmf_api_destroy(api);
        return false;
    }
    api->user_data = play.get();
    bool ok = false;
    std::string copy = guardedCopy(bytes, bytes.size()); // libwmf takes a non-const buffer
    wmfD_Rect bbox{};
    unsigned int width = 0, height = 0;
    if (wmf_mem_open(api, reinterpret_cast<unsigned char*>(copy.data()), static_cast<long>(bytes.size())) ==
            wmf_E_None &&
        wmf_scan(api, 0, &bbox) == wmf_E_None && wmf_display_size(api, &width, &height, 96.0, 96.0) == wmf_E_None &&
        width > 0 && height > 0 && width <= unsigned(kMaxSide) && height <= unsigned(kMaxSide)) {
        wmf_svg_t* svg = WMF_SVG_GetData(api);
        play->stream = wmfStream{&play->out, streamPut, streamReset};
        play->svg = svg;
        svg->out = &play->stream;
        svg->Description = const_cast<char*>("page");
        svg->bbox = bbox;
        svg->width = width;
        svg->height = height;
        if (wmf_play(api, 0, &bbox) == wmf_E_None && !play->out.empty()) {
            out.svg = std::move(play->out);
            out.width = static_cast<int32_t>(width);
            out.height = static_cast<int32_t>(height);
            out.dpiX = out.dpiY = 96.0;
            ok = true;
        }
        svg->out = nullptr;
    }
    wmf_mem_close(api);
    wmf_api_destroy(api);
    return ok;
}

bool convertEmf(const std::string& bytes, SMetafile& out) {
    const size_t length = validEmfLength(bytes);
    if (length == 0) return false;
    // Size and resolution from the header: the bounds in device pixels and
    // the reference device's pixels per millimetre.
    const int32_t left = static_cast<int32_t>(le32(bytes, 8)), top = static_cast<int32_t>(le32(bytes, 12));
    const int32_t right = static_cast<int32_t>(le32(bytes, 16)), bottom = static_cast<int32_t>(le32(bytes, 20));
    const int64_t width = int64_t(right) - left + 1, height = int64_t(bottom) - top + 1;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    const int32_t devX = static_cast<int32_t>(le32(bytes, 72)), devY = static_cast<int32_t>(le32(bytes, 76));
    const int32_t mmX = static_cast<int32_t>(le32(bytes, 80)), mmY = static_cast<int32_t>(le32(bytes, 84));
    out.dpiX = devX > 0 && mmX > 0 ? snappedDpi(devX * 25.4 / mmX) : 96.0;
    out.dpiY = devY > 0 && mmY > 0 ? snappedDpi(devY * 25.4 / mmY) : 96.0;

    generatorOptions options{};
    options.nameSpace = nullptr; // no prefix: the converter leaks the prefixed copy
    options.svgDelimiter = true;
    options.imgWidth = double(width);
    options.imgHeight = double(height);
    char* svg = nullptr;
    size_t svgLength = 0;
    std::string copy = guardedCopy(bytes, length);
    const int ok = emf2svg(copy.data(), length, &svg, &svgLength, &options);
    if (ok && svg && svgLength) out.svg.assign(svg, svgLength);
    std::free(svg);
    if (out.svg.empty()) return false;
    CFonts fonts;
    size_t textBudget = kMaxTextPathBytes;
    outlineSvgText(out.svg, fonts, textBudget);
    out.width = static_cast<int32_t>(width);
    out.height = static_cast<int32_t>(height);
    return true;
}

} // namespace

EMetafileKind DetectMetafile(const std::string& bytes) {
    if (bytes.size() < 22 || bytes.size() > kMaxMetafileBytes) return EMetafileKind::None;
    if (le32(bytes, 0) == 0x9AC6CDD7) return EMetafileKind::Wmf; // placeable header
    const uint16_t type = le16(bytes, 0), headerWords = le16(bytes, 2), version = le16(bytes, 4);
    if ((type == 1 || type == 2) && headerWords == 9 && (version == 0x0100 || version == 0x0300))
        return EMetafileKind::Wmf;
    if (bytes.size() >= 88 && le32(bytes, 0) == 1 && le32(bytes, 40) == 0x464D4520) return EMetafileKind::Emf;
    return EMetafileKind::None;
}

bool ConvertMetafile(const std::string& bytes, EMetafileKind kind, SMetafile& out) {
    out = SMetafile{};
    switch (kind) {
    case EMetafileKind::Wmf:
        return convertWmf(bytes, out);
    case EMetafileKind::Emf:
        return convertEmf(bytes, out);
    default:
        return false;
    }
}
