/*
 * Turns PathGeometry markup into Qt painter paths and answers with what to fill and what to
 * stroke. Parse either hands the "Figures" text to AddAbbreviatedFigure, which makes one figure of
 * it, or builds one figure per PathFigure element, then applies the fill rule and maps the figures
 * through the transform. Each figure carries a path with its full outline and, when part of it is
 * not stroked, a second path for the stroke. GetFillPath caches its result behind m_fillValid, so
 * code that changes figures or the rule has to reset that flag.
 */
#include "XpsGeometry.h"

#include "XpsPathSyntax.h"
#include "XpsPen.h"
#include "XpsResources.h"
#include "XpsSyntax.h"
#include "XpsXml.h"

namespace XPS {

std::vector<QPointF> ParsePointList(std::string_view text) {
    std::vector<QPointF> points;
    try {
        CGraphicsPathStringParser parser(text);
        while (!parser.AtEnd()) points.push_back(parser.ReadPoint());
    } catch (ExceptionType) {
        // Points read before the error go too, so a half-read list cannot pass the size checks in
        // AddSegment as a shorter one.
        points.clear();
    }
    return points;
}

} // namespace XPS

namespace {

// Used to raise a quadratic curve to a cubic one: each cubic control point is a third of an end
// point plus two thirds of the quadratic control point.
constexpr float kThird = 0.33333334f;

// Adds one segment element to the figure; false when the segment fails.
bool AddSegment(const xmlNode* segment, QPainterPath& path, QPointF& current) {
    const std::string_view name = XPS::LocalName(segment);
    if (name == "ArcSegment") {
        const QPointF radii = XPS::ParsePoint(XPS::GetXmlAttribute(segment, "Size"));
        const float angle = XPS::ParseNumber(XPS::GetXmlAttribute(segment, "RotationAngle"));
        const bool large = XPS::ParseBool(XPS::GetXmlAttribute(segment, "IsLargeArc"));
        const bool clockwise = XPS::GetXmlAttribute(segment, "SweepDirection") == "Clockwise";
        const QPointF end = XPS::ParsePoint(XPS::GetXmlAttribute(segment, "Point"));
        XPS::AppendArc(path, current, radii, angle, large, clockwise, end);
        // The caller's current point follows the markup, not the path, so the next segment starts
        // at the stated end whatever the arc added.
        current = end;
        return true;
    }
    const std::vector<QPointF> points = XPS::ParsePointList(XPS::GetXmlAttribute(segment, "Points"));
    if (name == "PolyLineSegment") {
        if (points.empty()) return false;
        for (const QPointF& p : points) XPS::LineToKeepingDots(path, p);
        current = points.back();
        return true;
    }
    if (name == "PolyBezierSegment") {
        if (points.size() < 3) return false;
        // Only whole curves are drawn; a count that is no multiple of three
        // adds nothing and the figure goes on from the last point.
        if (points.size() % 3 == 0) {
            for (size_t i = 0; i + 2 < points.size(); i += 3) path.cubicTo(points[i], points[i + 1], points[i + 2]);
        }
        current = points.back();
        return true;
    }
    // From (0,0) with control (3,3) and end (6,0), the cubic controls become (2,2) and (4,2).
    // Points are taken in pairs; an odd last one is ignored, and current stays at the end of the
    // last whole curve.
    if (name == "PolyQuadraticBezierSegment") {
        if (points.size() < 2) return false;
        for (size_t i = 0; i + 1 < points.size(); i += 2) {
            const QPointF c = points[i], end = points[i + 1];
            path.cubicTo(QPointF((current.x() + 2 * c.x()) * kThird, (current.y() + 2 * c.y()) * kThird),
                         QPointF((end.x() + 2 * c.x()) * kThird, (end.y() + 2 * c.y()) * kThird), end);
            current = end;
        }
        return true;
    }
    return true; // not a segment: skipped
}

// A closed figure whose stroke runs back to its start continues into its
// first run, so the corner at the start gets a join instead of two ends.
QPainterPath JoinAtStart(const QPainterPath& runs) {
    // With A-B stroked, B-C not, C-D stroked and the figure closed, the runs are move A, line B,
    // move C, line D, line A. The last move is element 2, so the result is move C, line D, line A,
    // line B: one run passing through A.
    int lastMove = 0;
    for (int i = 0; i < runs.elementCount(); ++i)
        if (runs.elementAt(i).isMoveTo()) lastMove = i;
    // A single run has no other run to continue into.
    if (lastMove == 0) return runs;
    // The first run must start with a drawn segment.
    if (runs.elementCount() < 2 || runs.elementAt(1).isMoveTo()) return runs;
    QPainterPath joined;
    const auto copy = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const QPainterPath::Element e = runs.elementAt(i);
            if (e.isMoveTo()) {
                if (i == lastMove)
                    joined.moveTo(e);
                else if (i != 0)
                    joined.moveTo(e);
            } else if (e.isCurveTo()) {
                // Qt stores a curve as three elements, the first control point and then two data
                // elements, so the loop has to step over the other two.
                joined.cubicTo(e, runs.elementAt(i + 1), runs.elementAt(i + 2));
                i += 2;
            } else {
                joined.lineTo(e);
            }
        }
    };
    copy(lastMove, runs.elementCount());
    copy(0, lastMove);
    return joined;
}

// Keeps other children out of the figure loop; an "IsStroked" of false on one of them would
// otherwise break the stroke path.
bool IsSegment(std::string_view name) {
    return name == "ArcSegment" || name == "PolyLineSegment" || name == "PolyBezierSegment" ||
           name == "PolyQuadraticBezierSegment";
}

} // namespace

// Walks the segments once and fills both paths. On false the paths are left half built, and
// CXPSPathGeometry::Parse gives up without keeping the figure.
bool CXPSPathFigure::ParsePathFigure(const xmlNode* element) {
    path = QPainterPath();
    strokePath = QPainterPath();
    QPointF current = XPS::ParsePoint(XPS::GetXmlAttribute(element, "StartPoint"));
    const QPointF start = current;
    isFilled = XPS::GetXmlAttribute(element, "IsFilled", "true") == "true";
    const bool closed = XPS::ParseBool(XPS::GetXmlAttribute(element, "IsClosed"));
    allStroked = true;
    path.moveTo(current);
    strokePath.moveTo(current);
    for (const xmlNode* child = XPS::FirstElementChild(element); child; child = XPS::NextElementSibling(child)) {
        if (!IsSegment(XPS::LocalName(child))) continue;
        const bool stroked = XPS::GetXmlAttribute(child, "IsStroked", "true") == "true";
        const QPointF before = current;
        // Each segment is drawn into a piece of its own, so the same elements can be copied to one
        // path or both. Element 0 is the piece's own move, which is why the copy starts at 1.
        QPainterPath piece;
        piece.moveTo(before);
        if (!AddSegment(child, piece, current)) return false;
        // A segment starts at the current point even when the one before
        // added nothing (a Bezier list that is no whole curve).
        if (piece.elementCount() > 1 && path.currentPosition() != before) {
            path.lineTo(before);
            if (stroked) strokePath.lineTo(before);
        }
        // Both paths get the same curves; the stroke path jumps over the
        // segments that are not stroked.
        for (int i = 1; i < piece.elementCount(); ++i) {
            const QPainterPath::Element e = piece.elementAt(i);
            if (e.type == QPainterPath::CurveToElement) {
                const QPointF c2 = piece.elementAt(i + 1), end = piece.elementAt(i + 2);
                path.cubicTo(e, c2, end);
                if (stroked) strokePath.cubicTo(e, c2, end);
                i += 2;
            } else {
                path.lineTo(e);
                if (stroked) strokePath.lineTo(e);
            }
        }
        if (!stroked) strokePath.moveTo(current);
        allStroked = allStroked && stroked;
    }
    // closeSubpath runs back to the latest move. In a stroke path with gaps that is the last jump,
    // not the StartPoint, so there the closing edge is added as a plain line.
    if (closed) {
        path.closeSubpath();
        if (allStroked) {
            strokePath.closeSubpath();
        } else if (strokePath.currentPosition() != start) {
            strokePath.lineTo(start);
            strokePath = JoinAtStart(strokePath);
        }
    }
    // StrokeSource returns path when everything is stroked, so the second copy is not kept.
    if (allStroked) strokePath = QPainterPath();
    return true;
}

// m_fillPath may still point into a released figure; the cleared m_fillValid makes GetFillPath set
// it anew before it is read.
void CXPSPathGeometry::Clear() {
    m_figures.clear();
    m_fill = QPainterPath();
    m_fillValid = false;
}

namespace {
// Qt reserves room for sixteen elements in every path it starts, and most
// paths of a page have a handful: the small ones move into exact room.
void Compact(QPainterPath& path) {
    const int n = path.elementCount();
    if (n == 0 || n > 12 || path.capacity() <= n) return;
    const QPainterPath::Element first = path.elementAt(0);
    QPainterPath compact(QPointF(first.x, first.y));
    compact.reserve(n);
    compact.setFillRule(path.fillRule());
    for (int i = 1; i < n; ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            compact.moveTo(e.x, e.y);
        } else if (e.isLineTo()) {
            // Qt drops a line to the point the path already stands on. A path holding such a line
            // comes out shorter, fails the element count below and stays as it was.
            compact.lineTo(e.x, e.y);
        } else if (e.isCurveTo() && i + 2 < n) {
            compact.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
            i += 2;
        } else {
            return;
        }
    }
    // Only an element-for-element copy replaces the path.
    if (compact.elementCount() != n) return;
    for (int i = 0; i < n; ++i)
        if (compact.elementAt(i).type != path.elementAt(i).type) return;
    path = std::move(compact);
}
} // namespace

// The whole text becomes one figure, filled and stroked throughout by the member defaults. When
// the text does not parse, the geometry is left unchanged.
bool CXPSPathGeometry::AddAbbreviatedFigure(std::string_view text, bool compact) {
    CRefPtr<CXPSPathFigure> figure(new CXPSPathFigure);
    bool nonZero = false;
    if (!XPS::ParseAbbreviatedGeometry(text, figure->path, nonZero)) return false;
    if (compact) Compact(figure->path);
    m_nonZero = nonZero;
    m_figures.push_back(figure);
    m_fillValid = false;
    return true;
}

// A non-empty "Figures" wins over child elements. One bad figure fails the whole geometry, though
// figures added before it remain in the list.
bool CXPSPathGeometry::Parse(const xmlNode* element, const CXPSParseContext& context) {
    SetKey(XPS::GetXmlAttribute(element, "x:Key"));
    const std::string figures = XPS::GetXmlAttribute(element, "Figures");
    if (!figures.empty()) {
        if (!AddAbbreviatedFigure(figures, !context.transient)) return false;
    } else {
        for (const xmlNode* child = XPS::FirstElementChild(element); child; child = XPS::NextElementSibling(child)) {
            if (XPS::LocalName(child) != "PathFigure") continue;
            CRefPtr<CXPSPathFigure> figure(new CXPSPathFigure);
            if (!figure->ParsePathFigure(child)) return false;
            m_figures.push_back(figure);
        }
    }
    std::string fillRule;
    // Read after the figures, so the attribute overrides the rule that the abbreviated text set.
    if (XPS::FindAttribute(element, "FillRule", fillRule)) m_nonZero = XPS::IsNonZeroFillRule(fillRule);
    // Has to follow the figures: the transform is worked into their points and not kept for later.
    if (const auto transform = XPS::ResolveTransform(element, "Transform", "PathGeometry.Transform", context))
        Transform(*transform);
    // Transform returns early for an identity matrix, and figures from elements do not reset the
    // flag themselves.
    m_fillValid = false;
    return true;
}

// Clears first, so without a PathGeometry child the result is false and an empty geometry.
bool CXPSPathGeometry::LoadFromPropertyElement(const xmlNode* propertyElement, const CXPSParseContext& context) {
    Clear();
    const xmlNode* child = XPS::ChildElement(propertyElement, "PathGeometry");
    return child && Parse(child, context);
}

// The reference may point into a figure, so it holds only until the geometry is next cleared or
// changed. With no filled figure it is an empty path.
const QPainterPath& CXPSPathGeometry::GetFillPath() {
    if (!m_fillValid) {
        m_fill = QPainterPath();
        const Qt::FillRule rule = m_nonZero ? Qt::WindingFill : Qt::OddEvenFill;
        size_t filled = 0;
        CXPSPathFigure* only = nullptr;
        for (const auto& figure : m_figures)
            if (figure->isFilled) ++filled, only = figure.get();
        if (filled == 1) {
            // The one filled figure is the fill path: no second copy.
            only->path.setFillRule(rule);
            m_fillPath = &only->path;
        } else {
            for (const auto& figure : m_figures)
                if (figure->isFilled) m_fill.addPath(figure->path);
            m_fill.setFillRule(rule);
            m_fillPath = &m_fill;
        }
        m_fillValid = true;
    }
    return *m_fillPath;
}

// The points stay as they are, so m_fillValid is not touched. A single figure's fill path is
// covered by the loop.
void CXPSPathGeometry::DropDrawCaches() {
    XPS::DropDrawCache(m_fill);
    for (auto& figure : m_figures) XPS::DropDrawCache(figure->path);
}

namespace XPS {
void DropDrawCache(QPainterPath& path) {
    if (path.isEmpty()) return;
    const Qt::FillRule rule = path.fillRule();
    // Qt ignores a fill rule that is already set, so the rule is switched away and back to count
    // as a change.
    path.setFillRule(rule == Qt::WindingFill ? Qt::OddEvenFill : Qt::WindingFill);
    path.setFillRule(rule);
}
} // namespace XPS

QPainterPath CXPSPathGeometry::GetStrokeSource() const {
    QPainterPath source;
    for (const auto& figure : m_figures) source.addPath(figure->StrokeSource());
    return source;
}

QPainterPath CXPSPathGeometry::BuildStrokeOutline(const CXPSStrokePen& pen) const {
    return XPS::BuildStrokeOutline(GetStrokeSource(), pen);
}

void CXPSPathGeometry::Transform(const QTransform& transform) {
    if (transform.isIdentity()) return;
    for (auto& figure : m_figures) {
        figure->path = transform.map(figure->path);
        // When all segments are stroked strokePath is empty, and mapping path is enough.
        if (!figure->allStroked) figure->strokePath = transform.map(figure->strokePath);
    }
    m_fillValid = false;
}
