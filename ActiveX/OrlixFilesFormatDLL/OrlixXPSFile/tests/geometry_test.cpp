/*
 * Parses small PathGeometry snippets into CXPSPathGeometry objects and checks fill rule, figures,
 * fill path and stroke outline, plus the point list tokenizer on its own. Tests hand the rest of a
 * start tag to ParseGeometry, which adds the element name and namespace; a null result means that
 * the XML or the geometry was rejected. The helper keeps one document in a static, so each call
 * frees the nodes of the call before, and a test must finish with one geometry before it parses
 * the next.
 */
#include "test_util.h"

#include <gtest/gtest.h>

namespace {

using namespace xpstest;

// The markup continues an open start tag: it begins with attributes, or with '>' followed by
// children and the closing tag.
CRefPtr<CXPSPathGeometry> ParseGeometry(const std::string& markup) {
    static std::unique_ptr<XPS::CXmlDocument> doc; // keeps nodes alive for the test's duration
    doc = ParseXml("<PathGeometry " + std::string(kPageNs) + markup);
    if (!doc) return {};
    CXPSParseContext context;
    CRefPtr<CXPSPathGeometry> geometry(new CXPSPathGeometry);
    if (!geometry->Parse(doc->Root(), context)) return {};
    return geometry;
}

TEST(XpsGeometry, FillRuleAttributeOverridesThePrefix) {
    auto g = ParseGeometry(" Figures='F1 M0,0 L10,0 10,10 Z' FillRule='EvenOdd'/>");
    ASSERT_TRUE(g);
    EXPECT_FALSE(g->IsNonZero());
    EXPECT_EQ(g->GetFillPath().fillRule(), Qt::OddEvenFill);
    g = ParseGeometry(" Figures='F1 M0,0 L10,0 10,10 Z'/>");
    EXPECT_TRUE(g->IsNonZero());
    // With neither an F prefix nor a FillRule attribute the rule is even-odd.
    g = ParseGeometry(
        "><PathFigure StartPoint='0,0'><PolyLineSegment Points='10,0 10,10'/></PathFigure></PathGeometry>");
    EXPECT_FALSE(g->IsNonZero());
    g = ParseGeometry(" FillRule='NonZero'><PathFigure StartPoint='0,0'><PolyLineSegment Points='10,0 10,10'/>"
                      "</PathFigure></PathGeometry>");
    EXPECT_TRUE(g->IsNonZero());
}

TEST(XpsGeometry, UnfilledFiguresAreStrokedOnly) {
    auto g = ParseGeometry("><PathFigure StartPoint='0,0' IsFilled='false'><PolyLineSegment Points='10,0 10,10'/>"
                           "</PathFigure><PathFigure StartPoint='20,0'><PolyLineSegment Points='30,0 30,10'/>"
                           "</PathFigure></PathGeometry>");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->Figures().size(), 2u);
    // (8,2) lies inside the first triangle (0,0) (10,0) (10,10), so only IsFilled='false' can keep
    // it out. (28,2) is the same spot in the second triangle, shifted by 20.
    EXPECT_FALSE(g->GetFillPath().contains(QPointF(8, 2)));
    EXPECT_TRUE(g->GetFillPath().contains(QPointF(28, 2)));
    // The second figure starts at x = 20, so (5,0) is within the bounds only if the unfilled
    // figure is in the stroke source.
    EXPECT_TRUE(g->GetStrokeSource().boundingRect().contains(QPointF(5, 0)));
}

TEST(XpsGeometry, CommentsAreSkippedAndStrokedFlagsCombine) {
    auto g = ParseGeometry("><PathFigure StartPoint='0,0'><!-- note --><PolyLineSegment Points='10,0'/>"
                           "</PathFigure></PathGeometry>");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->Figures()[0]->allStroked);
}

TEST(XpsGeometry, SegmentChecks) {
    // Two Bezier points are too few: the figure and geometry fail.
    EXPECT_FALSE(ParseGeometry("><PathFigure StartPoint='0,0'><PolyBezierSegment Points='1,1 2,2'/></PathFigure>"
                               "</PathGeometry>"));
    // Four points are no whole curve: nothing added, the next segment goes on
    // from the last point.
    auto g = ParseGeometry("><PathFigure StartPoint='0,0'><PolyBezierSegment Points='1,1 2,2 3,3 4,4'/>"
                           "<PolyLineSegment Points='10,10'/></PathFigure></PathGeometry>");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Figures()[0]->path.currentPosition(), QPointF(10, 10));
    // The line starts at the incomplete list's last point.
    EXPECT_TRUE(g->GetStrokeSource().boundingRect().contains(QPointF(4, 4)));
    // Element 0 is the move to StartPoint. A line straight from (0,0) to (10,10) would also have
    // (4,4) in its bounds, so this check is the one that proves the join.
    EXPECT_EQ(g->Figures()[0]->path.elementAt(1), QPointF(4, 4));
    // Points that do not tokenize fail the figure.
    EXPECT_FALSE(ParseGeometry("><PathFigure><PolyLineSegment Points='0,0,10,10'/></PathFigure></PathGeometry>"));
    EXPECT_FALSE(ParseGeometry("><PathFigure><PolyLineSegment Points='1 2'/></PathFigure></PathGeometry>"));
    // A quadratic pair list ignores an unpaired last point.
    g = ParseGeometry("><PathFigure StartPoint='0,0'><PolyQuadraticBezierSegment Points='10,10 20,0 30,30'/>"
                      "</PathFigure></PathGeometry>");
    ASSERT_TRUE(g);
    // (10,10) is the control point and (20,0) the end of the one whole curve; (30,30) would be a
    // control point without an end.
    EXPECT_EQ(g->Figures()[0]->path.currentPosition(), QPointF(20, 0));
    // A zero-radius ArcSegment is a straight line.
    g = ParseGeometry(
        "><PathFigure StartPoint='0,0'><ArcSegment Point='20,0' Size='0,0'/></PathFigure></PathGeometry>");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Figures()[0]->path.currentPosition(), QPointF(20, 0));
}

TEST(XpsGeometry, ClosedFigureJoinsItsStart) {
    auto g = ParseGeometry("><PathFigure StartPoint='0,0' IsClosed='true'><PolyLineSegment Points='10,0 10,10'/>"
                           "</PathFigure></PathGeometry>");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Figures()[0]->path.currentPosition(), QPointF(0, 0));
    // The value is case-sensitive: 'True' does not close the figure, which stays at its last
    // point.
    g = ParseGeometry("><PathFigure StartPoint='0,0' IsClosed='True'><PolyLineSegment Points='10,0 10,10'/>"
                      "</PathFigure></PathGeometry>");
    EXPECT_EQ(g->Figures()[0]->path.currentPosition(), QPointF(10, 10));
}

TEST(XpsGeometry, TransformAppliesBeforeTheFillPathExists) {
    auto g = ParseGeometry(" Figures='M0,0 L10,0 10,10 Z' Transform='2,0,0,2,0,0'/>");
    ASSERT_TRUE(g);
    // The matrix doubles both axes, so the 10 by 10 triangle fills 20 by 20.
    EXPECT_EQ(g->GetFillPath().boundingRect(), QRectF(0, 0, 20, 20));
    g = ParseGeometry(" Figures='M0,0 L10,0 10,10 Z'><PathGeometry.Transform><MatrixTransform Matrix='1,0,0,1,5,5'/>"
                      "</PathGeometry.Transform></PathGeometry>");
    EXPECT_EQ(g->GetFillPath().boundingRect(), QRectF(5, 5, 10, 10));
    // An unreadable transform is ignored.
    g = ParseGeometry(" Figures='M0,0 L10,0 10,10 Z' Transform='2 0 0 2 0 0'/>");
    EXPECT_EQ(g->GetFillPath().boundingRect(), QRectF(0, 0, 10, 10));
}

TEST(XpsGeometry, PointListsTokenize) {
    EXPECT_EQ(XPS::ParsePointList("1,2 3,4").size(), 2u);
    // One unpaired number empties the whole list; the good point before it is not returned.
    EXPECT_TRUE(XPS::ParsePointList("1,2 3").empty());
    EXPECT_TRUE(XPS::ParsePointList("").empty());
    // 1e39 is above the largest float, about 3.4e38.
    EXPECT_TRUE(XPS::ParsePointList("1e39,1").empty());
}

} // namespace
