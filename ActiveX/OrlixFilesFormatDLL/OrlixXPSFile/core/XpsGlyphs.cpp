/*
 * Lays out a run of text as positioned glyphs while parsing, then draws it, bounds it and hands
 * out its text from that stored layout. Parse gathers font, sizes, text and origin before calling
 * Layout, which needs them all. Without Indices each UTF-16 unit gets the font's own glyph and
 * advance; otherwise ParseIndices reads the entries, MeasureEntries completes them, PlaceGlyphs
 * sets positions, and clusters are recorded if there are any. m_positions holds one entry more
 * than m_indices, and the bounds and text extraction rely on it.
 */
#include "XpsGlyphs.h"

#include "XpsSyntax.h"
#include "text/Utf.h"

#include <algorithm>

namespace XPS {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the Indices text. Peek gives '\0' at the end, so a comparison with a separator
// simply fails there; Next does not check, so callers test for the end or match a character first.
class IndicesScanner {
public:
    explicit IndicesScanner(std::string_view text) : m_text(text) {}
    void SkipSpaces() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t')) ++m_pos;
    }
    bool AtEnd() const { return m_pos >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_pos]; }
    void Next() { ++m_pos; }
    // A run starting with a digit, "." or "-" over digits, ".", "E", "e".
    std::string_view Number() {
        // No sign is taken after the first character: "1e-5" yields "1e" and stops at the second
        // sign, which ParseIndices then refuses.
        const size_t start = m_pos;
        if (AtEnd() || !(IsDigit(Peek()) || Peek() == '.' || Peek() == '-')) return {};
        ++m_pos;
        while (!AtEnd() && (IsDigit(Peek()) || Peek() == '.' || Peek() == 'E' || Peek() == 'e')) ++m_pos;
        return m_text.substr(start, m_pos - start);
    }
    std::string_view Digits() {
        const size_t start = m_pos;
        while (!AtEnd() && IsDigit(Peek())) ++m_pos;
        return m_text.substr(start, m_pos - start);
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// A cluster count: at least 1 so that the walks over clusters always advance.
bool ClusterCount(std::string_view number, uint16_t& out) {
    // The upper limit is what the 16-bit field can hold.
    const int32_t value = ParseInteger(number);
    if (value < 1 || value > 0xFFFF) return false;
    out = uint16_t(value);
    return true;
}

} // namespace

// A state machine over entries of the form (units:glyphs)index,advance,u,v, split by ";".
// "(2:1)45,60,,5" gives one entry with 2 units, 1 glyph, index 45, advance 60 and v offset 5, its
// UOffset flag unset. Entries are appended to the list, and those read before a syntax error stay
// in it.
bool ParseIndices(std::string_view text, std::vector<SGlyphIndexEntry>& entries, bool& hasClusters) {
    enum class State { Start, ClusterUnits, ClusterGlyphs, GlyphIndex, Advance, UOffset, VOffset };
    IndicesScanner scan(text);
    State state = State::Start;
    SGlyphIndexEntry entry;
    hasClusters = false;
    // Resetting entry keeps the flags and numbers of one entry from leaking into the next.
    auto append = [&] {
        if (entries.size() >= CXPSGlyphsElement::kMaxGlyphs) return false;
        entries.push_back(entry);
        entry = SGlyphIndexEntry();
        return true;
    };
    for (;;) {
        scan.SkipSpaces();
        switch (state) {
        case State::Start: {
            // A closing ";" adds no entry of its own: "3;" is one entry, while "3;;" is two, the
            // second blank.
            if (scan.AtEnd()) return true;
            const char c = scan.Peek();
            if (c == '(') {
                scan.Next();
                state = State::ClusterUnits;
            } else if (c == ',') {
                scan.Next();
                state = State::Advance;
            } else if (c == '-' || c == '.' || IsDigit(c)) {
                // The character is not consumed. The GlyphIndex case takes digits only, so an
                // entry starting with "-" or "." is refused there.
                state = State::GlyphIndex;
            } else if (c == ';') {
                scan.Next();
                if (!append()) return false;
            } else {
                return false;
            }
            break;
        }
        case State::ClusterUnits:
        case State::ClusterGlyphs: {
            const bool units = state == State::ClusterUnits;
            const std::string_view number = scan.Number();
            scan.SkipSpaces();
            if (number.empty() || scan.Peek() != (units ? ':' : ')')) return false;
            if (!ClusterCount(number, units ? entry.codeUnits : entry.glyphs)) return false;
            scan.Next();
            entry.flags |= SGlyphIndexEntry::Cluster;
            hasClusters = true;
            state = units ? State::ClusterGlyphs : State::GlyphIndex;
            break;
        }
        case State::GlyphIndex: {
            const std::string_view digits = scan.Digits();
            scan.SkipSpaces();
            const char c = scan.Peek();
            if (!scan.AtEnd() && c != ';' && c != ',') return false;
            // The index may be left out; the unset flag later makes MeasureEntries take the glyph
            // from the text. Larger numbers are held at 65535.
            if (!digits.empty()) {
                entry.index = uint16_t(std::min<int32_t>(ParseInteger(digits), 0xFFFF));
                entry.flags |= SGlyphIndexEntry::Index;
            }
            if (scan.AtEnd()) return append();
            scan.Next();
            if (c == ';') {
                if (!append()) return false;
                state = State::Start;
            } else {
                state = State::Advance;
            }
            break;
        }
        case State::Advance:
        case State::UOffset:
        case State::VOffset: {
            const std::string_view number = scan.Number();
            scan.SkipSpaces();
            // The flag tells a stated 0 from a number left out: "5,0" has no advance, while "5"
            // gets the font's.
            if (!number.empty()) {
                const float value = ParseNumber(number);
                if (state == State::Advance) entry.advance = value, entry.flags |= SGlyphIndexEntry::Advance;
                if (state == State::UOffset) entry.uOffset = value, entry.flags |= SGlyphIndexEntry::UOffset;
                if (state == State::VOffset) entry.vOffset = value, entry.flags |= SGlyphIndexEntry::VOffset;
            }
            if (scan.AtEnd()) return append();
            const char c = scan.Peek();
            scan.Next();
            if (c == ';') {
                if (!append()) return false;
                // After the third number only ";" or the end may follow.
                state = State::Start;
            } else if (c == ',' && state != State::VOffset) {
                state = state == State::Advance ? State::UOffset : State::VOffset;
            } else {
                return false;
            }
            break;
        }
        }
    }
}

} // namespace XPS

namespace {
int StyleSimulations(std::string_view text) {
    if (text == "BoldSimulation") return CXPSFontFace::Bold;
    if (text == "ItalicSimulation") return CXPSFontFace::Italic;
    if (text == "BoldItalicSimulation") return CXPSFontFace::Bold | CXPSFontFace::Italic;
    return 0;
}
} // namespace

bool CXPSGlyphsElement::Parse(const xmlNode* node, const CXPSParseContext& context, std::string& why) {
    // The comma operator stores the reason and yields false; the other failures here use the same
    // form.
    if (!node) return why = "no element", false;
    SetKey(XPS::GetXmlAttribute(node, "x:Key"));
    m_navigateUri = XPS::GetXmlAttribute(node, "FixedPage.NavigateUri");
    m_name = XPS::GetXmlAttribute(node, "Name");
    m_opacity = XPS::ParseOpacity(XPS::GetXmlAttribute(node, "Opacity", "1.0"));
    m_bidiLevel = uint8_t(XPS::ParseInteger(XPS::GetXmlAttribute(node, "BidiLevel", "0")));
    m_sideways = XPS::GetXmlAttribute(node, "IsSideways") == "true";
    if (m_sideways && RightToLeft()) return why = "sideways right-to-left run", false;
    m_fill = XPS::ResolveBrush(node, "Fill", "Glyphs.Fill", context);
    m_transform = XPS::ResolveTransform(node, "RenderTransform", "Glyphs.RenderTransform", context);
    m_clip = XPS::ResolveGeometry(node, "Clip", "Glyphs.Clip", context);
    CXPSFontCache* fonts = context.package ? context.package->GetFontCache() : nullptr;
    const std::string fontUri = XPS::ResolveReference(context.partName, XPS::GetXmlAttribute(node, "FontUri"));
    if (fonts) m_face = fonts->GetFontFace(fontUri);
    // From here on m_face is set, which the layout helpers rely on. Its Info() may still be null,
    // and Layout tests that before measuring.
    if (!m_face) return why = "font " + fontUri + " not loaded", false;
    m_emSize = XPS::ParseNumber(XPS::GetXmlAttribute(node, "FontRenderingEmSize", "1.0"));
    m_simulations = StyleSimulations(XPS::GetXmlAttribute(node, "StyleSimulations"));
    // Bold simulation widens the metrics but not the outlines, which Outline scales by m_emSize.
    // At em size 10 the metrics size is 10.3, so an Indices advance of 50 moves the pen by 5.15.
    m_metricsSize = (m_simulations & CXPSFontFace::Bold) ? m_emSize * 1.03f : m_emSize;
    std::string text = XPS::GetXmlAttribute(node, "UnicodeString");
    // A leading "{}" is the XAML escape for text that starts with a brace. It is removed once:
    // "{}{a}" becomes "{a}".
    if (text.rfind("{}", 0) == 0) text.erase(0, 2);
    // From here lengths count UTF-16 units, the same measure as the code units of a cluster.
    m_text = Utf::Utf8ToUtf16(text);
    m_originX = XPS::ParseNumber(XPS::GetXmlAttribute(node, "OriginX", "0.0"));
    m_originY = XPS::ParseNumber(XPS::GetXmlAttribute(node, "OriginY", "0.0"));
    return Layout(XPS::GetXmlAttribute(node, "Indices"), why);
}

// Scales font units to the run: an advance of 1024 in a font of 2048 units per em gives 5 at
// metrics size 10. A glyph number outside the font has no width.
float CXPSGlyphsElement::FontAdvance(uint16_t glyph) const {
    const auto* info = m_face->Info();
    if (glyph >= info->NumGlyphs()) return 0;
    return float(info->AdvanceWidth(glyph)) * m_metricsSize / float(info->UnitsPerEm());
}

uint16_t CXPSGlyphsElement::CmapGlyph(char16_t c) const { return m_face->Info()->GetGlyphIndex(uint16_t(c)); }

float CXPSGlyphsElement::Ascent() const {
    const auto* info = m_face->Info();
    return m_metricsSize * float(info->OS2().usWinAscent) / float(info->UnitsPerEm());
}

// usWinDescent is a positive distance below the baseline, so Ascent() + Descent() is the line
// height.
float CXPSGlyphsElement::Descent() const {
    const auto* info = m_face->Info();
    return m_metricsSize * float(info->OS2().usWinDescent) / float(info->UnitsPerEm());
}

void CXPSGlyphsElement::LayoutFromCharacters() {
    const size_t n = m_text.size();
    m_indices.resize(n);
    // The extra last entry closes the run. From origin 10 with advances 5 and 6, left-to-right
    // positions are 10, 15 and the end 21. Right-to-left they are 5 and -1, each the left edge of
    // its glyph, and the last entry stays at the origin.
    m_positions.assign(n + 1, QPointF(m_originX, m_originY));
    double x = m_originX;
    for (size_t k = 0; k < n; ++k) {
        m_indices[k] = CmapGlyph(m_text[k]);
        const float advance = FontAdvance(m_indices[k]);
        if (RightToLeft()) {
            x -= advance;
            m_positions[k] = QPointF(x, m_originY);
        } else {
            m_positions[k] = QPointF(x, m_originY);
            x += advance;
        }
    }
    if (!RightToLeft()) m_positions[n] = QPointF(x, m_originY);
    const double left = std::min<double>(x, m_originX), right = std::max<double>(x, m_originX);
    m_layoutBounds = QRectF(left, m_originY - Ascent(), right - left, Ascent() + Descent());
}

bool CXPSGlyphsElement::Layout(std::string_view indices, std::string& why) {
    // Without characters the glyphs come from Indices alone.
    if (m_text.empty() && indices.empty()) return true;
    // The advance, cmap and ascent helpers read Info() without a test, so this check comes before
    // all of them.
    if (!m_face->Info()) return why = "font without metrics", false;
    if (m_text.size() > kMaxGlyphs) return why = "run too long", false;
    if (indices.empty()) {
        LayoutFromCharacters();
        return true;
    }
    std::vector<SGlyphIndexEntry> entries;
    bool hasClusters = false;
    if (!XPS::ParseIndices(indices, entries, hasClusters)) return why = "Indices syntax", false;
    size_t used = 0;
    // Fills in indices and advances and may shorten the list, so it has to run before PlaceGlyphs
    // and RecordClusters. used receives the number of UTF-16 units the entries cover.
    if (!MeasureEntries(entries, used, why)) return false;
    PlaceGlyphs(entries, used);
    BoundPositions();
    if (hasClusters) RecordClusters(entries);
    return true;
}

bool CXPSGlyphsElement::MeasureEntries(std::vector<SGlyphIndexEntry>& entries, size_t& used, std::string& why) const {
    // Numbers in Indices are hundredths of the em: at metrics size 20, f is 0.2 and an advance of
    // 50 becomes 10.
    const float f = m_metricsSize / 100.0f;
    const size_t u = m_text.size();
    size_t c = 0;
    auto advanceOf = [&](const SGlyphIndexEntry& e) {
        return (e.flags & SGlyphIndexEntry::Advance) ? e.advance * f : FontAdvance(e.index);
    };
    // Scaling happens in place, so a list must pass through here only once.
    for (auto& e : entries) {
        e.uOffset *= f;
        e.vOffset *= f;
    }
    // Once the text is used up a cluster fails its check, as it needs at least one unit. Surplus
    // entries are therefore plain ones at the tail, and the resize below cuts just those: four
    // plain entries for "ab" leave two.
    int64_t consumedPastEnd = 0;
    for (size_t k = 0; k < entries.size();) {
        SGlyphIndexEntry& e = entries[k];
        if (e.flags & SGlyphIndexEntry::Cluster) {
            // c never exceeds u and k is below the entry count, so neither subtraction can wrap
            // around.
            if (!(e.flags & SGlyphIndexEntry::Index) || e.glyphs > entries.size() - k || e.codeUnits > u - c)
                return why = "cluster past the entries or the text", false;
            for (size_t j = 0; j < e.glyphs; ++j) {
                SGlyphIndexEntry& g = entries[k + j];
                // Inside a cluster no single character belongs to a glyph, so each further entry
                // has to name its index and may not open another cluster.
                if (j > 0 && (!(g.flags & SGlyphIndexEntry::Index) || (g.flags & SGlyphIndexEntry::Cluster)))
                    return why = "cluster glyph without index", false;
                g.advance = advanceOf(g);
            }
            c += e.codeUnits;
            k += e.glyphs;
            continue;
        }
        // With no character left the entry gets glyph 0.
        if (!(e.flags & SGlyphIndexEntry::Index)) e.index = c < u ? CmapGlyph(m_text[c]) : 0;
        e.advance = advanceOf(e);
        if (c < u)
            ++c;
        else
            ++consumedPastEnd;
        ++k;
    }
    // More entries than characters: the surplus is dropped, unless there
    // are no characters at all.
    if (consumedPastEnd > 0 && u > 0) entries.resize(entries.size() - size_t(consumedPastEnd));
    used = c;
    return true;
}

void CXPSGlyphsElement::PlaceGlyphs(const std::vector<SGlyphIndexEntry>& entries, size_t used) {
    // Characters the entries did not cover still show, with the font's own glyphs and advances
    // after the last entry.
    const size_t remaining = m_text.size() - used;
    const size_t count = entries.size() + remaining;
    m_indices.resize(count);
    m_positions.assign(count + 1, QPointF());
    double x = m_originX;
    const double y = m_originY;
    const bool rtl = RightToLeft();
    for (size_t k = 0; k < entries.size(); ++k) {
        const SGlyphIndexEntry& e = entries[k];
        m_indices[k] = e.index;
        // Offsets shift the glyph but not the pen. With the pen at 100, advance 10 and u offset 2,
        // left-to-right places the glyph at 102 and moves the pen to 110; right-to-left moves the
        // pen to 90 first and places the glyph at 88. A positive v offset raises the glyph, as y
        // grows downwards.
        if (rtl) {
            x -= e.advance;
            m_positions[k] = QPointF(x - e.uOffset, y - e.vOffset);
        } else {
            m_positions[k] = QPointF(x + e.uOffset, y - e.vOffset);
            x += e.advance;
        }
    }
    for (size_t k = 0; k < remaining; ++k) {
        const uint16_t glyph = CmapGlyph(m_text[used + k]);
        m_indices[entries.size() + k] = glyph;
        if (rtl) x -= FontAdvance(glyph);
        m_positions[entries.size() + k] = QPointF(x, y);
        if (!rtl) x += FontAdvance(glyph);
    }
    // The closing entry follows LayoutFromCharacters: the pen's end, or the origin for
    // right-to-left.
    m_positions[count] = rtl ? QPointF(m_originX, m_originY) : QPointF(x, y);
}

void CXPSGlyphsElement::BoundPositions() {
    // Bounds span the pen positions and the font's ascent and descent, so
    // that a run placed by Indices can be hit like any other.
    const double y = m_originY;
    double x0 = m_originX, x1 = m_originX, y0 = y, y1 = y;
    // The closing position is included, so the last glyph's advance counts towards the width.
    for (const QPointF& p : m_positions) {
        x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
    }
    m_layoutBounds = QRectF(x0, y0 - Ascent(), x1 - x0, y1 - y0 + Ascent() + Descent());
}

// Stores pairs of code units and glyphs. For "ffi!" with Indices "(3:1)90" these are (3,1) and
// (1,1), the second for the character PlaceGlyphs added. An empty list tells ExtractText that
// characters and glyphs match one to one.
void CXPSGlyphsElement::RecordClusters(const std::vector<SGlyphIndexEntry>& entries) {
    const size_t u = m_text.size();
    size_t k = 0, ch = 0;
    while (k < entries.size() && ch < u) {
        const SGlyphIndexEntry& e = entries[k];
        if (e.flags & SGlyphIndexEntry::Cluster) {
            m_clusters.emplace_back(e.codeUnits, e.glyphs);
            k += e.glyphs;
            ch += e.codeUnits;
        } else {
            m_clusters.emplace_back(1, 1);
            ++k;
            ++ch;
        }
    }
    for (; ch < u; ++ch) m_clusters.emplace_back(1, 1);
}

QPainterPath CXPSGlyphsElement::Outline() const {
    QPainterPath out;
    // Under the odd-even rule overlapping glyphs would cut holes into each other.
    out.setFillRule(Qt::WindingFill);
    if (!m_face) return out;
    for (size_t k = 0; k < m_indices.size(); ++k) {
        const QPainterPath glyph = m_face->GlyphOutline(m_indices[k], m_simulations);
        if (glyph.isEmpty()) continue;
        // Cached outlines have an em size of 1, so each is scaled to the run and moved to its
        // position.
        out.addPath(QTransform(m_emSize, 0, 0, m_emSize, m_positions[k].x(), m_positions[k].y()).map(glyph));
    }
    return out;
}

void CXPSGlyphsElement::Render(QPainter& painter, CXPSRenderContext& context) {
    // Sideways layout is not provided: such runs draw nothing.
    if (m_indices.empty() || !m_face || !m_fill || m_sideways || m_opacity <= 0.0f || !context.Spend()) return;
    CXPSRenderState state(painter, context);
    if (!state.Entered()) return;
    ApplyFrame(painter);
    // Multiplied, so that an opacity already set on the painter stays in effect.
    painter.setOpacity(painter.opacity() * m_opacity);
    m_fill->FillPath(painter, Outline(), context);
}

QRectF CXPSGlyphsElement::LocalBounds() {
    if (m_layoutBounds) return *m_layoutBounds;
    // A run with neither text nor Indices has no glyphs and gives an empty rectangle.
    if (m_indices.empty()) return {};
    double x0 = m_positions[0].x(), x1 = x0, y0 = m_positions[0].y(), y1 = y0;
    for (const QPointF& p : m_positions) {
        x0 = std::min(x0, p.x()), x1 = std::max(x1, p.x());
        y0 = std::min(y0, p.y()), y1 = std::max(y1, p.y());
    }
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

void CXPSGlyphsElement::ExtractText(CPageText& text, int depth) {
    (void)depth;
    if (m_sideways || !m_face || !m_face->Info() || m_positions.empty()) return;
    if (m_transform) {
        const QTransform& m = *m_transform;
        // Text goes out as upright boxes, so a run whose own transform rotates, skews, mirrors or
        // collapses it gives none.
        if (std::abs(m.m12()) > 0.001 || std::abs(m.m21()) > 0.001 || m.m11() < 0.001 || m.m22() < 0.001) return;
    }
    const QTransform world = WorldTransform();
    const QPointF origin = world.map(QPointF(0, 0));
    // Subtracting the mapped origin removes the translation: with scale 2 and shift 50, an ascent
    // of 9 maps to 68 and gives 18.
    const double a = world.map(QPointF(0, Ascent())).y() - origin.y();
    const double d = world.map(QPointF(0, Descent())).y() - origin.y();
    const bool rtl = RightToLeft();
    const QPointF start(m_originX, m_originY);

    // points holds one more entry than texts, and run k lies between points k and k + 1.
    // Right-to-left starts with the origin: from 100 with advances 10 and 5 the points are 100, 90
    // and 85, giving boxes at 90 and 85 with widths 10 and 5.
    std::vector<QPointF> points;
    std::vector<std::u16string> texts;
    if (!m_clusters.empty()) {
        const size_t n = std::min(m_clusters.size(), m_text.size());
        size_t glyph = 0, ch = 0;
        const size_t last = m_positions.size() - 1;
        if (rtl) points.push_back(start);
        for (size_t k = 0; k < n; ++k) {
            // A cluster starts at its first glyph and the next one begins after all its glyphs, so
            // its text gets a single box.
            points.push_back(m_positions[std::min(glyph, last)]);
            glyph += m_clusters[k].second;
            texts.push_back(ch < m_text.size() ? m_text.substr(ch, m_clusters[k].first) : std::u16string());
            ch += m_clusters[k].first;
        }
        if (!rtl) points.push_back(m_positions[std::min(glyph, last)]);
    } else {
        const size_t n = std::min(m_indices.size(), m_text.size());
        if (rtl) points.push_back(start);
        // Left-to-right reads one position past the last character; the extra entry of m_positions
        // makes that valid.
        for (size_t k = 0; k < n + (rtl ? 0 : 1); ++k) points.push_back(m_positions[k]);
        for (size_t k = 0; k < n; ++k) texts.emplace_back(1, m_text[k]);
    }
    // Mapped before the widths are taken, so the boxes are measured in world units.
    for (QPointF& p : points) p = world.map(p);
    for (size_t k = 0; k < texts.size() && k + 1 < points.size(); ++k) {
        const QPointF& p = points[k];
        const QPointF& q = points[k + 1];
        const double x = rtl ? q.x() : p.x();
        const double width = rtl ? p.x() - q.x() : q.x() - p.x();
        text.AddTextRun(float(x), float(p.y() - a), float(width), float(a + d), texts[k]);
    }
}
