/*
 * Turns an abbreviated geometry string into a QPainterPath. ParseAbbreviatedGeometry takes an
 * optional "F" prefix, then alternates between reading one command letter and letting Dispatch
 * consume that command's operands from the same cursor. Dispatch makes coordinates absolute and
 * hands them to PathBuilder, which holds the current point and decides when a subpath opens. Arcs
 * go straight to AppendArc, which can also be called without the parser. Errors travel as thrown
 * ExceptionType values and are caught in ParseAbbreviatedGeometry, where the half-built path is
 * dropped.
 */
#include "XpsPathSyntax.h"

#include "XpsSyntax.h"

#include <cmath>
#include <vector>

namespace XPS {

namespace {

bool IsPathSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr float kThird = 0.33333334f;

// Sums of huge relative coordinates can still overflow: such a geometry is
// as unreadable as a number out of range.
QPointF Finite(QPointF p) {
    // The fixed bound is needed besides isfinite because coordinates are added in double: 2e38 +
    // 2e38 = 4e38 is still finite there, yet beyond the range of float (about 3.4e38).
    if (!std::isfinite(p.x()) || !std::isfinite(p.y()) || std::fabs(p.x()) > 3.0e38 || std::fabs(p.y()) > 3.0e38)
        throw ExceptionType::NumberExpected;
    return p;
}

// Current point and subpath bookkeeping. A subpath is opened lazily by the
// first drawing command after "M" or "Z".
struct PathBuilder {
    QPainterPath& path;
    QPointF current{0, 0};
    QPointF subpathStart{0, 0};
    // Absolute second control point of the latest C or S curve. It is read only when the previous
    // command was one of those, so the other commands need not reset it.
    QPointF lastControl{0, 0};
    bool needMove = true;
    int afterMove = -1; // the path's length just after the last move

    void EnsureStart() {
        if (needMove) {
            path.moveTo(current);
            afterMove = path.elementCount();
            subpathStart = current;
            needMove = false;
        }
    }
    // The point is checked before EnsureStart, so a refused one adds nothing to the path.
    void LineTo(QPointF p) {
        Finite(p);
        EnsureStart();
        // Only a segment straight after the move can be a dot.
        if (path.elementCount() == afterMove)
            XPS::LineToKeepingDots(path, p);
        else
            path.lineTo(p);
        current = p;
    }
    void CubicTo(QPointF c1, QPointF c2, QPointF end) {
        Finite(c1), Finite(c2), Finite(end);
        EnsureStart();
        path.cubicTo(c1, c2, end);
        current = end;
    }
    // Raises the quadratic curve to the same cubic: each cubic control point lies two thirds of
    // the way from an end point to the quadratic control. With x values 0, 3 and 6 for start,
    // control and end, the cubic controls are at 2 and 4.
    void QuadTo(QPointF control, QPointF end) {
        const QPointF start = current;
        CubicTo(QPointF((start.x() + 2 * control.x()) * kThird, (start.y() + 2 * control.y()) * kThird),
                QPointF((end.x() + 2 * control.x()) * kThird, (end.y() + 2 * control.y()) * kThird), end);
    }
    // Leaves needMove set, so a drawing command right after "Z" opens a new subpath at the old
    // start. A "Z" with no open subpath adds nothing to the path.
    void Close() {
        if (!needMove) path.closeSubpath();
        // The figure's start becomes the current point again.
        current = subpathStart;
        needMove = true;
    }
};

// Handles one command with its implicit repetitions: the loops go on while the cursor stands on
// something that can begin a number. The previous command matters only to S, for its reflected
// control point.
void Dispatch(char command, char previous, CGraphicsPathStringParser& parser, PathBuilder& b) {
    const bool relative = command >= 'a' && command <= 'z';
    // Relative points are based on b.current at the time of the call. All points of one curve
    // therefore share the same origin, since the builder moves current only once the whole curve
    // is added.
    const auto rel = [&](QPointF p) { return Finite(relative ? b.current + p : p); };
    switch (command) {
    case 'M':
    case 'm':
        // A move only records the position; the path gets its moveTo from the next drawing
        // command. Several moves in a row thus leave no empty subpaths.
        b.current = rel(parser.ReadPoint());
        b.subpathStart = b.current;
        b.needMove = true;
        break;
    case 'L':
    case 'l':
        do {
            b.LineTo(rel(parser.ReadPoint()));
        } while (parser.NumericStart());
        break;
    case 'H':
    case 'h':
        do {
            const float x = parser.ReadNumber();
            // These coordinates do not pass through rel, so the range check is the one inside
            // LineTo.
            b.LineTo(QPointF(relative ? b.current.x() + x : x, b.current.y()));
        } while (parser.NumericStart());
        break;
    case 'V':
    case 'v':
        do {
            const float y = parser.ReadNumber();
            b.LineTo(QPointF(b.current.x(), relative ? b.current.y() + y : y));
        } while (parser.NumericStart());
        break;
    case 'C':
    case 'c':
        do {
            const QPointF c1 = rel(parser.ReadPoint());
            const QPointF c2 = rel(parser.ReadPoint());
            const QPointF end = rel(parser.ReadPoint());
            b.CubicTo(c1, c2, end);
            b.lastControl = c2;
        } while (parser.NumericStart());
        break;
    case 'S':
    case 's': {
        const bool reflect = previous == 'C' || previous == 'c' || previous == 'S' || previous == 's';
        // Mirrors the last control point about the current point to keep the join smooth: current
        // (10,0) and control (8,4) give (12,-4). Without a cubic before it, the first control is
        // the current point itself.
        QPointF c1 = reflect ? 2 * b.current - b.lastControl : b.current;
        do {
            const QPointF c2 = rel(parser.ReadPoint());
            const QPointF end = rel(parser.ReadPoint());
            b.CubicTo(c1, c2, end);
            b.lastControl = c2;
            // A repetition always follows a cubic, so it reflects whatever command came before the
            // S.
            c1 = 2 * end - c2;
        } while (parser.NumericStart());
        break;
    }
    case 'Q':
    case 'q':
        do {
            const QPointF control = rel(parser.ReadPoint());
            const QPointF end = rel(parser.ReadPoint());
            b.QuadTo(control, end);
        } while (parser.NumericStart());
        break;
    case 'A':
    case 'a':
        do {
            const QPointF radii = parser.ReadPoint();
            const float angle = parser.ReadNumber();
            // Each flag is a single character and ReadChar skips the space after it, so "0 1" and
            // "01" read alike. Anything but '1' counts as false.
            const bool large = parser.ReadChar() == '1';
            const bool sweep = parser.ReadChar() == '1';
            const QPointF end = rel(parser.ReadPoint());
            // AppendArc writes to the path directly and knows nothing of the builder, so the
            // subpath has to be opened before it and current moved after it.
            b.EnsureStart();
            AppendArc(b.path, b.current, radii, angle, large, sweep, end);
            b.current = end;
        } while (parser.NumericStart());
        break;
    case 'Z':
    case 'z':
        b.Close();
        break;
    default:
        // Anything else between commands is skipped on its own.
        break;
    }
}

} // namespace

// The text is copied, so the caller's view may end before the parser does. Skipping leading space
// here, and after each read, keeps the cursor on a significant character or at the end; AtEnd is
// then true for blank text.
CGraphicsPathStringParser::CGraphicsPathStringParser(std::string_view text) : m_text(text) { SkipWhitespace(); }

void CGraphicsPathStringParser::SkipWhitespace() {
    while (m_pos < m_text.size() && IsPathSpace(m_text[m_pos])) ++m_pos;
}

char CGraphicsPathStringParser::Peek() const {
    if (AtEnd()) throw ExceptionType::UnexpectedEnd;
    return m_text[m_pos];
}

char CGraphicsPathStringParser::ReadChar() {
    if (AtEnd()) throw ExceptionType::UnexpectedEnd;
    const char c = m_text[m_pos++];
    SkipWhitespace();
    return c;
}

// Cuts out the longest run that looks like a number and leaves its value to ScanNumber. A sign
// belongs to the run only at its start or right after an exponent letter: "1e-5" is one number,
// while "1-5" stops after the 1 and leaves "-5" for the next read.
float CGraphicsPathStringParser::ReadNumber() {
    if (AtEnd()) throw ExceptionType::UnexpectedEnd;
    const size_t start = m_pos;
    if (m_text[m_pos] == '-') ++m_pos;
    while (m_pos < m_text.size()) {
        const char c = m_text[m_pos];
        if (IsDigit(c) || c == '.') {
            ++m_pos;
        } else if (c == 'e' || c == 'E') {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
        } else {
            break;
        }
    }
    if (m_pos == start) throw ExceptionType::NumberExpected;
    float value = 0.0f;
    bool outOfRange = false;
    ScanNumber(std::string_view(m_text).substr(start, m_pos - start), value, &outOfRange);
    // An out-of-range number ("1e39") is refused rather than turned into an
    // infinite coordinate.
    if (outOfRange) throw ExceptionType::NumberExpected;
    SkipWhitespace();
    return value;
}

// The comma between the coordinates is required, with optional space around it: "10 , 20" is a
// point, "10 20" throws CommaExpected.
QPointF CGraphicsPathStringParser::ReadPoint() {
    const float x = ReadNumber();
    SkipWhitespace();
    if (AtEnd()) throw ExceptionType::UnexpectedEnd;
    if (m_text[m_pos] != ',') throw ExceptionType::CommaExpected;
    ++m_pos;
    SkipWhitespace();
    const float y = ReadNumber();
    SkipWhitespace();
    return QPointF(x, y);
}

bool CGraphicsPathStringParser::NumericStart() const {
    if (AtEnd()) return false;
    const char c = m_text[m_pos];
    return IsDigit(c) || c == '.' || c == '-';
}

bool ParseAbbreviatedGeometry(std::string_view text, QPainterPath& path, bool& nonZero) {
    path = QPainterPath();
    nonZero = false;
    try {
        CGraphicsPathStringParser parser(text);
        // Empty or blank text counts as a failure, not as an empty geometry.
        if (parser.AtEnd()) throw ExceptionType::UnexpectedEnd;
        if (parser.Peek() == 'F') {
            parser.ReadChar();
            nonZero = parser.ReadChar() != '0';
        }
        PathBuilder builder{path};
        // Zero matches no command, so an S at the very start does not reflect.
        char previous = 0;
        while (!parser.AtEnd()) {
            const char command = parser.ReadChar();
            Dispatch(command, previous, parser, builder);
            previous = command;
        }
    } catch (ExceptionType) {
        // Subpaths completed before the error are dropped too.
        path = QPainterPath();
        return false;
    }
    path.setFillRule(nonZero ? Qt::WindingFill : Qt::OddEvenFill);
    return true;
}

void AppendArc(QPainterPath& path, QPointF start, QPointF radii, double rotationDegrees, bool largeArc, bool clockwise,
               QPointF end) {
    if (start == end) return;
    double rx = std::fabs(radii.x()), ry = std::fabs(radii.y());
    // The radius tests are negated so that NaN fails them as well and ends in the straight line.
    if (!(rx > 1e-9) || !(ry > 1e-9) || !std::isfinite(rotationDegrees) || !std::isfinite(rx) || !std::isfinite(ry)) {
        path.lineTo(end);
        return;
    }
    // Centre parameterisation of an endpoint arc: rotate the half chord into
    // the ellipse's axes, find the centre, then the start angle and sweep.
    const double phi = std::fmod(rotationDegrees, 360.0) * M_PI / 180.0;
    const double c = std::cos(phi), s = std::sin(phi);
    const double dx = (start.x() - end.x()) / 2, dy = (start.y() - end.y()) / 2;
    const double x1 = c * dx + s * dy, y1 = -s * dx + c * dy;
    // Above 1 the ellipse cannot reach both end points, and the square root of lambda is the
    // enlargement needed. Radii of 5 for a horizontal chord of 20 give 100 / 25 = 4, so both radii
    // double to 10.
    const double lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    if (lambda > 1) {
        const double scale = std::sqrt(lambda);
        rx *= scale;
        ry *= scale;
    }
    const double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double den = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After an enlargement num is zero but for rounding and may come out slightly negative. The
    // guard keeps the root real, and a factor of 0 puts the centre at the middle of the chord.
    double factor = den > 0 && num > 0 ? std::sqrt(num / den) : 0.0;
    // Two ellipses pass through both end points; the sign picks the centre that fits the two
    // flags.
    if (largeArc == clockwise) factor = -factor;
    const double cx1 = factor * rx * y1 / ry, cy1 = -factor * ry * x1 / rx;
    const double cx = c * cx1 - s * cy1 + (start.x() + end.x()) / 2;
    const double cy = s * cx1 + c * cy1 + (start.y() + end.y()) / 2;
    const double theta1 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    double sweep = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - theta1;
    // The difference of the two angles may have the wrong sign for the wanted direction; a full
    // turn corrects it. A raw sweep of -90 degrees becomes 270 when clockwise.
    if (clockwise && sweep < 0) sweep += 2 * M_PI;
    if (!clockwise && sweep > 0) sweep -= 2 * M_PI;
    if (!std::isfinite(sweep) || !std::isfinite(cx) || !std::isfinite(cy)) {
        path.lineTo(end);
        return;
    }
    // The small slack stops rounding from adding a segment: a quarter turn stays at 2 pieces. At
    // least one piece is needed so that the arc reaches its end.
    const int segments = std::max(1, int(std::ceil(std::fabs(sweep) / (M_PI / 4) - 1e-9)));
    const double step = sweep / segments;
    // Handle length, as a multiple of the derivative, with which a cubic follows an elliptical
    // arc; about 0.265 for a 45 degree step. It takes the sign of step, so the handles also point
    // the right way for a counter-clockwise arc.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    const auto point = [&](double t) {
        const double ex = rx * std::cos(t), ey = ry * std::sin(t);
        return QPointF(cx + c * ex - s * ey, cy + s * ex + c * ey);
    };
    const auto derivative = [&](double t) {
        const double ex = -rx * std::sin(t), ey = ry * std::cos(t);
        return QPointF(c * ex - s * ey, s * ex + c * ey);
    };
    double t = theta1;
    for (int i = 0; i < segments; ++i) {
        const double t2 = t + step;
        // The last piece ends on the given point itself, so that rounding leaves no gap before the
        // next segment.
        const QPointF p2 = i + 1 == segments ? end : point(t2);
        path.cubicTo(point(t) + k * derivative(t), p2 - k * derivative(t2), p2);
        t = t2;
    }
}

} // namespace XPS
