/*
 * Reads the metrics, character map and style tables of a single TrueType or CFF-flavoured face
 * into member structures. The directory is read first and maps tags to byte ranges; each reader
 * then opens its table as a separate stream, checks it and stores the result. Only the directory
 * and the head table are required: a reader that finds another table missing or unusable returns
 * early and leaves its members as they were. Default line metrics are filled in last.
 */
#include "truetype/TrueTypeFontInfo.h"

namespace TrueType {

namespace {

constexpr uint32_t kTrueTypeVersion = 0x00010000;
constexpr uint32_t kCffVersion = Tag('O', 'T', 'T', 'O');
constexpr uint32_t kHeadMagic = 0x5F0F3CF5;
// Directory records are 16 bytes; a font with more tables than this is
// nonsense and would only waste time.
constexpr uint32_t kMaxTables = 1024;

// Fixed table sizes up to the last field read; a shorter table is unusable.
constexpr uint32_t kHeadSize = 54;
constexpr uint32_t kHheaSize = 36;
// Only the version and the glyph count are read, 4 + 2 bytes, so both maxp versions fit this
// minimum.
constexpr uint32_t kMaxpSize = 6;
constexpr uint32_t kPostSize = 32;
constexpr uint32_t kOS2Size0 = 78;
// Version 1 adds two 32-bit code page ranges (78 + 8 = 86), and version 2 adds five 16-bit fields
// (86 + 10 = 96).
constexpr uint32_t kOS2Size1 = 86;
constexpr uint32_t kOS2Size2 = 96;
constexpr uint32_t kDirectoryRecordSize = 16;

// The byte stream's end flag is also set by reading up to the very end, so
// remaining lengths are checked before a structure is read.
bool Fits(const CByteStream& s, uint32_t n) { return s.GetSize() - s.Tell() >= n; }

int16_t S16(CByteStream& s) { return static_cast<int16_t>(s.ReadU16BE()); }
uint16_t U16(CByteStream& s) { return static_cast<uint16_t>(s.ReadU16BE()); }
// The high half is read in a statement of its own, because two reads inside one expression would
// have no fixed order. It is held in 64 bits so that the shift by 32 is defined.
int64_t S64(CByteStream& s) {
    const uint64_t hi = s.ReadU32BE();
    return static_cast<int64_t>((hi << 32) | s.ReadU32BE());
}

} // namespace

// The order matters: every reader looks its table up in the directory, ReadHmtx needs the counts
// from ReadHhea and ReadMaxp, and ApplyDefaults must see what ReadOS2 and ReadPost found.
bool CTrueTypeFontInfo::Parse(CByteStream& stream, uint32_t offset) {
    if (!ReadDirectory(stream, offset)) return false;
    if (!ReadHead(stream)) return false;
    ReadHhea(stream);
    ReadMaxp(stream);
    ReadHmtx(stream);
    ReadCmap(stream);
    ReadOS2(stream);
    ReadPost(stream);
    ApplyDefaults();
    return true;
}

bool CTrueTypeFontInfo::ReadDirectory(CByteStream& stream, uint32_t offset) {
    if (stream.Seek(offset) != offset) return false;
    m_sfntVersion = stream.ReadU32BE();
    // CFF-flavoured fonts carry every table read here; collections are
    // refused, the caller passes the offset of one face.
    if (m_sfntVersion != kTrueTypeVersion && m_sfntVersion != kCffVersion) return false;
    const uint32_t numTables = stream.ReadU16BE();
    // Passes over searchRange, entrySelector and rangeShift, which only serve a binary search of
    // the directory.
    stream.Skip(6);
    if (numTables > kMaxTables || !Fits(stream, numTables * kDirectoryRecordSize)) return false;
    for (uint32_t i = 0; i < numTables; ++i) {
        STableRecord r;
        r.tag = stream.ReadU32BE();
        r.checksum = stream.ReadU32BE();
        r.offset = stream.ReadU32BE();
        r.length = stream.ReadU32BE();
        // emplace does not overwrite, so of several records with the same tag the first one
        // counts.
        m_tables.emplace(r.tag, r);
    }
    return true;
}

// Returns null for a table that is absent, empty or reaches past the end of the file. Otherwise
// positions in the returned stream count from the table's first byte, and its size is the table's
// length, which the callers' size checks rely on.
CRefPtr<CByteStream> CTrueTypeFontInfo::OpenTable(CByteStream& stream, uint32_t tag) const {
    const auto it = m_tables.find(tag);
    if (it == m_tables.end()) return {};
    const STableRecord& r = it->second;
    // Summed in 64 bits: offset 0xFFFFFFF0 with length 0x20 would wrap to 0x10 in 32 bits and pass
    // the check below.
    const uint64_t end = uint64_t(r.offset) + r.length;
    if (r.length == 0 || end > stream.GetSize() || !stream.GetData()) return {};
    CRefPtr<MemoryWork::CMemoryBlock> view(new MemoryWork::CMemoryBlock(stream.GetData() + r.offset, r.length));
    return CRefPtr<CByteStream>(new CByteStream(view.get()));
}

// Writes straight into m_head, so the fields may already be filled when the checks at the end
// return false.
bool CTrueTypeFontInfo::ReadHead(CByteStream& stream) {
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('h', 'e', 'a', 'd'));
    if (!t || t->GetSize() < kHeadSize) return false;
    CByteStream& s = *t;
    SHeadTable& h = m_head;
    h.version = s.ReadU32BE();
    h.fontRevision = s.ReadU32BE();
    h.checksumAdjustment = s.ReadU32BE();
    h.magicNumber = s.ReadU32BE();
    h.flags = U16(s);
    h.unitsPerEm = U16(s);
    h.created = S64(s);
    h.modified = S64(s);
    h.xMin = S16(s);
    h.yMin = S16(s);
    h.xMax = S16(s);
    h.yMax = S16(s);
    h.macStyle = U16(s);
    h.lowestRecPPEM = U16(s);
    h.fontDirectionHint = S16(s);
    h.indexToLocFormat = S16(s);
    h.glyphDataFormat = S16(s);
    if (h.version != 0x00010000 || h.magicNumber != kHeadMagic) return false;
    // Every scaled metric divides by unitsPerEm; outside the published range
    // the font gives no usable information.
    return h.unitsPerEm >= 16 && h.unitsPerEm <= 16384;
}

void CTrueTypeFontInfo::ReadHhea(CByteStream& stream) {
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('h', 'h', 'e', 'a'));
    if (!t || t->GetSize() < kHheaSize) return;
    CByteStream& s = *t;
    // Filled locally and copied to m_hhea once complete. The reads must keep the order of the
    // fields in the table, since the stream position alone decides which value each one gets.
    SHheaTable h;
    h.version = s.ReadU32BE();
    h.ascender = S16(s);
    h.descender = S16(s);
    h.lineGap = S16(s);
    h.advanceWidthMax = U16(s);
    h.minLeftSideBearing = S16(s);
    h.minRightSideBearing = S16(s);
    h.xMaxExtent = S16(s);
    h.caretSlopeRise = S16(s);
    h.caretSlopeRun = S16(s);
    h.caretOffset = S16(s);
    // Four reserved 16-bit fields lie between caretOffset and metricDataFormat.
    s.Skip(8);
    h.metricDataFormat = S16(s);
    h.numberOfHMetrics = U16(s);
    m_hhea = h;
}

void CTrueTypeFontInfo::ReadMaxp(CByteStream& stream) {
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('m', 'a', 'x', 'p'));
    if (!t || t->GetSize() < kMaxpSize) return;
    const uint32_t version = t->ReadU32BE();
    const uint16_t numGlyphs = U16(*t);
    // Versions 1.0 and 0.5 are accepted; with another version the count is not stored, and
    // ReadHmtx works with the value m_numGlyphs already had.
    if ((version == 0x00010000 || version == 0x00005000)) m_numGlyphs = numGlyphs;
}

void CTrueTypeFontInfo::ReadHmtx(CByteStream& stream) {
    const uint32_t numGlyphs = m_numGlyphs;
    // A font may claim more metrics than it has glyphs; the cut keeps the first loop inside the
    // vector. The zero test that follows protects the index numMetrics - 1 further down.
    const uint32_t numMetrics = std::min<uint32_t>(m_hhea.numberOfHMetrics, numGlyphs);
    if (numGlyphs == 0 || numMetrics == 0) return;
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('h', 'm', 't', 'x'));
    if (!t) return;
    CByteStream& s = *t;
    std::vector<SHorMetric> metrics(numGlyphs);
    for (uint32_t i = 0; i < numMetrics; ++i) {
        metrics[i].advanceWidth = U16(s);
        metrics[i].leftSideBearing = S16(s);
    }
    // Later glyphs share the last advance and keep their own bearings.
    const uint16_t lastAdvance = metrics[numMetrics - 1].advanceWidth;
    // With 2 full metrics of advance 500 and 600 and 4 glyphs, glyphs 2 and 3 both get 600, and
    // only their bearings are read.
    for (uint32_t i = numMetrics; i < numGlyphs; ++i) {
        metrics[i].advanceWidth = lastAdvance;
        metrics[i].leftSideBearing = S16(s);
    }
    m_hmtx = std::move(metrics);
}

// The first record for platform 3 with encoding 1 (Unicode) or 0 (symbol) decides. If its
// sub-table cannot be used the search ends there, later records are not tried, and m_cmap keeps
// its value.
void CTrueTypeFontInfo::ReadCmap(CByteStream& stream) {
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('c', 'm', 'a', 'p'));
    if (!t) return;
    CByteStream& s = *t;
    s.Skip(2);
    const uint32_t numRecords = s.ReadU16BE();
    for (uint32_t i = 0; i < numRecords && Fits(s, 8); ++i) {
        const uint32_t platform = s.ReadU16BE();
        const uint32_t encoding = s.ReadU16BE();
        const uint32_t subOffset = s.ReadU32BE();
        if (platform != 3 || (encoding != 1 && encoding != 0)) continue;
        const bool symbol = encoding == 0;
        // The offset counts from the start of the cmap table. Seeking leaves the record list, so
        // every path from here on must return and not go round the loop again.
        if (subOffset >= s.GetSize() || s.Seek(subOffset) != subOffset) return;
        // This read also moves the stream just past the format field, where Load expects it to
        // stand.
        if (!Fits(s, 2) || s.ReadU16BE() != 4) return; // only format 4 is used
        auto sub = std::make_unique<CCmapFormat4>();
        if (!sub->Load(s, symbol)) return;
        m_cmap = std::move(sub);
        m_symbol = symbol;
        return;
    }
}

void CTrueTypeFontInfo::ReadOS2(CByteStream& stream) {
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('O', 'S', '/', '2'));
    if (!t || t->GetSize() < kOS2Size0) return; // shorter than version 0: unusable
    CByteStream& s = *t;
    SOS2Table o;
    o.version = U16(s);
    o.xAvgCharWidth = S16(s);
    o.usWeightClass = U16(s);
    o.usWidthClass = U16(s);
    o.fsType = U16(s);
    o.ySubscriptXSize = S16(s);
    o.ySubscriptYSize = S16(s);
    o.ySubscriptXOffset = S16(s);
    o.ySubscriptYOffset = S16(s);
    o.ySuperscriptXSize = S16(s);
    o.ySuperscriptYSize = S16(s);
    o.ySuperscriptXOffset = S16(s);
    o.ySuperscriptYOffset = S16(s);
    o.yStrikeoutSize = S16(s);
    o.yStrikeoutPosition = S16(s);
    o.sFamilyClass = S16(s);
    // panose and achVendID are plain bytes and are copied in file order, without the big-endian
    // conversion the numbers need.
    s.Read(o.panose, sizeof o.panose);
    for (uint32_t& r : o.ulUnicodeRange) r = s.ReadU32BE();
    s.Read(o.achVendID, sizeof o.achVendID);
    o.fsSelection = U16(s);
    o.usFirstCharIndex = U16(s);
    o.usLastCharIndex = U16(s);
    o.sTypoAscender = S16(s);
    o.sTypoDescender = S16(s);
    o.sTypoLineGap = S16(s);
    o.usWinAscent = U16(s);
    o.usWinDescent = U16(s);
    // Later versions add fields; a table cut short keeps what it holds.
    if (o.version >= 1 && s.GetSize() >= kOS2Size1) {
        o.ulCodePageRange[0] = s.ReadU32BE();
        o.ulCodePageRange[1] = s.ReadU32BE();
    }
    // A table of 96 bytes has also passed the version 1 test above, so the stream already stands
    // at byte 86, where these fields begin.
    if (o.version >= 2 && s.GetSize() >= kOS2Size2) {
        o.sxHeight = S16(s);
        o.sCapHeight = S16(s);
        o.usDefaultChar = U16(s);
        o.usBreakChar = U16(s);
        o.usMaxContext = U16(s);
    }
    m_hasOS2 = true;
    m_os2 = o;
}

void CTrueTypeFontInfo::ReadPost(CByteStream& stream) {
    CRefPtr<CByteStream> t = OpenTable(stream, Tag('p', 'o', 's', 't'));
    if (!t || t->GetSize() < kPostSize) return;
    CByteStream& s = *t;
    SPostTable p;
    p.version = s.ReadU32BE();
    // The angle is a signed 16.16 fixed-point number and is stored unconverted: -12 degrees is
    // -786432.
    p.italicAngle = static_cast<int32_t>(s.ReadU32BE());
    p.underlinePosition = S16(s);
    p.underlineThickness = S16(s);
    p.isFixedPitch = s.ReadU32BE();
    p.minMemType42 = s.ReadU32BE();
    p.maxMemType42 = s.ReadU32BE();
    p.minMemType1 = s.ReadU32BE();
    p.maxMemType1 = s.ReadU32BE();
    m_post = p;
    m_hasPost = true;
}

void CTrueTypeFontInfo::ApplyDefaults() {
    // Must come first, because both underline fallbacks copy this value. With no post table and a
    // strikeout size of 0, the underline thickness also becomes 102.
    if (m_os2.yStrikeoutSize == 0) m_os2.yStrikeoutSize = 102;
    if (!m_hasPost) {
        m_post.underlinePosition = -75;
        m_post.underlineThickness = m_os2.yStrikeoutSize;
    }
    // A post table that gives thickness 0 gets the strikeout size too, but its underline position
    // is kept even when that is 0.
    if (m_post.underlineThickness == 0) m_post.underlineThickness = m_os2.yStrikeoutSize;
}

} // namespace TrueType
