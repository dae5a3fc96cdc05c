// The OrlixXPSFile module driven through COM: page information and images,
// the outline, links, text, document information, the image list, the page
// cache, and hostile packages.
#include "XpsReaderDocument.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"
#include "test_util.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <sys/resource.h>
#include <cmath>
#include <fstream>

namespace {

using namespace xpstest;

// The caller owns the result and must free it with SysFreeString.
BSTR Bstr(const std::string& text) {
    const std::u16string wide = QString::fromStdString(text).toStdU16String();
    return SysAllocStringLen(wide.data(), UINT(wide.size()));
}

// Takes ownership and frees the string, so b must not be used again until a getter has refilled
// it. Null reads as "<null>", which lets a test tell a missing string from an empty one.
std::string Text(BSTR b) {
    if (!b) return "<null>";
    std::string out = QString::fromStdU16String(std::u16string(b, SysStringLen(b))).toStdString();
    SysFreeString(b);
    return out;
}

// Gives each test its own module object in a single-threaded COM apartment. The file member holds
// the one reference the fixture owns; interfaces from As are borrowed from it.
class XpsModule : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // If creation fails, file stays null; TearDown still runs, skips the release and balances
        // CoInitializeEx.
        ASSERT_EQ(
            CoCreateInstance(CLSID_COrlixXPSFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)),
            S_OK);
    }
    void TearDown() override {
        if (file) {
            // A count of 0 proves that the test and the module gave back every other reference.
            // The release has to come before CoUninitialize.
            EXPECT_EQ(file->Release(), 0u);
        }
        CoUninitialize();
    }
    // Returns a borrowed interface: callers must not release it, nor use it after file is gone. It
    // is null if the object lacks the interface.
    template <class I>
    I* As() {
        I* itf = nullptr;
        EXPECT_EQ(file->QueryInterface(orlix::com::uuidOf<I>(), reinterpret_cast<void**>(&itf)), S_OK);
        if (itf) itf->Release(); // the object keeps it alive
        return itf;
    }
    // Hands back the raw result, since a file that cannot be opened gives S_FALSE, which a
    // SUCCEEDED check would take for success.
    HRESULT Open(const std::string& path) {
        BSTR b = Bstr(path);
        const HRESULT hr = file->OpenFile(b);
        SysFreeString(b);
        return hr;
    }
    // The page image's size, or (-1, -1) without image.
    QSize PageSize(LONG index, double zoom, CPageBitmap* out = nullptr) {
        // Starts as a non-null dummy, so GetPage must itself write null when there is no image. A
        // bad index or zoom still answers S_OK here; a page past a bound answers S_FALSE and is
        // tested without this helper.
        IUnknown* image = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(file->GetPage(index, zoom, &image), S_OK);
        if (!image) return {-1, -1};
        CPageBitmap bitmap;
        EXPECT_TRUE(orlix::readers::ReadPageImage(image, bitmap));
        image->Release();
        if (out) *out = bitmap;
        return {bitmap.width, bitmap.height};
    }
    void CheckLinksOutlineAndTargets(const std::string& package);

    IOrlixFile* file = nullptr;
};

// The levels run 1, 3, 2, 1 to test a skipped level. Targets come both with a relative part name
// and as a bare fragment, and "#d2p2" must be found although it lies in the other document. The
// entry without OutlineLevel stops the reading, so neither it nor "after the end" appears in the
// outline.
const char* kStructure =
    "<DocumentStructure xmlns=\"http://schemas.microsoft.com/xps/2005/06/documentstructure\">"
    "<DocumentStructure.Outline><DocumentOutline>"
    "<OutlineEntry OutlineLevel=\"1\" Description=\"Doc1 A\" OutlineTarget=\"../FixedDocument.fdoc#d1p2\"/>"
    "<OutlineEntry OutlineLevel=\"3\" Description=\"deep\" OutlineTarget=\"../../2/FixedDocument.fdoc#d2p2\"/>"
    "<OutlineEntry OutlineLevel=\"2\" Description=\"level 2 after 3\" OutlineTarget=\"#d1p1\"/>"
    "<OutlineEntry OutlineLevel=\"1\" Description=\"Doc1 B\" OutlineTarget=\"#d2p2\"/>"
    "<OutlineEntry Description=\"no level\" OutlineTarget=\"#d1p1\"/>"
    "<OutlineEntry OutlineLevel=\"1\" Description=\"after the end\" OutlineTarget=\"#d1p1\"/>"
    "</DocumentOutline></DocumentStructure.Outline></DocumentStructure>";

// With filler, every page is too large to keep and is read again for its
// links and targets.
std::string NavigationPackage(const std::string& filler = {}) {
    const auto dir = TempDir();
    std::ofstream(dir / "structure.xml") << kStructure;
    QImage png(7, 5, QImage::Format_RGB32);
    png.fill(Qt::red);
    png.save(QString::fromStdString((dir / "img.png").string()));
    const std::string font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    // The list alternates between the two documents, so its order is not the page order: entries
    // 0, 1, 2, 3 become global pages 0, 2, 1, 3.
    const std::vector<std::string> pages = {
        // Document 1, page 1 (global 0): text and links of every kind.
        "<Glyphs FontUri=\"/Resources/f.ttf\" FontRenderingEmSize=\"20\" OriginX=\"10\" OriginY=\"30\" "
        "Fill=\"#000000\" "
        "UnicodeString=\"Hello there\"/>"
        "<Canvas FixedPage.NavigateUri=\"https://example.com/\"><Path Data=\"M 0,40 L 50,40 50,60 0,60 Z\" "
        "Fill=\"#FF0000\" FixedPage.NavigateUri=\"../../2/FixedDocument.fdoc#d2p2\"/></Canvas>"
        "<Path Data=\"M 60,40 L 80,40 80,60 60,60 Z\" Fill=\"#00FF00\" "
        "FixedPage.NavigateUri=\"../../2/FixedDocument.fdoc#d2p2\"/>"
        "<Path Data=\"M 90,40 L 110,40 110,60 90,60 Z\" Fill=\"#0000FF\" "
        "FixedPage.NavigateUri=\"MAILTO:me@example.com\"/>"
        "<Path Data=\"M 120,40 L 140,40 140,60 120,60 Z\" Fill=\"#0000FF\" "
        "FixedPage.NavigateUri=\"file:///tmp/x.txt\"/>"
        "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" RenderTransform=\"0.7071,0.7071,-0.7071,0.7071,150,70\" "
        "Fill=\"#000000\" FixedPage.NavigateUri=\"#d1p2\"/>",
        // Document 2, page 1 (global 2).
        "<Path Data=\"M 0,0 L 10,0 10,10 0,10 Z\" Fill=\"#000000\"/>",
        // Document 1, page 2 (global 1).
        "<Path Name=\"d1p2\" Data=\"M 5,7 L 10,7 10,10 5,10 Z\" Fill=\"#000000\"/>",
        // Document 2, page 2 (global 3): the target element sits at (30, 40).
        "<Canvas RenderTransform=\"1,0,0,1,10,0\"><Path Name=\"d2p2\" Data=\"M 20,40 L 60,40 60,60 20,60 Z\" "
        "Fill=\"#000000\"/></Canvas>",
    };
    std::vector<std::string> filled;
    // The filler goes behind the page's own markup, so links keep their indexes and targets their
    // places.
    for (const auto& page : pages) filled.push_back(page + filler);
    // The fractional size shows the rounding: page width and height are cut to 200 and 100, while
    // images round up to 201 by 101. No page draws img.png; it is there for the image list.
    return MakePackage(filler.empty() ? "nav" : "nav-streamed", filled,
                       "--docs 2 --size 200.9,100.2 --title 'A title' --creator Someone --subject Things "
                       "--structure 1=" +
                           (dir / "structure.xml").string() + " --extra Resources/f.ttf=" + font +
                           " --extra Documents/1/Resources/Images/img.png=" + (dir / "img.png").string());
}

TEST_F(XpsModule, PagesInformationAndGuards) {
    // An odd start value shows whether the getter writes its result. Before a file is open, count
    // and width are 0 with S_OK.
    LONG value = -5;
    EXPECT_EQ(file->get_PageCount(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(file->get_PageWidth(0, &value), S_OK);
    EXPECT_EQ(value, 0);
    // A failed open leaves the object usable: the same one opens the real package next.
    ASSERT_EQ(Open("/nonexistent.xps"), S_FALSE);
    const std::string package = NavigationPackage();
    ASSERT_EQ(Open(package), S_OK);
    EXPECT_EQ(file->get_PageCount(&value), S_OK);
    EXPECT_EQ(value, 4);
    EXPECT_EQ(file->get_PageWidth(0, &value), S_OK);
    EXPECT_EQ(value, 200);
    EXPECT_EQ(file->get_PageHeight(0, &value), S_OK);
    EXPECT_EQ(value, 100);
    // Valid indexes are 0 to 3; both neighbours of that range give S_FALSE.
    EXPECT_EQ(file->get_PageWidth(4, &value), S_FALSE);
    EXPECT_EQ(file->get_PageWidth(-1, &value), S_FALSE);
    double dpi = 0;
    EXPECT_EQ(file->get_PageHorizontalDPI(1, &dpi), S_OK);
    EXPECT_EQ(dpi, 96.0);
    EXPECT_EQ(PageSize(0, 1.0), QSize(201, 101));
    // Half of 200.9 by 100.2 is 100.45 by 50.1, rounded up to 101 by 51.
    EXPECT_EQ(PageSize(0, 0.5), QSize(101, 51));
    // Zero, negative, not a number, infinite and huge zooms must be refused before a bitmap of
    // that size is made; 1e6 would ask for about 200 million pixels in width.
    for (double zoom : {0.0, -1.0, std::nan(""), HUGE_VAL, 1e6}) EXPECT_EQ(PageSize(0, zoom), QSize(-1, -1)) << zoom;
    EXPECT_EQ(PageSize(4, 1.0), QSize(-1, -1));
    EXPECT_EQ(PageSize(-1, 1.0), QSize(-1, -1));
    CPageBitmap bitmap;
    ASSERT_EQ(PageSize(0, 1.0, &bitmap), QSize(201, 101));
    // The red Path at (0..50, 40..60): BGRA bytes.
    const uint8_t* pixel = bitmap.pixels.data() + 50 * bitmap.stride + 25 * 4;
    // Red is the third byte and green the second. White paper would give 255 in both, so the zero
    // in green is what proves the fill was drawn.
    EXPECT_EQ(pixel[2], 255);
    EXPECT_EQ(pixel[1], 0);

    auto* info = As<IOrlixFileDocumentInfo>();
    BSTR b = nullptr;
    info->get_Title(&b);
    EXPECT_EQ(Text(b), "A title");
    info->get_Author(&b);
    EXPECT_EQ(Text(b), "Someone");
    info->get_Subject(&b);
    EXPECT_EQ(Text(b), "Things");
    // The package was made without keywords, and a missing property comes back as a null string.
    info->get_Keywords(&b);
    EXPECT_EQ(Text(b), "<null>");

    auto* text = As<IOrlixFileText>();
    text->GetPageText(0, &b);
    EXPECT_NE(Text(b).find("Hello there"), std::string::npos);
    LONG start = -1, length = -1;
    // The text's baseline is at y = 30, so this rectangle covers the whole line. "Hello there" has
    // 11 characters, the least length accepted below.
    EXPECT_EQ(text->GetTextIndexByRect(0, tagRECT{0, 0, 200, 40}, &start, &length), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_GE(length, 11);

    auto* images = As<IOrlixFileImageResource>();
    EXPECT_EQ(images->get_ImagesCount(&value), S_OK);
    ASSERT_EQ(value, 1);
    images->get_ImageName(0, &b);
    EXPECT_EQ(Text(b), "img");
    EXPECT_EQ(images->get_ImageWidth(0, &value), S_OK);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(images->get_ImageHeight(0, &value), S_OK);
    EXPECT_EQ(value, 5);
    // Unlike page sizes, an image index out of range answers S_OK and puts -1 in the value.
    EXPECT_EQ(images->get_ImageWidth(1, &value), S_OK);
    EXPECT_EQ(value, -1);
    IUnknown* image = nullptr;
    EXPECT_EQ(images->GetImage(0, &image), S_OK);
    ASSERT_TRUE(image);
    image->Release();

    EXPECT_EQ(file->CloseFile(), S_OK);
    // The borrowed interfaces outlive CloseFile because the object does, but they must answer as
    // if nothing were open.
    EXPECT_EQ(images->get_ImagesCount(&value), S_FALSE);
    info->get_Title(&b);
    EXPECT_EQ(Text(b), "<null>");
}

// One probed point and the answers expected for it. Index -1 with type 0 means no link there; page
// is -1 unless the link leads into the package.
struct LinkCase {
    tagPOINT point;
    LONG index, type;
    const char* destination;
    LONG page;
};

// Runs on kept and on streamed pages alike and must give the same answers for both. It closes the
// file at its end, so the next call can open another package on the same object.
void XpsModule::CheckLinksOutlineAndTargets(const std::string& package) {
    ASSERT_EQ(Open(package), S_OK);
    auto* links = As<IOrlixFileInternalLinks>();
    // Indexes follow the markup with a parent ahead of its children, and the first hit wins:
    // (25,50) is in both the Canvas (0) and its Path (1) and gives 0. A page destination reads
    // page|x|y; d2p2 starts at x = 20 and its Canvas shifts it by 10, hence 3|30|40. The rotated
    // square has corners near (150,70), (157,77), (150,84) and (143,77); its two opposite corners
    // (0,0) and (10,10) alone would both land on x = 150 and give a box without width.
    const LinkCase cases[] = {
        {{25, 50}, 0, 4, "https://example.com/", -1}, // the Canvas comes before its Path
        {{70, 50}, 2, 1, "3|30|40", 3},
        {{100, 50}, 3, 4, "MAILTO:me@example.com", -1},
        {{130, 50}, 4, 3, "file:///tmp/x.txt", -1},
        {{150, 77}, 5, 1, "1|5|7", 1}, // inside the rotated square only through all four corners
        {{190, 90}, -1, 0, "<null>", -1},
    };
    for (const LinkCase& c : cases) {
        LONG index = -9, type = -9, page = -9;
        tagPOINT top{-9, -9};
        // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an unwritten result fails the
        // comparison.
        VARIANT_BOOL in = 1;
        EXPECT_EQ(links->GetLinkIndex(0, c.point, &index), S_OK);
        EXPECT_EQ(index, c.index) << c.point.x;
        EXPECT_EQ(links->IsInLink(0, c.point, &in), S_OK);
        EXPECT_EQ(in, c.index >= 0 ? VARIANT_TRUE : VARIANT_FALSE);
        // For the point without a link this passes index -1, which must answer S_OK with type 0
        // and a null destination.
        EXPECT_EQ(links->GetLinkType(0, c.index, &type), S_OK);
        EXPECT_EQ(type, c.type) << c.point.x;
        BSTR b = nullptr;
        EXPECT_EQ(links->GetLinkDestination(0, c.index, &b), S_OK);
        EXPECT_EQ(Text(b), c.destination);
        EXPECT_EQ(links->GetLink(0, c.point, &page, &top), S_OK);
        EXPECT_EQ(page, c.page) << c.point.x;
    }
    LONG page = 0;
    tagPOINT top{1, 1};
    BSTR name = Bstr("d1p2");
    EXPECT_EQ(links->GetDestinationByName(name, &page, &top), S_OK);
    SysFreeString(name);
    // The call succeeds yet reports no page, although a Path of that name exists. The 0 set above
    // shows that -1 was written.
    EXPECT_EQ(page, -1);

    // Outline: levels 1, 3, 2, 1 and an entry without level that ends the part.
    auto* content = As<IOrlixFileContent>();
    struct Expect {
        const char* name;
        LONG page, offset;
        int depth;
    };
    // The offset is the top of the target element: 7 for d1p2 and 40 for d2p2. A level that skips
    // a step is pulled up, so "deep" at level 3 sits at depth 2, beside the level 2 entry after
    // it.
    const Expect expected[] = {
        {"Doc1 A", 1, 7, 1}, {"deep", 3, 40, 2}, {"level 2 after 3", 0, 0, 2}, {"Doc1 B", 3, 40, 1}};
    std::vector<std::pair<std::string, int>> seen;
    // Ids start at 1 and run without gaps; the first null item ends the outline. Each item is a
    // reference of its own and must be released.
    for (LONG id = 1;; ++id) {
        IOrlixFileContentItem* item = nullptr;
        content->GetItem(id, &item);
        if (!item) break;
        BSTR b = nullptr;
        item->get_ItemName(&b);
        const std::string itemName = Text(b);
        LONG p = -9, offset = -9;
        item->get_ItemPageIndex(&p);
        item->get_ItemOffsetFromTop(&offset);
        // Stops the test before an extra entry could read past the end of expected.
        ASSERT_LT(size_t(id - 1), std::size(expected));
        EXPECT_EQ(itemName, expected[id - 1].name);
        EXPECT_EQ(p, expected[id - 1].page) << itemName;
        EXPECT_EQ(offset, expected[id - 1].offset) << itemName;
        item->Release();
        seen.emplace_back(itemName, 0);
    }
    EXPECT_EQ(seen.size(), std::size(expected));
    content->GotoRoot();
    LONG count = 0;
    EXPECT_EQ(content->get_ChildsCount(&count), S_OK);
    // The two level 1 entries, "Doc1 A" and "Doc1 B".
    EXPECT_EQ(count, 2);
    ASSERT_EQ(content->GotoChilds(), S_OK);
    EXPECT_EQ(content->get_ChildsCount(&count), S_OK);
    EXPECT_EQ(count, 2); // "deep" and "level 2 after 3" both sit under "Doc1 A"

    // An item resolves after the reader closed the document.
    IOrlixFileContentItem* item = nullptr;
    content->GetItem(4, &item);
    ASSERT_TRUE(item);
    // Overwrites the stored page, so the getter after CloseFile has to resolve the target again to
    // come back with 3. The item must therefore hold on to what it needs from the document.
    item->put_ItemPageIndex(-2);
    file->CloseFile();
    LONG p = -9;
    item->get_ItemPageIndex(&p);
    EXPECT_EQ(p, 3);
    item->Release();
}

// Pages kept whole and pages read again as they are drawn give the same
// links, targets and outline.
TEST_F(XpsModule, LinksOutlineAndTargets) {
    std::string filler;
    // Enough elements to pass the size up to which a page is kept, at kElementBytes each; the 500
    // on top also cover the rounding down of the division. The triangles have no link and lie at x
    // 196 to 198, y 96 to 98, away from every probed point.
    const size_t count = CXPSPageContent::kKeptPageBytes / CXPSVisual::kElementBytes + 500;
    for (size_t i = 0; i < count; ++i) filler += "<Path Data=\"M 196,96 L 198,96 198,98 Z\" Fill=\"#808080\"/>";
    for (const std::string& extra : {std::string(), filler}) {
        SCOPED_TRACE(extra.empty() ? "kept" : "streamed");
        CheckLinksOutlineAndTargets(NavigationPackage(extra));
    }
}

// Rendering and outline lookup use the same document from two threads; the lookup must give the
// right target whatever page is being drawn.
TEST_F(XpsModule, OutlineResolvesWhileAnotherThreadRenders) {
    ASSERT_EQ(Open(NavigationPackage()), S_OK);
    IOrlixFileContentItem* item = nullptr;
    As<IOrlixFileContent>()->GetItem(4, &item);
    ASSERT_TRUE(item);
    std::atomic<bool> done{false};
    std::thread renderer([&] {
        for (int i = 0; i < 40; ++i) {
            IUnknown* image = nullptr;
            file->GetPage(i % 4, 0.5, &image);
            if (image) image->Release();
        }
        done = true;
    });
    int resolved = 0;
    // Goes on until the renderer is finished, and for at least 20 rounds even if it finishes
    // first, so a fast renderer cannot leave the lookup untested.
    while (!done || resolved < 20) {
        // Without this reset the getter could answer from the stored page and would not touch the
        // document again.
        item->put_ItemPageIndex(-2);
        LONG page = -9, offset = -9;
        item->get_ItemPageIndex(&page);
        item->get_ItemOffsetFromTop(&offset);
        EXPECT_EQ(page, 3);
        EXPECT_EQ(offset, 40);
        ++resolved;
    }
    // The thread uses file, so it must end before TearDown releases the object.
    renderer.join();
    item->Release();
}

TEST_F(XpsModule, EvictedPagesReloadTheirContent) {
    std::vector<std::string> bodies;
    // Each page gets its own colour, so a page mixed up with another shows. The last one, i = 24,
    // has red 240, green 15 and blue 72, still within a byte.
    for (int i = 0; i < 25; ++i)
        bodies.push_back("<Path Data=\"M 0,0 L 50,0 50,50 0,50 Z\" Fill=\"#" +
                         QString::asprintf("%02X%02X%02X", i * 10, 255 - i * 10, i * 3).toStdString() + "\"/>");
    const std::string package = MakePackage("many", bodies, "--size 50,50");
    ASSERT_EQ(Open(package), S_OK);
    std::vector<CPageBitmap> first(25);
    for (LONG i = 0; i < 25; ++i) ASSERT_EQ(PageSize(i, 1.0, &first[size_t(i)]), QSize(50, 50));
    // With 25 pages drawn and at most 20 kept, early pages have to be loaded again, while 24 is
    // the one drawn last.
    for (LONG i : {0, 3, 24, 5}) {
        CPageBitmap again;
        ASSERT_EQ(PageSize(i, 1.0, &again), QSize(50, 50));
        EXPECT_EQ(again.pixels, first[size_t(i)].pixels) << i;
        EXPECT_EQ(again.pixels[2], uint8_t(i * 10)) << i;
    }
    // The cache itself holds at most 20 pages.
    CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
    // Opened past the COM object, because the count of loaded pages is read from the document
    // class itself.
    ASSERT_TRUE(document->Open(package));
    for (int32_t i = 0; i < 25; ++i) ASSERT_TRUE(document->GetPage(i));
    EXPECT_EQ(document->LoadedPageCount(), CXPSReaderDocument::kPageCacheSize);
}

// Large pages leave the cache by their size, long before twenty are kept,
// and come back whole when they are shown again.
// A page past a bound (here a brush's canvas held whole beyond the elements
// held at once) gives no image and S_FALSE, never part of the page; the
// next page draws.
TEST_F(XpsModule, PagePastABoundAnswersFalse) {
    std::string held = "<Path Data=\"M 0,0 L 150,0 150,150 0,150 Z\"><Path.Fill><VisualBrush Viewbox=\"0,0,10,10\" "
                       "ViewboxUnits=\"Absolute\" Viewport=\"0,0,10,10\" ViewportUnits=\"Absolute\" "
                       "TileMode=\"Tile\"><VisualBrush.Visual><Canvas>";
    // Ten more elements than may be live at once, inside a brush whose canvas has to be held
    // whole.
    for (size_t i = 0; i < XPS::kMaxLiveElements + 10; ++i)
        held += "<Path Data=\"M 0,0 L 5,0 5,5 Z\" Fill=\"#000000\"/>";
    held += "</Canvas></VisualBrush.Visual></VisualBrush></Path.Fill></Path>";
    const std::string square = "<Path Data=\"M 0,0 L 40,0 40,40 0,40 Z\" Fill=\"#C03060\"/>";
    // The first page begins with a plain square that could be drawn before the brush fails, so a
    // null image shows that a half-drawn page is not handed out.
    ASSERT_EQ(Open(MakePackage("bound", {square + held, square}, "--size 100,100")), S_OK);
    IUnknown* image = reinterpret_cast<IUnknown*>(1);
    // Called directly, since PageSize expects S_OK.
    EXPECT_EQ(file->GetPage(0, 1.0, &image), S_FALSE);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(PageSize(1, 1.0), QSize(100, 100));
}

TEST(XpsReaderCache, LargePagesAreLetGoByTheirSize) {
    std::vector<std::string> bodies;
    for (int page = 0; page < 6; ++page) {
        // Builds one zigzag of 150000 points at six characters each, about 900 KB of path data a
        // page.
        std::string data = "M 10,10 L";
        for (int i = 0; i < 150000; ++i) data += i % 2 ? " 90,90" : " 10,90";
        // The decimal numbers 100000, 111111 and so on to 155555 have six digits each and so also
        // serve as hex colours.
        bodies.push_back("<Path Data=\"" + data + " Z\" Stroke=\"#" + std::to_string(100000 + page * 11111) +
                         "\" StrokeThickness=\"0.5\"/>");
    }
    const std::string package = MakePackage("large", bodies, "--size 100,100");
    ASSERT_FALSE(package.empty());
    CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
    ASSERT_TRUE(document->Open(package));
    CPageBitmap first, again;
    ASSERT_TRUE(document->RenderPage(0, 1.0, first));
    for (int32_t i = 1; i < 6; ++i) {
        ASSERT_TRUE(document->GetPage(i));
        // Six such pages are far fewer than the 20 the cache may count, so only their size can
        // push them out. At least one has to remain after each load.
        EXPECT_LE(document->LoadedPageCount(), 3u) << i;
        EXPECT_GE(document->LoadedPageCount(), 1u) << i;
    }
    // At most three of the six pages are held, and page 0 was the first one in; drawing it again
    // must give the same pixels.
    ASSERT_TRUE(document->RenderPage(0, 1.0, again));
    EXPECT_EQ(again.pixels, first.pixels);
}

TEST_F(XpsModule, HostilePackagesOpenOrFailQuickly) {
    const auto dir = TempDir() / "hostile-module";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(orlix::test::run("/usr/bin/python3 " + orlix::test::quote(SourceDir() + "/tests/make_hostile.py") + " " +
                               orlix::test::quote(dir.string()))
                  .exitCode,
              0);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".xps") continue;
        ++files;
        // In a child, so that each file's peak is its own; processor time,
        // so that a loaded machine does not look like a slow reader.
        const orlix::test::ChildOutcome o = orlix::test::runInChild([&] {
            // Refusing the package is as good as opening it. The child has to get to its return
            // without crashing or running over the limits checked below.
            if (Open(entry.path().string()) == S_OK) {
                LONG pages = 0;
                file->get_PageCount(&pages);
                // Three pages at most, so that a package with a great many pages is not read
                // through to its end.
                for (LONG i = 0; i < std::min<LONG>(pages, 3); ++i) {
                    PageSize(i, 0.5);
                    BSTR b = nullptr;
                    As<IOrlixFileText>()->GetPageText(i, &b);
                    SysFreeString(b);
                    LONG index = 0;
                    As<IOrlixFileInternalLinks>()->GetLinkIndex(i, tagPOINT{10, 10}, &index);
                }
            }
            file->CloseFile();
            return 0;
        });
        EXPECT_EQ(o.exitCode, 0) << entry.path();
        // Where peak memory cannot be measured the code also runs much slower, so the time limit
        // is ten times as long.
        EXPECT_LT(o.cpuSeconds, orlix::test::kPeakMemoryMeasurable ? 2.0 : 20.0) << entry.path();
        if (orlix::test::kPeakMemoryMeasurable) {
            EXPECT_LT(o.maxRssKiB, 300L * 1024) << entry.path();
        }
    }
    // Without a minimum, a script that wrote no packages would let the loop pass with nothing
    // tested.
    EXPECT_GE(files, 6);
}

// Forty ghostscript pages of text and shapes read one after another, as a
// viewer pages through them, in a fresh process: its peak stays far below
// what twenty cached pages with their markup trees used to hold.
TEST(XpsReaderMemory, FortyGhostscriptPagesPageByPage) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    // Its own folder: the child re-runs this test and must remove what it made.
    const orlix::test::TempDir dir("orlix-xps");
    const std::string ps = (dir / "forty.ps").string(), pdf = (dir / "forty.pdf").string();
    const std::string xps = (dir / "forty.xps").string();
    {
        std::ofstream out(ps);
        for (int page = 0; page < 40; ++page) {
            out << "/Helvetica findfont 11 scalefont setfont\n";
            // Fifty lines, 15 points apart, from y = 770 down to 35.
            for (int i = 0; i < 50; ++i)
                out << "40 " << 770 - i * 15 << " moveto (Page " << page << ", line " << i << " of the text) show\n";
            // Six hundred dots in 20 rows of 30, from (330,60) to (562,725), in five shades.
            for (int i = 0; i < 600; ++i)
                out << (i % 5) * 0.2 << " 0.3 0.6 setrgbcolor " << 330 + (i % 30) * 8 << " " << 60 + (i / 30) * 35
                    << " 3 0 360 arc fill\n";
            out << "0 setgray showpage\n";
        }
    }
    ASSERT_EQ(orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + orlix::test::quote(pdf) + " " +
                               orlix::test::quote(ps) + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " +
                               orlix::test::quote(xps) + " " + orlix::test::quote(pdf))
                  .exitCode,
              0);
    // This style starts the test program anew for the child, so its peak does not include memory
    // used by tests that ran before. The test body runs again there up to EXPECT_EXIT, with files
    // of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The result becomes the exit code and names the failed step: 2 for opening or the page count,
    // 3 for drawing, 4 for text, 1 for too much memory.
    const auto readAll = [&xps]() -> int {
        CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
        if (!document->Open(xps) || document->PageCount() != 40) return 2;
        CPageBitmap bitmap;
        for (int32_t i = 0; i < 40; ++i) {
            if (!document->RenderPage(i, 1.0, bitmap)) return 3;
            if (!document->PageText(i)) return 4;
        }
        // ru_maxrss is the highest value the process has reached and does not fall when pages are
        // freed, so one reading after the loop covers all 40 pages. The gs runs are separate
        // processes and are not in RUSAGE_SELF.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return orlix::test::kPeakMemoryMeasurable && usage.ru_maxrss > 300L * 1024 ? 1 : 0; // kilobytes
    };
    EXPECT_EXIT(
        {
            const int code = readAll();
            std::error_code ignored;
            std::filesystem::remove_all(dir.path(), ignored); // _Exit skips the destructor
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
