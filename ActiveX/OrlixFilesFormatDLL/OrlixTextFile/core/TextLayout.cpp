/*
 * Breaks paragraphs into positioned lines and puts those lines on pages. CLineBuilder measures
 * characters, breaks and aligns lines, and keeps them in a CLinesStore with baselines relative to
 * the paragraph; CTextLayout shifts them into page coordinates and opens pages as they fill. Text,
 * glyphs and positions in a store run in parallel, and lines and font ranges refer to them by
 * index. Run drives both for a full layout, for recording page starts, and for building one page
 * from such a start. The font has to be set before text is added, since without one the builder
 * takes no text.
 */
#include "core/TextLayout.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSizeTolerance = 0.1f;
constexpr float kBoldAdvanceFactor = 1.03f; // widths follow synthetic emboldening
// A tab is as wide as this many spaces wherever it stands; there are no tab stops.
constexpr int kTabSpaces = 4;

} // namespace

// Sizes closer than the tolerance count as equal, so 12.0 and 12.05 share a run. The metrics
// pointer is not compared.
bool SFontRun::SameAs(const SFontRun& o) const {
    return face == o.face && style == o.style && colour == o.colour && std::fabs(size - o.size) < kSizeTolerance;
}

// Keeps one run per font, with its character ranges in the order they are added. Calls have to
// come in rising character order, because a new range is compared with the last one alone: after
// {0, 5}, adding (5, 3) gives {0, 8}, while adding (10, 2) starts a second range.
void CLinesStore::AddRange(const SFontRun& run, int32_t first, int32_t count) {
    if (count <= 0) return;
    auto it = std::find_if(runs.begin(), runs.end(), [&](const SFontRunRanges& r) { return r.run.SameAs(run); });
    if (it == runs.end()) {
        runs.push_back({run, {}});
        it = runs.end() - 1;
    }
    auto& ranges = it->ranges;
    if (!ranges.empty()) {
        SCharRange& last = ranges.back();
        const int32_t end = last.first + last.count;
        // Only ranges that touch are joined: a gap may hold a character drawn
        // with another font.
        if (first >= last.first && first <= end) {
            // The maximum keeps the range from shrinking when the added characters already lie
            // inside it.
            last.count = std::max(end, first + count) - last.first;
            return;
        }
    }
    ranges.push_back({first, count});
}

// The line has to be the last in the store, since its count grows over characters appended at the
// end. The two characters get glyph 0 and the line's end position to keep the arrays parallel, and
// they join no font run.
void CLinesStore::AppendLineBreak(STextLine& line) {
    text += u"\r\n";
    glyphs.insert(glyphs.end(), 2, 0);
    positions.insert(positions.end(), 2, SPointF{line.endX, line.y});
    line.count += 2;
}

void CLinesStore::ShrinkToFit() {
    text.shrink_to_fit();
    glyphs.shrink_to_fit();
    positions.shrink_to_fit();
    lines.shrink_to_fit();
}

void CLinesStore::Clear() {
    text.clear();
    glyphs.clear();
    positions.clear();
    lines.clear();
    runs.clear();
}

// ---- line builder ----

void CLineBuilder::DropFont() {
    // Fallback fonts are scaled to the current size and style, and m_fallbackOf points into
    // m_fallbacks, so all of it is dropped together.
    m_font = SFontRun();
    m_hasFont = false;
    m_advances.clear();
    m_fallbacks.clear();
    m_fallbackOf.clear();
}

// Returns 0 for no fallback, or the place in m_fallbacks counted from 1. The table stores 0 for
// not yet looked up, 1 for none found and 2 + i for fallback i, so fallback 0 is stored as 2 and
// returned as 1.
uint8_t CLineBuilder::FallbackFor(char16_t c) {
    // Control characters and halves of surrogate pairs are never drawn.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || (c >= 0xD800 && c < 0xE000)) return 0;
    // One entry for each char16_t value, allocated when a font first needs it, so fonts that have
    // all their characters do not pay for it.
    if (m_fallbackOf.empty()) m_fallbackOf.assign(0x10000, 0);
    uint8_t& known = m_fallbackOf[c];
    if (known == 0) {
        // Noted before the search, so a character without a fallback is searched for once per
        // font.
        known = 1;
        std::u16string family;
        const bool italic = (m_font.style & kStyleItalic) != 0, bold = (m_font.style & kStyleBold) != 0;
        CRefPtr<CFontMetrics> metrics = m_cache.Fallback(m_font.face, italic, bold, c, family);
        // The font found has to differ from the current one and really map the character. A zero
        // em is refused because the scale below divides by it.
        if (metrics && metrics.get() != m_font.metrics.get() && metrics->GlyphIndex(c) != 0 &&
            metrics->Units().unitsPerEm != 0) {
            size_t i = 0;
            while (i < m_fallbacks.size() && m_fallbacks[i].font.metrics.get() != metrics.get()) ++i;
            // Characters served by the same font share one slot. When all slots are taken, the
            // character stays at 1 and keeps glyph 0 of the main font.
            if (i == m_fallbacks.size() && i < kMaxFallbacks) {
                SFallback f;
                f.font = m_font;
                // Style, colour and size are copied from the main font, so the face name is what
                // lets SameAs tell the two runs apart.
                f.font.face = family.empty() ? m_font.face + u" fallback " + char16_t(u'a' + i) : family;
                f.font.metrics = metrics;
                const SFontUnits& u = metrics->Units();
                const float scale = m_font.size / float(u.unitsPerEm);
                f.font.ascent = u.winAscent * scale;
                f.font.descent = u.winDescent * scale;
                f.font.lineGap = u.lineGap * scale;
                // Bit 0 of macStyle marks a face that is bold already; emboldening is for bold
                // text in a face without it.
                f.font.emboldened = bold && !(metrics->Units().macStyle & 1);
                metrics->ScaleAdvances(f.font.emboldened ? m_font.size * kBoldAdvanceFactor : m_font.size, f.advances);
                m_fallbacks.push_back(std::move(f));
            }
            if (i < m_fallbacks.size()) known = uint8_t(2 + i);
        }
    }
    return known >= 2 ? uint8_t(known - 1) : 0;
}

// An unchanged font returns early and keeps its advances and fallbacks. Otherwise the old font is
// dropped first, so after a false return there is no font and AddParagraph does nothing.
bool CLineBuilder::SetFont(const std::u16string& face, float size, uint32_t style, uint32_t colour) {
    if (m_hasFont && face == m_font.face && style == m_font.style && colour == m_font.colour &&
        std::fabs(size - m_font.size) < kSizeTolerance)
        return true;
    DropFont();
    // A size that is not a positive number would give NaN positions.
    if (!(size > 0) || !std::isfinite(size)) return false;
    CRefPtr<CFontMetrics> metrics = m_cache.Get(face, (style & kStyleItalic) != 0, (style & kStyleBold) != 0);
    if (!metrics) return false;
    const SFontUnits& u = metrics->Units();
    if (u.unitsPerEm == 0) return false;
    const float k = size / float(u.unitsPerEm);
    SFontRun f;
    f.face = face;
    f.size = size;
    f.style = style;
    f.colour = colour;
    f.strikeoutSize = u.strikeoutSize * k;
    f.strikeoutPosition = u.strikeoutPosition * k;
    f.underlineThickness = u.underlineThickness * k;
    f.underlinePosition = u.underlinePosition * k;
    f.ascent = u.winAscent * k;
    f.descent = u.winDescent * k;
    f.lineGap = u.lineGap * k;
    f.emboldened = (style & kStyleBold) && !(u.macStyle & 1);
    metrics->ScaleAdvances(f.emboldened ? size * kBoldAdvanceFactor : size, m_advances);
    // Looked up once, as AddChar uses it for both spaces and tabs.
    m_spaceGlyph = metrics->GlyphIndex(u' ');
    f.metrics = metrics;
    m_font = std::move(f);
    m_hasFont = true;
    return true;
}

// Discards the lines built so far, because they were measured against the old edges.
void CLineBuilder::SetParagraph(const SParagraph& p) {
    m_paragraph = p;
    Reset();
}

void CLineBuilder::Reset() {
    ClearBuffer();
    // The indent narrows the first line: a width of 500 with an indent of 20 leaves 480.
    m_available = FullWidth() - m_paragraph.firstLineIndent;
    m_firstLine = true;
    m_resuming = false;
    m_dropped = 0;
    m_lines.Clear();
}

// Prepares the builder to go on in the middle of a paragraph: no indent, no paragraph spacing, and
// the first line at the given baseline. It belongs after Reset, which would undo it, and before
// the text.
void CLineBuilder::Resume(float baseline) {
    m_firstLine = false;
    m_available = FullWidth();
    m_resuming = true;
    m_resumeBaseline = baseline;
}

// Appends one character to the line being collected and does no breaking. It needs a font, which
// AddParagraph checks.
void CLineBuilder::AddChar(char16_t c) {
    uint16_t glyph;
    float advance;
    uint8_t font = 0;
    const auto advanceOf = [this](uint16_t g) { return g < m_advances.size() ? m_advances[g] : 0.0f; };
    if (c == u' ' || c == u'\t') {
        glyph = m_spaceGlyph;
        advance = advanceOf(glyph) * (c == u'\t' ? kTabSpaces : 1);
        // Taken before the character is appended, so it is the index of the space itself.
        m_spaces.push_back(m_buffer.size());
    } else {
        glyph = m_font.metrics->GlyphIndex(c);
        advance = advanceOf(glyph);
        // A character the font lacks is measured and drawn with a font
        // that has it.
        if (glyph == 0) {
            if (const uint8_t k = FallbackFor(c)) {
                const SFallback& f = m_fallbacks[k - 1];
                glyph = f.font.metrics->GlyphIndex(c);
                advance = glyph < f.advances.size() ? f.advances[glyph] : 0.0f;
                font = k;
            }
        }
    }
    // These four grow together: EmitLine reads them by the same index.
    m_buffer += c;
    m_bufferGlyphs.push_back(glyph);
    m_bufferAdvances.push_back(advance);
    m_bufferFonts.push_back(font);
    m_total += advance;
}

void CLineBuilder::AddParagraph(std::u16string_view text) {
    // The comparison is negated so that NaN edges are refused too.
    if (!m_hasFont || !(m_paragraph.left < m_paragraph.right)) return;
    // The characters after a break are fed again as the start of the next
    // line, so that it breaks where a line starting with them breaks (a page
    // laid out from that line on its own equals the same page of the whole).
    std::u16string carried;
    size_t c = 0, t = 0;
    // Characters carried over from the last break come before new text. What has not filled a line
    // stays in the buffer when this ends, so the next piece of the same paragraph continues it.
    while (c < carried.size() || t < text.size()) {
        AddChar(c < carried.size() ? carried[c++] : text[t++]);
        if (!(m_total > m_available)) continue;
        // Leading spaces are no break points: break before the last character.
        const bool leadingOnly = m_spaces.empty() || m_spaces.back() == m_spaces.size() - 1;
        // The spaces are all leading when the last one's index equals their number less one: "
        // ab" has them at 0 and 1. In "ab cd" the space at 2 gives a count of 3, so "ab " is
        // emitted and "cd" is carried over. The space at the break stays on the line.
        size_t count = leadingOnly ? m_buffer.size() - 1 : m_spaces.back() + 1;
        // A line takes at least one character, even one wider than the area.
        if (count == 0) continue;
        // m_total also covers the characters after the break, so the line's own width is summed
        // again.
        float width = 0;
        for (size_t i = 0; i < count; ++i) width += m_bufferAdvances[i];
        EmitLine(count, width, false);
        std::u16string rest = m_buffer.substr(count);
        // Characters carried earlier but not yet read follow those just cut off, which keeps the
        // text in order.
        rest.append(carried, c, std::u16string::npos);
        carried = std::move(rest);
        c = 0;
        ClearBuffer();
        // Lines after the first have no indent.
        m_available = FullWidth();
    }
}

void CLineBuilder::ClearBuffer() {
    m_buffer.clear();
    m_bufferGlyphs.clear();
    m_bufferAdvances.clear();
    m_bufferFonts.clear();
    m_spaces.clear();
    m_total = 0;
}

// Moves the first count characters of the buffer into the store as one line, choosing its baseline
// and alignment. The buffer is left as it is for the caller to clear.
void CLineBuilder::EmitLine(size_t count, float width, bool lastLine) {
    const SParagraph& p = m_paragraph;
    STextLine line;
    line.first = m_lines.CharCount();
    line.count = int32_t(count);
    line.ascent = m_font.ascent;
    line.descent = m_font.descent;
    line.gap = m_font.lineGap;
    // A line with characters from fallback fonts takes the largest metrics.
    uint32_t seen = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t k = m_bufferFonts[i];
        // Bit k - 1 marks fallback k as counted, so its metrics are compared once per line. The
        // limit of 32 keeps the shift inside the mask.
        if (k == 0 || k > 32 || (seen & (1u << (k - 1)))) continue;
        seen |= 1u << (k - 1);
        const SFontRun& f = m_fallbacks[k - 1].font;
        line.ascent = std::max(line.ascent, f.ascent);
        line.descent = std::max(line.descent, f.descent);
        line.gap = std::max(line.gap, f.lineGap);
    }
    if (m_resuming && m_lines.lines.empty()) {
        line.y = m_resumeBaseline;
    } else if (m_firstLine || m_lines.lines.empty()) {
        // The first baseline is 0 and PlaceLines moves it to the page. Paragraph spacing is added
        // to the ascent, which pushes the line down when it is placed.
        line.y = 0;
        line.ascent += p.paragraphSpacing;
    } else {
        const STextLine& prev = m_lines.lines.back();
        const float c = p.lineSpaceCoeff;
        // A positive coefficient multiplies the natural distance: with 1, ascent 10, previous
        // descent 3 and gap 1, the line lies 14 lower. Zero or a negative value is a fixed
        // distance, so -14 also puts it 14 lower whatever the font.
        line.y = c > 0 ? prev.y + c * (line.ascent + prev.descent + prev.gap) : prev.y - c;
    }
    const float start = p.left + (m_firstLine ? p.firstLineIndent : 0.0f);
    const float avail = m_available;
    int32_t alignment = (p.alignment >= 0 && p.alignment <= 3) ? p.alignment : 0;
    // The last line of a justified paragraph is set to the left instead of being stretched.
    if (lastLine && alignment == 3) alignment = 0;
    float x = start;
    std::vector<float> advances(m_bufferAdvances.begin(), m_bufferAdvances.begin() + long(count));
    if (alignment == 1) {
        // With 300 available and a width of 200 the line moves right by 50; alignment 2 moves it
        // by 100. The width includes a space at the end.
        x = start + (avail - width) * 0.5f;
    } else if (alignment == 2) {
        x = start + (avail - width);
    } else if (alignment == 3 && width > 0) {
        // A space that ends the line is left out, since widening it would not move any visible
        // character.
        float spaces = 0;
        for (size_t s : m_spaces)
            if (s + 1 < count) spaces += advances[s];
        if (std::fabs(spaces) < 0.1f) {
            // With no inner space to widen, the advances of all characters are stretched in
            // proportion.
            for (float& a : advances) a *= avail / width;
        } else {
            // With 300 available, width 280 and inner spaces totalling 20, the factor is 20 / 20 +
            // 1 = 2: the spaces grow to 40 and the line to 300.
            const float factor = (avail - width) / spaces + 1;
            for (size_t s : m_spaces)
                if (s + 1 < count) advances[s] *= factor;
        }
    }
    m_lines.text.append(m_buffer, 0, count);
    m_lines.glyphs.insert(m_lines.glyphs.end(), m_bufferGlyphs.begin(), m_bufferGlyphs.begin() + long(count));
    for (size_t i = 0; i < count; ++i) {
        m_lines.positions.push_back({x, line.y});
        x += advances[i];
    }
    line.endX = x;
    m_lines.lines.push_back(line);
    // Neighbouring characters with the same font index go into the store as one range.
    for (size_t a = 0; a < count;) {
        size_t b = a + 1;
        while (b < count && m_bufferFonts[b] == m_bufferFonts[a]) ++b;
        const SFontRun& run = m_bufferFonts[a] ? m_fallbacks[m_bufferFonts[a] - 1].font : m_font;
        m_lines.AddRange(run, line.first + int32_t(a), int32_t(b - a));
        a = b;
    }
    m_firstLine = false;
    m_resuming = false;
}

// Removes lines already placed on pages. At least one line has to remain, because EmitLine takes
// the next baseline from it; baselines are therefore left unchanged, and m_dropped counts the
// characters removed from the front.
void CLineBuilder::DropLeadingLines(size_t count) {
    if (count == 0 || count >= m_lines.lines.size()) return;
    const int32_t cut = m_lines.lines[count].first;
    m_dropped += size_t(cut);
    m_lines.text.erase(0, size_t(cut));
    m_lines.glyphs.erase(m_lines.glyphs.begin(), m_lines.glyphs.begin() + cut);
    m_lines.positions.erase(m_lines.positions.begin(), m_lines.positions.begin() + cut);
    m_lines.lines.erase(m_lines.lines.begin(), m_lines.lines.begin() + long(count));
    for (STextLine& l : m_lines.lines) l.first -= cut;
    for (SFontRunRanges& run : m_lines.runs) {
        std::vector<SCharRange> kept;
        for (const SCharRange& r : run.ranges) {
            // With a cut of 4, a range {0, 10} becomes {0, 6}; a range that ends at or before the
            // cut disappears.
            const int32_t a = std::max(r.first, cut), b = r.first + r.count;
            if (a < b) kept.push_back({a - cut, b - a});
        }
        run.ranges = std::move(kept);
    }
}

// Emits what is left in the buffer as the last line, then extends the paragraph's last line by a
// line break. With no lines at all, nothing is added.
void CLineBuilder::FinishParagraph() {
    if (!m_buffer.empty()) EmitLine(m_buffer.size(), m_total, true);
    ClearBuffer();
    m_available = FullWidth() - m_paragraph.firstLineIndent;
    if (!m_lines.lines.empty()) m_lines.AppendLineBreak(m_lines.lines.back());
}

// ---- layout ----

void CTextLayout::SetPageMetrics(const SPageMetrics& m) {
    m_metrics = m;
    // The page margins become the edges of the paragraph; the other paragraph settings are kept.
    // Setting it resets the builder.
    SParagraph p = m_builder.Paragraph();
    p.left = m.left;
    p.right = m.right;
    m_builder.SetParagraph(p);
}

void CTextLayout::DropPages() {
    m_page.reset();
    m_kept.reset();
    m_pages.reset();
    m_continuing = false;
}

void CTextLayout::NewPage() {
    // Pages that are handed out give back spare memory; the shared page keeps its room for the
    // next filling.
    if (m_page && (m_keep == kKeepAll || m_page.get() == m_kept.get())) m_page->store.ShrinkToFit();
    ++m_pageIndex;
    m_pageHasLines = false;
    // PlaceLines prepares a start when a page begins inside a paragraph. Otherwise the page begins
    // with the document line being read.
    if (m_starts) m_starts->push_back(m_haveNextStart ? m_nextStart : m_lineStart);
    m_haveNextStart = false;
    // Opening the page after the wanted one ends the work: Run and AddParagraph test m_done in
    // their loops.
    if (m_keep >= 0 && m_pageIndex > m_keep) m_done = true;
    const bool keep = m_keep == kKeepAll || m_keep == m_pageIndex;
    // Pages that are not kept share one object, emptied for each.
    if (keep || !m_page || m_page.get() == m_kept.get()) {
        m_page = CRefPtr<CTextPage>(new CTextPage);
        m_page->width = m_metrics.width;
        m_page->height = m_metrics.height;
        m_page->background = m_metrics.background;
    } else {
        m_page->store.Clear();
    }
    if (m_keep == kKeepAll)
        m_pages->pages.push_back(m_page);
    else if (keep)
        m_kept = m_page;
}

// An empty page counts as filled down to its top margin, so its first line is placed like any
// later one.
float CTextLayout::ContentBottom() const { return m_pageHasLines ? m_lastLineBottom : m_metrics.top; }

void CTextLayout::NoteLine(const STextLine& line) {
    m_pageHasLines = true;
    m_lastLineBottom = line.y + line.descent + line.gap;
}

// Lays out from a recorded start, or from the beginning, with keep choosing which pages survive.
// Page index, fill state and content bottom are restored from the start, so lines fall where they
// fell when it was recorded.
void CTextLayout::Run(CTextDocument& document, const SPageStart& from, int64_t keep) {
    m_pages = CRefPtr<CTextPageList>(new CTextPageList);
    m_page.reset();
    m_kept.reset();
    m_keep = keep;
    m_done = false;
    m_continuing = false;
    // Matches no page, so that PlaceLines works out a new offset for the first lines.
    m_offsetPage = -1;
    m_builder.Reset();
    m_pageIndex = from.pageIndex;
    m_pageHasLines = from.pageHasLines;
    m_lastLineBottom = from.contentBottom;
    if (m_pageIndex >= 0) { // the page being filled when the line began
        // This object stands for a page begun earlier. Its former lines are not rebuilt;
        // contentBottom alone says how full it is.
        m_page = CRefPtr<CTextPage>(new CTextPage);
        m_page->width = m_metrics.width;
        m_page->height = m_metrics.height;
        m_page->background = m_metrics.background;
    }
    m_haveNextStart = false;
    document.Seek(from.position);
    std::u16string_view line;
    bool first = true;
    while (!m_done) {
        // Taken before NextLine moves the position, so that a page opened for this line can be
        // laid out again from its beginning.
        m_lineStart = SPageStart{document.Position(), m_pageIndex, m_pageHasLines, ContentBottom()};
        if (!document.NextLine(line)) break;
        if (first && from.insideParagraph) {
            // The page starts empty with the paragraph's line there.
            NewPage();
            // With an offset of 0 the page begins with the paragraph's first line, which keeps its
            // indent and spacing, so the builder is not put into resuming.
            if (from.offset > 0) {
                m_builder.Resume(from.baseline);
                // The minimum keeps substr from throwing if the offset lies beyond the line.
                line = line.substr(std::min(from.offset, line.size()));
            }
        }
        first = false;
        if (line.empty()) {
            AddEmptyLines(1);
            continue;
        }
        AddParagraph(line);
        FlushParagraph();
    }
    // The last page is not followed by NewPage, which trims the others, so it is trimmed here.
    if (m_page && (m_keep == kKeepAll || m_page.get() == m_kept.get())) m_page->store.ShrinkToFit();
}

CRefPtr<CTextPageList> CTextLayout::LayOut(CTextDocument& document) {
    Run(document, SPageStart(), kKeepAll);
    return m_pages;
}

std::vector<SPageStart> CTextLayout::Paginate(CTextDocument& document) {
    std::vector<SPageStart> starts;
    // NewPage writes through this pointer during Run. It refers to a local vector, so it is
    // cleared before returning.
    m_starts = &starts;
    Run(document, SPageStart(), kKeepNone);
    m_starts = nullptr;
    m_page.reset();
    m_pages.reset();
    return starts;
}

// The starts have to come from Paginate with the same document, font, paragraph and page settings,
// because offsets and baselines are taken over unchecked. Null comes back for an index out of
// range or a page that was not reached.
CRefPtr<CTextPage> CTextLayout::LayOutPage(CTextDocument& document, const std::vector<SPageStart>& starts,
                                           size_t index) {
    if (index >= starts.size()) return {};
    Run(document, starts[index], int64_t(index));
    CRefPtr<CTextPage> page = std::move(m_kept);
    m_page.reset();
    m_pages.reset();
    return page;
}

void CTextLayout::AddParagraph(std::u16string_view text) {
    // Fed in pieces so that the finished lines of a long paragraph go onto
    // pages while it is being built.
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; at < text.size() && !m_done; at += kPiece) {
        m_builder.AddParagraph(text.substr(at, kPiece));
        CLinesStore& lines = m_builder.Lines();
        if (lines.lines.size() > m_batchLines) {
            // The last line is held back because the next one takes its baseline from it. The
            // finished ones are placed before they are dropped, as dropping renumbers the rest.
            const size_t done = lines.lines.size() - 1;
            PlaceLines(lines, done);
            m_builder.DropLeadingLines(done);
        }
    }
}

void CTextLayout::FlushParagraph() {
    m_builder.FinishParagraph();
    PlaceLines(m_builder.Lines(), m_builder.Lines().lines.size());
    m_builder.Reset();
    m_continuing = false;
}

// Moves the first n lines onto pages, opening new ones as needed. The shift e turns builder
// baselines into page ones: with content down to 50, ascent 12 and a line at 60, e is 2 and the
// baseline lands at 62. Lines that follow on the same page use the same shift, which keeps their
// spacing.
void CTextLayout::PlaceLines(CLinesStore& lines, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (!m_page) NewPage();
        // A later batch of the same paragraph keeps the offset of the
        // earlier one while it stays on the same page.
        const float e = (m_continuing && m_offsetPage == m_pageIndex)
                            ? m_offset
                            : ContentBottom() + lines.lines[i].ascent - lines.lines[i].y;
        size_t count = 0;
        while (i + count < n && lines.lines[i + count].y + lines.lines[i + count].descent <= m_metrics.bottom - e)
            ++count;
        const bool emptyPage = !m_pageHasLines;
        // An empty page takes a line even if it is too tall; otherwise the loop would open pages
        // without end.
        if (count == 0 && emptyPage) count = 1;
        CLinesStore& page = m_page->store;
        for (size_t j = i; j < i + count; ++j) {
            STextLine l = lines.lines[j];
            const int32_t from = l.first;
            const int32_t to = from + l.count;
            // Set before the text is appended, when the page's character count is the index of the
            // line's first character.
            l.first = page.CharCount();
            l.y += e;
            page.text.append(lines.text, size_t(from), size_t(l.count));
            page.glyphs.insert(page.glyphs.end(), lines.glyphs.begin() + from, lines.glyphs.begin() + to);
            for (int32_t k = from; k < to; ++k)
                page.positions.push_back({lines.positions[k].x, lines.positions[k].y + e});
            for (const SFontRunRanges& run : lines.runs)
                for (const SCharRange& r : run.ranges) {
                    // Keeps the part of the range inside this line and moves it to the page's
                    // numbering: a range {0, 10} and a line from 5 to 8 give 3 characters at
                    // l.first.
                    const int32_t a = std::max(r.first, from), b = std::min(r.first + r.count, to);
                    if (a < b) page.AddRange(run.run, a - from + l.first, b - a);
                }
            page.lines.push_back(l);
            NoteLine(l);
        }
        i += count;
        m_continuing = true;
        m_offset = e;
        m_offsetPage = m_pageIndex;
        // Also reached with a count of 0, when the line does not fit below earlier content; it is
        // then tried again on the new page.
        if (i < n) {
            // The next page begins inside this paragraph, at its line i.
            m_nextStart = m_lineStart;
            // The index of the page being left, because Run calls NewPage for such a start and
            // that adds one.
            m_nextStart.pageIndex = m_pageIndex;
            m_nextStart.insideParagraph = true;
            m_nextStart.offset = m_builder.ParagraphOffset(i);
            m_nextStart.baseline = lines.lines[i].y;
            // Has to be set before NewPage, which records the start and clears the flag.
            m_haveNextStart = true;
            NewPage();
        }
    }
}

// Adds lines that consist of a line break alone, with the height of the current font. The baseline
// is what is compared with the bottom margin here, while PlaceLines also counts the descent.
void CTextLayout::AddEmptyLines(int count) {
    if (!m_pages) m_pages = CRefPtr<CTextPageList>(new CTextPageList);
    if (!m_page) NewPage();
    const SFontRun& f = m_builder.Font();
    float y = ContentBottom() + f.ascent;
    if (y > m_metrics.bottom) {
        NewPage();
        y = m_metrics.top + f.ascent;
    }
    for (int k = 0; k < count; ++k) {
        CLinesStore& page = m_page->store;
        STextLine l;
        l.first = page.CharCount();
        l.y = y;
        l.ascent = f.ascent;
        l.descent = f.descent;
        l.gap = f.lineGap;
        l.endX = m_metrics.left;
        // Comes before the line is stored, because it raises the count of this local copy to 2.
        page.AppendLineBreak(l);
        page.lines.push_back(l);
        NoteLine(l);
        y += f.ascent + f.lineGap + f.descent;
        if (y > m_metrics.bottom) {
            // The page turns as soon as the next baseline would pass the bottom, also after the
            // last requested line, so the text that follows starts on an empty page.
            NewPage();
            y = m_metrics.top + f.ascent;
        }
    }
}
