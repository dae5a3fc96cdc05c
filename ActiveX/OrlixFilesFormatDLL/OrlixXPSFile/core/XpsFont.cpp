/*
 * Loads font parts with FreeType and hands out glyph outlines as Qt paths in which one em is one
 * unit. GetFontFace splits the face index off the URI and caches the faces of a part, while parts
 * that failed are remembered and not tried again. Load opens the bytes as they are, and only if
 * that fails undoes the XOR keyed by the part name. The faces of a part share one byte buffer, and
 * each keeps its own cache of outlines.
 */
#include "XpsFont.h"

#include "XpsSyntax.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstring>

// The bytes FreeType reads for as long as any face of the part lives.
struct CXPSFontData {
    // Must not be resized once a face is open: FreeType keeps the pointer it was given and doesn't
    // copy the data.
    std::vector<uint8_t> bytes;
};

namespace XPS {

// Strips the folder and the last extension: "/Fonts/a.b.odttf" gives "a.b". A forward slash is
// looked for only when the name has no backslash.
std::string FontBaseName(std::string_view partName) {
    size_t slash = partName.rfind('\\');
    if (slash == std::string_view::npos) slash = partName.rfind('/');
    if (slash != std::string_view::npos) partName.remove_prefix(slash + 1);
    const size_t dot = partName.rfind('.');
    if (dot != std::string_view::npos) partName = partName.substr(0, dot);
    return std::string(partName);
}

namespace {
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

bool DeobfuscateFont(uint8_t* data, size_t size, std::string_view baseName) {
    // Start of each digit pair in a GUID written as 8-4-4-4-12, taken from the end backwards. The
    // hyphens at 8, 13, 18 and 23 are never touched. The first pair occupies 34 and 35, which is
    // why the name needs 36 characters.
    static constexpr int kPositions[16] = {34, 32, 30, 28, 26, 24, 21, 19, 16, 14, 11, 9, 6, 4, 2, 0};
    if (baseName.size() < 36 || size < 32) return false;
    for (int i = 0; i < 16; ++i) {
        // Two characters read as hexadecimal, stopping at the first other one.
        unsigned key = 0;
        for (int k = 0; k < 2; ++k) {
            const int v = HexValue(baseName[size_t(kPositions[i] + k)]);
            if (v < 0) break;
            key = key * 16 + unsigned(v);
        }
        // One key byte serves two data bytes, so 16 of them cover the first 32. A name ending in
        // "3F" gives 3 * 16 + 15 = 63 for bytes 0 and 16. As this is an XOR, a second call with
        // the same name would restore the input.
        data[i] ^= uint8_t(key);
        data[16 + i] ^= uint8_t(key);
    }
    return true;
}

// Gives the single offset 0 for an ordinary font, the offset table for a "ttcf" collection, and
// nothing when the header is short or its version unknown. The u32 helper doesn't check bounds, so
// each size test has to precede the reads it covers.
std::vector<uint32_t> FontOffsets(const uint8_t* data, size_t size) {
    auto u32 = [&](size_t at) {
        return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 | data[at + 3];
    };
    if (size < 4) return {};
    if (u32(0) != TrueType::Tag('t', 't', 'c', 'f')) return {0};
    if (size < 12) return {};
    const uint32_t version = u32(4);
    if (version != 0x00010000 && version != 0x00020000) return {};
    const uint64_t count = u32(8);
    // The count is held in 64 bits so that count * 4 can't wrap. Two fonts need 12 + 8 = 20 bytes.
    if (12 + count * 4 > size) return {};
    std::vector<uint32_t> offsets;
    for (uint64_t i = 0; i < count; ++i) offsets.push_back(u32(size_t(12 + i * 4)));
    return offsets;
}

} // namespace XPS

CXPSFontFace::CXPSFontFace(std::shared_ptr<CXPSFontData> data, void* face, CRefPtr<TrueType::CTrueTypeFontInfo> info)
    : m_data(std::move(data)), m_face(face), m_info(std::move(info)) {}

CXPSFontFace::~CXPSFontFace() {
    // Runs before the members are destroyed, so m_data still holds the bytes while FreeType closes
    // the face.
    if (m_face) FT_Done_Face(static_cast<FT_Face>(m_face));
}

QPainterPath CXPSFontFace::GlyphOutline(uint16_t glyph, int simulations) {
    // Glyph in the low 16 bits, simulation flags in the two above: glyph 5 with flags 1 gives
    // 0x10005.
    const uint32_t key = uint32_t(glyph) | uint32_t(simulations & 3) << 16;
    const auto it = m_outlines.find(key);
    if (it != m_outlines.end()) return it->second;
    QPainterPath path = LoadOutline(glyph, simulations);
    // Once the cache is full nothing is evicted; further glyphs are simply loaded anew on each
    // call.
    if (m_outlines.size() < kMaxCachedGlyphs) m_outlines.emplace(key, path);
    return path;
}

namespace {
struct OutlineSink {
    QPainterPath path;
    double scale;
    // FreeType's y axis points up and Qt's points down, hence the sign. With 2048 units per em,
    // (1024, 512) maps to (0.5, -0.25).
    QPointF Map(const FT_Vector* v) const { return {double(v->x) * scale, -double(v->y) * scale}; }
};

int MoveTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    // FreeType contours are closed implicitly, so the previous one is closed when the next begins.
    // LoadOutline closes the last one.
    s->path.closeSubpath();
    s->path.moveTo(s->Map(to));
    return 0;
}
int LineTo(const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path.lineTo(s->Map(to));
    return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path.quadTo(s->Map(control), s->Map(to));
    return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* s = static_cast<OutlineSink*>(user);
    s->path.cubicTo(s->Map(c1), s->Map(c2), s->Map(to));
    return 0;
}
} // namespace

// Works in unhinted font units and scales only while the outline is copied, so one path serves all
// sizes. An unknown glyph, or one without an outline, gives an empty path. Because y is flipped by
// then, the negative shear for italics moves the top to the right: a point at y = -1 shifts by
// +0.2126.
QPainterPath CXPSFontFace::LoadOutline(uint16_t glyph, int simulations) {
    auto face = static_cast<FT_Face>(m_face);
    if (!face || glyph >= face->num_glyphs) return {};
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return {};
    if (face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
    FT_Outline* outline = &face->glyph->outline;
    // The fallback keeps the scale below from dividing by zero.
    const int unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 1000;
    // Synthetic bold thickens the strokes by a 24th of the em, as usual.
    if (simulations & Bold) FT_Outline_Embolden(outline, unitsPerEm / 24);
    OutlineSink sink{{}, 1.0 / unitsPerEm};
    // Qt's default odd-even rule would leave holes where contours overlap, as they may after
    // emboldening.
    sink.path.setFillRule(Qt::WindingFill);
    const FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
    if (FT_Outline_Decompose(outline, &funcs, &sink) != 0) return {};
    sink.path.closeSubpath();
    // Synthetic italic leans the glyph about 12 degrees to the right.
    if (simulations & Italic) sink.path = QTransform(1, 0, -0.2126, 1, 0, 0).map(sink.path);
    return sink.path;
}

CXPSFontCache::~CXPSFontCache() {
    // The faces must go before the library, because FT_Done_FreeType destroys any that are still
    // open. Callers must likewise release the faces they got from GetFontFace before this cache is
    // destroyed.
    m_fonts.clear();
    if (m_library) FT_Done_FreeType(static_cast<FT_Library>(m_library));
}

// "/Fonts/a.ttc#1" asks for face 1 of that part, and no "#" means face 0. An index out of range
// gives null but leaves the part cached for other indices.
CRefPtr<CXPSFontFace> CXPSFontCache::GetFontFace(const std::string& uri) {
    std::string partName = uri;
    int32_t index = 0;
    const size_t hash = uri.rfind('#');
    if (hash != std::string::npos) {
        partName = uri.substr(0, hash);
        index = XPS::ParseInteger(std::string_view(uri).substr(hash + 1));
    }
    auto it = m_fonts.find(partName);
    if (it == m_fonts.end()) {
        if (m_failed.count(partName)) return {};
        std::vector<CRefPtr<CXPSFontFace>> faces;
        if (!Load(partName, faces)) {
            m_failed.insert(partName);
            return {};
        }
        it = m_fonts.emplace(partName, std::move(faces)).first;
    }
    if (index < 0 || size_t(index) >= it->second.size()) return {};
    return it->second[size_t(index)];
}

bool CXPSFontCache::Load(const std::string& partName, std::vector<CRefPtr<CXPSFontFace>>& faces) {
    if (!m_source) return false;
    if (!m_library) {
        FT_Library library = nullptr;
        if (FT_Init_FreeType(&library) != 0) return false;
        m_library = library;
    }
    const auto block = m_source->OpenPart(partName, IXPSPartSource::PartKind::Font);
    if (!block || !block->IsValid() || block->GetSize() == 0) return false;
    // Written as a subtraction so that it can't overflow; this test also keeps m_totalBytes from
    // ever passing the limit.
    if (block->GetSize() > kMaxTotalBytes - m_totalBytes) return false;
    m_totalBytes += block->GetSize();
    auto data = std::make_shared<CXPSFontData>();
    // A private copy is needed, since the bytes may be changed in place below and must live as
    // long as the faces.
    data->bytes.assign(block->GetData(), block->GetData() + block->GetSize());
    auto library = static_cast<FT_Library>(m_library);
    auto openFace = [&](FT_Long index, FT_Face& face) {
        face = nullptr;
        return FT_New_Memory_Face(library, data->bytes.data(), FT_Long(data->bytes.size()), index, &face) == 0;
    };
    FT_Face first = nullptr;
    if (!openFace(0, first)) {
        // Tried only after the untouched bytes were refused, so a font stored plainly is never
        // altered.
        if (!XPS::DeobfuscateFont(data->bytes.data(), data->bytes.size(), XPS::FontBaseName(partName)) ||
            !openFace(0, first))
            return false;
    }
    const FT_Long count = first->num_faces > 0 ? first->num_faces : 1;
    // Metrics for every font of the file, or for none.
    std::vector<CRefPtr<TrueType::CTrueTypeFontInfo>> infos;
    CRefPtr<MemoryWork::IMemoryBlock> view(
        new MemoryWork::CMemoryBlock(data->bytes.data(), uint32_t(data->bytes.size())));
    CByteStream stream(view.get());
    // Metrics are paired with faces by position, so a gap would shift all later ones; one failure
    // therefore clears the list.
    for (const uint32_t offset : XPS::FontOffsets(data->bytes.data(), data->bytes.size())) {
        CRefPtr<TrueType::CTrueTypeFontInfo> info(new TrueType::CTrueTypeFontInfo);
        if (!info->Parse(stream, offset)) {
            infos.clear();
            break;
        }
        infos.push_back(info);
    }
    for (FT_Long i = 0; i < count && i < 4096; ++i) {
        // Face 0 is already open and is reused. Each face passes into the ownership of its
        // CXPSFontFace, which closes it.
        FT_Face face = first;
        if (i > 0 && !openFace(i, face)) continue;
        faces.emplace_back(new CXPSFontFace(
            data, face, size_t(i) < infos.size() ? infos[size_t(i)] : CRefPtr<TrueType::CTrueTypeFontInfo>()));
    }
    return !faces.empty();
}
