/*
 * Turns a face name and style into glyph indices, advances and vertical metrics read from an sfnt
 * font file. A fontconfig match yields a path and a face index; the file is then mapped and its
 * tables parsed, and a FreeType face over the same mapping is opened when it is first asked for.
 * CFontMetricsCache stands in front with two separate lists, one for faces asked for by name and
 * one for files that supply single characters, each bounded by kCapacity. A lookup that fails
 * yields null, so callers have to test the result.
 */
#include "core/FontMetrics.h"

#include "base/ByteStream.h"
#include "base/MemoryBlock.h"
#include "truetype/TrueTypeFontInfo.h"
#include "text/Utf.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Folds ASCII letters alone, by adding 32 ('A' 65 becomes 'a' 97). "ARIAL" equals "arial", while
// accented letters have to match exactly.
bool EqualNoCase(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x += 32;
        if (y >= u'A' && y <= u'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

// One sfnt face over a whole font file kept in memory.
class CSfntFontMetrics final : public CFontMetrics {
public:
    // The face goes before the library, because closing the library also destroys the faces opened
    // from it. Members are destroyed after this body, so m_block still holds the bytes the face
    // reads.
    ~CSfntFontMetrics() override {
        if (m_face) FT_Done_Face(m_face);
        if (m_library) FT_Done_FreeType(m_library);
    }

    // Has to succeed before the other methods give useful values. A false return can leave the
    // object partly filled, and LoadFontFileMetrics drops it then.
    bool Load(const std::string& path, uint32_t faceIndex) {
        m_block = CRefPtr<MemoryWork::IMemoryBlock>(new MemoryWork::CMappedFileMemoryBlock(path));
        if (!m_block->IsValid()) return false;
        m_faceIndex = faceIndex;
        CRefPtr<CByteStream> stream(new CByteStream(m_block.get()));
        uint32_t offset = 0;
        // A collection starts with a tag, a version, a face count and a table of 32-bit offsets
        // from byte 12. For faceIndex 2 the count is read at byte 8, 8 bytes of the table are
        // skipped and the offset is read at byte 20. A plain font file keeps offset 0.
        if (stream->ReadU32BE() == TrueType::Tag('t', 't', 'c', 'f')) {
            stream->Skip(4);
            const uint32_t count = stream->ReadU32BE();
            if (faceIndex >= count) return false;
            stream->Skip(int32_t(4 * faceIndex));
            offset = stream->ReadU32BE();
        } else if (faceIndex != 0) {
            // A file that is no collection holds one face, so another index cannot be served.
            return false;
        }
        if (!m_info->Parse(*stream, offset)) return false;
        const auto& os2 = m_info->OS2();
        const auto& post = m_info->Post();
        m_units.unitsPerEm = m_info->UnitsPerEm();
        m_units.macStyle = m_info->Head().macStyle;
        m_units.winAscent = os2.usWinAscent;
        m_units.winDescent = os2.usWinDescent;
        // Without OS/2 line heights come from hhea, and without those from
        // the em box, so that lines never collapse to zero height.
        if (!m_info->HasOS2() || (os2.usWinAscent == 0 && os2.usWinDescent == 0)) {
            const auto& hhea = m_info->Hhea();
            if (hhea.ascender > 0 || hhea.descender < 0) {
                // hhea gives the descender as a negative number below the baseline, while
                // winDescent is a positive distance: -300 becomes 300. Clamping at 0 first keeps a
                // value of the wrong sign from wrapping round in the unsigned field.
                m_units.winAscent = uint16_t(std::max<int>(hhea.ascender, 0));
                m_units.winDescent = uint16_t(std::max<int>(-int(hhea.descender), 0));
            } else {
                // For 2048 units per em this gives 1638 and 410. Taking the descent by subtraction
                // makes the two add up to exactly one em despite the rounding.
                m_units.winAscent = uint16_t(m_units.unitsPerEm * 4 / 5);
                m_units.winDescent = uint16_t(m_units.unitsPerEm - m_units.winAscent);
            }
        }
        // The line gap is taken from hhea even when ascent and descent came from OS/2.
        m_units.lineGap = m_info->Hhea().lineGap;
        m_units.strikeoutSize = os2.yStrikeoutSize;
        m_units.strikeoutPosition = os2.yStrikeoutPosition;
        m_units.underlinePosition = post.underlinePosition;
        m_units.underlineThickness = post.underlineThickness;
        return true;
    }

    uint16_t GlyphIndex(char16_t c) const override { return m_info->GetGlyphIndex(c); }
    // The count is the number of horizontal metrics, so it bounds the glyphs ScaleAdvances asks
    // AdvanceUnits for.
    uint32_t NumGlyphs() const override { return uint32_t(m_info->HorMetrics().size()); }
    uint16_t AdvanceUnits(uint32_t glyph) const override { return m_info->AdvanceWidth(glyph); }
    const SFontUnits& Units() const override { return m_units; }

    // Opens the face on the first call and returns the same pointer later. It writes members
    // without locking, so the first call too belongs under FaceLock().
    FT_Face Face() override {
        if (m_face || m_faceFailed) return m_face;
        // Set before the attempt, so that after a failure later calls return null at once instead
        // of trying again.
        m_faceFailed = true;
        if (FT_Init_FreeType(&m_library) != 0) {
            m_library = nullptr;
            return nullptr;
        }
        // FreeType reads from this memory without copying it, so m_block has to live as long as
        // the face.
        if (FT_New_Memory_Face(m_library, m_block->GetData(), FT_Long(m_block->GetSize()), FT_Long(m_faceIndex),
                               &m_face) != 0)
            m_face = nullptr;
        return m_face;
    }

private:
    CRefPtr<MemoryWork::IMemoryBlock> m_block;
    CRefPtr<TrueType::CTrueTypeFontInfo> m_info{new TrueType::CTrueTypeFontInfo};
    SFontUnits m_units;
    uint32_t m_faceIndex = 0;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    bool m_faceFailed = false;
};

} // namespace

// With 2048 units per em, an advance of 1024 at size 16 becomes 8 pixels. If the em is zero, out
// still gets one entry per glyph, all 0, so indexing by glyph stays valid.
void CFontMetrics::ScaleAdvances(float size, std::vector<float>& out) const {
    const uint32_t n = NumGlyphs();
    const float upem = Units().unitsPerEm;
    out.assign(n, 0.0f);
    if (upem <= 0) return;
    for (uint32_t g = 0; g < n; ++g) out[g] = float(AdvanceUnits(g)) * size / upem;
}

namespace {

// The TrueType or CFF file fontconfig matches for the face and style; with a
// character, one that holds it, and family gets the matched family.
bool MatchSfntFile(const std::u16string& face, bool italic, bool bold, const char32_t* c, std::string& path,
                   uint32_t& faceIndex, std::u16string* family) {
    // Static and shared by all callers, so that threads matching at the same time initialise
    // fontconfig once.
    static std::once_flag once;
    std::call_once(once, [] { FcInit(); });
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    const std::string name = Utf::Utf16ToUtf8(face.substr(0, 31)); // the face field holds 31 characters
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    if (c) {
        FcCharSet* chars = FcCharSetCreate();
        if (!chars) {
            FcPatternDestroy(pattern);
            return false;
        }
        FcCharSetAddChar(chars, FcChar32(*c));
        FcPatternAddCharSet(pattern, FC_CHARSET, chars);
        // The pattern holds its own reference to the set, so the local one is released here.
        FcCharSetDestroy(chars);
    }
    // FcFontMatch expects both substitutions to have been applied to the pattern, the configured
    // rules first and then the defaults for what is still unset.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // Returns the closest font, not an exact one: the family or style may differ from the request,
    // and the character may be absent. That is why coverage and format are tested on the result
    // below.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcCharSet* has = nullptr;
    FcChar8* file = nullptr;
    FcChar8* format = nullptr;
    FcChar8* familyName = nullptr;
    int index = 0;
    bool ok = (!c || (FcPatternGetCharSet(match, FC_CHARSET, 0, &has) == FcResultMatch &&
                      FcCharSetHasChar(has, FcChar32(*c)))) &&
              FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
              FcPatternGetString(match, FC_FONTFORMAT, 0, &format) == FcResultMatch;
    if (ok) {
        const char* f = reinterpret_cast<const char*>(format);
        ok = std::strcmp(f, "TrueType") == 0 || std::strcmp(f, "CFF") == 0;
        // The strings belong to the match, so they are copied before it is destroyed. The path is
        // written even when the format is refused, so the outputs count only with a true result.
        path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        // For example, 0x10002 becomes face 2.
        faceIndex = uint32_t(index) & 0xFFFF; // the high bits name a variation instance
        if (family) {
            family->clear();
            if (FcPatternGetString(match, FC_FAMILY, 0, &familyName) == FcResultMatch)
                *family = Utf::Utf8ToUtf16(reinterpret_cast<const char*>(familyName));
        }
    }
    FcPatternDestroy(match);
    return ok;
}

} // namespace

bool MatchFontFile(const std::u16string& face, bool italic, bool bold, std::string& path, uint32_t& faceIndex) {
    return MatchSfntFile(face, italic, bold, nullptr, path, faceIndex, nullptr);
}

CRefPtr<CFontMetrics> LoadFontFileMetrics(const std::string& path, uint32_t faceIndex) {
    CRefPtr<CSfntFontMetrics> m(new CSfntFontMetrics);
    if (!m->Load(path, faceIndex)) return {};
    return CRefPtr<CFontMetrics>(m.detach());
}

// The second attempt runs whether the first failed at the match or at loading the file. The name
// test is case sensitive and merely avoids repeating the same lookup for "Courier New".
CRefPtr<CFontMetrics> LoadSystemFontMetrics(const std::u16string& face, bool italic, bool bold) {
    std::string path;
    uint32_t index = 0;
    if (MatchFontFile(face, italic, bold, path, index))
        if (auto m = LoadFontFileMetrics(path, index)) return m;
    // Faces without sfnt data (Type 1, bitmap) would give blank pages; a
    // monospace face with the metrics of the default is drawn instead.
    if (face != u"Courier New" && MatchFontFile(u"Courier New", italic, bold, path, index))
        return LoadFontFileMetrics(path, index);
    return {};
}

bool MatchFallbackFontFile(const std::u16string& face, bool italic, bool bold, char32_t c, std::string& path,
                           uint32_t& faceIndex, std::u16string& family) {
    return MatchSfntFile(face, italic, bold, &c, path, faceIndex, &family);
}

CFontMetricsCache::CFontMetricsCache(Loader loader) : m_loader(std::move(loader)) {
    // Fonts that stand in for missing characters, each file loaded once.
    auto files = std::make_shared<std::list<std::pair<std::string, CRefPtr<CFontMetrics>>>>();
    // The list is held by shared pointer because std::function needs a copyable callable; copies
    // of it use the same list.
    m_fallback = [files](const std::u16string& face, bool italic, bool bold, char32_t c, std::u16string& family) {
        std::string path;
        uint32_t index = 0;
        if (!MatchFallbackFontFile(face, italic, bold, c, path, index, family)) return CRefPtr<CFontMetrics>();
        // The index is part of the key, so two faces of one collection file get separate entries.
        const std::string key = path + "#" + std::to_string(index);
        // A hit is not moved to the front, so the entry dropped at capacity is the one loaded
        // first, not the one unused longest. The match above runs on each call, which is how
        // family gets filled on a hit as well.
        for (auto& [name, metrics] : *files)
            if (name == key) return metrics;
        CRefPtr<CFontMetrics> metrics = LoadFontFileMetrics(path, index);
        if (!metrics) return metrics;
        files->emplace_front(key, metrics);
        if (files->size() > kCapacity) files->pop_back();
        return metrics;
    };
}

// The style becomes a number from 0 to 3 (bold italic is 3) and has to match together with the
// name. A hit is spliced to the front, which moves the list node without copying it and keeps the
// least recently used entry at the back.
CRefPtr<CFontMetrics> CFontMetricsCache::Get(const std::u16string& face, bool italic, bool bold) {
    const int key = (italic ? 2 : 0) + (bold ? 1 : 0);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->styleKey == key && EqualNoCase(it->face, face)) {
            m_entries.splice(m_entries.begin(), m_entries, it);
            return m_entries.front().metrics;
        }
    }
    CRefPtr<CFontMetrics> m = m_loader(face, italic, bold);
    // A failed load is not stored, so the next request for that face calls the loader again.
    if (!m) return {};
    m_entries.push_front({m, face, key});
    while (m_entries.size() > kCapacity) m_entries.pop_back();
    return m;
}
