/*
 * Checks stroking from the attribute text to the finished pixels. Dash strings and pen attributes
 * are parsed and compared with expected values, outlines built from a pen are probed with points
 * inside and outside, and whole pages are rendered and compared with what mutool draws from the
 * same markup. The comparisons use an RMSE limit of 3.0, and a failing one saves both images to
 * the temporary directory. The outline tests work without that tool.
 */
#include "XpsPage.h"
#include "test_util.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace xpstest;

// A page of Paths loaded and drawn as the reader does it.
class FontlessPage {
public:
    // The markup has to be stored under the same part name before Load asks for it. Load receives
    // the address of m_parts, which is declared ahead of m_page and so is destroyed after it.
    explicit FontlessPage(const std::string& body) {
        m_parts.parts["/Documents/1/Pages/1.fpage"] = WrapPage(body);
        m_page = CRefPtr<CXPSPageContent>(new CXPSPageContent);
        m_loaded = m_page->Load(&m_parts, "/Documents/1/Pages/1.fpage");
    }
    // A failed load yields a null image, which the caller catches by comparing sizes.
    QImage Render() { return m_loaded ? m_page->RenderImage(1.0) : QImage(); }

private:
    MemoryParts m_parts;
    CRefPtr<CXPSPageContent> m_page;
    bool m_loaded = false;
};

// The expected dashes are the folded pattern, alternating dash and gap, not the numbers as
// written.
struct DashCase {
    const char* text;
    std::vector<float> dashes;
};

TEST(XpsPen, DashArrayNormalisation) {
    // Without caps a zero dash draws nothing, so its neighbouring gaps merge, and a zero gap
    // merges its dashes. "0 2 3 1" becomes a dash of 3 and a gap of 1 + 2 = 3, taken cyclically;
    // "2 1 3 0" becomes 3 + 2 = 5 and 1. An odd last value is dropped, a comma makes the list
    // unusable, and an empty result means no dash pattern.
    const DashCase cases[] = {
        {"2 1", {2, 1}},     {"2 1 3", {2, 1}},   {"2", {}},      {"0 2", {}},          {"0 2 3 1", {3, 3}},
        {"2 0 3 1", {5, 1}}, {"2 1 3 0", {5, 1}}, {"2,1", {}},    {"  2   1 ", {2, 1}}, {"", {}},
        {"1 2 0 0", {1, 2}}, {"-1 2", {}},        {"1e39 1", {}}, {"0 0 0 0", {}},      {"1 1 0 1 1 1", {1, 2, 1, 1}},
    };
    for (const auto& c : cases) {
        float phase = 0;
        const auto got = XPS::ParseDashArray(c.text, &phase);
        // Fatal on a mismatch, because the loop below indexes both lists by the size of one.
        ASSERT_EQ(got.size(), c.dashes.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.dashes[i]) << c.text;
    }
    // The folded pattern keeps its dashes in place: "0 2 3 1" starts with a
    // gap of 2, "2 1 3 0" with the 2 of the joined 5.
    float phase = 0;
    XPS::ParseDashArray("0 2 3 1", &phase);
    // Negative because the line starts 2 ahead of the first dash. In the next pattern the start is
    // 3 into the joined dash of 5, leaving the written 2.
    EXPECT_FLOAT_EQ(phase, -2.0f);
    XPS::ParseDashArray("2 1 3 0", &phase);
    EXPECT_FLOAT_EQ(phase, 3.0f);
    // The variable still holds 3 from the previous call, so this shows that an unfolded pattern
    // writes 0 instead of leaving the argument alone.
    XPS::ParseDashArray("2 1", &phase);
    EXPECT_FLOAT_EQ(phase, 0.0f);
    // With capped dashes a zero dash stays (a dot); zero gaps still fold.
    const DashCase capped[] = {{"0 2", {0, 2}}, {"0 2 3 1", {0, 2, 3, 1}}, {"2 0 3 1", {5, 1}},
                               {"0 0", {}},     {"0 0 0 0", {}},           {"-1 2", {0, 2}}};
    for (const auto& c : capped) {
        // The phase pointer may be null when the caller doesn't need it.
        const auto got = XPS::ParseDashArray(c.text, nullptr, true);
        ASSERT_EQ(got.size(), c.dashes.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.dashes[i]) << c.text;
    }
}

TEST(XpsPen, DotsAndZeroLengthSegmentsAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // Dash lengths are multiples of the thickness. In the first path thickness 6 with "0 2" puts a
    // dot of diameter 6 at every 12 units: x = 20, 32, 44 and so on.
    const std::string body =
        "<Path Data='M 20,20 L 180,20' Stroke='#000080' StrokeThickness='6' StrokeDashArray='0 2' "
        "StrokeDashCap='Round'/>"
        "<Path Data='M 20,50 C 60,20 140,80 180,50' Stroke='#800000' StrokeThickness='5' StrokeDashArray='0 3 2 3' "
        "StrokeDashCap='Round' StrokeStartLineCap='Round' StrokeEndLineCap='Round'/>"
        "<Path Data='M 20,90 L 100,90 100,130' Stroke='#008000' StrokeThickness='8' StrokeDashArray='0 2.5' "
        "StrokeDashCap='Round' StrokeDashOffset='1'/>"
        "<Path Data='M 40,160 L 40,160' Stroke='#000000' StrokeThickness='16' StrokeStartLineCap='Round' "
        "StrokeEndLineCap='Round'/>"
        "<Path Data='M 100,160 L 100,160 M 150,160 L 150,160' Stroke='#0000C0' StrokeThickness='12' "
        "StrokeStartLineCap='Round' StrokeEndLineCap='Round'/>";
    const QImage ours = RenderPage(body);
    const QImage theirs = MutoolRender("dots", body);
    ASSERT_FALSE(theirs.isNull());
    // Dots with white between them, and a dot of zero length.
    EXPECT_EQ(ours.pixel(20, 20) | 0xFF000000u, 0xFF000080u);
    EXPECT_EQ(ours.pixel(26, 20) | 0xFF000000u, 0xFFFFFFFFu);
    EXPECT_EQ(ours.pixel(32, 20) | 0xFF000000u, 0xFF000080u);
    EXPECT_EQ(ours.pixel(40, 160) | 0xFF000000u, 0xFF000000u);
    // Six below the centre of a dot of radius 8, so the zero-length line has to grow to a full
    // disc and not just a speck.
    EXPECT_EQ(ours.pixel(40, 166) | 0xFF000000u, 0xFF000000u);
    EXPECT_EQ(ours.pixel(150, 160) | 0xFF000000u, 0xFF0000C0u);
    const double r = Rmse(ours, theirs, ours.rect());
    // Not fatal, so that the images can still be saved below.
    EXPECT_LT(r, 3.0);
    if (r >= 3.0) {
        ours.save(QString::fromStdString((TempDir() / "dots-ours.png").string()));
        theirs.save(QString::fromStdString((TempDir() / "dots-mutool.png").string()));
    }
}

TEST(XpsPen, ThinStrokesAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // Strokes of at most a device pixel: polylines, curves, closed figures,
    // each cap and join, through the page tree as pages draw them.
    std::string zigzag = "M 10,20";
    // Odd steps go up to y = 10 and even ones down to 30, with x advancing by 3: 13,10 then 16,30,
    // up to 190,30. The second path reuses the string, moved down by 30.
    for (int i = 1; i <= 60; ++i) zigzag += " L " + std::to_string(10 + 3 * i) + "," + std::to_string(i % 2 ? 10 : 30);
    const std::string body =
        "<Path Data='" + zigzag +
        "' Stroke='#000000' StrokeThickness='1'/>"
        "<Path Data='" +
        zigzag +
        "' RenderTransform='1,0,0,1,0,30' Stroke='#C00000' StrokeThickness='0.5' "
        "StrokeLineJoin='Round' StrokeStartLineCap='Round' StrokeEndLineCap='Round'/>"
        "<Path Data='M 20,80 C 60,40 140,120 180,80' Stroke='#0000C0' StrokeThickness='0.75' "
        "StrokeStartLineCap='Square' StrokeEndLineCap='Square'/>"
        "<Path Data='M 20,100 L 180,100 180,180 20,180 Z' Stroke='#008000' StrokeThickness='1' StrokeLineJoin='Bevel'/>"
        "<Path Data='M 30,110 L 170,170 M 30,170 L 170,110' Stroke='#800080' StrokeThickness='0.6' Opacity='0.7'/>";
    const QImage theirs = MutoolRender("thin", body);
    ASSERT_FALSE(theirs.isNull());
    FontlessPage page(body);
    const QImage ours = page.Render();
    // Fatal, since a page that failed to load gives an empty image and there would be nothing to
    // measure.
    ASSERT_EQ(ours.size(), theirs.size());
    const double r = Rmse(ours, theirs, ours.rect());
    EXPECT_LT(r, 3.0);
    if (r >= 3.0) {
        ours.save(QString::fromStdString((TempDir() / "thin-ours.png").string()));
        theirs.save(QString::fromStdString((TempDir() / "thin-mutool.png").string()));
    }
}

TEST(XpsPen, PenDefaultsAndAttributes) {
    auto doc = ParseXml("<Path Data='M0,0 L1,1'/>");
    ASSERT_TRUE(doc);
    // With no stroke attributes the pen falls back to width 1, miter limit 10 and a solid line.
    CXPSStrokePen pen = XPS::CreateStrokePen(doc->Root());
    EXPECT_FLOAT_EQ(pen.width, 1.0f);
    EXPECT_FLOAT_EQ(pen.miterLimit, 10.0f);
    EXPECT_TRUE(pen.dashes.empty());
    doc = ParseXml("<Path StrokeThickness='4' StrokeStartLineCap='round' StrokeEndLineCap='Triangle' "
                   "StrokeDashCap='Square' StrokeLineJoin='Bevel' StrokeMiterLimit='3' StrokeDashArray='2 1' "
                   "StrokeDashOffset='0.5'/>");
    pen = XPS::CreateStrokePen(doc->Root());
    EXPECT_FLOAT_EQ(pen.width, 4.0f);
    // Names are matched with their case: 'round' is not recognised and gives the flat cap.
    EXPECT_EQ(pen.startCap, XPS::LineCap::Flat);
    EXPECT_EQ(pen.endCap, XPS::LineCap::Triangle);
    // A square dash cap is read as flat, unlike a square cap at the ends of a line.
    EXPECT_EQ(pen.dashCap, XPS::LineCap::Flat);
    EXPECT_EQ(pen.join, XPS::LineJoin::Bevel);
    EXPECT_FLOAT_EQ(pen.miterLimit, 3.0f);
    EXPECT_FLOAT_EQ(pen.dashOffset, 0.5f);
    ASSERT_EQ(pen.dashes.size(), 2u);
}

TEST(XpsPen, CrossingThickStrokesLeaveNoHole) {
    CXPSStrokePen pen;
    pen.width = 10;
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(100, 100);
    path.lineTo(100, 0);
    path.lineTo(0, 100);
    // The two diagonals overlap around (50,50), where the even-odd rule would cut a hole; nonzero
    // winding keeps doubly covered areas filled.
    const QPainterPath outline = XPS::BuildStrokeOutline(path, pen);
    EXPECT_EQ(outline.fillRule(), Qt::WindingFill);
    EXPECT_TRUE(outline.contains(QPointF(50, 50))); // where the two diagonals cross
    EXPECT_TRUE(outline.contains(QPointF(100, 50)));
    // About 21 away from either diagonal, well beyond the half width of 5, so the triangle between
    // the strokes must stay open.
    EXPECT_FALSE(outline.contains(QPointF(20, 50)));
}

TEST(XpsPen, CapsAtOpenEndsOnly) {
    QPainterPath line;
    line.moveTo(10, 10);
    line.lineTo(50, 10);
    CXPSStrokePen pen;
    pen.width = 10;
    pen.startCap = XPS::LineCap::Square;
    pen.endCap = XPS::LineCap::Triangle;
    // The half width is 5, so the square cap runs back to x = 5 and the triangle's apex is at x =
    // 55. At x = 54 the triangle is only 1 high on either side of the line, which leaves out the
    // point 3.5 off it.
    const QPainterPath outline = XPS::BuildStrokeOutline(line, pen);
    EXPECT_TRUE(outline.contains(QPointF(6, 13)));     // square start reaches 5 back
    EXPECT_TRUE(outline.contains(QPointF(54, 10)));    // triangle apex reaches 5 forward
    EXPECT_FALSE(outline.contains(QPointF(54, 13.5))); // but not its corners
    pen.startCap = pen.endCap = XPS::LineCap::Round;
    EXPECT_TRUE(XPS::BuildStrokeOutline(line, pen).contains(QPointF(6, 10)));
    // The point is 4 back and 4 down from the end, about 5.66 away and outside the radius of 5. A
    // square cap would contain it, so this tells the two apart.
    EXPECT_FALSE(XPS::BuildStrokeOutline(line, pen).contains(QPointF(6, 14)));
    pen.startCap = pen.endCap = XPS::LineCap::Flat;
    // Only 2 beyond the end, where any of the other caps would have reached.
    EXPECT_FALSE(XPS::BuildStrokeOutline(line, pen).contains(QPointF(8, 10)));
}

TEST(XpsPen, UnstrokedSegmentsLeaveAGap) {
    auto doc =
        ParseXml("<PathFigure StartPoint='0,0'><PolyLineSegment Points='10,0'/>"
                 "<PolyLineSegment Points='20,0' IsStroked='false'/><PolyLineSegment Points='30,0'/></PathFigure>");
    CXPSPathFigure figure;
    ASSERT_TRUE(figure.ParsePathFigure(doc->Root()));
    // One segment with IsStroked='false' is enough to clear the flag.
    EXPECT_FALSE(figure.allStroked);
    CXPSStrokePen pen;
    pen.width = 2;
    // The outline is built from the figure's stroke source, which leaves out the unstroked stretch
    // from 10 to 20. With width 2 a cap could reach at most 1 into that gap, so its middle at 15
    // stays clear.
    const QPainterPath outline = XPS::BuildStrokeOutline(figure.StrokeSource(), pen);
    EXPECT_TRUE(outline.contains(QPointF(5, 0)));
    EXPECT_FALSE(outline.contains(QPointF(15, 0)));
    EXPECT_TRUE(outline.contains(QPointF(25, 0)));
}

TEST(XpsPen, HostileDashesAndWidthsStayBounded) {
    QPainterPath line;
    line.moveTo(0, 0);
    line.lineTo(1e6, 0);
    CXPSStrokePen pen;
    pen.width = 1e-3f;
    // Even read as plain lengths, a period of 0.004 over a line of 1e6 would call for 250 million
    // dashes. The outline therefore has to be limited instead of following the pattern literally.
    pen.dashes = {0.002f, 0.002f};
    pen.dashCap = XPS::LineCap::Round;
    const QPainterPath outline = XPS::BuildStrokeOutline(line, pen);
    EXPECT_LT(outline.elementCount(), 20'000'000);
    // NaN compares false with zero, so a plain test for width <= 0 would let it through; an empty
    // outline is expected for it as for a zero width.
    pen.width = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(XPS::BuildStrokeOutline(line, pen).isEmpty());
    pen.width = 0;
    EXPECT_TRUE(XPS::BuildStrokeOutline(line, pen).isEmpty());
}

// Pixel probes against mutool on the same markup.
struct RenderCase {
    const char* name;
    const char* body;
};

TEST(XpsPenRender, CapsJoinsDashesAndFillRulesAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // In "dashes" the folded patterns are drawn as well: "0 2 3 1" at thickness 6 begins with a
    // gap of 12, so its first dash starts at x = 32. In "fill-rules" the first pair of squares
    // keeps its hole by even-odd, the second loses it because both run the same way under nonzero
    // winding, and the third keeps it because the inner one is reversed. The quadratic segment in
    // "figures" ends with 5,5, a point short of a second curve.
    const RenderCase cases[] = {
        {"caps",
         "<Path Data='M 30,40 L 170,40' Stroke='#FF000000' StrokeThickness='20' StrokeStartLineCap='Round' "
         "StrokeEndLineCap='Square'/>"
         "<Path Data='M 30,100 L 170,100' Stroke='#FF0000FF' StrokeThickness='20' StrokeStartLineCap='Triangle' "
         "StrokeEndLineCap='Flat'/>"
         "<Path Data='M 30,160 L 170,160' Stroke='#FF008000' StrokeThickness='20'/>"},
        {"joins",
         "<Path Data='M 20,80 L 60,20 L 100,80' Stroke='#FF000000' StrokeThickness='14' StrokeLineJoin='Miter'/>"
         "<Path Data='M 110,80 L 140,20 L 170,80' Stroke='#FF000000' StrokeThickness='14' StrokeLineJoin='Round'/>"
         "<Path Data='M 20,180 L 60,120 L 100,180' Stroke='#FF000000' StrokeThickness='14' StrokeLineJoin='Bevel'/>"
         "<Path Data='M 110,180 L 140,120 L 170,180' Stroke='#FF000000' StrokeThickness='14' "
         "StrokeMiterLimit='1'/>"},
        {"miter-limit", "<Path Data='M 20,150 L 100,40 L 180,150' Stroke='#FF000000' StrokeThickness='10' "
                        "StrokeMiterLimit='2'/>"
                        "<Path Data='M 20,190 L 100,160 L 180,190' Stroke='#FF000000' StrokeThickness='6' "
                        "StrokeMiterLimit='20'/>"},
        {"dashes",
         "<Path Data='M 20,30 L 180,30' Stroke='#FF000000' StrokeThickness='10' StrokeDashArray='2 1'/>"
         "<Path Data='M 20,80 L 180,80' Stroke='#FF000000' StrokeThickness='8' StrokeDashArray='3 2' "
         "StrokeDashCap='Round' StrokeDashOffset='1'/>"
         "<Path Data='M 20,130 L 180,130' Stroke='#FF000000' StrokeThickness='6' StrokeDashArray='0 2 3 1'/>"
         "<Path Data='M 20,180 L 180,180' Stroke='#FF000000' StrokeThickness='6' StrokeDashArray='2 0 3 1'/>"},
        {"fill-rules",
         "<Path Data='M 10,10 L 90,10 90,90 10,90 Z M 30,30 L 70,30 70,70 30,70 Z' Fill='#FF000000'/>"
         "<Path Data='F1 M 110,10 L 190,10 190,90 110,90 Z M 130,30 L 170,30 170,70 130,70 Z' "
         "Fill='#FF000000'/>"
         "<Path Data='F1 M 10,110 L 90,110 90,190 10,190 Z M 30,130 L 30,170 70,170 70,130 Z' "
         "Fill='#FF0000FF'/>"
         "<Path Fill='#FF800000'><Path.Data><PathGeometry FillRule='NonZero'>"
         "<PathFigure StartPoint='110,110' IsClosed='true'><PolyLineSegment Points='190,190 190,110 110,190'/>"
         "</PathFigure></PathGeometry></Path.Data></Path>"},
        {"curves-arcs", "<Path Data='M 20,100 A 40,40 0 0 1 100,100 A 40,20 30 1 0 180,100' Stroke='#FF000000' "
                        "StrokeThickness='4'/>"
                        "<Path Data='M 20,180 C 20,120 100,120 100,180 S 180,120 180,180 Q 100,200 20,180 Z' "
                        "Fill='#FF00A000' Stroke='#FF000000' StrokeThickness='2'/>"},
        {"figures", "<Path Stroke='#FF000000' StrokeThickness='6' Fill='#FFFFC000'><Path.Data><PathGeometry>"
                    "<PathFigure StartPoint='20,20' IsClosed='true'><PolyLineSegment Points='180,20 180,80'/>"
                    "<PolyLineSegment Points='20,80' IsStroked='false'/></PathFigure>"
                    // mutool wants RotationAngle and IsLargeArc written out.
                    "<PathFigure StartPoint='20,120' IsFilled='false'><ArcSegment Point='180,120' Size='80,40' "
                    "SweepDirection='Clockwise' RotationAngle='0' IsLargeArc='false'/>"
                    "<PolyQuadraticBezierSegment Points='100,200 20,180 5,5'/>"
                    "</PathFigure></PathGeometry></Path.Data></Path>"},
    };
    for (const auto& c : cases) {
        const QImage ours = RenderPage(c.body);
        const QImage theirs = MutoolRender(std::string("pen-") + c.name, c.body);
        // A null image ends the whole test, whereas a difference above the limit lets the
        // remaining cases run.
        ASSERT_FALSE(theirs.isNull()) << c.name;
        // The fixed square covers the coordinates used in these cases, which stay between 0 and
        // 200.
        const double rmse = Rmse(ours, theirs, QRect(0, 0, 200, 200));
        EXPECT_LT(rmse, 3.0) << c.name;
        if (rmse >= 3.0) {
            ours.save(QString::fromStdString((TempDir() / (std::string(c.name) + "-ours.png")).string()));
            theirs.save(QString::fromStdString((TempDir() / (std::string(c.name) + "-mutool.png")).string()));
        }
    }
}

} // namespace
