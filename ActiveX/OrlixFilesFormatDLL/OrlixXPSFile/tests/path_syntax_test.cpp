/*
 * Feeds abbreviated path strings to ParseAbbreviatedGeometry and checks the QPainterPath and the
 * fill flag it hands back. A table covers acceptance, fill rule, figure count and end position,
 * while the later tests look at single elements or at how near the outline runs to a probe point.
 * Every probe comes as a point the outline has to touch or has to miss, so a wrong turn shows up
 * even when the end point is right. The three helpers below turn a path into numbers for these
 * checks.
 */
#include "XpsPathSyntax.h"

#include <gtest/gtest.h>

#include <QLineF>

#include <cmath>
#include <vector>

namespace {

using XPS::ParseAbbreviatedGeometry;

// Distance from p to the nearest point of the path's outline (curves sampled
// densely).
double DistanceToPath(const QPainterPath& path, QPointF p) {
    // Stays at 1e300 for a path with no elements, so a "must miss" check passes on an empty path
    // and needs another check beside it.
    double best = 1e300;
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            last = e;
            // A figure start counts as outline even when nothing is drawn from it.
            best = std::min(best, QLineF(last, p).length());
            continue;
        }
        if (e.isCurveTo()) {
            // Qt stores a cubic as three consecutive elements: the first control point, the second
            // and the end. Hence the look-ahead here and the i += 2 below, without which the two
            // data elements would be taken for lines.
            const QPointF c1 = e, c2 = path.elementAt(i + 1), end = path.elementAt(i + 2);
            for (int k = 0; k <= 4000; ++k) {
                const double t = k / 4000.0, u = 1 - t;
                const QPointF q = u * u * u * last + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * end;
                best = std::min(best, QLineF(q, p).length());
            }
            last = end;
            i += 2;
            continue;
        }
        const QPointF end = e;
        // The 4001 samples include both ends. The exact middle falls on k = 2000, which lets a
        // midpoint probe be held to 1e-9.
        for (int k = 0; k <= 4000; ++k) best = std::min(best, QLineF(last + (end - last) * (k / 4000.0), p).length());
        last = end;
    }
    return best;
}

int SubpathCount(const QPainterPath& path) {
    int n = 0;
    for (int i = 0; i < path.elementCount(); ++i) n += path.elementAt(i).isMoveTo();
    return n;
}

// Control points are included, so a cubic adds three entries: a move and two curves give seven.
std::vector<QPointF> Points(const QPainterPath& path) {
    std::vector<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i) points.emplace_back(path.elementAt(i));
    return points;
}

// For rows with ok false the remaining fields are placeholders, since the loop leaves before
// reading them.
struct Case {
    const char* text;
    bool ok;
    bool nonZero;
    int subpaths;
    QPointF end; // current position of the finished path
};

TEST(XpsPathSyntax, Table) {
    // Accepted rows pin the grammar's odd corners. "h 10 10" repeats the relative command, 0 + 10
    // + 10 = 20; a comma after a full pair ends the run, so "10,10,20,20" stops at 10,10; a
    // leading plus starts no number, though the one in 1E+2 is read. In "M 3e38,0 l 3e38,0" both
    // numbers fit a float but their sum, 6e38, does not, so the row expects refusal.
    const Case cases[] = {
        {"M 0,0 L 10,0 10,10 Z", true, false, 1, {0, 0}},
        {"F1 M 0,0 L 10,0 10,10 Z", true, true, 1, {0, 0}},
        {"F0 M 0,0 L 10,0 10,10 Z", true, false, 1, {0, 0}},
        {"Fx M0,0 L1,1", true, true, 1, {1, 1}},
        {"F 1 M0,0 L1,1", true, true, 1, {1, 1}},
        {"M0,0L10,10", true, false, 1, {10, 10}},
        {"M 0,0 L 10,10,20,20", true, false, 1, {10, 10}},
        {"M 0,0 h 10 10", true, false, 1, {20, 0}},
        {"M 0,0 l 10,0 0,10", true, false, 1, {10, 10}},
        {"M 5,5 H 1 V 2 v 3", true, false, 1, {1, 5}},
        {"M 0,0 L 10,0 M 20,0 L 30,0", true, false, 2, {30, 0}},
        {"M 0,0 L 1e-5,1E+2", true, false, 1, {0.00001, 100}},
        {"M 0,0 L 1.2.3,4", true, false, 1, {1.2, 4}},
        {"M0,0 L10,0 +20,0", true, false, 1, {10, 0}},
        {"M 0,0 T L 5,5", true, false, 1, {5, 5}},
        {"M 1,1 m 2,2 l 1,0", true, false, 1, {4, 3}},
        {"", false, false, 0, {}},
        {"   ", false, false, 0, {}},
        {"F", false, false, 0, {}},
        {"M 0,0 L", false, false, 0, {}},
        {"M 0,0 L 10", false, false, 0, {}},
        {"M 0 0", false, false, 0, {}},
        {"M 0,0 L ,5", false, false, 0, {}},
        {"M 0,0 L +5,5", false, false, 0, {}},
        {"M 0,0 A 1,1,0,0,0,2,2", false, false, 0, {}},
        {"M 0,0 A 1,1 0 0", false, false, 0, {}},
        {"M 0,0 L10-5", false, false, 0, {}},
        // Out-of-range numbers are refused, never turned into infinities.
        {"M 0,0 L 1e39,0", false, false, 0, {}},
        {"M 0,0 L 5,-1e99", false, false, 0, {}},
        {"M 3e38,0 l 3e38,0", false, false, 0, {}},
        {"M 3e38,0 h 3e38", false, false, 0, {}},
    };
    for (const Case& c : cases) {
        QPainterPath path;
        bool nonZero = false;
        const bool ok = ParseAbbreviatedGeometry(c.text, path, nonZero);
        EXPECT_EQ(ok, c.ok) << c.text;
        // A refusal must not leave half a drawing behind, as "M 0,0 L 10" could. A lone move also
        // counts as empty for Qt.
        if (!ok) {
            EXPECT_TRUE(path.isEmpty()) << c.text;
            continue;
        }
        EXPECT_EQ(nonZero, c.nonZero) << c.text;
        // The rule is reported twice, in the flag and on the path, and the two have to agree.
        EXPECT_EQ(path.fillRule(), c.nonZero ? Qt::WindingFill : Qt::OddEvenFill) << c.text;
        EXPECT_EQ(SubpathCount(path), c.subpaths) << c.text;
        // The tolerance absorbs single precision: 1.2 held as a float is off by about 5e-8.
        EXPECT_NEAR(path.currentPosition().x(), c.end.x(), 1e-5) << c.text;
        EXPECT_NEAR(path.currentPosition().y(), c.end.y(), 1e-5) << c.text;
    }
}

TEST(XpsPathSyntax, PairsAfterMoveAreSkippedAndDrawNothing) {
    QPainterPath path;
    bool nonZero;
    // The second pair is no implied line here, unlike the extra pairs after L. What remains is at
    // most the move, which isEmpty() still reports as empty.
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 10,10", path, nonZero));
    EXPECT_TRUE(path.isEmpty());
    EXPECT_EQ(path.boundingRect(), QRectF());
}

TEST(XpsPathSyntax, MoveStartsASubpathWithoutJoiningLine) {
    QPainterPath path;
    bool nonZero;
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 L 10,0 M 20,0 L 30,0", path, nonZero));
    const auto p = Points(path);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_TRUE(path.elementAt(2).isMoveTo());
    EXPECT_EQ(p[2], QPointF(20, 0));
    // (15,0) lies 5 from both (10,0) and (20,0). A line joining the figures would bring the
    // distance to 0.
    EXPECT_GT(DistanceToPath(path, QPointF(15, 0)), 4.9);
}

TEST(XpsPathSyntax, CloseReturnsToTheFigureStart) {
    QPainterPath path;
    bool nonZero;
    // After Z the relative line starts from 0,0 and ends at 0,10. Had the position stayed at 10,0,
    // the line would run through (10,5), the point that must be missed.
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 L 10,0 Z l 0,10", path, nonZero));
    EXPECT_EQ(path.currentPosition(), QPointF(0, 10));
    EXPECT_LT(DistanceToPath(path, QPointF(0, 5)), 1e-9);
    EXPECT_GT(DistanceToPath(path, QPointF(10, 5)), 4.9);
}

TEST(XpsPathSyntax, SmoothCurveReflectsTheLastControlPoint) {
    QPainterPath path;
    bool nonZero;
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 C 0,10 10,10 10,0 S 20,-10 20,0", path, nonZero));
    const auto p = Points(path);
    ASSERT_EQ(p.size(), 7u);
    // The last control point 10,10 mirrored about the current point 10,0 gives 10,-10. Index 4 is
    // the first control point of the second curve.
    EXPECT_EQ(p[4], QPointF(10, -10));
    EXPECT_EQ(p[5], QPointF(20, -10));
    // After a quadratic curve there is nothing to reflect.
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 Q 5,5 10,0 S 20,-10 20,0", path, nonZero));
    // The first control point falls back to the current point. The same path object is passed
    // again, so the index is right only because a call replaces the old contents.
    EXPECT_EQ(Points(path)[4], QPointF(10, 0));
}

TEST(XpsPathSyntax, QuadraticBecomesOneCubicInFloats) {
    for (const char* text : {"M 0,0 Q 10,10 20,0", "M 0,0 q 10,10 20,0"}) {
        QPainterPath path;
        bool nonZero;
        ASSERT_TRUE(ParseAbbreviatedGeometry(text, path, nonZero));
        const auto p = Points(path);
        ASSERT_EQ(p.size(), 4u) << text;
        // The control points lie two thirds of the way from either end to the quadratic one: 0 +
        // 2/3 * 10 = 6.667, and 20 - 2/3 * 10 = 13.333.
        EXPECT_FLOAT_EQ(float(p[1].x()), 6.666667f);
        EXPECT_FLOAT_EQ(float(p[1].y()), 6.666667f);
        EXPECT_FLOAT_EQ(float(p[2].x()), 13.333334f);
        EXPECT_FLOAT_EQ(float(p[2].y()), 6.666667f);
        EXPECT_EQ(p[3], QPointF(20, 0));
    }
}

struct ArcCase {
    const char* text;
    QPointF end;
    QPointF mid;      // a point the arc passes through
    QPointF notOnArc; // the opposite side's point, which it must miss
};

TEST(XpsPathSyntax, ArcsEndAndMidPoints) {
    // With y pointing down, sweep 1 from 0,0 to 20,0 bulges to y = -10 and sweep 0 to y = 10.
    // Radii of 5 cannot span a chord of 20 and are doubled to 10. In the seventh row the centre is
    // (0,10), so the middle is 10/√2 = 7.071 across and 10 - 7.071 = 2.929 down.
    const ArcCase cases[] = {
        {"M 0,0 A 10,10 0 0 1 20,0", {20, 0}, {10, -10}, {10, 10}},
        {"M 0,0 A 10,10 0 0 0 20,0", {20, 0}, {10, 10}, {10, -10}},
        {"M 0,0 A 5,5 0 0 1 20,0", {20, 0}, {10, -10}, {10, 10}}, // radii enlarged
        {"M 0,0 a 10,10 0 0 1 20,0", {20, 0}, {10, -10}, {10, 10}},
        {"M 0,0 A 20,10 90 0 1 0,40", {0, 40}, {10, 20}, {-10, 20}}, // rotated ellipse
        {"M 0,0 A 10,10 0 1 1 10,10", {10, 10}, {20, 0}, {0, 10}},   // large arc about (10,0)
        {"M 0,0 A 10,10 0 0 1 10,10", {10, 10}, {7.0710678, 2.9289322}, {20, 0}},
        {"M 10,0 A 10,5 0 0 1 -10,0", {-10, 0}, {0, 5}, {0, -5}},
    };
    for (const ArcCase& c : cases) {
        QPainterPath path;
        bool nonZero;
        ASSERT_TRUE(ParseAbbreviatedGeometry(c.text, path, nonZero)) << c.text;
        EXPECT_NEAR(path.currentPosition().x(), c.end.x(), 1e-3) << c.text;
        EXPECT_NEAR(path.currentPosition().y(), c.end.y(), 1e-3) << c.text;
        EXPECT_LT(DistanceToPath(path, c.mid), 1e-3) << c.text;
        // Choosing the wrong sweep or centre can still reach the right end point, which is why the
        // opposite side is probed too.
        EXPECT_GT(DistanceToPath(path, c.notOnArc), 1.0) << c.text;
    }
}

TEST(XpsPathSyntax, ZeroRadiusArcIsALine) {
    QPainterPath path;
    bool nonZero;
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 A 0,0 0 0 1 20,0 L 30,0", path, nonZero));
    const auto p = Points(path);
    // A move and two lines make three elements; an arc turned into a cubic would add three by
    // itself.
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[1], QPointF(20, 0));
    EXPECT_EQ(p[2], QPointF(30, 0));
}

TEST(XpsPathSyntax, HostileInputsStayBounded) {
    QPainterPath path;
    bool nonZero;
    // Huge radii and angles stay finite.
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 A 3e38,3e38 3e38 1 1 1,1 A 1e-30,1 0 1 0 5,5", path, nonZero));
    // Squaring 3e38 overflows a float and squaring 1e-30 gives zero, so a careless radius formula
    // would leave infinities or NaN in these points.
    for (const QPointF& p : Points(path)) EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));
    // A long text of junk is skipped character by character.
    const std::string junk(200000, '#');
    // The line after the junk must still be reached, so skipping has to carry on to the next
    // command letter.
    ASSERT_TRUE(ParseAbbreviatedGeometry("M 0,0 " + junk + " L 1,1", path, nonZero));
    EXPECT_EQ(path.currentPosition(), QPointF(1, 1));
}

} // namespace
