// The text reader without COM: the decoded document, its layout and the
// render settings (page in millimetres, font, paragraph) with their Apply
// steps. The COM object wraps one of these under its lock.
#pragma once

#include "core/TextLayout.h"
#include "core/TextRenderer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SPageSettings {
    float width = 210, height = 297;
    float left = 10, right = 200; // right and bottom are edges measured from the page's left and top
    float top = 10, bottom = 287;
    uint32_t background = 0xFFFFFF;
    float resolution = 96; // the screen is 96 dpi here
};

struct SParagraphSettings {
    int32_t alignment = 0;
    float firstLineIndent = 0; // mm
    float lineSpaceCoeff = 1.0f;
    float paragraphSpacing = 1.0f; // mm
};

struct SFontSettings {
    std::u16string name = u"Courier New";
    float size = 8.0f; // pixels at the resolution
    uint32_t style = 0;
    uint32_t colour = 0;
};

class CTextReader {
public:
    CTextReader();

    bool OpenFile(const std::string& path);
    void CloseFile();
    bool IsOpen() const { return bool(m_document); }

    int32_t PageCount() const { return int32_t(m_starts.size()); }
    // The page with one reference for the caller's use, or null. Only where
    // pages start is kept; a page is laid out again when it is asked for.
    CRefPtr<CTextPage> Page(int32_t index);
    int32_t PageWidth(int32_t index) const;
    int32_t PageHeight(int32_t index) const;
    double Resolution() const { return m_page.resolution; }
    bool Render(int32_t index, double zoom, CPageBitmap& out);

    // The plain settings; nothing changes until the matching Apply.
    SPageSettings& PageSettings() { return m_page; }
    SParagraphSettings& ParagraphSettings() { return m_paragraph; }
    SFontSettings& FontSettings() { return m_font; }
    // Font size put in points, kept in pixels.
    void PutFontSizePoints(double points);

    void ApplyPageSetting();
    void ApplyFontSetting();
    void ApplyParagraphSetting();
    // Layouts made since construction (each Apply that changes something
    // and each open makes one).
    int LayoutCount() const { return m_layouts; }

    float ToPixels(float mm) const { return mm * m_page.resolution * 0.03937008f; }

private:
    SPageMetrics PageMetrics() const;
    SParagraph ParagraphRecord() const;
    void Relayout();

    SPageSettings m_page;
    SParagraphSettings m_paragraph;
    SFontSettings m_font;
    CTextLayout m_layout;
    CRefPtr<CTextDocument> m_document;
    std::vector<SPageStart> m_starts;
    // The pages laid out last, most recent first: a viewer draws a page and
    // then asks for its text.
    static constexpr size_t kKeptPages = 4;
    std::vector<std::pair<int32_t, CRefPtr<CTextPage>>> m_recent;
    int m_layouts = 0;
};
