/*
 * Turns the reader's settings into pixel metrics for the layout and serves pages of the open
 * document. Opening a file, or applying a setting that really changes something, paginates the
 * whole document but keeps only where its pages start. A requested page is laid out from its start
 * and held in a short list of recent pages, which both rendering and text queries go through.
 * Settings edited without their Apply step stay apart from the layout, and each relayout empties
 * the recent pages because they belong to the old pagination.
 */
#include "core/TextReader.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

constexpr float kTolerance = 0.1f;
constexpr float kPointFactor = 0.013888889f; // 1/72 as a 32-bit float

bool Near(float a, float b) { return std::fabs(a - b) < kTolerance; }

} // namespace

// Page metrics go in first, because ParagraphRecord reads the text edges back from the layout.
CTextReader::CTextReader() {
    m_layout.SetPageMetrics(PageMetrics());
    m_layout.Builder().SetParagraph(ParagraphRecord());
    m_layout.Builder().SetFont(m_font.name, m_font.size, m_font.style, m_font.colour);
}

SPageMetrics CTextReader::PageMetrics() const {
    return {ToPixels(m_page.width), ToPixels(m_page.height), ToPixels(m_page.left), ToPixels(m_page.right),
            ToPixels(m_page.top),   ToPixels(m_page.bottom), m_page.background};
}

SParagraph CTextReader::ParagraphRecord() const {
    SParagraph p;
    p.alignment = m_paragraph.alignment;
    p.firstLineIndent = ToPixels(m_paragraph.firstLineIndent);
    // Below 0 the coefficient is a distance in millimetres, kept negative.
    p.lineSpaceCoeff =
        m_paragraph.lineSpaceCoeff >= 0 ? m_paragraph.lineSpaceCoeff : ToPixels(m_paragraph.lineSpaceCoeff);
    p.paragraphSpacing = ToPixels(m_paragraph.paragraphSpacing);
    // The edges come from the metrics the layout holds, not from m_page, so page settings not yet
    // applied cannot slip in through a paragraph change.
    p.left = m_layout.PageMetrics().left;
    p.right = m_layout.PageMetrics().right;
    return p;
}

bool CTextReader::OpenFile(const std::string& path) {
    // The old document goes before the new path is checked, so a failed open leaves the reader
    // closed.
    CloseFile();
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec)) return false;
    m_document = LoadTextDocument(path);
    if (!m_document) {
        CloseFile();
        return false;
    }
    Relayout();
    return true;
}

void CTextReader::CloseFile() {
    m_document.reset();
    m_starts.clear();
    m_recent.clear();
    m_layout.DropPages();
}

void CTextReader::Relayout() {
    m_layout.DropPages();
    m_starts.clear();
    m_recent.clear();
    if (!m_document) return;
    m_starts = m_layout.Paginate(*m_document);
    ++m_layouts;
}

// Null when nothing is open or the index is outside the pagination. A hit in the recent list
// returns the same page object; a miss lays the page out and may push out the oldest entry.
CRefPtr<CTextPage> CTextReader::Page(int32_t index) {
    if (!m_document || index < 0 || size_t(index) >= m_starts.size()) return {};
    for (size_t i = 0; i < m_recent.size(); ++i) {
        if (m_recent[i].first != index) continue;
        // Moves the hit to the front and keeps the order of the rest: with pages 4, 7, 2 held,
        // asking for 2 gives 2, 4, 7.
        std::rotate(m_recent.begin(), m_recent.begin() + long(i), m_recent.begin() + long(i) + 1);
        return m_recent.front().second;
    }
    CRefPtr<CTextPage> page = m_layout.LayOutPage(*m_document, m_starts, size_t(index));
    if (!page) return {};
    m_recent.insert(m_recent.begin(), {index, page});
    if (m_recent.size() > kKeptPages) m_recent.pop_back();
    return page;
}

// Every page has the size of the page settings; no layout is needed.
int32_t CTextReader::PageWidth(int32_t index) const {
    return index >= 0 && size_t(index) < m_starts.size() ? ClampToInt32(m_layout.PageMetrics().width) : 0;
}

int32_t CTextReader::PageHeight(int32_t index) const {
    return index >= 0 && size_t(index) < m_starts.size() ? ClampToInt32(m_layout.PageMetrics().height) : 0;
}

bool CTextReader::Render(int32_t index, double zoom, CPageBitmap& out) {
    auto page = Page(index);
    return page && RenderTextPage(*page, float(zoom), out);
}

// At 96 dpi, 12 points become 16 pixels. The layout sees the new size only after ApplyFontSetting.
void CTextReader::PutFontSizePoints(double points) { m_font.size = float(points) * m_page.resolution * kPointFactor; }

void CTextReader::ApplyPageSetting() {
    const SPageMetrics m = PageMetrics();
    const SPageMetrics& cur = m_layout.PageMetrics();
    if (Near(m.width, cur.width) && Near(m.height, cur.height) && Near(m.left, cur.left) && Near(m.right, cur.right) &&
        Near(m.top, cur.top) && Near(m.bottom, cur.bottom) && m.background == cur.background)
        return;
    // The comparison has to come before this, since cur refers to the metrics that SetPageMetrics
    // replaces.
    m_layout.DropPages();
    m_layout.SetPageMetrics(m);
    Relayout();
}

// The size test is written as a negation so that NaN fails it too. The corrected size is written
// back to m_font, so the settings show what is in use.
void CTextReader::ApplyFontSetting() {
    const CLineBuilder& b = m_layout.Builder();
    // A size that is not a positive number would lay out no text at all: the
    // last valid size stays (the default when there is none).
    if (!(m_font.size > 0) || !std::isfinite(m_font.size))
        m_font.size =
            b.HasFont() && b.Font().size > 0 && std::isfinite(b.Font().size) ? b.Font().size : SFontSettings().size;
    // Without a loaded font there is nothing to compare with, so the face is looked up again even
    // when the settings are unchanged.
    if (b.HasFont() && b.Font().face == m_font.name && b.Font().style == m_font.style &&
        b.Font().colour == m_font.colour && Near(b.Font().size, m_font.size))
        return;
    m_layout.DropPages();
    m_layout.Builder().SetFont(m_font.name, m_font.size, m_font.style, m_font.colour);
    Relayout();
}

void CTextReader::ApplyParagraphSetting() {
    const SParagraph p = ParagraphRecord();
    const SParagraph& cur = m_layout.Builder().Paragraph();
    if (p.alignment == cur.alignment && Near(p.firstLineIndent, cur.firstLineIndent) &&
        Near(p.lineSpaceCoeff, cur.lineSpaceCoeff) && Near(p.paragraphSpacing, cur.paragraphSpacing))
        return;
    m_layout.DropPages();
    m_layout.Builder().SetParagraph(p);
    Relayout();
}
