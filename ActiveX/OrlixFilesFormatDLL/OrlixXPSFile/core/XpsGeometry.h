// Geometries: the abbreviated syntax or PathGeometry/PathFigure/segment
// elements, transformed once at parse time, offering the fill path and the
// part of the outline that is stroked.
#pragma once

#include "XpsObjects.h"

#include <QPainterPath>

#include <string_view>
#include <vector>

struct CXPSStrokePen;

// One figure (or, for the abbreviated syntax, every subpath of the text).
class CXPSPathFigure final : public CBaseObject {
public:
    QPainterPath path;       // every segment, for the fill
    QPainterPath strokePath; // stroked segments only, when not all are
    bool isFilled = true;
    bool allStroked = true;

    bool ParsePathFigure(const xmlNode* element);
    const QPainterPath& StrokeSource() const { return allStroked ? path : strokePath; }
};

class CXPSPathGeometry final : public CXPSObject {
public:
    void Clear();
    // Small paths move into exact room unless they are soon dropped.
    bool AddAbbreviatedFigure(std::string_view text, bool compact = true);
    bool Parse(const xmlNode* element, const CXPSParseContext& context);
    bool LoadFromPropertyElement(const xmlNode* propertyElement, const CXPSParseContext& context);

    bool IsNonZero() const { return m_nonZero; }
    void SetNonZero(bool nonZero) {
        m_nonZero = nonZero;
        m_fillValid = false;
    }
    const std::vector<CRefPtr<CXPSPathFigure>>& Figures() const { return m_figures; }
    // The filled figures under the fill rule; built once.
    const QPainterPath& GetFillPath();
    // Stroked segments of every figure (filled or not).
    QPainterPath GetStrokeSource() const;
    // Widened stroke outline, filled nonzero.
    QPainterPath BuildStrokeOutline(const CXPSStrokePen& pen) const;
    // Frees what Qt keeps with a path once it has been drawn.
    void DropDrawCaches();
    void Transform(const QTransform& transform);

private:
    bool m_nonZero = false;
    std::vector<CRefPtr<CXPSPathFigure>> m_figures;
    QPainterPath m_fill; // unused when one filled figure is the fill path
    const QPainterPath* m_fillPath = nullptr;
    bool m_fillValid = false;
};

namespace XPS {
// Qt keeps a converted copy of every path it has drawn (several KiB each,
// with the path); changing the path frees it.
void DropDrawCache(QPainterPath& path);
// "Points" of a Poly segment; any tokenizer error gives an empty list.
std::vector<QPointF> ParsePointList(std::string_view text);
} // namespace XPS
