/*
 * Reads the stroke attributes of an element into a pen and widens a path with that pen into an
 * outline to be filled. BuildStrokeOutline splits the source into subpaths, then either strokes
 * each one whole or has DashSubpath cut it into pieces. Qt's stroker makes the bodies and joins
 * with flat ends, and the caps are added as separate polygons, because start, end and dash caps
 * may all differ. Bodies and caps overlap in one winding-filled path, so they have to turn the
 * same way. ParseDashArray prepares the dash list that the cutting relies on.
 */
#include "XpsPen.h"

#include "XpsXml.h"

#include <QLineF>
#include <QPainterPathStroker>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace XPS {

namespace {

// Bounds the work a hostile dash pattern can cause on one outline.
constexpr int kMaxDashPieces = 10000;
// Curves are flattened to this distance before dashing (page units).
constexpr double kFlatness = 0.02;

// One figure in two forms. The flattened points also serve to find the end directions and to tell
// whether the figure is closed, so they are filled for solid strokes too.
struct Subpath {
    QPolygonF points;  // flattened, for dashing
    QPainterPath path; // as given, for solid strokes
    bool closed = false;
};

// Appends the points after p0, which the caller has already stored. The error of a chord falls
// with the square of the step count, hence the root: a control polygon 50 long gives sqrt(50 /
// 0.02) = 50 steps. The count is kept between 1 and 512, with 512 for a length that is not finite.
void FlattenCubic(QPolygonF& out, QPointF p0, QPointF p1, QPointF p2, QPointF p3) {
    const double hull = QLineF(p0, p1).length() + QLineF(p1, p2).length() + QLineF(p2, p3).length();
    const double steps = std::ceil(std::sqrt(hull / kFlatness));
    const int n = std::isfinite(steps) ? int(std::clamp(steps, 1.0, 512.0)) : 512;
    for (int i = 1; i <= n; ++i) {
        const double t = double(i) / n, u = 1 - t;
        out << u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
    }
}

std::vector<Subpath> SplitSubpaths(const QPainterPath& source) {
    std::vector<Subpath> result;
    for (int i = 0; i < source.elementCount(); ++i) {
        const QPainterPath::Element e = source.elementAt(i);
        // The second condition opens a subpath even if the first element is not a move, so that
        // result.back() below is valid.
        if (e.isMoveTo() || result.empty()) {
            result.emplace_back();
            result.back().points << QPointF(e);
            result.back().path.moveTo(e);
            if (e.isMoveTo()) continue;
        }
        Subpath& sub = result.back();
        if (e.isCurveTo() && i + 2 < source.elementCount()) {
            const QPointF c1 = e, c2 = source.elementAt(i + 1), end = source.elementAt(i + 2);
            FlattenCubic(sub.points, sub.points.back(), c1, c2, end);
            sub.path.cubicTo(c1, c2, end);
            // QPainterPath stores a cubic as three elements, the curve element and two data
            // elements, so the two extra ones are skipped here.
            i += 2;
        } else {
            sub.points << QPointF(e);
            sub.path.lineTo(e);
        }
    }
    // Closed means that the figure ends where it began, whether by a close command or by a line
    // drawn back. More than two points are required so that a lone zero-length segment stays open
    // and can become a dot.
    for (Subpath& sub : result) sub.closed = sub.points.size() > 2 && sub.points.front() == sub.points.back();
    return result;
}

// The stroker's outlines all turn one way; caps must turn the same way or the
// nonzero fill would cut holes where they overlap the stroke.
bool StrokerTurnsPositive() {
    QPainterPathStroker stroker;
    stroker.setWidth(2);
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(10, 0);
    // Twice the signed area by the shoelace formula; only its sign is used. The probe line is
    // there to learn which way Qt's outlines turn.
    double area = 0;
    for (const QPolygonF& poly : stroker.createStroke(line).toSubpathPolygons()) {
        for (int i = 0; i < poly.size(); ++i) {
            const QPointF a = poly[i], b = poly[(i + 1) % poly.size()];
            area += a.x() * b.y() - b.x() * a.y();
        }
    }
    return area > 0;
}

void AddOriented(QPainterPath& out, QPolygonF polygon) {
    static const bool positive = StrokerTurnsPositive();
    double area = 0;
    for (int i = 0; i < polygon.size(); ++i) {
        const QPointF a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        area += a.x() * b.y() - b.x() * a.y();
    }
    if ((area > 0) != positive) std::reverse(polygon.begin(), polygon.end());
    out.addPolygon(polygon);
    out.closeSubpath();
}

// A cap at end point p whose outward direction is u (unit length).
void AddCap(QPainterPath& out, QPointF p, QPointF u, LineCap cap, double width) {
    const double h = width / 2;
    // The unit normal to u. Each cap has its base from p + n * h to p - n * h, which is the flat
    // end of the stroke. For p (10,0), u (1,0) and width 4, a square cap has the corners (10,2),
    // (12,2), (12,-2) and (10,-2).
    const QPointF n(-u.y(), u.x());
    QPolygonF poly;
    switch (cap) {
    case LineCap::Flat:
        return;
    case LineCap::Square:
        poly << p + n * h << p + n * h + u * h << p - n * h + u * h << p - n * h;
        break;
    case LineCap::Triangle:
        poly << p + n * h << p + u * h << p - n * h;
        break;
    case LineCap::Round:
        // 33 points along the half circle, from one end of the base through the tip to the other.
        for (int i = 0; i <= 32; ++i) {
            const double a = M_PI * i / 32;
            poly << p + n * (h * std::cos(a)) + u * (h * std::sin(a));
        }
        break;
    }
    AddOriented(out, poly);
}

// A zero vector stays zero instead of being divided by 0; callers test for that value.
QPointF Unit(QPointF v) {
    const double len = std::hypot(v.x(), v.y());
    return len > 0 ? v / len : QPointF(0, 0);
}

// Outward direction at the start (or end) of a polyline: the first segment
// of non-zero length.
QPointF EndDirection(const QPolygonF& points, bool atStart) {
    // Repeated points at the end are passed over, as they give no direction. The result is zero
    // when all points coincide.
    const int n = points.size();
    for (int i = 1; i < n; ++i) {
        const QPointF d = atStart ? points[0] - points[i] : points[n - 1] - points[n - 1 - i];
        if (d != QPointF(0, 0)) return Unit(d);
    }
    return {};
}

// A dash of zero length is a dot: the dash cap on both sides, turned along
// the direction of travel.
void StrokePiece(QPainterPath& out, const QPainterPathStroker& stroker, const QPolygonF& piece, LineCap startCap,
                 LineCap endCap, double width, LineCap dotCap, QPointF along) {
    if (piece.size() < 2) return;
    const QPointF startDir = EndDirection(piece, true), endDir = EndDirection(piece, false);
    // Such a piece has no direction of its own, so along is used: one cap looks back and the other
    // forward. With a flat dash cap nothing is drawn.
    if (startDir == QPointF(0, 0) || endDir == QPointF(0, 0)) {
        AddCap(out, piece.front(), -along, dotCap, width);
        AddCap(out, piece.back(), along, dotCap, width);
        return;
    }
    QPainterPath path;
    path.addPolygon(piece);
    out.addPath(stroker.createStroke(path));
    if (startDir != QPointF(0, 0)) AddCap(out, piece.front(), startDir, startCap, width);
    if (endDir != QPointF(0, 0)) AddCap(out, piece.back(), endDir, endCap, width);
}

// Walks along the flattened points and the dash pattern together. Even pattern entries are dashes
// and odd ones gaps; left is what remains of the current entry and carries over from segment to
// segment, so a dash can run round a corner. The budget is the caller's and goes down by one for
// each dash finished in the loop; at zero the walk stops.
void DashSubpath(QPainterPath& out, const QPainterPathStroker& stroker, const Subpath& sub, const CXPSStrokePen& pen,
                 int& budget) {
    const double width = pen.width;
    std::vector<double> pattern;
    double total = 0;
    for (float d : pen.dashes) {
        pattern.push_back(double(d) * width);
        total += pattern.back();
    }
    // With a total of zero the walk below would make no progress along the path.
    if (!(total > 0) || !std::isfinite(total)) return;
    // Position inside the pattern where the subpath starts.
    double phase = std::fmod(double(pen.dashOffset) * width, total);
    // fmod keeps the sign of a negative offset. With width 1, dashes 4 and 2 and offset -1, the
    // phase becomes 5, so the subpath starts in the gap with 1 unit left.
    if (phase < 0) phase += total;
    size_t index = 0;
    while (phase > 0 && phase >= pattern[index]) {
        phase -= pattern[index];
        index = (index + 1) % pattern.size();
    }
    double left = pattern[index] - phase;
    bool on = index % 2 == 0;
    QPolygonF piece;
    // True until the first gap has passed. It gives the pen's start cap to a dash that begins at
    // the start of an open subpath; other dashes get the dash cap.
    bool pieceAtStart = on;
    if (on) piece << sub.points.front();
    for (int i = 1; i < sub.points.size() && budget > 0; ++i) {
        QPointF a = sub.points[i - 1];
        const QPointF b = sub.points[i];
        double segment = QLineF(a, b).length();
        const QPointF along = Unit(b - a);
        // The comparison includes equality, so a dash of length zero is handled at once: its cut
        // falls on the point where it started and StrokePiece makes a dot of it.
        while (segment >= left && budget > 0) {
            const QPointF cut = segment > 0 ? a + (b - a) * (left / segment) : a;
            if (on) {
                piece << cut;
                StrokePiece(out, stroker, piece, pieceAtStart && !sub.closed ? pen.startCap : pen.dashCap, pen.dashCap,
                            width, pen.dashCap, along);
                --budget;
                piece.clear();
            } else {
                // The end of a gap is the first point of the next dash.
                piece << cut;
                pieceAtStart = false;
            }
            segment -= left;
            a = cut;
            index = (index + 1) % pattern.size();
            left = pattern[index];
            on = !on;
        }
        left -= segment;
        // The corner belongs to the running dash, which continues into the next segment.
        if (on) piece << b;
    }
    // A dash still running when the points end is drawn as far as it got. On an open subpath it
    // takes the pen's end cap, on a closed one the dash cap.
    if (on && piece.size() >= 2)
        StrokePiece(out, stroker, piece, pieceAtStart && !sub.closed ? pen.startCap : pen.dashCap,
                    sub.closed ? pen.dashCap : pen.endCap, width, pen.dashCap,
                    Unit(sub.points.back() - sub.points[sub.points.size() - 2]));
}

} // namespace

CXPSStrokePen CreateStrokePen(const xmlNode* pathElement) {
    CXPSStrokePen pen;
    pen.width = ParseNumber(GetXmlAttribute(pathElement, "StrokeThickness", "1.0"));
    float phase = 0.0f;
    pen.startCap = ParseLineCap(GetXmlAttribute(pathElement, "StrokeStartLineCap"));
    pen.endCap = ParseLineCap(GetXmlAttribute(pathElement, "StrokeEndLineCap"));
    pen.dashCap = ParseDashCap(GetXmlAttribute(pathElement, "StrokeDashCap"));
    // The dash cap has to be read before this, as it decides whether zero dashes are kept. The
    // shift from folding is added to the offset on the next line; without it the dashes would move
    // along the path.
    pen.dashes = ParseDashArray(GetXmlAttribute(pathElement, "StrokeDashArray"), &phase, pen.dashCap != LineCap::Flat);
    pen.dashOffset = ParseNumber(GetXmlAttribute(pathElement, "StrokeDashOffset")) + phase;
    pen.join = ParseLineJoin(GetXmlAttribute(pathElement, "StrokeLineJoin"));
    pen.miterLimit = ParseNumber(GetXmlAttribute(pathElement, "StrokeMiterLimit", "10.0"));
    return pen;
}

std::vector<float> ParseDashArray(std::string_view text, float* phase, bool keepZeroDashes) {
    float shift = 0.0f;
    if (phase) *phase = 0.0f;
    std::vector<float> list;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) list.push_back(ParseNumber(text.substr(start, end - start)));
        start = end + 1;
    }
    // Dashes and gaps must pair up, so an odd last value is dropped: "1 2 3" becomes 1, 2.
    if (list.size() % 2) list.pop_back();
    constexpr float kZero = 0.001f;
    for (float& value : list)
        if (!(value > kZero)) value = 0.0f;
    // The pattern repeats, so the gap after a leading zero dash can join the last gap. "0 2 3 1"
    // becomes 3, 3 with a shift of -2, which still starts the line with a gap of 2. If the pair
    // was the whole list, no dash is left and the result is empty.
    while (!keepZeroDashes && !list.empty() && !(list.front() > kZero)) {
        if (list.size() == 2) return {};
        list.back() += list[1];
        shift -= list[1];
        list.erase(list.begin(), list.begin() + 2);
    }
    // A zero gap joins the dashes on either side, and a zero dash, unless kept, the gaps: "2 0 3
    // 1" becomes 5, 1. Values leave in pairs so that even places remain dashes. The index stays
    // put after a fold, since the value that moved up may be zero too.
    for (size_t i = 1; i + 1 < list.size();) {
        if (!(list[i] > kZero) && (i % 2 == 1 || !keepZeroDashes)) {
            list[i - 1] += list[i + 1];
            list.erase(list.begin() + long(i), list.begin() + long(i) + 2);
        } else {
            ++i;
        }
    }
    // With no gap at the end, the last dash runs into the first: "3 1 2 0" becomes 5, 1 with a
    // shift of 2, so the line still starts with 3 units of dash. A single dash without a gap is a
    // solid line.
    if (!list.empty() && !(list.back() > kZero)) {
        if (list.size() == 2) return {};
        list.front() += list[list.size() - 2];
        shift += list[list.size() - 2];
        list.resize(list.size() - 2);
    }
    if (list.size() < 2) list.clear();
    double total = 0;
    for (float value : list) total += value;
    if (!(total > kZero)) list.clear();
    if (phase && !list.empty()) *phase = shift;
    return list;
}

QPainterPath BuildStrokeOutline(const QPainterPath& source, const CXPSStrokePen& pen) {
    QPainterPath out;
    out.setFillRule(Qt::WindingFill);
    if (!(pen.width > 0) || !std::isfinite(pen.width)) return out;
    QPainterPathStroker stroker;
    stroker.setWidth(pen.width);
    // Caps are added by hand below, as the stroker has one style for both ends while the pen has
    // two.
    stroker.setCapStyle(Qt::FlatCap);
    // Indexed by the value of pen.join, so the order has to follow that of LineJoin.
    static constexpr Qt::PenJoinStyle kJoins[] = {Qt::MiterJoin, Qt::BevelJoin, Qt::RoundJoin};
    stroker.setJoinStyle(kJoins[int(pen.join)]);
    // Our limit is relative to half the width, the stroker's to the width.
    stroker.setMiterLimit(std::max(0.5, double(pen.miterLimit) / 2));
    // Shared by all subpaths of the source, so it limits the whole outline and not each figure.
    int budget = kMaxDashPieces;
    for (const Subpath& sub : SplitSubpaths(source)) {
        // A move with nothing drawn after it leaves no mark.
        if (sub.points.size() < 2) continue;
        if (!pen.dashes.empty()) {
            DashSubpath(out, stroker, sub, pen, budget);
            continue;
        }
        const QPointF startDir = EndDirection(sub.points, true), endDir = EndDirection(sub.points, false);
        if (startDir == QPointF(0, 0)) {
            // A segment of zero length: its caps make a dot.
            AddCap(out, sub.points.front(), QPointF(-1, 0), pen.startCap, pen.width);
            AddCap(out, sub.points.back(), QPointF(1, 0), pen.endCap, pen.width);
            continue;
        }
        // Solid strokes use the original curves; the flattened points only supply the places and
        // directions of the caps.
        out.addPath(stroker.createStroke(sub.path));
        if (sub.closed) continue;
        AddCap(out, sub.points.front(), startDir, pen.startCap, pen.width);
        AddCap(out, sub.points.back(), endDir, pen.endCap, pen.width);
    }
    out.setFillRule(Qt::WindingFill);
    return out;
}

} // namespace XPS
