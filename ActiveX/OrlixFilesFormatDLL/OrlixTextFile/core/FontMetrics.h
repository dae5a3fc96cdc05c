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

// The 16 most recently used faces of one layout.
class CFontMetricsCache {
public:
    using Loader = std::function<CRefPtr<CFontMetrics>(const std::u16string&, bool italic, bool bold)>;
    static constexpr size_t kCapacity = 16;

    explicit CFontMetricsCache(Loader loader = LoadSystemFontMetrics) : m_loader(std::move(loader)) {}
    CRefPtr<CFontMetrics> Get(const std::u16string& face, bool italic, bool bold);
    size_t Size() const { return m_entries.size(); }
    // Replaces the loader (tests use fake fonts) and forgets every entry.
    void SetLoader(Loader loader) {
        m_loader = std::move(loader);
        m_entries.clear();
    }

private:
    struct SEntry {
        CRefPtr<CFontMetrics> metrics;
        std::u16string face;
        int styleKey;
    };
    Loader m_loader;
    std::list<SEntry> m_entries; // most recent first
};
