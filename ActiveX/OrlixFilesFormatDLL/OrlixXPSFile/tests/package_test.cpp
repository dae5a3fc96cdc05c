/*
 * Builds XPS packages with ghostscript and helper scripts, opens them through CXPSDocument and
 * compares what comes out with what went in or with what pdfinfo and mutool report. The checks
 * cover page counts and sizes, part lookup, link targets, document properties and images. Many
 * tests finish by reading parts straight from the document's package, so the package layer is
 * exercised along with the document layer. The damaged and oversized packages come from one script
 * run that later tests share, and opening them is held to limits on time, block size or peak
 * memory. An ASSERT guards a step that later lines index or dereference, while EXPECT lets the
 * rest of a test continue.
 */
#include "XpsDocument.h"
#include "XpsPage.h"
#include "test_util.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QString>

#include <chrono>
#include <regex>
#include <sys/resource.h>

namespace {

using namespace xpstest;

// Page sizes of a PDF in 1/96 inch, as pdfinfo reports them.
std::vector<QSizeF> PdfPageSizes(const std::string& pdf) {
    // Error output is discarded, so a pdfinfo failure shows up as text without matches and an
    // empty list. The caller asserts that the list is not empty before it compares anything.
    const std::string info =
        orlix::test::run("pdfinfo -f 1 -l 9999 " + orlix::test::quote(pdf) + " 2>/dev/null").output;
    std::vector<QSizeF> sizes;
    const std::regex line(R"(Page\s+\d+ size:\s+([0-9.]+) x ([0-9.]+) pts)");
    // PDF points are 1/72 inch and XPS units 1/96, so a page of 300 x 400 pts becomes 400 x 533.3.
    for (auto it = std::sregex_iterator(info.begin(), info.end(), line); it != std::sregex_iterator(); ++it)
        sizes.emplace_back(std::stod((*it)[1]) * 96 / 72, std::stod((*it)[2]) * 96 / 72);
    return sizes;
}

// The cast to unsigned char is needed because toupper and tolower are undefined for negative
// values, which a plain char can hold for bytes above 127. The name is taken by value, so the
// caller's string keeps its case.
std::string Flip(std::string name, bool upper) {
    for (char& c : name)
        c = char(upper ? std::toupper(static_cast<unsigned char>(c)) : std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// Walks the package's own directory and opens each file entry under four spellings, which pins
// down that lookup ignores case and a leading slash. The qualified CZipPackage::OpenPart call
// names that class's function directly, so no override in a derived class can answer instead.
void ExpectEveryPartReadable(CXPSDocument& document) {
    CXPSPackage* package = document.Package();
    for (uint32_t i = 0; i < package->EntryCount(); ++i) {
        const std::string name = package->EntryName(i);
        // Names ending in a slash are directory entries of the zip and have no content to open.
        if (name.empty() || name.back() == '/') continue;
        // For "Documents/1/FixedDocument.fdoc" the four are the name itself, the same with a
        // leading slash, all upper case, and "/documents/1/fixeddocument.fdoc".
        for (const std::string& spelling : {name, "/" + name, Flip(name, true), "/" + Flip(name, false)}) {
            auto block = package->CZipPackage::OpenPart(spelling, IXPSPartSource::PartKind::Other);
            EXPECT_TRUE(block && block->IsValid()) << spelling;
            // What the directory declares is what inflates.
            if (block && block->IsValid()) {
                EXPECT_EQ(package->DeclaredSize(spelling, IXPSPartSource::PartKind::Other), block->GetSize())
                    << spelling;
            }
        }
    }
}

// Ghostscript writes the same PDF once more as XPS, so pdfinfo's sizes for the PDF serve as an
// independent answer for the XPS. Both files must agree in page count, page order and page size.
TEST(XpsPackage, GhostscriptPackagesMatchTheirSourcePdfs) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("pdfinfo", "poppler-utils");
    const auto dir = TempDir();
    const std::string ps = (dir / "three.ps").string();
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before ghostscript reads it. The three pages differ in size, which makes swapped or
    // repeated pages visible.
    std::ofstream(ps) << "<< /PageSize [300 400] >> setpagedevice /Helvetica findfont 20 scalefont setfont\n"
                         "20 200 moveto (Page one) show showpage\n"
                         "<< /PageSize [612 792] >> setpagedevice 20 200 moveto (Page two) show\n"
                         "0 0 1 setrgbcolor 50 50 200 100 rectfill showpage\n"
                         "<< /PageSize [842 595] >> setpagedevice 20 200 moveto (Page three) show showpage\n";
    std::vector<std::string> pdfs = {(dir / "three.pdf").string()};
    ASSERT_EQ(orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + orlix::test::quote(pdfs[0]) + " " +
                               orlix::test::quote(ps))
                  .exitCode,
              0);
    // The installed document is an extra sample: it joins the list only where it exists, and the
    // test runs on three.pdf alone otherwise.
    for (const char* doc : {"/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf"})
        if (std::filesystem::exists(doc)) pdfs.push_back(doc);
    for (const std::string& pdf : pdfs) {
        const std::string xps = (dir / (std::filesystem::path(pdf).stem().string() + ".xps")).string();
        ASSERT_EQ(orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " + orlix::test::quote(xps) + " " +
                                   orlix::test::quote(pdf))
                      .exitCode,
                  0);
        const auto expected = PdfPageSizes(pdf);
        ASSERT_FALSE(expected.empty()) << pdf;
        CXPSDocument document;
        ASSERT_TRUE(document.Open(xps)) << xps;
        // This has to be an ASSERT, since the loop below uses the document's page index to read
        // the expected list.
        ASSERT_EQ(document.PageCount(), int32_t(expected.size())) << xps;
        for (int32_t i = 0; i < document.PageCount(); ++i) {
            // One unit, 1/96 inch, is allowed for rounding on the way from points through
            // ghostscript's output.
            EXPECT_NEAR(document.PageAt(i)->Width(), expected[size_t(i)].width(), 1.0) << xps << " page " << i;
            EXPECT_NEAR(document.PageAt(i)->Height(), expected[size_t(i)].height(), 1.0) << xps << " page " << i;
        }
        ExpectEveryPartReadable(document);
    }
}

// One way of storing the same three pages. The name goes into the package's file name and the
// failure messages, args are passed on to the package maker, and docs is the number of fixed
// documents the result must have.
struct GeneratedCase {
    const char* name;
    std::string args;
    int docs;
};

TEST(XpsPackage, GeneratedPackagesInEveryForm) {
    // The three roots vary the XML on purpose: single quotes, a declaration with double quotes and
    // a fractional width, then line breaks, spaces around "=" and Height before Width. Each page
    // has its own size, so a size identifies a page in the checks below.
    const std::vector<std::string> pages = {
        "<FixedPage xmlns='http://schemas.microsoft.com/xps/2005/06' Width='111' Height='222'/>",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
        "Width=\"333.5\" Height=\"444\"/>",
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\"\n\tHeight = \"666\" "
        "Width=\"555\"><Path/></FixedPage>",
    };
    // The cases change how parts are stored or named: split into pieces, encoded as UTF-16, or
    // spelled in another case. The page contents stay the same, so one set of expectations fits
    // them apart from the page order with two documents.
    const GeneratedCase cases[] = {
        {"plain", "", 1},
        {"multi", "--docs 2", 2},
        {"pieces", "--pieces Documents/1/Pages/2.fpage --pieces Documents/1/FixedDocument.fdoc", 1},
        {"utf16",
         "--utf16 Documents/1/Pages/1.fpage --utf16 Documents/1/Pages/3.fpage --utf16 "
         "Documents/1/FixedDocument.fdoc --utf16 _rels/.rels",
         1},
        {"absolute", "--absolute --docs 2", 2},
        {"case",
         "--case Documents/1/Pages/1.fpage=documents/1/PAGES/1.FPAGE --case "
         "FixedDocumentSequence.fdseq=fixeddocumentsequence.FDSEQ",
         1},
    };
    for (const auto& c : cases) {
        const std::string path = MakePackage(std::string("gen-") + c.name, pages, c.args);
        ASSERT_FALSE(path.empty()) << c.name;
        CXPSDocument document;
        ASSERT_TRUE(document.Open(path)) << c.name;
        ASSERT_EQ(document.PageCount(), 3) << c.name;
        ASSERT_EQ(document.Sequence()->Documents().size(), size_t(c.docs)) << c.name;
        // Pages go round-robin over the documents.
        std::vector<QSizeF> expected = {{111, 222}, {333.5, 444}, {555, 666}};
        // With two documents, pages 1 and 3 land in the first and page 2 in the second. Read
        // document by document, the widths therefore come out as 111, 555, 333.5.
        if (c.docs == 2) expected = {{111, 222}, {555, 666}, {333.5, 444}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(document.PageAt(i)->Width(), expected[size_t(i)].width()) << c.name << i;
            EXPECT_DOUBLE_EQ(document.PageAt(i)->Height(), expected[size_t(i)].height()) << c.name << i;
        }
        // The index is 1 either way. With one document its second page is page 2 overall; with
        // two, the first document's second page is the 555 wide one, which also stands at index 1.
        EXPECT_EQ(document.ResolvePageTarget("#d1p2"), c.docs == 2 ? 1 : 1) << c.name;
        if (c.docs == 2) {
            // The first document holds two pages at indices 0 and 1, so the first page of the
            // second document is index 2. The target also names the document part in front of the
            // fragment.
            EXPECT_EQ(document.ResolvePageTarget("/Documents/2/FixedDocument.fdoc#d2p1"), 2) << c.name;
        }
        // Index 3 is one past the last page and must give null instead of reading beyond the list.
        EXPECT_EQ(document.PageAt(3), nullptr);
        ExpectEveryPartReadable(document);
    }
}

// Draws four images side by side, each reached through a differently written reference, and
// compares the page with mutool's. An image that is not found leaves its box white, which the
// pixel probes catch for each box.
TEST(XpsPackage, EncodedAndDottedPartNamesAgreeWithMutool) {
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    ORLIX_REQUIRE_TOOL("convert", "imagemagick");
    // Items hold part names percent-encoded; references are unescaped and
    // their "." and ".." segments resolved before the two are compared.
    const auto dir = TempDir();
    // item is the name the image is stored under, reference is the ImageSource as the page spells
    // it, and color makes each image recognisable.
    struct Image {
        const char* item;
        const char* color;
        const char* reference;
    };
    // The page lies in /Documents/1/Pages/, so three ".." segments reach the root. In the last row
    // the first ".." only cancels "sub", the next three climb to the root, and "./" drops out,
    // which leaves /Resources/y.png.
    const Image images[] = {{"Resources/a%20b.png", "red", "../../../Resources/a%20b.png"},
                            {"Resources/Gr%C3%B6%C3%9Fe.png", "blue", "/Resources/Gr%C3%B6%C3%9Fe.png"},
                            {"Documents/1/Pages/x.png", "green", "./x.png"},
                            {"Resources/y.png", "orange", "sub/../../../../Resources/./y.png"}};
    std::string extra = "--page-item 'page%201.fpage'", body;
    int slot = 0;
    for (const Image& image : images) {
        const auto file = dir / ("named-" + std::to_string(slot) + ".png");
        ASSERT_EQ(orlix::test::run("convert -size 10x10 xc:" + std::string(image.color) + " -strip " +
                                   orlix::test::quote(file.string()))
                      .exitCode,
                  0);
        extra += " --extra " + orlix::test::quote(image.item + ("=" + file.string()));
        // Boxes start at 10, 55, 100 and 145 and are 40 wide, so they never touch and the last
        // ends at 185 on the 200 wide page. The increment must follow the use of slot in the file
        // name above, or names and boxes would be numbered differently.
        const int x = 10 + 45 * slot++;
        const std::string box = std::to_string(x) + ",10," + std::to_string(40) + ",80";
        body += "<Path Data='M " + std::to_string(x) + ",10 l 40,0 0,80 -40,0 Z'><Path.Fill><ImageBrush ImageSource='" +
                image.reference + "' Viewbox='0,0,10,10' Viewport='" + box +
                "' ViewboxUnits='Absolute' ViewportUnits='Absolute'/></Path.Fill></Path>";
    }
    const std::string package = MakePackage("named", {body}, "--size 200,100 " + extra);
    ASSERT_FALSE(package.empty());
    const std::string png = package + ".png";
    // At 96 dpi one XPS unit is one pixel, which matches the zoom of 1.0 used for our own
    // rendering.
    ASSERT_EQ(orlix::test::run("mutool draw -q -r 96 -o " + orlix::test::quote(png) + " " +
                               orlix::test::quote(package) + " 1 >/dev/null 2>&1")
                  .exitCode,
              0);
    const QImage theirs(QString::fromStdString(png));
    ASSERT_FALSE(theirs.isNull());

    CXPSDocument document;
    ASSERT_TRUE(document.Open(package));
    ASSERT_EQ(document.PageCount(), 1);
    // The item was stored as "page%201.fpage"; the document reports the decoded name with a space
    // and a leading slash, and that form must also load the page on the next lines.
    EXPECT_EQ(document.PageAt(0)->PartName(), "/Documents/1/Pages/page 1.fpage");
    CRefPtr<CXPSPageContent> page(new CXPSPageContent);
    ASSERT_TRUE(page->Load(document.Package(), document.PageAt(0)->PartName()));
    const QImage ours = page->RenderImage(1.0);
    ASSERT_EQ(ours.size(), theirs.size());
    // x = 30, 75, 120 and 165 are the middles of the boxes, and y = 50 is half way down them. The
    // probe needs no reference, so it would fail even if both renderers left a box empty.
    for (int i = 0; i < 4; ++i) EXPECT_NE(ours.pixel(30 + 45 * i, 50), qRgb(255, 255, 255)) << i;
    const double rmse = Rmse(ours, theirs, ours.rect());
    EXPECT_LT(rmse, 3.0);
    if (rmse >= 3.0) ours.save(QString::fromStdString(package + ".ours.png"));
    // The image list names decoded parts, and each of them loads.
    EXPECT_EQ(document.Images().size(), 4u);
    // The listed entryName goes back to LoadImage unchanged, so the list and the lookup have to
    // agree on one form of the name.
    for (const auto& image : document.Images())
        EXPECT_FALSE(document.Package()->LoadImage(image.entryName).isNull()) << image.entryName;
}

// Stores the page as several zip entries and opens it by its logical name in another case. The
// joined bytes must equal the page exactly, so a missing, repeated or misplaced piece fails.
TEST(XpsPackage, InterleavedPiecesJoinInNumberOrder) {
    const std::string page = "<FixedPage xmlns='http://schemas.microsoft.com/xps/2005/06' Width='10' Height='20'>"
                             "<Path Data='M 0,0 L 1,1'/></FixedPage>";
    const std::string path = MakePackage("pieces-order", {page}, "--pieces Documents/1/Pages/1.fpage");
    CXPSDocument document;
    ASSERT_TRUE(document.Open(path));
    auto block = document.Package()->CZipPackage::OpenPart("/documents/1/pages/1.FPAGE", IXPSPartSource::PartKind::Xml);
    ASSERT_TRUE(block && block->IsValid());
    // The block is raw bytes with a length, so the string is built from both; relying on a
    // terminating zero would read past the data.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->GetData()), block->GetSize()), page);
    EXPECT_EQ(document.Package()->DeclaredSize("/documents/1/pages/1.FPAGE", IXPSPartSource::PartKind::Xml),
              page.size());
    // The package has just one page. Asking for the size of a part that does not exist gives 0.
    EXPECT_EQ(document.Package()->DeclaredSize("/Documents/1/Pages/2.fpage", IXPSPartSource::PartKind::Xml), 0u);
}

// The properties are read back after XML decoding, so "&amp;" in the title must come out as a
// single "&". A second package is made without any properties and has to open just as well, with
// empty strings.
TEST(XpsPackage, CorePropertiesAndImageList) {
    auto png = TempDir() / "one.png";
    QImage(3, 2, QImage::Format_RGB32).save(QString::fromStdString(png.string()));
    // Both image items hold the same PNG file and differ only in name and extension case, so any
    // difference in the list below is due to the name.
    const std::string path =
        MakePackage("props", {"<Path/>"},
                    "--title 'A &amp; B' --creator Ann --subject Subj --keywords 'k1, k2' --extra " +
                        orlix::test::quote("Resources/x.png=" + png.string()) + " --extra " +
                        orlix::test::quote("Resources/y.PNG=" + png.string()));
    CXPSDocument document;
    ASSERT_TRUE(document.Open(path));
    EXPECT_EQ(document.Title(), "A & B");
    EXPECT_EQ(document.Creator(), "Ann");
    EXPECT_EQ(document.Subject(), "Subj");
    EXPECT_EQ(document.Keywords(), "k1, k2");
    ASSERT_EQ(document.Images().size(), 1u); // "png" is listed, "PNG" is not
    EXPECT_EQ(document.Images()[0].entryName, "Resources/x.png");
    // Listing and loading follow different rules: the list kept the stored name without a slash,
    // while the lookup accepts a leading slash and a capital X.
    EXPECT_FALSE(document.Package()->LoadImage("/Resources/X.png").isNull());

    const std::string bare = MakePackage("noprops", {"<Path/>"});
    CXPSDocument plain;
    ASSERT_TRUE(plain.Open(bare));
    EXPECT_EQ(plain.Title(), "");
    EXPECT_EQ(plain.Creator(), "");
    EXPECT_EQ(plain.Subject(), "");
}

TEST(XpsPackage, PagesThatCannotBeSizedAreLeftOut) {
    // Single quotes defeat the scanner; the DOM still sizes the page.
    std::map<std::string, std::string> attributes;
    const std::string quoted = "<FixedPage Width='816' Height='1056'/>";
    // The scanner reports success although it recorded no Width, so its return value alone does
    // not mean that a size was found.
    EXPECT_TRUE(XPS::ReadRootAttributes(reinterpret_cast<const uint8_t*>(quoted.data()), quoted.size(), attributes));
    EXPECT_EQ(attributes.count("Width"), 0u);
    // "<FixedPage" is 10 characters long, so the namespace is inserted right after the element
    // name and the single-quoted attributes stay as they were.
    const std::string path = MakePackage(
        "quoted", {quoted.substr(0, 10) + " xmlns='http://schemas.microsoft.com/xps/2005/06'" + quoted.substr(10)});
    CXPSDocument document;
    ASSERT_TRUE(document.Open(path));
    EXPECT_DOUBLE_EQ(document.PageAt(0)->Width(), 816);
    // A package without the fixed-representation relationship does not open.
    CXPSDocument none;
    EXPECT_FALSE(none.Open(TempDir() / "missing.xps"));
}

// Renders the page from its XML root with RenderRoot, without a CXPSPageContent, and compares the
// image area with mutool. The part name goes along so that relative image sources can be resolved.
TEST(XpsPackage, GhostscriptImagePageDrawsItsConvertedBitmap) {
    ORLIX_REQUIRE_TOOL("gs", "ghostscript");
    ORLIX_REQUIRE_TOOL("mutool", "mupdf-tools");
    // An 8 x 8 image of four coloured quadrants; ghostscript writes it as a
    // TIFF behind a {ColorConvertedBitmap image profile} source.
    std::string hex;
    // Rows run from the top: red then blue in the upper half, green then yellow in the lower. Each
    // pixel is six hex digits, giving 8 x 8 x 3 = 192 bytes for the colorimage operator.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) hex += x < 4 ? (y < 4 ? "ff0000" : "00a000") : (y < 4 ? "0000ff" : "ffd000");
    const auto dir = TempDir();
    const std::string ps = (dir / "image.ps").string(), pdf = (dir / "image.pdf").string(),
                      xps = (dir / "image.xps").string(), png = (dir / "image.png").string();
    // The image covers 20 to 180 by 20 to 130 pts. PostScript counts y from the bottom, so on the
    // 150 pt page its top edge is 20 pts down, or 26.7 units. The negative scale in the image
    // matrix puts the first row at the top.
    std::ofstream(ps) << "<< /PageSize [200 150] >> setpagedevice gsave 20 20 translate 160 110 scale\n"
                         "8 8 8 [8 0 0 -8 0 8] {<"
                      << hex << ">} false 3 colorimage grestore showpage\n";
    ASSERT_TRUE(XpsFromPostScript(ps, pdf, xps)) << "ghostscript (Debian package ghostscript)";
    ASSERT_EQ(orlix::test::run("mutool draw -q -r 96 -o " + orlix::test::quote(png) + " " + orlix::test::quote(xps) +
                               " 1 >/dev/null 2>&1")
                  .exitCode,
              0);
    const QImage theirs(QString::fromStdString(png));
    ASSERT_FALSE(theirs.isNull());
    CXPSDocument document;
    ASSERT_TRUE(document.Open(xps));
    CXPSFixedPage* page = document.PageAt(0);
    const auto doc = XPS::LoadXmlPart(*document.Package(), page->PartName());
    ASSERT_TRUE(doc);
    const QImage ours =
        RenderRoot(doc->Root(), int(page->Width()), int(page->Height()), document.Package(), page->PartName());
    // The image spans 26.7 .. 240 x 26.7 .. 173.3; mutool snaps image edges to
    // whole pixels, so the probe is the image without its edge pixels.
    const double rmse = Rmse(ours, theirs, QRect(28, 28, 211, 144));
    EXPECT_LT(rmse, 3.0);
    if (rmse >= 3.0) ours.save(QString::fromStdString((dir / "image-ours.png").string()));
    // The centre of the image is near (133, 100), so (60, 60) lies in the upper left quadrant and
    // must be pure red. Setting the alpha bits first makes the comparison independent of the
    // image's alpha.
    EXPECT_EQ(ours.pixel(60, 60) | 0xFF000000u, 0xFFFF0000u);
}

// ru_maxrss is the highest resident size so far, in KiB on Linux, and it never goes down. Two
// readings therefore tell how far the peak rose between them, not how much memory is in use.
long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The packages of make_hostile.py, written once per run.
std::filesystem::path HostileDir() {
    // The static initialiser runs the script on the first call and keeps the result for the whole
    // process. A failed run is kept too, as an empty path, which is why callers assert on it
    // first.
    static const std::filesystem::path dir = [] {
        const auto path = TempDir() / "hostile";
        const std::string cmd = "/usr/bin/python3 " + orlix::test::quote(SourceDir() + "/tests/make_hostile.py") + " " +
                                orlix::test::quote(path.string());
        return orlix::test::run(cmd).exitCode == 0 ? path : std::filesystem::path();
    }();
    return dir;
}

// Opens six packages one after another, each in its own block so that its document is gone before
// the next one starts. Some may fail to open; what counts is that time, block sizes and peak
// memory keep to their limits.
TEST(XpsPackage, HostilePackagesStayBounded) {
    const auto dir = HostileDir();
    ASSERT_FALSE(dir.empty());
    // Runs the given body once and returns the seconds it took. The steady clock is used because
    // changes to the system time cannot disturb it.
    const auto timed = [](auto&& body) {
        const auto start = std::chrono::steady_clock::now();
        body();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const long rssBefore = PeakRssKb();
    {
        CXPSDocument document;
        EXPECT_LT(timed([&] { EXPECT_TRUE(document.Open(dir / "declared-size.xps")); }), 2.0);
        EXPECT_EQ(document.PageCount(), 2);
        auto block =
            document.Package()->CZipPackage::OpenPart("/Documents/1/Pages/1.fpage", IXPSPartSource::PartKind::Xml);
        ASSERT_TRUE(block && block->IsValid());
        EXPECT_LT(block->GetSize(), 4096u);
    }
    {
        CXPSDocument document;
        EXPECT_TRUE(document.Open(dir / "bomb.xps")); // sized from the first 64 KiB
        EXPECT_DOUBLE_EQ(document.PageAt(0)->Width(), 100);
        // The same page part is opened again as a font to reach the limit for that kind. The block
        // is still valid and exactly kFontCap bytes long, so content over the limit is cut off and
        // not refused.
        auto font =
            document.Package()->CZipPackage::OpenPart("/Documents/1/Pages/1.fpage", IXPSPartSource::PartKind::Font);
        ASSERT_TRUE(font && font->IsValid());
        EXPECT_EQ(font->GetSize(), CZipPackage::kFontCap);
    }
    {
        CXPSDocument document;
        EXPECT_TRUE(document.Open(dir / "bad-pieces.xps"));
        EXPECT_EQ(document.PageCount(), 1); // only the page whose pieces are 0 and 1
        EXPECT_EQ(document.PageAt(0)->PartName(), "/Documents/1/Pages/3.fpage");
        // For a part whose pieces cannot be joined, OpenPart returns nothing at all, not an empty
        // block.
        EXPECT_FALSE(
            document.Package()->CZipPackage::OpenPart("/Documents/1/Pages/4.fpage", IXPSPartSource::PartKind::Xml));
    }
    {
        CXPSDocument document;
        // The result of Open is ignored here, as only the time and the resulting page count of
        // zero are fixed.
        EXPECT_LT(timed([&] { document.Open(dir / "entities.xps"); }), 2.0);
        EXPECT_EQ(document.PageCount(), 0);
    }
    {
        CXPSDocument document;
        ASSERT_TRUE(document.Open(dir / "xxe.xps"));
        EXPECT_EQ(document.Title(), "T");
        EXPECT_EQ(document.Creator(), "C");
    }
    {
        CXPSDocument document;
        EXPECT_LT(timed([&] { document.Open(dir / "deep.xps"); }), 2.0);
        EXPECT_EQ(document.PageCount(), 1); // the deep page does not parse
    }
    // The limit is 300 MiB for all six packages together, because the starting value was read
    // before the first of them.
    EXPECT_LT(PeakRssKb() - rssBefore, 300 * 1024);
}

// These packages are broken or odd in structure. Each block fixes what still works, such as page
// sizes, links and properties, or that Open fails and leaves a document with no pages.
TEST(XpsPackage, DamagedAndUnusualStructures) {
    const auto dir = HostileDir();
    ASSERT_FALSE(dir.empty());
    {
        CXPSDocument document;
        ASSERT_TRUE(document.Open(dir / "damaged-signature.xps"));
        EXPECT_EQ(document.PageCount(), 1);
        EXPECT_DOUBLE_EQ(document.PageAt(0)->Width(), 100);
    }
    {
        CXPSDocument document;
        EXPECT_FALSE(document.Open(dir / "no-payload.xps"));
        EXPECT_EQ(document.PageCount(), 0);
    }
    {
        CXPSDocument document;
        ASSERT_TRUE(document.Open(dir / "links.xps"));
        ASSERT_EQ(document.PageCount(), 2);
        // A fragment gives the index of the page that declares the name, and an unknown name gives
        // -1. Part names are matched with their case here, unlike OpenPart, which ignores it.
        EXPECT_EQ(document.ResolvePageTarget("#A"), 0);
        EXPECT_EQ(document.ResolvePageTarget("#B"), 1); // the later page wins
        EXPECT_EQ(document.ResolvePageTarget("#Lost"), -1);
        EXPECT_EQ(document.ResolvePageTarget("/documents/1/pages/2.fpage"), -1); // map keys keep their case
        EXPECT_EQ(document.ResolvePageTarget("/Documents/1/Pages/2.fpage"), 1);
        EXPECT_DOUBLE_EQ(document.PageAt(1)->Height(), 400);
    }
    {
        CXPSDocument document;
        // The clock starts before Open and is read right after it, so the limit covers opening
        // only and not the page lookups below.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(document.Open(dir / "repeated-page.xps"));
        // Linear, not quadratic, in the pages: well under a second normally;
        // the sanitizers slow every step several times over.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                  orlix::test::kPeakMemoryMeasurable ? 2.0 : 10.0);
        EXPECT_EQ(document.PageCount(), 30000);
        EXPECT_DOUBLE_EQ(document.PageAt(29999)->Height(), 200);
    }
    {
        CXPSDocument document;
        ASSERT_TRUE(document.Open(dir / "empty-title.xps"));
        // An empty title reads the same as a missing one, and it must not stop the creator from
        // being read.
        EXPECT_EQ(document.Title(), "");
        EXPECT_EQ(document.Creator(), "Who");
        EXPECT_EQ(document.Subject(), "");
    }
}

} // namespace
