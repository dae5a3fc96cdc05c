// Embedded fonts of a package: font parts loaded once (de-obfuscated when
// FreeType refuses them as stored), one FreeType face per font of a
// collection, the kit's TrueType reader for the metrics layout needs, and
// glyph outlines kept per face, glyph and simulation.
#pragma once

#include "XpsObjects.h"
#include "truetype/TrueTypeFontInfo.h"

#include <QPainterPath>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace XPS {
// The part name without folders and without its extension.
std::string FontBaseName(std::string_view partName);
// Undoes the embedded-font obfuscation keyed by a GUID base name; false when
// the name is shorter than 36 characters or the data shorter than 32 bytes.
bool DeobfuscateFont(uint8_t* data, size_t size, std::string_view baseName);
// Offsets of the fonts of a font file (one for a plain font); empty for an
// unknown collection version or a table that runs past the data.
std::vector<uint32_t> FontOffsets(const uint8_t* data, size_t size);
} // namespace XPS

struct CXPSFontData;

class CXPSFontFace final : public CBaseObject {
public:
    enum Simulation { Bold = 1, Italic = 2 };
    static constexpr size_t kMaxCachedGlyphs = 65536;

    CXPSFontFace(std::shared_ptr<CXPSFontData> data, void* face, CRefPtr<TrueType::CTrueTypeFontInfo> info);
    ~CXPSFontFace() override;

    // Metrics; null when the kit's reader refused the font.
    const TrueType::CTrueTypeFontInfo* Info() const { return m_info.get(); }
    // The glyph's outline for an em size of 1, y growing downwards, origin on
    // the baseline; simulations are Simulation bits.
    QPainterPath GlyphOutline(uint16_t glyph, int simulations);

private:
    QPainterPath LoadOutline(uint16_t glyph, int simulations);

    std::shared_ptr<CXPSFontData> m_data;
    void* m_face; // FT_Face
    CRefPtr<TrueType::CTrueTypeFontInfo> m_info;
    std::map<uint32_t, QPainterPath> m_outlines;
};

// Per package; used under the reader's lock.
class CXPSFontCache {
public:
    // Font bytes kept per package; parts beyond it are not loaded.
    static constexpr size_t kMaxTotalBytes = size_t(256) << 20;

    explicit CXPSFontCache(IXPSPartSource* source) : m_source(source) {}
    ~CXPSFontCache();
    CXPSFontCache(const CXPSFontCache&) = delete;
    CXPSFontCache& operator=(const CXPSFontCache&) = delete;

    // "part#n" selects face n of a collection; none when the part is
    // missing, no face loads, or n is out of range.
    CRefPtr<CXPSFontFace> GetFontFace(const std::string& uri);

private:
    bool Load(const std::string& partName, std::vector<CRefPtr<CXPSFontFace>>& faces);

    IXPSPartSource* m_source;
    void* m_library = nullptr; // FT_Library
    std::map<std::string, std::vector<CRefPtr<CXPSFontFace>>> m_fonts;
    // Parts that did not load: a page naming one in every run reads it once.
    std::set<std::string> m_failed;
    size_t m_totalBytes = 0;
};
