// Pages built while their part is read: the same elements as a build from
// the whole tree, and bounded memory on pages far larger than what is kept.
#include "XpsPage.h"
#include "test_util.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace xpstest;

namespace {

// Used both as the key of the markup in the package and as the part name in the parse context, so
// both builds start from the same place.
const char* kPagePart = "/Documents/1/Pages/1.fpage";

// The page's elements built from its whole tree, as canvases in
// dictionaries and brushes are.
std::vector<CRefPtr<CXPSElement>> BuildFromTree(IXPSPartSource& parts, const XPS::CXmlDocument& document,
                                                CRefPtr<CXPSResourceDictionary>& dictionary) {
    std::vector<CRefPtr<CXPSElement>> elements;
    CXPSParseContext context;
    context.package = &parts;
    context.partName = kPagePart;
    context.createElement = XPS::CreateElement;
    // If the resources fail, the list stays empty and the callers' comparisons with the streamed
    // page fail.
    if (!XPS::LoadPageResources(dictionary, document.Root(), context)) return elements;
    // The dictionary is handed back through the reference parameter, so the caller owns it while
    // the context has only a bare pointer.
    context.dictionary = dictionary.get();
    // Children for which CreateElement gives null are left out, so the list holds only what was
    // really built, in document order.
    for (const xmlNode* child = XPS::FirstElementChild(document.Root()); child; child = XPS::NextElementSibling(child))
        if (auto element = XPS::CreateElement(child, context)) elements.push_back(element);
    return elements;
}

// Both builds are drawn through this function with the same size, format and render hints, so that
// their images can be compared pixel for pixel.
QImage Draw(const std::function<void(QPainter&, CXPSRenderContext&)>& render) {
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    CXPSRenderContext context;
    render(painter, context);
    return image;
}

// Kinds and page bounds of every visual, depth first.
void Describe(CXPSVisual& visual, std::string& out) {
    // Bounds are written in hundredths and cut to whole numbers, so a width of 2.5 becomes 250 and
    // differences below a hundredth mostly vanish.
    const QRectF r = visual.GetBounds();
    out += std::to_string(int(visual.GetKind())) + "[" + std::to_string(int(r.x() * 100)) + "," +
           std::to_string(int(r.y() * 100)) + "," + std::to_string(int(r.width() * 100)) + "," +
           std::to_string(int(r.height() * 100)) + "]";
    // The brackets make nesting part of the text: two siblings and a parent with one child read
    // differently even when kinds and bounds agree.
    if (const auto* children = visual.Children()) {
        out += "(";
        for (const auto& child : *children) Describe(*child, out);
        out += ")";
    }
}

} // namespace

namespace {
struct SPageCase {
    const char* name;
    std::string body;
};

// Pages of every kind of nesting, resource and property element.
std::vector<SPageCase> PageCases() {
    const std::string square = "<Path Data='M 0,0 L 40,0 40,40 0,40 Z' Fill='#C03060'/>";
    return {
        {"flat paths with text, comments and instructions between them",
         "\n  <!-- a --> " + square +
             " <?pi x?>\n<Path Data='M 50,50 L 90,50 90,90 Z' Fill='#2040A0' "
             "Stroke='#000000' StrokeThickness='3'/>\n"},
        {"page resources and canvas resources",
         "<FixedPage.Resources><ResourceDictionary><SolidColorBrush x:Key='b' Color='#10A010'/>"
         "<PathGeometry x:Key='g' Figures='M 0,0 L 30,0 0,30 Z'/></ResourceDictionary></FixedPage.Resources>"
         "<Canvas RenderTransform='1,0,0,1,20,20'><Canvas.Resources><ResourceDictionary>"
         "<SolidColorBrush x:Key='b' Color='#A01010'/></ResourceDictionary></Canvas.Resources>"
         "<Path Data='{StaticResource g}' Fill='{StaticResource b}'/></Canvas>"
         "<Path Data='{StaticResource g}' Fill='{StaticResource b}' RenderTransform='1,0,0,1,100,100'/>"},
        {"property elements of canvases and paths, nested",
         "<Canvas Opacity='0.5'><Canvas.RenderTransform><MatrixTransform Matrix='2,0,0,2,10,10'/>"
         "</Canvas.RenderTransform><Canvas.Clip><PathGeometry Figures='M 0,0 L 60,0 60,60 0,60 Z'/></Canvas.Clip>"
         "<Canvas><Path><Path.Data><PathGeometry><PathFigure StartPoint='5,5' IsClosed='true'>"
         "<PolyLineSegment Points='50,5 50,50'/></PathFigure></PathGeometry></Path.Data><Path.Fill>"
         "<LinearGradientBrush MappingMode='Absolute' StartPoint='0,0' EndPoint='50,50'><LinearGradientBrush."
         "GradientStops><GradientStop Offset='0' Color='#FF0000'/><GradientStop Offset='1' Color='#0000FF'/>"
         "</LinearGradientBrush.GradientStops></LinearGradientBrush></Path.Fill></Path></Canvas><Canvas/>"
         "</Canvas>"},
        {"a visual brush holding a canvas, and unknown elements",
         "<Unknown><Path Data='M 0,0 L 200,200' Stroke='#000000'/></Unknown>"
         "<Path Data='M 10,10 L 190,10 190,190 10,190 Z'><Path.Fill><VisualBrush Viewbox='0,0,20,20' "
         "ViewboxUnits='Absolute' Viewport='0,0,40,40' ViewportUnits='Absolute' TileMode='Tile'><VisualBrush.Visual>"
         "<Canvas>" +
             square + "</Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>"},
        {"canvases nested deeply",
         [] {
             // Forty canvases each move their content by 2,2, so the triangle starts at 80,80 and
             // is still on the 200 by 200 image.
             std::string nested;
             for (int i = 0; i < 40; ++i) nested += "<Canvas RenderTransform='1,0,0,1,2,2'>";
             nested += "<Path Data='M 0,0 L 20,0 20,20 Z' Fill='#000000'/>";
             for (int i = 0; i < 40; ++i) nested += "</Canvas>";
             return nested;
         }()},
    };
}

// Takes size and format from the compared image, so that inequality can only come from the pixels.
// The tests use it to make sure that two equal images are not merely both empty.
QImage Blank(const QImage& like) {
    QImage blank(like.size(), like.format());
    blank.fill(Qt::white);
    return blank;
}
} // namespace

TEST(XpsPageStream, StreamedPagesMatchTheTreeBuild) {
    for (const auto& c : PageCases()) {
        SCOPED_TRACE(c.name);
        MemoryParts parts;
        parts.parts[kPagePart] = WrapPage(c.body);
        CRefPtr<CXPSPageContent> page(new CXPSPageContent);
        // Load builds the elements while it reads the part. The same markup is then parsed as a
        // tree and built separately for comparison.
        ASSERT_TRUE(page->Load(&parts, kPagePart));
        const auto document = ParseXml(parts.parts[kPagePart]);
        ASSERT_TRUE(document);
        CRefPtr<CXPSResourceDictionary> dictionary;
        const auto tree = BuildFromTree(parts, *document, dictionary);
        // Compared first, and fatal, so that a missing or extra element is reported as such before
        // the descriptions and pixels.
        ASSERT_EQ(page->Elements().size(), tree.size());
        std::string streamed, built;
        for (const auto& element : page->Elements()) Describe(*element, streamed);
        // The tree's elements come as CXPSElement and are cast without a check, which holds only
        // while CreateElement makes nothing but visuals.
        for (const auto& element : tree) Describe(*static_cast<CXPSVisual*>(element.get()), built);
        EXPECT_EQ(streamed, built);
        const QImage a = Draw([&](QPainter& p, CXPSRenderContext&) { page->Render(p); });
        // The tree's elements are drawn one after another in document order, so later ones cover
        // earlier ones as on the page.
        const QImage b = Draw([&](QPainter& p, CXPSRenderContext& context) {
            for (const auto& element : tree) element->Render(p, context);
        });
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a == Blank(a));
    }
}

namespace {
// Runs every page case with enough filler to pass the kept budget. With no declared size the count
// comes from the cost per element: for a budget B and a cost E, B / E + 1000 elements cost more
// than B + 999 E. It must return void, as the ASSERT macros leave the function with a plain
// return.
void PagesTooLargeToKeep(bool declared) {
    std::string filler;
    // All copies lie on the same spot. Moved by the filler canvas they cover 194 to 197, in the
    // corner, where they hide little of the page case under test.
    const std::string dot = "<Path Data='M 196,196 L 199,196 199,199 Z' Fill='#000000'/>";
    // Declared, the markup itself must pass the budget.
    const size_t count = declared ? CXPSPageContent::kKeptPageBytes / dot.size() + 1000
                                  : CXPSPageContent::kKeptPageBytes / CXPSVisual::kElementBytes + 1000;
    for (size_t i = 0; i < count; ++i) filler += dot;
    // One line of text goes before the filler and one after it, so finding both shows that the
    // text was collected from the whole part.
    const auto words = [](int y, const char* text) {
        return "<Glyphs FontUri='/f.ttf' FontRenderingEmSize='12' OriginX='5' OriginY='" + std::to_string(y) +
               "' Fill='#000000' UnicodeString='" + text + "'/>";
    };
    // The glyphs need a real font. Without the installed file the function stops here with the
    // name of the package to install.
    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    ASSERT_TRUE(in) << "DejaVuSans.ttf missing (package fonts-dejavu-core)";
    const std::string font((std::istreambuf_iterator<char>(in)), {});
    for (const auto& c : PageCases()) {
        SCOPED_TRACE(c.name);
        FontParts parts;
        // Decides which way the page learns that it is too large: from the size the package
        // declares, or while elements are being built.
        parts.declaresSizes = declared;
        parts.parts.parts["/f.ttf"] = font;
        // The filler inside a canvas that streams its children.
        std::string& markup = parts.parts.parts[kPagePart];
        markup = WrapPage(c.body + words(120, "first words") + "<Canvas RenderTransform='1,0,0,1,-2,-2'>" + filler +
                          "</Canvas>" + words(190, "last words"));
        // A streamed page reads its part again when it is drawn, so parts must outlive it. Being
        // declared later, page is destroyed first.
        CRefPtr<CXPSPageContent> page(new CXPSPageContent);
        ASSERT_TRUE(page->Load(&parts, kPagePart));
        EXPECT_TRUE(page->IsStreamed());
        // The first elements were built before the budget was passed when no size is declared;
        // they must be gone too.
        EXPECT_TRUE(page->Elements().empty());
        const auto document = ParseXml(markup);
        ASSERT_TRUE(document);
        CRefPtr<CXPSResourceDictionary> dictionary;
        const auto tree = BuildFromTree(parts, *document, dictionary);
        bool whole = false;
        // Render answers whether the page was drawn to its end, which is kept apart from the pixel
        // comparison.
        const QImage a = Draw([&](QPainter& p, CXPSRenderContext&) { whole = page->Render(p); });
        const QImage b = Draw([&](QPainter& p, CXPSRenderContext& context) {
            for (const auto& element : tree) element->Render(p, context);
        });
        EXPECT_TRUE(whole);
        EXPECT_TRUE(a == b);
        EXPECT_FALSE(a == Blank(a));
        const std::u16string text = page->GetPageText()->GetText();
        EXPECT_NE(text.find(u"first words"), std::u16string::npos);
        EXPECT_NE(text.find(u"last words"), std::u16string::npos);
    }
}
} // namespace

// Pages too large to keep are drawn as they are read again: the same pixels
// and text as the whole page built at once, with nothing kept. A package
// that declares the part's size larger than the kept budget has the page
// streamed before any element is built; one that does not finds out as the
// elements pass the budget.
TEST(XpsPageStream, PagesTooLargeToKeepDrawAsRead) {
    for (const bool declared : {false, true}) {
        SCOPED_TRACE(declared ? "size declared" : "size not declared");
        PagesTooLargeToKeep(declared);
    }
}

TEST(XpsPageStream, BrokenAndForeignPagesGiveNoContent) {
    // In turn: a canvas that is never closed, a root element that is not the page element, and an
    // empty part.
    const std::string cases[] = {
        WrapPage("<Path Data='M 0,0 L 10,0 10,10 Z' Fill='#000000'/><Canvas>"),
        "<Canvas " + std::string(kPageNs) + "><Path Data='M 0,0 L 10,0 10,10 Z' Fill='#000000'/></Canvas>",
        "",
    };
    for (const auto& markup : cases) {
        SCOPED_TRACE(markup);
        MemoryParts parts;
        parts.parts[kPagePart] = markup;
        CRefPtr<CXPSPageContent> page(new CXPSPageContent);
        EXPECT_FALSE(page->Load(&parts, kPagePart));
        // The first case has a complete path before the markup breaks off. It must not remain as a
        // partial page.
        EXPECT_TRUE(page->Elements().empty());
        EXPECT_FALSE(page->IsComplete());
    }
}

// A subtree that is kept whole (a visual brush's canvas) ends the part at the
// cap of elements held at once: the page is not drawn rather than drawn in
// part, and says why.
TEST(XpsPageStream, HeldSubtreePastTheCapIsNotDrawnInPart) {
    const std::string square = "<Path Data='M 0,0 L 40,0 40,40 0,40 Z' Fill='#C03060'/>";
    std::string body = square + "<Path Data='M 50,50 L 150,50 150,150 50,150 Z'><Path.Fill><VisualBrush "
                                "Viewbox='0,0,10,10' ViewboxUnits='Absolute' Viewport='0,0,10,10' "
                                "ViewportUnits='Absolute' TileMode='Tile'><VisualBrush.Visual><Canvas>";
    const std::string dot = "<Path Data='M 0,0 L 5,0 5,5 Z' Fill='#000000'/>";
    // Reserves room for all the filler plus 200 characters for the closing tags and the last
    // square, so the large string is not copied as it grows.
    body.reserve(body.size() + (XPS::kMaxLiveElements + 10) * dot.size() + 200);
    // Ten more than the cap, all inside the brush's canvas, which has to be held as a whole.
    for (size_t i = 0; i < XPS::kMaxLiveElements + 10; ++i) body += dot;
    body += "</Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>" + square;
    MemoryParts parts;
    parts.parts[kPagePart] = WrapPage(body);
    CRefPtr<CXPSPageContent> page(new CXPSPageContent);
    // Load succeeds although the page cannot be drawn. The cap shows only in RenderImage, as a
    // null image with the incomplete flag set.
    ASSERT_TRUE(page->Load(&parts, kPagePart));
    bool incomplete = false;
    EXPECT_TRUE(page->RenderImage(1.0, &incomplete).isNull());
    EXPECT_TRUE(incomplete);
}

namespace {
// Hands a part over in pieces of a few bytes, as inflation may.
class PiecewiseParts final : public IXPSPartSource {
public:
    MemoryParts parts;
    // Must be at least 1, since the read loop advances by this amount.
    size_t pieceSize = 1;
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind kind) override {
        return parts.OpenPart(name, kind);
    }
    // False means only that the part does not exist. A reader that stops early still gets true,
    // and an empty part gives true without the reader being called.
    bool ReadPart(const std::string& name, PartKind, const PieceReader& reader) override {
        const auto it = parts.parts.find(name);
        if (it == parts.parts.end()) return false;
        const auto* data = reinterpret_cast<const uint8_t*>(it->second.data());
        // The last piece is shortened to what is left: 12 bytes in pieces of 7 arrive as 7 and 5.
        // With SIZE_MAX the first piece is the whole part and the next position is already past
        // its end.
        for (size_t at = 0; at < it->second.size(); at += pieceSize)
            if (!reader(data + at, std::min(pieceSize, it->second.size() - at))) break;
        return true;
    }
    CXPSImageCache* GetImageCache() override { return parts.GetImageCache(); }
};
} // namespace

// Pieces of any size give the page of the whole part; a page with an
// attribute flood is read again whole and thinned.
TEST(XpsPageStream, PiecesOfAnySizeGiveTheSamePage) {
    // The 2000 needless attributes stand before Data and Fill, so thinning that simply kept the
    // first ones would lose the path's shape and colour.
    std::string flood = "<Path";
    for (int i = 0; i < 2000; ++i) flood += " a" + std::to_string(i) + "='" + std::to_string(i) + "'";
    flood += " Data='M 120,120 L 180,120 180,180 Z' Fill='#00FF00'/>";
    // The first body has a '>' inside a comment, resources and property elements, so small pieces
    // cut through each of these. The second puts an ordinary path before the flooded one.
    const std::string bodies[] = {
        "<Canvas RenderTransform='1,0,0,1,5,5'><Canvas.Resources><ResourceDictionary><SolidColorBrush x:Key='b' "
        "Color='#102030'/></ResourceDictionary></Canvas.Resources><!-- x > y --><Path Data='M 0,0 L 50,0 50,50 Z' "
        "Fill='{StaticResource b}'/><Path><Path.Data><PathGeometry Figures='M 60,60 L 90,60 90,90 Z'/></Path.Data>"
        "<Path.Fill><SolidColorBrush Color='#FF8000'/></Path.Fill></Path></Canvas>",
        "<Path Data='M 0,0 L 50,0 50,50 Z' Fill='#FF0000'/>" + flood,
    };
    for (const auto& body : bodies) {
        PiecewiseParts whole;
        whole.parts.parts[kPagePart] = WrapPage(body);
        // The reference gets the part in a single piece.
        whole.pieceSize = SIZE_MAX;
        CRefPtr<CXPSPageContent> reference(new CXPSPageContent);
        ASSERT_TRUE(reference->Load(&whole, kPagePart));
        const QImage expected = reference->RenderImage(1.0);
        // Size 1 cuts inside every name and value, while 3 and 7 cut at shifting places. 4096
        // still splits the flooded page, whose needless attributes alone take 23,780 characters.
        for (const size_t pieceSize : {size_t(1), size_t(3), size_t(7), size_t(4096)}) {
            SCOPED_TRACE(pieceSize);
            PiecewiseParts parts;
            parts.parts.parts[kPagePart] = WrapPage(body);
            parts.pieceSize = pieceSize;
            CRefPtr<CXPSPageContent> page(new CXPSPageContent);
            ASSERT_TRUE(page->Load(&parts, kPagePart));
            EXPECT_EQ(page->Elements().size(), reference->Elements().size());
            // Equal pixels are needed besides the equal count, as a value cut between two pieces
            // could change an element without removing it.
            EXPECT_TRUE(page->RenderImage(1.0) == expected);
        }
    }
    // The flooded path is drawn.
    PiecewiseParts parts;
    // The loop only compares the page with itself in other pieces, so a flooded path lost in every
    // run would pass there. This part checks for it directly.
    parts.parts.parts[kPagePart] = WrapPage(bodies[1]);
    parts.pieceSize = 5;
    CRefPtr<CXPSPageContent> page(new CXPSPageContent);
    ASSERT_TRUE(page->Load(&parts, kPagePart));
    // The ordinary red path and the flooded one.
    ASSERT_EQ(page->Elements().size(), 2u);
    // The triangle has its corners at 120,120, 180,120 and 180,180, so 170,130 is well inside it
    // and clear of the red path.
    EXPECT_EQ(page->RenderImage(1.0).pixel(170, 130), qRgb(0, 255, 0));
}
