// Pages of a decoded text: every line of the text is a paragraph, wrapped
// to the text area, aligned and stacked from the top edge to the bottom
// edge of a page. Pixels at the reader's resolution, 32-bit floats. The
// result per page is its text, a glyph index and origin per character and
// line records; drawing and the text queries use exactly these.
#pragma once

#include "core/FontMetrics.h"
#include "core/TextDocument.h"
#include "text/PageText.h"

#include <cstdint>
#include <string>
#include <vector>

struct SPageMetrics {
    float width = 0, height = 0;
    float left = 0, right = 0, top = 0, bottom = 0; // right and bottom are edges, not margins
    uint32_t background = 0xFFFFFF;                 // COLORREF
};

struct SParagraph {
    int32_t alignment = 0; // 0 left, 1 centre, 2 right, 3 justify; others as 0
    float firstLineIndent = 0;
    float lineSpaceCoeff = 1.0f; // above 0 a factor; 0 or below minus a distance in px
    float paragraphSpacing = 0;
    float left = 0, right = 0;
};

enum : uint32_t { kStyleBold = 1, kStyleItalic = 2, kStyleUnderline = 4, kStyleStrikeout = 8 };

struct SFontRun {
    std::u16string face;
    float size = 0;
    uint32_t style = 0;
    uint32_t colour = 0;
    float strikeoutSize = 0, strikeoutPosition = 0;
    float underlineThickness = 0, underlinePosition = 0;
    float ascent = 0, descent = 0, lineGap = 0;
    bool emboldened = false; // bold asked of a face without a bold design
    CRefPtr<CFontMetrics> metrics;

    bool SameAs(const SFontRun& o) const;
};

struct STextLine {
    int32_t first = 0;
    int32_t count = 0;
    float y = 0; // baseline
    float ascent = 0, descent = 0, gap = 0;
    float endX = 0;
};

struct SPointF {
    float x = 0, y = 0;
};

struct SCharRange {
    int32_t first = 0;
    int32_t count = 0;
};

struct SFontRunRanges {
    SFontRun run;
    std::vector<SCharRange> ranges;
};

class CLinesStore {
public:
    std::u16string text;
    std::vector<uint16_t> glyphs;
    std::vector<SPointF> positions;
    std::vector<STextLine> lines;
    std::vector<SFontRunRanges> runs;

    int32_t CharCount() const { return int32_t(text.size()); }
    void AddRange(const SFontRun& run, int32_t first, int32_t count);
    void AppendLineBreak(STextLine& line);
    void Clear();
    // A finished page gives back the spare capacity of its arrays.
    void ShrinkToFit();
};

class CTextPage : public CBaseObject {
public:
    float width = 0, height = 0;
    uint32_t background = 0xFFFFFF;
    CLinesStore store;

    // Character under a point (page pixels at zoom 1); the page has lines.
    int32_t IndexAt(float x, float y) const;
    void RangeRects(int32_t first, int32_t length, std::vector<STextRect>& out) const;
    void IndexRangeByRect(const STextRect& rect, int32_t& start, int32_t& length) const;
};

class CTextPageList : public CBaseObject {
public:
    std::vector<CRefPtr<CTextPage>> pages;
};

class CLineBuilder {
public:
    // Looks the face up in the cache; false (and no font) when it does not
    // load or the size is not a positive finite number.
    bool SetFont(const std::u16string& face, float size, uint32_t style, uint32_t colour);
    bool HasFont() const { return m_hasFont; }
    const SFontRun& Font() const { return m_font; }
    void DropFont();
    void SetParagraph(const SParagraph& p);
    const SParagraph& Paragraph() const { return m_paragraph; }
    CFontMetricsCache& Cache() { return m_cache; }

    void AddParagraph(std::u16string_view text);
    // Emits what is left as the paragraph's last line.
    void FinishParagraph();
    // Continues a paragraph from one of its later lines: the next line
    // emitted is not the first and has this baseline.
    void Resume(float baseline);
    // Character offset in the paragraph of one of the builder's lines.
    size_t ParagraphOffset(size_t line) const { return m_dropped + size_t(m_lines.lines[line].first); }
    CLinesStore& Lines() { return m_lines; }
    // Forgets the first count lines once they are on pages (count is less
    // than the number of lines: the last one stays for the next baseline).
    void DropLeadingLines(size_t count);
    void Reset();

private:
    // A font that stands in for characters the layout's font lacks.
    struct SFallback {
        SFontRun font;
        std::vector<float> advances;
    };
    static constexpr size_t kMaxFallbacks = 32;

    void AddChar(char16_t c);
    void EmitLine(size_t count, float width, bool lastLine);
    void ClearBuffer();
    float FullWidth() const { return m_paragraph.right - m_paragraph.left; }
    // 1 + the index of the fallback font that has c, or 0 for none.
    uint8_t FallbackFor(char16_t c);

    CFontMetricsCache m_cache;
    SFontRun m_font;
    bool m_hasFont = false;
    std::vector<float> m_advances;
    std::vector<SFallback> m_fallbacks;
    std::vector<uint8_t> m_fallbackOf; // per UTF-16 unit: 0 not asked, 1 none, 2 + fallback index
    uint16_t m_spaceGlyph = 0;
    SParagraph m_paragraph;

    std::u16string m_buffer;
    std::vector<uint16_t> m_bufferGlyphs;
    std::vector<float> m_bufferAdvances;
    std::vector<uint8_t> m_bufferFonts; // 0 the font, k fallback k - 1
    std::vector<size_t> m_spaces;       // buffer positions of spaces and tabs
    float m_total = 0;
    float m_available = 0;
    bool m_firstLine = true;
    bool m_resuming = false;
    float m_resumeBaseline = 0;
    size_t m_dropped = 0; // characters of the paragraph no longer held
    CLinesStore m_lines;  // relative to the paragraph
};

// Where the layout stood at the start of the text line during which a page
// began: enough to lay that page out again without the pages before it.
struct SPageStart {
    size_t position = 0;    // read position of the text line
    int32_t pageIndex = -1; // the page being filled then, -1 before the first
    bool pageHasLines = false;
    float contentBottom = 0;
    // The page begins inside the paragraph of that text line: its first
    // line starts at character `offset` of the paragraph, whose baseline
    // (relative to the paragraph) it keeps.
    bool insideParagraph = false;
    size_t offset = 0;
    float baseline = 0;
};

class CTextLayout {
public:
    void SetPageMetrics(const SPageMetrics& m);
    const SPageMetrics& PageMetrics() const { return m_metrics; }
    CLineBuilder& Builder() { return m_builder; }
    // Lays the whole document out into a new page list.
    CRefPtr<CTextPageList> LayOut(CTextDocument& document);
    // Lays the whole document out keeping only where each page starts: the
    // pages are those LayOut makes, without their contents.
    std::vector<SPageStart> Paginate(CTextDocument& document);
    // Page `index` of a pagination, laid out again from its start; equal to
    // the page LayOut makes. Null for an index outside the pagination.
    CRefPtr<CTextPage> LayOutPage(CTextDocument& document, const std::vector<SPageStart>& starts, size_t index);
    void DropPages();
    // Lines a paragraph may hold before its finished lines go onto pages;
    // long paragraphs then never hold a second copy of their text. The
    // result is the same for any value (tests use small ones).
    void SetBatchLines(size_t lines) { m_batchLines = lines < 2 ? 2 : lines; }

private:
    // Which pages a run keeps: all of them, none (a pagination) or one.
    static constexpr int64_t kKeepAll = -2;
    static constexpr int64_t kKeepNone = -1;

    void Run(CTextDocument& document, const SPageStart& from, int64_t keep);
    void AddParagraph(std::u16string_view text);
    void FlushParagraph();
    void AddEmptyLines(int count);
    void PlaceLines(CLinesStore& lines, size_t count);
    void NewPage();
    float ContentBottom() const;
    void NoteLine(const STextLine& line);

    SPageMetrics m_metrics;
    CLineBuilder m_builder;
    CRefPtr<CTextPage> m_page;
    CRefPtr<CTextPageList> m_pages;
    size_t m_batchLines = 256;
    // Offset of the paragraph's lines on the page they are being placed on,
    // kept between batches of one paragraph.
    bool m_continuing = false;
    float m_offset = 0;
    int32_t m_offsetPage = -1;

    // The page being filled, known also while its contents are not kept.
    int32_t m_pageIndex = -1;
    bool m_pageHasLines = false;
    float m_lastLineBottom = 0; // baseline + descent + gap of its last line
    int64_t m_keep = kKeepAll;
    bool m_done = false;    // the kept page is complete
    SPageStart m_lineStart; // the state at the start of the current text line
    SPageStart m_nextStart; // where the page NewPage makes next begins
    bool m_haveNextStart = false;
    std::vector<SPageStart>* m_starts = nullptr; // filled by a pagination
    CRefPtr<CTextPage> m_kept;
};
