// A Glyphs element: a run of one embedded font laid out from UnicodeString
// and Indices, drawn as glyph outlines filled with any brush, and its text
// with one rectangle per cluster.
#pragma once

#include "XpsPage.h"

#include <string_view>
#include <vector>

struct SGlyphIndexEntry {
    enum Flags : uint16_t { Cluster = 1, Index = 2, Advance = 4, UOffset = 8, VOffset = 0x10 };
    uint16_t flags = 0;
    uint16_t codeUnits = 1;
    uint16_t glyphs = 1;
    uint16_t index = 0;
    float advance = 0, uOffset = 0, vOffset = 0;
};

namespace XPS {
// The Indices mini-language; false on a syntax error, which includes a
// cluster of fewer than one code unit or glyph. hasClusters tells whether
// any entry had a cluster specification.
bool ParseIndices(std::string_view text, std::vector<SGlyphIndexEntry>& entries, bool& hasClusters);
} // namespace XPS

class CXPSGlyphsElement final : public CXPSVisual {
public:
    // Longer runs are dropped: their outlines would be drawn as one path.
    static constexpr size_t kMaxGlyphs = 1u << 16;

    Kind GetKind() const override { return Kind::Glyphs; }
    // False (with a reason) when the element is to be left out of the page.
    bool Parse(const xmlNode* node, const CXPSParseContext& context, std::string& why);
    void Render(QPainter& painter, CXPSRenderContext& context) override;
    void ExtractText(CPageText& text, int depth = 0) override;
    std::optional<QRectF> PaintBounds(const QTransform& device) override {
        // Glyph outlines may reach past ascent and descent: an em of margin.
        const QRectF local = LocalBounds();
        if (local.isNull() && m_indices.empty()) return QRectF();
        return ClippedToDevice(local.adjusted(-m_emSize, -m_emSize, m_emSize, m_emSize), Inside(device));
    }
    size_t EstimatedBytes() const override {
        return kElementBytes + m_indices.size() * (sizeof(uint16_t) + sizeof(QPointF)) + m_text.size() * 2;
    }

    const std::vector<uint16_t>& GlyphIndices() const { return m_indices; }
    const std::vector<QPointF>& Positions() const { return m_positions; }
    const std::u16string& UnicodeString() const { return m_text; }
    // The run's glyph outlines in the element's coordinates.
    QPainterPath Outline() const;

protected:
    QRectF LocalBounds() override;

private:
    bool Layout(std::string_view indices, std::string& why);
    void LayoutFromCharacters();
    // Layout from Indices: the entries' metrics in page units and glyphs
    // (false, with why, for a cluster that does not fit), used set to the
    // code units they take; then the pen positions, their bounds, and the
    // clusters that text extraction reads.
    bool MeasureEntries(std::vector<SGlyphIndexEntry>& entries, size_t& used, std::string& why) const;
    void PlaceGlyphs(const std::vector<SGlyphIndexEntry>& entries, size_t used);
    void BoundPositions();
    void RecordClusters(const std::vector<SGlyphIndexEntry>& entries);
    // Font advance of a glyph at the metrics size.
    float FontAdvance(uint16_t glyph) const;
    uint16_t CmapGlyph(char16_t c) const;
    bool RightToLeft() const { return (m_bidiLevel & 1) != 0; }
    float Ascent() const;
    float Descent() const;

    CRefPtr<CXPSBrush> m_fill;
    CRefPtr<CXPSFontFace> m_face;
    uint8_t m_bidiLevel = 0;
    bool m_sideways = false;
    float m_emSize = 1.0f, m_metricsSize = 1.0f;
    int m_simulations = 0;
    std::u16string m_text;
    float m_originX = 0, m_originY = 0;
    std::vector<uint16_t> m_indices;
    std::vector<QPointF> m_positions;
    std::vector<std::pair<uint16_t, uint16_t>> m_clusters;
    std::optional<QRectF> m_layoutBounds;
};
