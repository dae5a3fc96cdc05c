/*
 * Checks that XPS brush markup is parsed, cached and painted as expected. The parsing tests hand
 * small fragments to the reader's own functions and look at the resulting stops or brush. The
 * rendering tests paint a page body and compare it either with mutool's picture of the same markup
 * or with pixel values worked out by hand. An image must reach both renderers, so those tests put
 * the bytes into MemoryParts for our side and pass the same file through --extra for mutool. Rmse
 * below 3.0 counts as agreement, and beyond it both pictures are kept in TempDir. Further tests
 * bound the time, memory or part reads of extreme input.
 */
#include "test_util.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <chrono>
#include <sys/resource.h>

namespace {

using namespace xpstest;

// One row of the table: the stop elements as written, and the full list expected after
// normalising, which runs from offset 0 to offset 1.
struct StopsCase {
    const char* name;
    const char* stops;
    std::vector<CXPSGradientStop> expected;
};

TEST(XpsBrush, GradientStopsNormalise) {
    // Stops outside 0..1 are cut off at the border with the colour the gradient has there. In
    // "below-zero" black at -0.5 and white at 0.5 are halfway at 0, and 127.5 is cut to 0x7F. If
    // no stop lies inside, the nearest colour fills the range. Of a run at one offset the first
    // and last survive, so green vanishes from "equal-run". No stops at all give white, and the
    // last case expects a stop without Offset to land at 1.
    const StopsCase cases[] = {
        {"inside",
         "<GradientStop Offset='0.2' Color='#FF0000'/><GradientStop Offset='0.8' Color='#0000FF'/>",
         {{0, 0xFFFF0000}, {0.2f, 0xFFFF0000}, {0.8f, 0xFF0000FF}, {1, 0xFF0000FF}}},
        {"below-zero",
         "<GradientStop Offset='-0.5' Color='#000000'/><GradientStop Offset='0.5' Color='#FFFFFF'/>",
         {{0, 0xFF7F7F7F}, {0.5f, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}},
        {"all-negative",
         "<GradientStop Offset='-1' Color='#FF0000'/><GradientStop Offset='-0.5' Color='#0000FF'/>",
         {{0, 0xFF0000FF}, {1, 0xFF0000FF}}},
        {"equal-run",
         "<GradientStop Offset='0.5' Color='#FF0000'/><GradientStop Offset='0.5' Color='#00FF00'/>"
         "<GradientStop Offset='0.5' Color='#0000FF'/>",
         {{0, 0xFFFF0000}, {0.5f, 0xFFFF0000}, {0.5f, 0xFF0000FF}, {1, 0xFF0000FF}}},
        {"none", "", {{0, 0xFFFFFFFF}, {1, 0xFFFFFFFF}}},
        {"single", "<GradientStop Offset='0.3' Color='#00FF00'/>", {{0, 0xFF00FF00}, {1, 0xFF00FF00}}},
        {"above-one",
         "<GradientStop Offset='0.5' Color='#FF0000'/><GradientStop Offset='1.5' Color='#0000FF'/>",
         {{0, 0xFFFF0000}, {0.5f, 0xFFFF0000}, {1, 0xFF7F007F}}},
        {"unsorted",
         "<GradientStop Offset='1' Color='#0000FF'/><GradientStop Offset='0' Color='#FF0000'/>",
         {{0, 0xFFFF0000}, {1, 0xFF0000FF}}},
        {"default-offset",
         "<GradientStop Color='#0000FF'/><GradientStop Offset='0' Color='#FF0000'/>",
         {{0, 0xFFFF0000}, {1, 0xFF0000FF}}},
    };
    for (const auto& c : cases) {
        // The wrapper supplies the root whose children are read, so the "none" case is still a
        // well-formed document with an empty list.
        const auto doc = ParseXml(std::string("<LinearGradientBrush.GradientStops>") + c.stops +
                                  "</LinearGradientBrush.GradientStops>");
        ASSERT_TRUE(doc);
        const auto stops = XPS::ParseGradientStops(doc->Root());
        // The sizes must match before the loop, which indexes both lists with the same i and would
        // otherwise run past the shorter one.
        ASSERT_EQ(stops.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < stops.size(); ++i) {
            // Offsets are floats and get a tolerance; colours are compared exactly, so the cutting
            // of halves to 127 is part of what is tested.
            EXPECT_NEAR(stops[i].offset, c.expected[i].offset, 1e-6) << c.name << " " << i;
            EXPECT_EQ(stops[i].argb, c.expected[i].argb) << c.name << " " << i;
        }
    }
}

// Parses the markup and builds a brush from its root. Markup that does not parse gives an empty
// pointer, the same answer as a refused brush. Without parts the context has no package to load
// images from.
CRefPtr<CXPSBrush> BrushFrom(const std::string& markup, MemoryParts* parts = nullptr) {
    // Static, so the parsed elements outlive the return and remain while the caller examines the
    // brush. The next call destroys them, so use one brush at a time.
    static std::unique_ptr<XPS::CXmlDocument> doc;
    doc = ParseXml(markup);
    if (!doc) return {};
    CXPSParseContext context;
    context.package = parts;
    // Relative image paths need a base part: from here ../../../Resources/a.png climbs out of
    // Pages, 1 and Documents to /Resources/a.png.
    context.partName = "/Documents/1/Pages/1.fpage";
    context.createElement = CreateTestElement;
    return XPS::CreateBrush(doc->Root(), context);
}

TEST(XpsBrush, SolidBrushOpacityAndTransparency) {
    auto brush = BrushFrom("<SolidColorBrush Color='#FF0000FF' Opacity='0.5'/>");
    ASSERT_TRUE(brush);
    auto* solid = static_cast<CXPSSolidColorBrush*>(brush.get());
    // Opacity is multiplied into the alpha byte and cut, not rounded: 255 * 0.5 = 127.5 gives 127.
    EXPECT_EQ(solid->GetColor() >> 24, 127u);
    brush = BrushFrom("<SolidColorBrush Color='#00000000'/>");
    EXPECT_TRUE(static_cast<CXPSSolidColorBrush*>(brush.get())->IsTransparent());
    brush = BrushFrom("<SolidColorBrush Color='#FF0000FF' Opacity='0.003'/>");
    // 255 * 0.003 = 0.765 falls below one alpha step, so the brush counts as transparent although
    // its colour is opaque.
    EXPECT_TRUE(static_cast<CXPSSolidColorBrush*>(brush.get())->IsTransparent());
    EXPECT_FALSE(BrushFrom("<UnknownBrush/>"));
    // A gradient without stops or with coinciding points fails.
    EXPECT_FALSE(BrushFrom("<LinearGradientBrush StartPoint='0,0' EndPoint='1,1'/>"));
    // There is a valid stop here, so the refusal can come only from the equal points, which give
    // the gradient no direction.
    EXPECT_FALSE(BrushFrom("<LinearGradientBrush StartPoint='1,1' EndPoint='1,1'><LinearGradientBrush.GradientStops>"
                           "<GradientStop Offset='0' Color='#FF0000'/></LinearGradientBrush.GradientStops>"
                           "</LinearGradientBrush>"));
    // A radial brush is created even without stops; a later test shows that it then leaves the
    // page unpainted.
    EXPECT_TRUE(BrushFrom("<RadialGradientBrush Center='1,1'/>"));
}

TEST(XpsBrush, ImageSourceTakesTheFirstUriOfAColorConvertedBitmap) {
    // The second URI, the colour profile, is dropped. A relative path comes back as written, so
    // joining it to the part name is left to the caller.
    EXPECT_EQ(XPS::ImageSourceUri("{ColorConvertedBitmap /Resources/a.png /Resources/p.icc}"), "/Resources/a.png");
    EXPECT_EQ(XPS::ImageSourceUri("{ColorConvertedBitmap ../b.jpg ../p.icc}"), "../b.jpg");
    EXPECT_EQ(XPS::ImageSourceUri("/Resources/a.png"), "/Resources/a.png");
}

// A 16x16 image of four coloured quadrants, as PNG bytes.
std::string QuadrantPng() {
    // Red and blue on top, green and yellow below: with four different corners a flipped, turned
    // or shifted tile shows up as a wrong colour.
    QImage image(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            image.setPixel(x, y, x < 8 ? (y < 8 ? 0xFFFF0000 : 0xFF00A000) : (y < 8 ? 0xFF0000FF : 0xFFFFD000));
    // 3780 dots per metre is 96 dpi (3780 * 0.0254 = 96.01), so one pixel is one XPS unit and a
    // Viewbox of 0,0,16,16 covers the whole image.
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The conversion copies by length, so the zero bytes inside the PNG survive.
    return bytes.toStdString();
}

// The body is a borrowed pointer, so the string it comes from must live as long as the table. Each
// region is measured separately.
struct RenderCase {
    const char* name;
    const char* body;
    std::vector<QRect> regions;
};

TEST(XpsBrushRender, GradientsAndImagesAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    const std::string png = QuadrantPng();
    const auto pngFile = TempDir() / "quadrants.png";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before mutool is started.
    std::ofstream(pngFile, std::ios::binary) << png;
    MemoryParts parts;
    parts.parts["/Resources/quadrants.png"] = png;
    // mutool's copy is named without the leading slash that the MemoryParts key carries; both
    // stand for the same part.
    const std::string extra = "--extra " + orlix::test::quote("Resources/quadrants.png=" + pngFile.string());
    const char* stops = "<LinearGradientBrush.GradientStops><GradientStop Offset='0.2' Color='#FFFF0000'/>"
                        "<GradientStop Offset='0.8' Color='#FF0000FF'/></LinearGradientBrush.GradientStops>";
    // Three bands, one for each way of going on past the end points. In the first, 30..170 with
    // stops at 0.2 and 0.8 blends between x = 58 and x = 142 and is flat outside. The second
    // mirrors a 40-unit span across the band, and the third repeats a diagonal one at half
    // opacity.
    const std::string pad = std::string("<Path Data='M 10,10 L 190,10 190,60 10,60 Z'><Path.Fill><LinearGradientBrush "
                                        "StartPoint='30,0' EndPoint='170,0'>") +
                            stops +
                            "</LinearGradientBrush></Path.Fill></Path>"
                            "<Path Data='M 10,70 L 190,70 190,120 10,120 Z'><Path.Fill><LinearGradientBrush "
                            "StartPoint='40,0' EndPoint='80,0' SpreadMethod='Reflect'>" +
                            stops +
                            "</LinearGradientBrush></Path.Fill></Path>"
                            "<Path Data='M 10,130 L 190,130 190,190 10,190 Z'><Path.Fill><LinearGradientBrush "
                            "StartPoint='0,130' EndPoint='40,170' SpreadMethod='Repeat' Opacity='0.5'>" +
                            stops + "</LinearGradientBrush></Path.Fill></Path>";
    // One brush for each page quarter: a single image enlarged five times, plain tiles of 20 units
    // reached by a relative path, tiles mirrored both ways, and the left half of the image
    // (Viewbox width 8) mirrored sideways at half opacity.
    const std::string images =
        "<Path Data='M 10,10 L 90,10 90,90 10,90 Z'><Path.Fill><ImageBrush ImageSource='/Resources/quadrants.png' "
        "Viewbox='0,0,16,16' Viewport='10,10,80,80' TileMode='None' ViewboxUnits='Absolute' "
        "ViewportUnits='Absolute'/></Path.Fill></Path>"
        "<Path Data='M 110,10 L 190,10 190,90 110,90 Z'><Path.Fill><ImageBrush "
        "ImageSource='../../../Resources/quadrants.png' "
        "Viewbox='0,0,16,16' Viewport='110,10,20,20' TileMode='Tile' ViewboxUnits='Absolute' "
        "ViewportUnits='Absolute'/></Path.Fill></Path>"
        "<Path Data='M 10,110 L 90,110 90,190 10,190 Z'><Path.Fill><ImageBrush ImageSource='/Resources/quadrants.png' "
        "Viewbox='0,0,16,16' Viewport='10,110,20,20' TileMode='FlipXY' ViewboxUnits='Absolute' "
        "ViewportUnits='Absolute'/></Path.Fill></Path>"
        "<Path Data='M 110,110 L 190,110 190,190 110,190 Z'><Path.Fill><ImageBrush "
        "ImageSource='/Resources/quadrants.png' "
        "Viewbox='0,0,8,16' Viewport='110,110,20,40' TileMode='FlipX' Opacity='0.5' ViewboxUnits='Absolute' "
        "ViewportUnits='Absolute'/></Path.Fill></Path>";
    // The 10-unit drawing fills tiles of 45 units, so it is scaled by 4.5 and repeated four times
    // each way over the 180-unit path. The stroke has to scale along with it.
    const std::string visual =
        "<Path Data='M 10,10 L 190,10 190,190 10,190 Z'><Path.Fill><VisualBrush Viewbox='0,0,10,10' "
        "Viewport='10,10,45,45' TileMode='Tile' ViewboxUnits='Absolute' ViewportUnits='Absolute'><VisualBrush.Visual>"
        "<Canvas><Path Data='M 0,0 L 10,0 0,10 Z' Fill='#FF008080'/><Path Data='M 2,8 L 8,2' Stroke='#FF000000' "
        "StrokeThickness='1'/></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
    const std::vector<QRect> quadrants = {
        {0, 0, 100, 100}, {100, 0, 100, 100}, {0, 100, 100, 100}, {100, 100, 100, 100}};
    // QRect takes width and height: in the reflected band the probes cover columns 0..76 and
    // 82..199, leaving out 77..81 around the turn.
    const RenderCase cases[] = {
        // mutool leaves a one-pixel white seam where the reflected band turns
        // at x = 80; the probes of that band stay clear of it.
        {"gradients", pad.c_str(), {{0, 0, 200, 65}, {0, 65, 77, 60}, {82, 65, 118, 60}, {0, 125, 200, 75}}},
        {"images", images.c_str(), quadrants},
        {"visual", visual.c_str(), quadrants}};
    for (const auto& c : cases) {
        const QImage ours = RenderPage(c.body, 200, 200, &parts);
        // Both sides get the same body and page size; parts serves our renderer and extra serves
        // mutool.
        const QImage theirs = MutoolRender(std::string("brush-") + c.name, c.body, 200, 200, extra);
        ASSERT_FALSE(theirs.isNull()) << c.name;
        // Holds the worst region, so one bad region is enough to keep the pictures. Measuring by
        // region also stops a small error from being averaged away over the page.
        double rmse = 0;
        for (const QRect& region : c.regions) {
            const double r = Rmse(ours, theirs, region);
            EXPECT_LT(r, 3.0) << c.name << " region " << region.x() << "," << region.y();
            rmse = std::max(rmse, r);
        }
        if (rmse >= 3.0) {
            ours.save(QString::fromStdString((TempDir() / (std::string(c.name) + "-ours.png")).string()));
            theirs.save(QString::fromStdString((TempDir() / (std::string(c.name) + "-mutool.png")).string()));
        }
    }
}

// Saves both renderings for inspection when they disagree.
void KeepWhenOff(double rmse, const std::string& name, const QImage& ours, const QImage& theirs) {
    // The limit is the same 3.0 the tests assert, so pictures appear just when a comparison has
    // failed. Change both together.
    if (rmse < 3.0) return;
    ours.save(QString::fromStdString((TempDir() / (name + "-ours.png")).string()));
    theirs.save(QString::fromStdString((TempDir() / (name + "-mutool.png")).string()));
}

TEST(XpsBrushRender, HardStopsAndStraightAlphaAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // Two stops at one offset switch colour at once; a transparent stop
    // blends its own colour in (straight ARGB), not black.
    const std::string body =
        "<Path Data='M 10,10 L 190,10 190,60 10,60 Z'><Path.Fill><LinearGradientBrush MappingMode='Absolute' "
        "StartPoint='10,0' EndPoint='190,0'><LinearGradientBrush.GradientStops>"
        "<GradientStop Offset='0' Color='#FFFF0000'/><GradientStop Offset='0.5' Color='#FFFF0000'/>"
        "<GradientStop Offset='0.5' Color='#FF0000FF'/><GradientStop Offset='1' Color='#FF0000FF'/>"
        "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"
        "<Path Data='M 10,70 L 190,70 190,120 10,120 Z'><Path.Fill><LinearGradientBrush MappingMode='Absolute' "
        "StartPoint='10,0' EndPoint='190,0'><LinearGradientBrush.GradientStops>"
        "<GradientStop Offset='0' Color='#00FF0000'/><GradientStop Offset='1' Color='#FF0000FF'/>"
        "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>"
        "<Path Data='M 10,130 L 190,130 190,190 10,190 Z'><Path.Fill><LinearGradientBrush MappingMode='Absolute' "
        "StartPoint='10,0' EndPoint='190,0'><LinearGradientBrush.GradientStops>"
        "<GradientStop Offset='0.3' Color='#8000C000'/><GradientStop Offset='0.3' Color='#FFFFFF00'/>"
        "<GradientStop Offset='1' Color='#20000000'/>"
        "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path>";
    // No images are involved, so the page size and parts are left to the defaults.
    const QImage ours = RenderPage(body);
    const QImage theirs = MutoolRender("hard-stops", body);
    ASSERT_FALSE(theirs.isNull());
    // Left and right of the hard stop at x = 100 (one antialiased column between).
    EXPECT_EQ(ours.pixel(98, 35) | 0xFF000000u, 0xFFFF0000u);
    // The OR sets the alpha byte, so that only the colour is compared. The gradient runs from 10
    // to 190, which puts offset 0.5 at x = 100; column 101 must already be pure blue.
    EXPECT_EQ(ours.pixel(101, 35) | 0xFF000000u, 0xFF0000FFu);
    // Halfway: half of (127, 0, 127) over white.
    const QRgb mid = ours.pixel(100, 95);
    // Half of 127 plus half of the white 255 is 191 for red and blue, and green is 0 plus 127.5.
    // Blending premultiplied colours would lose the red of the transparent stop and give about
    // 128, 128, 255 instead.
    EXPECT_NEAR(qRed(mid), 191, 3);
    EXPECT_NEAR(qGreen(mid), 128, 3);
    EXPECT_NEAR(qBlue(mid), 191, 3);
    double worst = 0;
    // The first two rectangles leave out columns 99 to 101, where the antialiasing of the hard
    // stop may differ between the renderers.
    for (const QRect& region : {QRect(10, 10, 89, 50), QRect(102, 10, 88, 50), QRect(10, 70, 180, 50),
                                QRect(10, 130, 63, 60), QRect(66, 130, 124, 60)}) {
        const double r = Rmse(ours, theirs, region);
        EXPECT_LT(r, 3.0) << region.x() << "," << region.y();
        worst = std::max(worst, r);
    }
    KeepWhenOff(worst, "hard-stops", ours, theirs);
}

TEST(XpsBrushRender, ImagesWithoutResolutionAre96Dpi) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    ORLIX_REQUIRE_TOOL("convert", "imagemagick");
    // Quadrants of 100 x 50 pixels; one copy states no resolution, one 192 dpi.
    const auto dir = TempDir();
    // ImageMagick's rectangles include both corners, so 0,0 to 49,24 is exactly 50 x 25 pixels.
    // The leading space lets the text follow the bare command name.
    const std::string draw = " -size 100x50 xc:white -fill red -draw 'rectangle 0,0 49,24' -fill blue "
                             "-draw 'rectangle 50,0 99,24' -fill green -draw 'rectangle 0,25 49,49' "
                             "-fill yellow -draw 'rectangle 50,25 99,49' ";
    struct Made {
        const char* file;
        const char* options;
        bool stated;
    };
    // Stripping removes the resolution from the file, while the dense images state 192 dpi.
    // Quality 100 keeps JPEG loss well inside the limit used for the comparison below.
    const Made made[] = {{"plain.png", "-strip", false},
                         {"plain.jpg", "-strip -quality 100", false},
                         {"plain.tif", "-strip", false},
                         {"dense.png", "-units PixelsPerInch -density 192", true},
                         {"dense.jpg", "-units PixelsPerInch -density 192 -quality 100", true},
                         {"dense.tif", "-units PixelsPerInch -density 192", true}};
    MemoryParts parts;
    std::string extra;
    for (const Made& m : made) {
        const auto file = dir / m.file;
        // A failed conversion ends the test here, since the file read next would be missing or
        // stale.
        ASSERT_EQ(orlix::test::run("convert" + draw + m.options + " " + orlix::test::quote(file.string())).exitCode, 0)
            << m.file;
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // Looks at the encoded bytes, because a decoded image may report a default resolution and
        // no longer tell whether the file stated one.
        EXPECT_EQ(XPS::ImageHasResolution(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), m.stated)
            << m.file;
        // All six files are registered now, although the first page uses just the PNGs; the loop
        // at the end needs the others.
        parts.parts[std::string("/Resources/") + m.file] = bytes;
        extra += " --extra " + orlix::test::quote(std::string("Resources/") + m.file + "=" + file.string());
    }
    // The whole image: 100 x 50 units at 96 dpi, 50 x 25 at 192 dpi.
    const std::string body =
        "<Path Data='M 0,0 L 200,0 200,200 0,200 Z'><Path.Fill><ImageBrush ImageSource='/Resources/plain.png' "
        "Viewbox='0,0,100,50' Viewport='10,10,100,50' ViewboxUnits='Absolute' ViewportUnits='Absolute'/>"
        "</Path.Fill></Path>"
        "<Path Data='M 0,0 L 200,0 200,200 0,200 Z'><Path.Fill><ImageBrush ImageSource='/Resources/dense.png' "
        "Viewbox='0,0,50,25' Viewport='10,70,100,50' ViewboxUnits='Absolute' ViewportUnits='Absolute'/>"
        "</Path.Fill></Path>"
        "<Path Data='M 0,130 L 200,130 200,200 0,200 Z'><Path.Fill><ImageBrush ImageSource='/Resources/plain.png' "
        "Viewbox='0,0,100,50' Viewport='10,130,100,50' TileMode='Tile' ViewboxUnits='Absolute' "
        "ViewportUnits='Absolute'/></Path.Fill></Path>";
    const QImage ours = RenderPage(body, 200, 200, &parts);
    const QImage theirs = MutoolRender("no-dpi", body, 200, 200, extra);
    ASSERT_FALSE(theirs.isNull());
    // The last column and row of the image reach the Viewport's edge.
    EXPECT_EQ(ours.pixel(108, 58) | 0xFF000000u, 0xFFFFFF00u);
    // Pixel (108, 30) is 98 across and 20 down in a Viewport of 100 x 50, so it must be in the
    // blue quarter. A wrong assumed resolution would make the Viewbox cover another part of the
    // image.
    EXPECT_EQ(ours.pixel(108, 30) | 0xFF000000u, 0xFF0000FFu);
    const double r = Rmse(ours, theirs, ours.rect());
    EXPECT_LT(r, 3.0);
    KeepWhenOff(r, "no-dpi", ours, theirs);
    // JPEG and TIFF decode the same way.
    for (const char* other : {"jpg", "tif"}) {
        std::string swapped = body;
        // Replaces one extension at a time until none is left. It ends because the new text never
        // contains ".png".
        for (size_t at; (at = swapped.find(".png")) != std::string::npos;)
            swapped.replace(at, 4, std::string(".") + other);
        // Compared with our own PNG page, which has just been matched against mutool, so no
        // further mutool run is needed.
        const double d = Rmse(RenderPage(swapped, 200, 200, &parts), ours, ours.rect());
        EXPECT_LT(d, 3.0) << other;
    }
}

TEST(XpsBrushRender, RotatedTilesStaySharpLikeMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    ORLIX_REQUIRE_TOOL("convert", "imagemagick");
    // A checkerboard of 8-pixel cells, 64 pixels wide.
    const auto pngFile = TempDir() / "checkers.png";
    // The command has to finish successfully before the file is read for our side and named for
    // mutool.
    ASSERT_EQ(
        orlix::test::run("convert -size 64x64 pattern:checkerboard -strip " + orlix::test::quote(pngFile.string()))
            .exitCode,
        0);
    std::ifstream in(pngFile, std::ios::binary);
    MemoryParts parts;
    parts.parts["/Resources/checkers.png"] = std::string(std::istreambuf_iterator<char>(in), {});
    const std::string extra = "--extra " + orlix::test::quote("Resources/checkers.png=" + pngFile.string());
    // The path lies inside one turned tile; mutool draws that image untiled
    // (its tiles leave seams), ours goes through the tile brush.
    const std::string body =
        "<Path Data='M 96,26 L 126,26 126,56 96,56 Z'><Path.Fill><ImageBrush ImageSource='/Resources/checkers.png' "
        "Viewbox='0,0,64,64' Viewport='0,0,60,60' TileMode='MODE' ViewboxUnits='Absolute' ViewportUnits='Absolute' "
        "Transform='0.866,0.5,-0.5,0.866,100,0'/></Path.Fill></Path>";
    // Two copies that will differ in TileMode alone, so any difference in the pictures comes from
    // the tiling path.
    std::string tiled = body, single = body;
    // The placeholder is found by its capitals; "TileMode" itself does not match. It must occur
    // once, as a single occurrence is replaced.
    tiled.replace(tiled.find("MODE"), 4, "Tile");
    single.replace(single.find("MODE"), 4, "None");
    const QImage ours = RenderPage(tiled, 200, 200, &parts);
    const QImage theirs = MutoolRender("rotated-tiles", single, 200, 200, extra);
    ASSERT_FALSE(theirs.isNull());
    // The path covers 96..126 by 26..56; one pixel is left off at the near edges and a little more
    // at the far ones, so that edge antialiasing does not count. Turned back into brush space, its
    // corners lie between about 9.5 and 50.5, well inside the 60-unit tile.
    const double r = Rmse(ours, theirs, QRect(97, 27, 28, 28));
    EXPECT_LT(r, 3.0);
    KeepWhenOff(r, "rotated-tiles", ours, theirs);
}

TEST(XpsBrushRender, TurnedVisualTilesStaySharpLikeMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // Thin lines in a turned visual tile; the path lies inside one tile and
    // mutool draws the same visual untiled.
    const std::string body =
        "<Path Data='M 96,26 L 126,26 126,56 96,56 Z'><Path.Fill><VisualBrush Viewbox='0,0,60,60' "
        "Viewport='0,0,60,60' TileMode='MODE' ViewboxUnits='Absolute' ViewportUnits='Absolute' "
        "Transform='0.866,0.5,-0.5,0.866,100,0'><VisualBrush.Visual><Canvas>"
        "<Path Data='M 0,0 L 60,0 60,60 0,60 Z' Fill='#FFFFFF'/>"
        "<Path Data='M 5,10 L 55,10 M 5,20 L 55,20 M 5,30 L 55,30 M 5,40 L 55,40 M 10,5 L 10,55 M 30,5 L 30,55' "
        "Stroke='#000000' StrokeThickness='1'/></Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
    // Same method as for the image tiles, but with one-unit lines: a tile painted to a bitmap and
    // then turned would blur them and raise the error.
    std::string tiled = body, single = body;
    tiled.replace(tiled.find("MODE"), 4, "Tile");
    single.replace(single.find("MODE"), 4, "None");
    const QImage ours = RenderPage(tiled);
    const QImage theirs = MutoolRender("turned-visual", single);
    ASSERT_FALSE(theirs.isNull());
    const double r = Rmse(ours, theirs, QRect(97, 27, 28, 28));
    EXPECT_LT(r, 3.0);
    KeepWhenOff(r, "turned-visual", ours, theirs);
}

TEST(XpsBrushRender, RadialGradientPaintsNothingAndOpacityHalves) {
    const QImage image = RenderPage("<Path Data='M 0,0 L 100,0 100,100 0,100 Z'><Path.Fill><RadialGradientBrush "
                                    "Center='50,50' RadiusX='50' RadiusY='50'/></Path.Fill></Path>"
                                    "<Path Data='M 100,0 L 200,0 200,100 100,100 Z'>"
                                    "<Path.Fill><SolidColorBrush Color='#FF000000' Opacity='0.5'/></Path.Fill></Path>");
    // The square must stay pure white: the radial brush exists but paints nothing, and no fallback
    // colour may take its place.
    EXPECT_EQ(image.pixel(50, 50), 0xFFFFFFFFu);
    // Black at half opacity over white gives 127.5, hence the tolerance of one.
    EXPECT_NEAR(qRed(image.pixel(150, 50)), 128, 1);
}

// The highest resident size the process has reached, in kilobytes on Linux. It never falls, so a
// difference of two readings shows only growth beyond every earlier peak.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(XpsBrushRender, HostileTilesFinishQuickly) {
    MemoryParts parts;
    parts.parts["/Resources/quadrants.png"] = QuadrantPng();
    const auto start = std::chrono::steady_clock::now();
    // At 0.011 units a tile, the 10000-unit path would hold about 909000 tiles each way, so
    // painting them one by one is out of the question. The visual tile of 0.11 stays just above
    // the size of 0.1 that a later test names as the limit for painting.
    const QImage image = RenderPage(
        "<Path Data='M -5000,-5000 L 5000,-5000 5000,5000 -5000,5000 Z'><Path.Fill><ImageBrush "
        "ImageSource='/Resources/quadrants.png' Viewbox='0,0,16,16' Viewport='0,0,0.011,0.011' TileMode='FlipXY'/>"
        "</Path.Fill></Path>"
        "<Path Data='M -5000,-5000 L 5000,-5000 5000,5000 -5000,5000 Z'><Path.Fill><VisualBrush "
        "Viewbox='0,0,1,1' Viewport='0,0,0.11,0.11' TileMode='Tile'><VisualBrush.Visual><Path Data='M0,0 L1,0 1,1 Z' "
        "Fill='#FF000000'/></VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
        200, 200, &parts);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The steady clock is not moved by changes of the system time. The image check after it makes
    // sure that speed was not bought by returning no page.
    EXPECT_LT(seconds, 2.0);
    EXPECT_FALSE(image.isNull());
}

TEST(XpsBrushRender, NestedVisualBrushesStayBounded) {
    // Twelve levels of visual brushes, each tiling 40 paths filled with the
    // next (of three sizes) and one solid path.
    std::string resources = "<SolidColorBrush x:Key='B12' Color='#FF000000'/>";
    // Built from the innermost level outwards, so that each brush is written after the one it
    // refers to. Expanded in full, 40 uses on each of twelve levels would be 40^12, about 1.7e19
    // fills.
    for (int level = 11; level >= 0; --level) {
        // Gives every level some black of its own, so a page still shows dark pixels when the
        // deeper levels are cut off.
        std::string visuals = "<Path Data='M 0,4 L 8,4 8,8 0,8 Z' Fill='#FF000000'/>";
        for (int i = 0; i < 40; ++i)
            visuals += "<Path Data='M " + std::to_string(i % 7) + ",0 l 1,0 0," + std::to_string(1 + i % 3) +
                       " Z' Fill='{StaticResource B" + std::to_string(level + 1) + "}'/>";
        resources += "<VisualBrush x:Key='B" + std::to_string(level) +
                     "' Viewbox='0,0,8,8' Viewport='0,0,4,4' TileMode='Tile'><VisualBrush.Visual>" + visuals +
                     "</VisualBrush.Visual></VisualBrush>";
    }
    std::string body =
        "<FixedPage.Resources><ResourceDictionary>" + resources + "</ResourceDictionary></FixedPage.Resources>";
    // Two loads on the same resources: the first repeats page-sized fills, the second uses many
    // small turned fills, where a tile prepared for one path may not suit the next.
    std::string flat = body, turned = body;
    for (int i = 0; i < 20; ++i) flat += "<Path Data='M 0,0 L 200,0 200,200 0,200 Z' Fill='{StaticResource B0}'/>";
    // Turned small paths, each over a few tiles of the outer brush.
    for (int i = 0; i < 60; ++i)
        turned += "<Path Data='M 0,0 L 7,0 7,7 0,7 Z' RenderTransform='0.866,0.5,-0.5,0.866," +
                  std::to_string(10 + i % 10 * 18) + "," + std::to_string(10 + i / 10 * 18) +
                  "' Fill='{StaticResource B0}'/>";
    for (const std::string& page : {flat, turned}) {
        // Taken again for each page, so the second page is charged only for what it needs beyond
        // the first one's peak.
        const long rssBefore = PeakRssKb();
        const auto start = std::chrono::steady_clock::now();
        const QImage image = RenderPage(page);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 2.0);
        // The limit is 300 MB, written in kilobytes to match the reading.
        EXPECT_LT(PeakRssKb() - rssBefore, 300 * 1024);
        // The levels within the depth limit still paint.
        int dark = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 128;
        // Refusing the nested brushes altogether would also be fast and small; this demands that
        // something is painted.
        EXPECT_GT(dark, 0);
    }
}

TEST(XpsBrushRender, ImageDecodingHasAnAllocationLimit) {
    // A PNG header that declares 100000 x 100000 pixels.
    QImage small(1, 1, QImage::Format_RGB32);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
    std::string png = bytes.toStdString();
    // PNG stores numbers with the high byte first: 100000 is 0x000186A0 and is written as 00 01 86
    // A0.
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + size_t(i)] = char(v >> (24 - 8 * i));
    };
    // Width and height stand at bytes 16 and 20, after the 8-byte signature and the length and
    // type of the header chunk. At four bytes a pixel the declared size would need 40 GB.
    put32(16, 100000);
    put32(20, 100000);
    const auto start = std::chrono::steady_clock::now();
    const QImage image = XPS::DecodeImage(reinterpret_cast<const uint8_t*>(png.data()), png.size());
    EXPECT_TRUE(image.isNull());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

} // namespace

namespace {

using namespace xpstest;

// A part source that counts reads. Its cache is built on this object rather than on inner, so the
// cache's reads pass through OpenPart and are counted. The cache holds this object's address, so
// do not copy it.
class CountingParts final : public IXPSPartSource {
public:
    MemoryParts inner;
    int opened = 0;
    CXPSImageCache cache{this};
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind kind) override {
        // Counted before the lookup, so asking for a missing part counts as well.
        ++opened;
        return inner.OpenPart(name, kind);
    }
    CXPSImageCache* GetImageCache() override { return &cache; }
};

TEST(XpsImageCache, BrokenAndSharedImagesAreReadOnce) {
    CountingParts parts;
    // A correct PNG signature followed by junk: the part opens, but the image cannot be decoded.
    parts.inner.parts["/Documents/1/Pages/broken.png"] = "\x89PNG\r\n\x1a\nnot really";
    parts.inner.parts["/Documents/1/Pages/good.png"] = QuadrantPng();
    EXPECT_TRUE(parts.cache.GetImage("/Documents/1/Pages/broken.png").isNull());
    EXPECT_TRUE(parts.cache.GetImage("/Documents/1/Pages/broken.png").isNull());
    EXPECT_TRUE(parts.cache.GetImage("/Documents/1/Pages/missing.png").isNull());
    EXPECT_TRUE(parts.cache.GetImage("/Documents/1/Pages/missing.png").isNull());
    // Four requests but two reads: a failure is remembered too, whether the part was broken or
    // missing, so a page that uses such an image many times does not reopen it.
    EXPECT_EQ(parts.opened, 2);
    const QImage a = parts.cache.GetImage("/Documents/1/Pages/good.png");
    const QImage b = parts.cache.GetImage("/Documents/1/Pages/good.png");
    EXPECT_FALSE(a.isNull());
    // constBits does not detach, so equal addresses prove that both images share one pixel buffer.
    EXPECT_EQ(a.constBits(), b.constBits()); // one decoded copy
    EXPECT_EQ(parts.opened, 3);
    // The total equals the one good image, so failed entries add nothing and the second request is
    // not counted again.
    EXPECT_EQ(parts.cache.TotalBytes(), a.sizeInBytes());
}

} // namespace

namespace {

using namespace xpstest;

// A 2 x 1 image: red on the left, blue on the right.
std::string RedBluePng() {
    // Two colours side by side make the phase of a tile readable from a single pixel: red is its
    // first half, blue its second.
    QImage image(2, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, 0xFFFF0000);
    image.setPixel(1, 0, 0xFF0000FF);
    image.setDotsPerMeterX(3780);
    image.setDotsPerMeterY(3780);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

TEST(XpsBrushRender, TilesStartOnTheViewportGrid) {
    MemoryParts parts;
    parts.parts["/Documents/1/Pages/rb.png"] = RedBluePng();
    // The path spans -25 .. 25, shifted by 50 onto the page; tiles of 10 start
    // at -30, so -25 .. -20 is the blue half of the first tile.
    const QImage image = RenderPage(
        "<Path Data='M -25,-25 L 25,-25 25,25 -25,25 Z' RenderTransform='1,0,0,1,50,50'><Path.Fill>"
        "<ImageBrush ImageSource='rb.png' Viewbox='0,0,2,1' Viewport='0,0,10,10' TileMode='Tile'/></Path.Fill></Path>"
        "<Path Data='M 100,0 L 200,0 200,100 100,100 Z'><Path.Fill><ImageBrush ImageSource='rb.png' Viewbox='0,0,2,1' "
        "Viewport='100,0,100,100' Opacity='0.003'/></Path.Fill></Path>"
        "<Path Data='M 0,100 L 200,100 200,200 0,200 Z'><Path.Fill><VisualBrush Viewbox='0,0,1,1' "
        "Viewport='0,0,10,0.05' TileMode='Tile'><VisualBrush.Visual><Path Data='M0,0 L1,0 1,1 0,1 Z' Fill='#FF000000'/>"
        "</VisualBrush.Visual></VisualBrush></Path.Fill></Path>",
        200, 200, &parts);
    // Pixel 28 is -22 in path units, 8 into the tile that starts at -30, hence blue. Tiles started
    // at the path's own edge, -25, would be 3 in and red.
    EXPECT_EQ(image.pixel(50 - 22, 50) | 0xFF000000u, 0xFF0000FFu);
    // Pixel 32 is -18, 2 into the next tile, so red; the change at -20 shows where the tile border
    // lies. The two checks after it repeat this for the tile at 0, right of the origin.
    EXPECT_EQ(image.pixel(50 - 18, 50) | 0xFF000000u, 0xFFFF0000u);
    EXPECT_EQ(image.pixel(50 + 2, 50) | 0xFF000000u, 0xFFFF0000u);
    EXPECT_EQ(image.pixel(50 + 8, 50) | 0xFF000000u, 0xFF0000FFu);
    // The second image brush has an alpha of 255 * 0.003, less than one step, so its square stays
    // white.
    EXPECT_EQ(image.pixel(150, 50) | 0xFF000000u, 0xFFFFFFFFu);  // opacity below 0.004
    EXPECT_EQ(image.pixel(100, 150) | 0xFF000000u, 0xFFFFFFFFu); // viewport below 0.1
}

} // namespace

namespace {
// Rows of small four-sided figures with fractional corners in one way of
// writing them, as text drawn from bitmaps comes.
std::string RectangleRows(const char* figure) {
    // The figure is a printf format that must take exactly eight doubles: top left, bottom left,
    // bottom right, top right. The compiler cannot check it here because it is not a literal.
    std::string body;
    for (int row = 0; row < 12; ++row)
        for (int col = 0; col < 12; ++col) {
            char data[160];
            // Widths grow by column from 0.4 to 10.3 and heights by row from 0.3 to 9.1, so
            // figures thinner than a pixel are included. The steps of 15.3 and 15.7 are larger, so
            // neighbours never touch.
            const double x = 8 + col * 15.3, y = 8 + row * 15.7, w = 0.4 + col * 0.9, h = 0.3 + row * 0.8;
            std::snprintf(data, sizeof data, figure, x, y, x, y + h, x + w, y + h, x + w, y);
            body += std::string("<Path Fill='#FF1040A0' Data='") + data + "'/>";
        }
    return body;
}
} // namespace

TEST(XpsBrushRender, RectangleFillsAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // The corners in both turning orders, closed or left open, through
    // scaled and turned canvases, and half-transparent.
    const std::string columnsFirst = RectangleRows("M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f Z");
    // Without the Z the outline stays open, but a fill closes it implicitly, so the result should
    // match the closed form.
    const std::string open = RectangleRows("M %.2f,%.2f L %.2f,%.2f %.2f,%.2f %.2f,%.2f");
    std::string rowsFirst, faint;
    // H and V go right first and then down, the opposite turning order to the other rows. The same
    // figures are used opaque and faint.
    for (int i = 0; i < 60; ++i) {
        char data[120];
        const double x = 5 + (i % 10) * 19.1, y = 5 + (i / 10) * 31.7;
        std::snprintf(data, sizeof data, "M %.2f,%.2f H %.2f V %.2f H %.2f Z", x, y, x + 0.7 + i * 0.25,
                      y + 0.6 + (i % 7) * 2.5, x);
        rowsFirst += std::string("<Path Fill='#FFC02020' Data='") + data + "'/>";
        // Two transparencies multiply: 0x80 is about half, times 0.7 leaves roughly 35 percent
        // cover.
        faint += std::string("<Path Fill='#80C02020' Opacity='0.7' Data='") + data + "'/>";
    }
    // Unequal factors shrink the figures, so more of them become narrower than a pixel and depend
    // on correct partial cover.
    const std::string scaled = "<Canvas RenderTransform='0.55,0,0,0.7,3.3,2.1'>" + columnsFirst + "</Canvas>";
    // A turn of 45 degrees with a scale of about 0.71: the sides no longer follow the pixel grid,
    // so a shortcut for upright rectangles must not be taken.
    const std::string turned = "<Canvas RenderTransform='0.5,0.5,-0.5,0.5,100,-2'>" + columnsFirst + "</Canvas>";
    // The bodies are references to the strings above, which therefore have to outlive the table.
    const struct {
        const char* name;
        const std::string& body;
    } cases[] = {{"columns-first", columnsFirst},
                 {"open", open},
                 {"rows-first", rowsFirst},
                 {"scaled", scaled},
                 {"turned", turned},
                 {"faint", faint}};
    for (const auto& c : cases) {
        const QImage ours = RenderPage(c.body);
        const QImage theirs = MutoolRender(std::string("rects-") + c.name, c.body);
        ASSERT_FALSE(theirs.isNull()) << c.name;
        // Measured over the whole page, since the figures are spread across all of it.
        const double rmse = Rmse(ours, theirs, QRect(0, 0, 200, 200));
        EXPECT_LT(rmse, 3.0) << c.name;
        KeepWhenOff(rmse, std::string("rects-") + c.name, ours, theirs);
    }
}
