// Glyph indices, advances and vertical metrics of one face and style, in
// font units, taken from the font file that fontconfig matches. The same
// bytes are drawn through FreeType, so measuring and drawing never disagree.
#pragma once

#include "base/BaseObject.h"

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <vector>

typedef struct FT_FaceRec_* FT_Face;
typedef struct FT_LibraryRec_* FT_Library;

struct SFontUnits {
    uint16_t unitsPerEm = 0;
    uint16_t macStyle = 0;
    uint16_t winAscent = 0;
    uint16_t winDescent = 0;
    int16_t lineGap = 0;
    int16_t strikeoutSize = 0;
    int16_t strikeoutPosition = 0;
    int16_t underlinePosition = 0;
    int16_t underlineThickness = 0;
};

class CFontMetrics : public CBaseObject {
public:
    virtual uint16_t GlyphIndex(char16_t c) const = 0;
    virtual uint32_t NumGlyphs() const = 0;
    virtual uint16_t AdvanceUnits(uint32_t glyph) const = 0;
    virtual const SFontUnits& Units() const = 0;
    // The FreeType face over the font's bytes, or null (a fake font). The
    // caller holds FaceLock() while it uses the face.
    virtual FT_Face Face() { return nullptr; }
    std::mutex& FaceLock() { return m_faceLock; }

    // Advances in pixels for an em of `size` pixels, one per glyph.
    void ScaleAdvances(float size, std::vector<float>& out) const;

private:
    std::mutex m_faceLock;
};

// Loads the metrics of (face, italic, bold) through fontconfig; only sfnt
// files (TrueType or CFF outlines) are taken. A face matched to another
// kind of file falls back to "Courier New". Null when nothing loads.
CRefPtr<CFontMetrics> LoadSystemFontMetrics(const std::u16string& face, bool italic, bool bold);
// Metrics of one font file (face index inside a collection); null when the
// file is not an sfnt font.
CRefPtr<CFontMetrics> LoadFontFileMetrics(const std::string& path, uint32_t faceIndex);
// The file fontconfig picks for a face and style, and whether it is sfnt.
bool MatchFontFile(const std::u16string& face, bool italic, bool bold, std::string& path, uint32_t& faceIndex);

// The font file fontconfig picks to draw character c that the face lacks
// (the face's family with the character's coverage), and that family's
// name; false when no sfnt file has it.
bool MatchFallbackFontFile(const std::u16string& face, bool italic, bool bold, char32_t c, std::string& path,
                           uint32_t& faceIndex, std::u16string& family);

// The 16 most recently used faces of one layout, and the fonts that stand
// in for characters those faces lack.
class CFontMetricsCache {
public:
    using Loader = std::function<CRefPtr<CFontMetrics>(const std::u16string&, bool italic, bool bold)>;
    // Metrics and family name of a font that has the character, or null.
    using FallbackFinder = std::function<CRefPtr<CFontMetrics>(const std::u16string& face, bool italic, bool bold,
                                                               char32_t c, std::u16string& family)>;
    static constexpr size_t kCapacity = 16;

    explicit CFontMetricsCache(Loader loader = LoadSystemFontMetrics);
    CRefPtr<CFontMetrics> Get(const std::u16string& face, bool italic, bool bold);
    size_t Size() const { return m_entries.size(); }
    // Replaces the loader (tests use fake fonts) and forgets every entry;
    // such a loader has no fallback fonts unless one is set after it.
    void SetLoader(Loader loader) {
        m_loader = std::move(loader);
        m_entries.clear();
        m_fallback = nullptr;
    }
    void SetFallbackFinder(FallbackFinder finder) { m_fallback = std::move(finder); }
    CRefPtr<CFontMetrics> Fallback(const std::u16string& face, bool italic, bool bold, char32_t c,
                                   std::u16string& family) {
        return m_fallback ? m_fallback(face, italic, bold, c, family) : CRefPtr<CFontMetrics>();
    }

private:
    struct SEntry {
        CRefPtr<CFontMetrics> metrics;
        std::u16string face;
        int styleKey;
    };
    Loader m_loader;
    FallbackFinder m_fallback;
    std::list<SEntry> m_entries; // most recent first
};
