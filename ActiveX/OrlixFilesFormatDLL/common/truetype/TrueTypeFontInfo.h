// Metrics and the character-to-glyph map of one sfnt font (TrueType or
// CFF-flavoured OpenType) read straight from its tables. Outlines are not
// read. Filled once by Parse, then only read; users take their own lock.
#pragma once

#include "base/BaseObject.h"
#include "base/ByteStream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace TrueType {

constexpr uint32_t Tag(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

struct STableRecord {
    uint32_t tag = 0;
    uint32_t checksum = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct SHeadTable {
    uint32_t version = 0;
    uint32_t fontRevision = 0;
    uint32_t checksumAdjustment = 0;
    uint32_t magicNumber = 0;
    uint16_t flags = 0;
    uint16_t unitsPerEm = 0;
    int64_t created = 0;
    int64_t modified = 0;
    int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    uint16_t macStyle = 0;
    uint16_t lowestRecPPEM = 0;
    int16_t fontDirectionHint = 0;
    int16_t indexToLocFormat = 0;
    int16_t glyphDataFormat = 0;
};

struct SHheaTable {
    uint32_t version = 0;
    int16_t ascender = 0, descender = 0, lineGap = 0;
    uint16_t advanceWidthMax = 0;
    int16_t minLeftSideBearing = 0, minRightSideBearing = 0, xMaxExtent = 0;
    int16_t caretSlopeRise = 0, caretSlopeRun = 0, caretOffset = 0;
    int16_t metricDataFormat = 0;
    uint16_t numberOfHMetrics = 0;
};

struct SOS2Table {
    uint16_t version = 0;
    int16_t xAvgCharWidth = 0;
    uint16_t usWeightClass = 0, usWidthClass = 0;
    uint16_t fsType = 0;
    int16_t ySubscriptXSize = 0, ySubscriptYSize = 0, ySubscriptXOffset = 0, ySubscriptYOffset = 0;
    int16_t ySuperscriptXSize = 0, ySuperscriptYSize = 0, ySuperscriptXOffset = 0, ySuperscriptYOffset = 0;
    int16_t yStrikeoutSize = 0, yStrikeoutPosition = 0;
    int16_t sFamilyClass = 0;
    uint8_t panose[10] = {};
    uint32_t ulUnicodeRange[4] = {};
    uint8_t achVendID[4] = {};
    uint16_t fsSelection = 0, usFirstCharIndex = 0, usLastCharIndex = 0;
    int16_t sTypoAscender = 0, sTypoDescender = 0, sTypoLineGap = 0;
    uint16_t usWinAscent = 0, usWinDescent = 0;
    uint32_t ulCodePageRange[2] = {};
    int16_t sxHeight = 0, sCapHeight = 0;
    uint16_t usDefaultChar = 0, usBreakChar = 0, usMaxContext = 0;
};

struct SPostTable {
    uint32_t version = 0;
    int32_t italicAngle = 0; // 16.16 fixed
    int16_t underlinePosition = 0;
    int16_t underlineThickness = 0;
    uint32_t isFixedPitch = 0;
    uint32_t minMemType42 = 0, maxMemType42 = 0, minMemType1 = 0, maxMemType1 = 0;
};

struct SHorMetric {
    uint16_t advanceWidth = 0;
    int16_t leftSideBearing = 0;
};

class CCmapSubtable {
public:
    virtual ~CCmapSubtable() = default;
    // Reads the sub-table at the stream's position; false when it is malformed.
    virtual bool Load(CByteStream& stream, bool symbol) = 0;
    virtual uint16_t GetGlyphIndex(uint16_t code) const = 0;
};

// Format 4 expanded into one dense array over the codes it covers.
class CCmapFormat4 final : public CCmapSubtable {
public:
    bool Load(CByteStream& stream, bool symbol) override;
    uint16_t GetGlyphIndex(uint16_t code) const override;

private:
    std::vector<uint16_t> m_glyphs;
    uint32_t m_min = 0;
    uint32_t m_max = 0;
    bool m_symbol = false;
};

class CTrueTypeFontInfo : public CBaseObject {
public:
    // Reads the font whose offset table starts at offset. False for an sfnt
    // version other than TrueType or 'OTTO', a broken directory, a missing or
    // bad 'head', or a unitsPerEm outside 16..16384.
    bool Parse(CByteStream& stream, uint32_t offset);

    const std::map<uint32_t, STableRecord>& Tables() const { return m_tables; }
    uint32_t SfntVersion() const { return m_sfntVersion; }
    const SHeadTable& Head() const { return m_head; }
    const SHheaTable& Hhea() const { return m_hhea; }
    const SOS2Table& OS2() const { return m_os2; }
    const SPostTable& Post() const { return m_post; }
    bool HasOS2() const { return m_hasOS2; }
    bool HasPost() const { return m_hasPost; }
    uint16_t NumGlyphs() const { return m_numGlyphs; }
    uint16_t UnitsPerEm() const { return m_head.unitsPerEm; }
    const std::vector<SHorMetric>& HorMetrics() const { return m_hmtx; }
    // 0 for a glyph index at or above the metrics read.
    uint16_t AdvanceWidth(uint32_t glyph) const { return glyph < m_hmtx.size() ? m_hmtx[glyph].advanceWidth : 0; }
    int16_t LeftSideBearing(uint32_t glyph) const { return glyph < m_hmtx.size() ? m_hmtx[glyph].leftSideBearing : 0; }
    bool HasCmap() const { return m_cmap != nullptr; }
    bool IsSymbol() const { return m_symbol; }
    uint16_t GetGlyphIndex(uint16_t code) const { return m_cmap ? m_cmap->GetGlyphIndex(code) : 0; }

private:
    bool ReadDirectory(CByteStream& stream, uint32_t offset);
    bool ReadHead(CByteStream& stream);
    void ReadHhea(CByteStream& stream);
    void ReadMaxp(CByteStream& stream);
    void ReadHmtx(CByteStream& stream);
    void ReadCmap(CByteStream& stream);
    void ReadOS2(CByteStream& stream);
    void ReadPost(CByteStream& stream);
    void ApplyDefaults();
    // Window over a table of the directory; null when the table is absent
    // or lies outside the stream.
    CRefPtr<CByteStream> OpenTable(CByteStream& stream, uint32_t tag) const;

    std::map<uint32_t, STableRecord> m_tables;
    uint32_t m_sfntVersion = 0;
    SHeadTable m_head;
    SHheaTable m_hhea;
    SOS2Table m_os2;
    SPostTable m_post;
    bool m_hasOS2 = false;
    bool m_hasPost = false;
    uint16_t m_numGlyphs = 0;
    std::vector<SHorMetric> m_hmtx;
    std::unique_ptr<CCmapSubtable> m_cmap;
    bool m_symbol = false;
};

} // namespace TrueType
