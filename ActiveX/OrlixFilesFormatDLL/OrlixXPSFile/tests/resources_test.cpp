/*
 * Checks how resource references in XPS page markup are resolved and how element attributes are
 * parsed. The first group mostly wraps a markup fragment in a page, renders it and compares single
 * pixels, so a brush that is not found shows up as the white background. The other tests call the
 * dictionary, the canvas scope and the property parser directly with a hand-filled
 * CXPSParseContext. In that context the package and part name locate remote dictionaries, and the
 * dictionary pointer is the root onto which a canvas scope pushes its own resources.
 */
#include "test_util.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <chrono>

namespace {

using namespace xpstest;

// Each call renders the body afresh on a 200 by 200 page, so x and y must lie in 0 to 199. Setting
// the alpha bits makes the comparison depend on colour alone: 0x00FF0000 and 0xFFFF0000 both come
// out as 0xFFFF0000.
QRgb PixelOf(const std::string& body, int x, int y, MemoryParts* parts = nullptr) {
    return RenderPage(body, 200, 200, parts).pixel(x, y) | 0xFF000000u;
}

// Covers 0 to 100 both ways, so a sample at 50,50 is far from the smoothed edges.
const char* kSquare = "M 0,0 L 100,0 100,100 0,100 Z";

TEST(XpsResources, StaticResourceBrushAndPropertyElements) {
    const std::string dict = "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key='Brush1' "
                             "Color='#FF0000FF'/></ResourceDictionary></FixedPage.Resources>";
    // Eight-digit colours are written alpha first, so '#FF0000FF' is opaque blue and has the same
    // digits as the expected QRgb.
    EXPECT_EQ(PixelOf(dict + "<Path Data='" + kSquare + "' Fill='{StaticResource Brush1}'/>", 50, 50), 0xFF0000FFu);
    // A reference to a missing key gives no fill, even with a property element.
    EXPECT_EQ(PixelOf(dict + "<Path Data='" + kSquare +
                          "' Fill='{StaticResource Brush2}'><Path.Fill>"
                          "<SolidColorBrush Color='#FFFF0000'/></Path.Fill></Path>",
                      50, 50),
              0xFFFFFFFFu);
    // The key is taken as it stands: a second blank is part of it.
    EXPECT_EQ(PixelOf(dict + "<Path Data='" + kSquare + "' Fill='{StaticResource  Brush1}'/>", 50, 50), 0xFFFFFFFFu);
    // Without the attribute the property element counts.
    EXPECT_EQ(PixelOf("<Path Data='" + std::string(kSquare) +
                          "'><Path.Fill><SolidColorBrush Color='#FFFF0000'/>"
                          "</Path.Fill></Path>",
                      50, 50),
              0xFFFF0000u);
}

TEST(XpsResources, GeometryAndTransformResourcesAreShared) {
    const std::string body =
        "<FixedPage.Resources><ResourceDictionary><PathGeometry x:Key='Geo' Figures='M 0,0 L 50,0 50,50 0,50 Z'/>"
        "<MatrixTransform x:Key='Shift' Matrix='1,0,0,1,100,100'/></ResourceDictionary></FixedPage.Resources>"
        "<Path Data='{StaticResource Geo}' Fill='#FF000000'/>"
        "<Path Data='{StaticResource Geo}' Fill='#FFFF0000' RenderTransform='{StaticResource Shift}' "
        "Stroke='#FF00FF00' StrokeThickness='4'/>";
    // One geometry is used twice: at the origin in black, and moved by 100,100 in red with a green
    // outline, where it covers 100 to 150.
    const QImage image = RenderPage(body);
    // Still black here, so the transform of the second path has not leaked into the shared
    // geometry.
    EXPECT_EQ(image.pixel(25, 25) | 0xFF000000u, 0xFF000000u);
    EXPECT_EQ(image.pixel(125, 125) | 0xFF000000u, 0xFFFF0000u);
    // This point is on the right edge of the moved square. A stroke of 4 centred on x = 150 covers
    // 148 to 152 and is painted over the fill.
    EXPECT_EQ(image.pixel(150, 125) | 0xFF000000u, 0xFF00FF00u);
    // A Path whose Data names a missing geometry is dropped.
    EXPECT_EQ(PixelOf("<Path Data='{StaticResource Nope}' Fill='#FF000000'/>", 0, 0), 0xFFFFFFFFu);
}

TEST(XpsResources, LaterDefinitionWinsAndScopesEnd) {
    const std::string body =
        "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key='B1' Color='#FFFF0000'/>"
        "<SolidColorBrush x:Key='B1' Color='#FF00FF00'/></ResourceDictionary></FixedPage.Resources>"
        "<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key='B2' Color='#FF0000FF'/>"
        "<SolidColorBrush x:Key='B1' Color='#FF800080'/></ResourceDictionary></Canvas.Resources>"
        "<Path Data='M 0,0 L 50,0 50,50 0,50 Z' Fill='{StaticResource B2}'/>"
        "<Path Data='M 50,0 L 100,0 100,50 50,50 Z' Fill='{StaticResource B1}'/></Canvas>"
        "<Path Data='M 100,0 L 150,0 150,50 100,50 Z' Fill='{StaticResource B2}'/>"
        "<Path Data='M 150,0 L 200,0 200,50 150,50 Z' Fill='{StaticResource B1}'/>";
    // Four squares, each 50 wide, stand side by side and are sampled at their centres, x = 25, 75,
    // 125 and 175. The first two are inside the canvas, the last two come after it.
    const QImage image = RenderPage(body);
    EXPECT_EQ(image.pixel(25, 25) | 0xFF000000u, 0xFF0000FFu);  // canvas brush inside the canvas
    EXPECT_EQ(image.pixel(75, 25) | 0xFF000000u, 0xFF800080u);  // the inner definition shadows the page's
    EXPECT_EQ(image.pixel(125, 25) | 0xFF000000u, 0xFFFFFFFFu); // not found after the canvas
    EXPECT_EQ(image.pixel(175, 25) | 0xFF000000u, 0xFF00FF00u); // the later page definition
}

TEST(XpsResources, InnermostScopeIsTriedWithAllKindsFirst) {
    // The page defines K as a solid brush, the canvas as an image brush: the
    // canvas's image brush wins although solid brushes are tried first within
    // one scope.
    MemoryParts parts;
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(0xFFFF0000);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before save, as the encoded PNG goes through it into
    // bytes.
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    // ImageSource names only 'red.png', so the image is stored in the folder of the page part,
    // where the relative name leads.
    parts.parts["/Documents/1/Pages/red.png"] = bytes.toStdString();
    const std::string body =
        "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key='K' Color='#FF0000FF'/>"
        "</ResourceDictionary></FixedPage.Resources>"
        "<Canvas><Canvas.Resources><ResourceDictionary><ImageBrush x:Key='K' ImageSource='red.png' Viewbox='0,0,2,2' "
        "Viewport='0,0,100,100'/></ResourceDictionary></Canvas.Resources>"
        "<Path Data='M 0,0 L 100,0 100,100 0,100 Z' Fill='{StaticResource K}'/></Canvas>"
        "<Path Data='M 100,0 L 200,0 200,100 100,100 Z' Fill='{StaticResource K}'/>";
    const QImage image = RenderPage(body, 200, 200, &parts);
    // A search for solid brushes through all scopes first would find the page's K and give blue
    // here.
    EXPECT_EQ(image.pixel(50, 50) | 0xFF000000u, 0xFFFF0000u);
    // After the canvas the same key gives the page's solid brush again.
    EXPECT_EQ(image.pixel(150, 50) | 0xFF000000u, 0xFF0000FFu);
}

TEST(XpsResources, RemoteDictionaries) {
    MemoryParts parts;
    parts.parts["/Resources/Common.dict"] = "<ResourceDictionary xmlns='http://schemas.microsoft.com/xps/2005/06' "
                                            "xmlns:x='http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key'>"
                                            "<SolidColorBrush x:Key='Remote' Color='#FF00FF00'/></ResourceDictionary>";
    // A remote dictionary that names itself, and one that names another.
    parts.parts["/Resources/Self.dict"] =
        "<ResourceDictionary xmlns='http://schemas.microsoft.com/xps/2005/06' Source='/Resources/Self.dict'/>";
    parts.parts["/Resources/Chain.dict"] =
        "<ResourceDictionary xmlns='http://schemas.microsoft.com/xps/2005/06' Source='Common.dict'/>";
    // Builds a page whose dictionary has both a Source and an inline child. The left square asks
    // for the remote brush and the right one for the inline brush, so one image shows which of the
    // two was read.
    const auto page = [](const std::string& source) {
        return "<FixedPage.Resources><ResourceDictionary Source='" + source +
               "'><SolidColorBrush x:Key='Local' Color='#FFFF0000'/></ResourceDictionary></FixedPage.Resources>"
               "<Path Data='M 0,0 L 50,0 50,50 0,50 Z' Fill='{StaticResource Remote}'/>"
               "<Path Data='M 50,0 L 100,0 100,50 50,50 Z' Fill='{StaticResource Local}'/>";
    };
    QImage image = RenderPage(page("/Resources/Common.dict"), 200, 200, &parts);
    EXPECT_EQ(image.pixel(25, 25) | 0xFF000000u, 0xFF00FF00u);
    EXPECT_EQ(image.pixel(75, 25) | 0xFF000000u, 0xFFFFFFFFu); // children of a Source dictionary are not read
    // Three steps up from /Documents/1/Pages/ reach the package root, which gives
    // /Resources/Common.dict. The slash at the end must not spoil the lookup.
    image = RenderPage(page("../../../Resources/Common.dict/"), 200, 200, &parts);
    EXPECT_EQ(image.pixel(25, 25) | 0xFF000000u, 0xFF00FF00u);

    const auto start = std::chrono::steady_clock::now();
    // All three loads must fail. Chain.dict is refused although the dictionary it names exists and
    // is valid: a remote dictionary may not have a Source of its own.
    for (const char* source : {"/Resources/Self.dict", "/Resources/Chain.dict", "/Resources/Missing.dict"}) {
        CXPSParseContext context;
        context.package = &parts;
        context.partName = "/Documents/1/Pages/1.fpage";
        const auto doc = ParseXml(WrapPage(page(source)));
        // Starts empty for each source, so nothing from an earlier load can affect the next one.
        CRefPtr<CXPSResourceDictionary> dictionary;
        EXPECT_FALSE(XPS::LoadPageResources(dictionary, doc->Root(), context)) << source;
    }
    // The limit covers the three loads together, so following the self-reference over and over
    // would show up as lost time.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

// The good brush stands last, behind a gradient of no length, a figure with only a start point, an
// unknown element and stray text. It is found only if loading goes on past each of them.
TEST(XpsResources, FailedResourcesAreSkipped) {
    const std::string body =
        "<FixedPage.Resources><ResourceDictionary><LinearGradientBrush x:Key='Bad' StartPoint='0,0' EndPoint='0,0'/>"
        "<PathGeometry x:Key='BadGeo' Figures='M 0 0'/><Unknown x:Key='U'/>text"
        "<SolidColorBrush x:Key='Good' Color='#FF000000'/></ResourceDictionary></FixedPage.Resources>"
        "<Path Data='M 0,0 L 50,0 50,50 0,50 Z' Fill='{StaticResource Good}'/>"
        "<Path Data='M 50,0 L 100,0 100,50 50,50 Z' Fill='{StaticResource Bad}'/>";
    const QImage image = RenderPage(body);
    EXPECT_EQ(image.pixel(25, 25) | 0xFF000000u, 0xFF000000u);
    // A key whose resource failed to load acts like a missing key and gives no fill.
    EXPECT_EQ(image.pixel(75, 25) | 0xFF000000u, 0xFFFFFFFFu);
}

TEST(XpsResources, DictionaryListOperations) {
    CRefPtr<CXPSResourceDictionary> page(new CXPSResourceDictionary);
    CRefPtr<CXPSResourceDictionary> child(new CXPSResourceDictionary);
    EXPECT_EQ(page->AddDictionary(child.get()), 0);
    // Adding the same dictionary again answers its existing index, 0, and stores no second entry,
    // which the count of 1 below confirms.
    EXPECT_EQ(page->AddDictionary(child.get()), 0);
    EXPECT_EQ(page->AddDictionary(nullptr), -1);
    // Indexes outside the list, above or below, are ignored and leave the entry in place.
    page->RemoveDictionaryAt(5);
    page->RemoveDictionaryAt(-1);
    EXPECT_EQ(page->ChildCount(), 1u);
    page->RemoveDictionaryAt(0);
    EXPECT_EQ(page->ChildCount(), 0u);
    // Without a node there is nothing to push; the answer is -1, as for adding null.
    EXPECT_EQ(page->PushChildDictionary(nullptr, CXPSParseContext{}), -1);
}

TEST(XpsResources, DeepCanvasNestingIsBounded) {
    std::string body;
    // Each level brings a dictionary that redefines B, so the lookup at the bottom faces 250
    // nested scopes. The last digit of the colour is i % 10: level 249 has '#FF000009'.
    for (int i = 0; i < 250; ++i)
        body += "<Canvas><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key='B' Color='#FF00000" +
                std::to_string(i % 10) + "'/></ResourceDictionary></Canvas.Resources>";
    body += "<Path Data='M 0,0 L 10,0 10,10 Z' Fill='{StaticResource B}'/>";
    for (int i = 0; i < 250; ++i) body += "</Canvas>";
    const auto start = std::chrono::steady_clock::now();
    // The image is not looked at. What counts is that the call returns, and in time.
    RenderPage(body);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

} // namespace

namespace {

using namespace xpstest;

TEST(XpsElementProperties, PathPropertiesFollowThePropertyRule) {
    const auto doc = ParseXml(WrapPage(
        "<Path Data='M 0,0 L 10,0 10,10 Z' Opacity='1.5' Name='P' FixedPage.NavigateUri='http://x' "
        "RenderTransform='1,0,0,1,5,5'><Path.Clip><PathGeometry Figures='M 0,0 L 5,0 5,5 Z'/></Path.Clip></Path>"
        "<Path Data='M 0,0 L 10,0' Stroke='#FF000000' StrokeThickness='2' Opacity='0.003'/>"
        "<Path Fill='#FF000000'/>"
        "<Path Data='M 0,0 L 10,0 10,10 Z' RenderTransform='1,0,0,1,0,0'/>"));
    ASSERT_TRUE(doc);
    // Left at its defaults, as none of these paths refers to a resource or another part.
    CXPSParseContext context;
    const xmlNode* first = XPS::FirstElementChild(doc->Root());
    CXPSPathProperties props;
    ASSERT_TRUE(props.Parse(first, context));
    // 1.5 is clamped to the upper bound of 1.
    EXPECT_FLOAT_EQ(props.opacity, 1.0f);
    EXPECT_EQ(props.name, "P");
    EXPECT_EQ(props.navigateUri, "http://x");
    ASSERT_TRUE(props.renderTransform);
    EXPECT_EQ(props.renderTransform->dx(), 5);
    ASSERT_TRUE(props.clip);
    EXPECT_FALSE(props.fill);
    EXPECT_TRUE(props.strokeOutline.isEmpty()); // no Stroke, no widening

    const xmlNode* second = XPS::NextElementSibling(first);
    // The same props object is parsed into again, so each Parse must clear what the one before it
    // left. The last check relies on this: the first path did set a transform.
    ASSERT_TRUE(props.Parse(second, context));
    // An opacity as small as 0.003 is taken as exactly 0.
    EXPECT_FLOAT_EQ(props.opacity, 0.0f);
    EXPECT_FALSE(props.strokeOutline.isEmpty());
    // The line runs along y = 0 and its thickness of 2 widens it to y from -1 to 1, so 0.5 is
    // inside the outline.
    EXPECT_TRUE(props.strokeOutline.contains(QPointF(5, 0.5)));

    const xmlNode* third = XPS::NextElementSibling(second);
    EXPECT_FALSE(props.Parse(third, context)); // no Data: dropped

    const xmlNode* fourth = XPS::NextElementSibling(third);
    ASSERT_TRUE(props.Parse(fourth, context));
    EXPECT_FALSE(props.renderTransform); // identity is no transform
}

TEST(XpsElementProperties, CanvasScopeEndsInEveryOutcome) {
    // The first canvas has a dictionary that loads, the second one a Source that is not in the
    // package.
    const auto doc = ParseXml(
        WrapPage("<Canvas Opacity='0.5' Clip='M 0,0 L 1,1 0,1 Z'><Canvas.Resources><ResourceDictionary>"
                 "<SolidColorBrush x:Key='C' Color='#FF00FF00'/></ResourceDictionary></Canvas.Resources></Canvas>"
                 "<Canvas><Canvas.Resources><ResourceDictionary Source='/missing.dict'/></Canvas.Resources></Canvas>"));
    ASSERT_TRUE(doc);
    CRefPtr<CXPSResourceDictionary> page(new CXPSResourceDictionary);
    MemoryParts parts;
    CXPSParseContext context;
    context.package = &parts;
    context.partName = "/Documents/1/Pages/1.fpage";
    // The context gets a bare pointer, while the page reference above keeps the dictionary alive
    // until the test ends.
    context.dictionary = page.get();
    const xmlNode* canvas = XPS::FirstElementChild(doc->Root());
    {
        // For as long as it lives, the scope keeps the canvas's dictionary as a child of the
        // context's dictionary. Lookups through the page therefore find C inside this block.
        CXPSResourceScope scope(canvas, context);
        EXPECT_TRUE(scope.Pushed());
        EXPECT_EQ(page->ChildCount(), 1u);
        EXPECT_TRUE(page->FindBrush("C"));
        CXPSCanvasProperties props;
        props.Parse(canvas, context);
        EXPECT_FLOAT_EQ(props.opacity, 0.5f);
        EXPECT_TRUE(props.clip);
    }
    // The scope's destructor ran at the closing brace and took the child out again, so C is no
    // longer found.
    EXPECT_EQ(page->ChildCount(), 0u);
    EXPECT_FALSE(page->FindBrush("C"));
    {
        CXPSResourceScope scope(XPS::NextElementSibling(canvas), context);
        EXPECT_FALSE(scope.Pushed()); // a dictionary that fails is not pushed
        EXPECT_EQ(page->ChildCount(), 0u);
    }
}

} // namespace
