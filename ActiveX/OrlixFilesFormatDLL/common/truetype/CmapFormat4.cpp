#include "truetype/TrueTypeFontInfo.h"

namespace TrueType {

namespace {

constexpr uint32_t kHeaderBytes = 16; // format .. rangeShift, plus reservedPad

} // namespace

// The stream stands just after the format field.
bool CCmapFormat4::Load(CByteStream& s, bool symbol) {
    if (s.GetSize() - s.Tell() < 12) return false;
    const uint32_t length = s.ReadU16BE();
    s.Skip(2); // language
    const uint32_t segCount = s.ReadU16BE() / 2;
    s.Skip(6);
    if (segCount == 0 || length < kHeaderBytes + 8 * segCount) return false;
    if (s.GetSize() - s.Tell() < 8 * segCount + 2) return false;
    std::vector<uint16_t> endCode(segCount), startCode(segCount), idDelta(segCount), idRangeOffset(segCount);
    for (auto& v : endCode) v = static_cast<uint16_t>(s.ReadU16BE());
    s.Skip(2);
    for (auto& v : startCode) v = static_cast<uint16_t>(s.ReadU16BE());
    for (auto& v : idDelta) v = static_cast<uint16_t>(s.ReadU16BE());
    for (auto& v : idRangeOffset) v = static_cast<uint16_t>(s.ReadU16BE());
    // The glyph array fills the rest of the sub-table; a length that claims
    // more than the table holds is cut to what is there.
    const uint32_t declared = (length - kHeaderBytes - 8 * segCount) / 2;
    const uint32_t remaining = (s.GetSize() - s.Tell()) / 2;
    std::vector<uint16_t> glyphIdArray(std::min(declared, remaining));
    for (auto& v : glyphIdArray) v = static_cast<uint16_t>(s.ReadU16BE());

    uint32_t lo = 0xFFFF, hi = 0;
    for (uint32_t i = 0; i < segCount; ++i) {
        if (i == segCount - 1 && (startCode[i] == 0xFFFF || endCode[i] == 0xFFFF)) continue;
        lo = std::min<uint32_t>(lo, startCode[i]);
        hi = std::max<uint32_t>(hi, endCode[i]);
    }
    if (hi < lo) return false;
    std::vector<uint16_t> glyphs(hi - lo + 1, 0);
    // Well-formed segments do not overlap; overlapping ones from a hostile
    // file could otherwise cost 2^31 steps.
    uint32_t budget = 2 * 65536;
    for (uint32_t i = 0; i + 1 < segCount; ++i) {
        for (uint32_t c = startCode[i]; c <= endCode[i] && budget > 0; ++c, --budget) {
            uint32_t glyph = 0;
            if (idRangeOffset[i] == 0) {
                glyph = (c + idDelta[i]) & 0xFFFF;
            } else {
                // Offset counted in bytes from the idRangeOffset entry itself.
                const int64_t index = int64_t(idRangeOffset[i] / 2) + (c - startCode[i]) + i - segCount;
                if (index >= 0 && index < int64_t(glyphIdArray.size()) && glyphIdArray[index] != 0)
                    glyph = (glyphIdArray[index] + idDelta[i]) & 0xFFFF;
            }
            if (c >= lo && c <= hi) glyphs[c - lo] = static_cast<uint16_t>(glyph);
        }
    }
    m_glyphs = std::move(glyphs);
    m_min = lo;
    m_max = hi;
    m_symbol = symbol;
    return true;
}

uint16_t CCmapFormat4::GetGlyphIndex(uint16_t code) const {
    if (m_glyphs.empty()) return 0;
    uint32_t c = code;
    // Symbol fonts place their glyphs in the private area at U+F000.
    if ((c < m_min || c > m_max) && m_symbol) c = (c + 0xF000) & 0xFFFF;
    if (c < m_min || c > m_max) return 0;
    return m_glyphs[c - m_min];
}

} // namespace TrueType
