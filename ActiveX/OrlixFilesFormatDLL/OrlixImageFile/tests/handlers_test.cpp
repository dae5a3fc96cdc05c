#include "ImageFileHandler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

std::string run(const std::string& command) { return orlix::test::run(command).output; }
using orlix::test::quote;

// Images made by ImageMagick at run time, shared by the tests below.
class ImageFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_temp = std::make_unique<orlix::test::TempDir>("orlix-img");
        s_dir = s_temp->path();
        const std::string d = s_dir.string() + "/";
        const std::string c = "/usr/bin/convert ";
        const std::string commands[] = {
            c + "-size 400x300 -seed 2 plasma: -density 150 -units PixelsPerInch -quality 95 " + d + "photo.JPG",
            c + "-size 100x60 gradient:red-blue -density 38 -units PixelsPerCentimeter " + d + "cm.jpg",
            c + "-size 100x60 gradient:green-yellow -density 72 -units PixelsPerInch BMP3:" + d + "plain.bmp",
            c +
                "-units PixelsPerInch -density 100 -size 100x80 xc:red -density 200 -size 120x90 gradient:green-white"
                " -density 300 -size 50x40 xc:blue " +
                d + "scan.tif",
            c +
                "-delay 10 -size 40x30 xc:red xc:green xc:blue xc:cyan xc:magenta xc:yellow xc:white xc:black"
                " xc:gray xc:orange " +
                d + "logo.gif",
            c + "-size 20x20 xc:none -fill red -draw 'rectangle 5,5 14,14' " + d + "clear.gif",
            // 32-bit bitmap with alpha: a soft red disc on nothing.
            c +
                "-size 24x16 xc:none -fill '#ff000080' -draw 'circle 12,8 12,2' -type TrueColorAlpha "
                "-define bmp:format=bmp4 " +
                d + "alpha.bmp",
            // A JPEG under a PNG name and a TIFF page turned by its orientation tag.
            c + "-size 30x20 gradient:red-blue -quality 95 JPEG:" + d + "jpeg-named.png",
            c + "-size 40x20 gradient:white-black -orient RightTop " + d + "turned.tif",
            c + "-size 32x32 xc:yellow " + d + "icon.ico",
            c + "-size 30x20 gradient:white-black -depth 16 -colorspace Gray -define png:color-type=0 " + d + "x.Png",
            c + "-size 30x20 gradient:white-black -colorspace Gray -depth 8 " + d + "art.PSD",
            c + "-size 10x10 xc:red " + d + "photo.webp",
            "/usr/bin/python3 -c \"from PIL import Image; Image.new('RGB', (30, 20), 'red').save('" + d +
                "nodpi.jpg')\"",
            // PIL writes the EXIF orientation tag (6: turn right to view).
            "/usr/bin/python3 -c \"from PIL import Image; im = Image.linear_gradient('L').resize((40, "
            "20)).convert('RGB');"
            " e = Image.Exif(); e[0x0112] = 6; im.save('" +
                d + "turned.jpg', exif=e, quality=95)\"",
        };
        s_made = true;
        for (const std::string& cmd : commands) s_made = s_made && orlix::test::run(cmd).exitCode == 0;
        fs::copy_file(s_dir / "x.Png", s_dir / "image");
        fs::copy_file(s_dir / "x.Png", s_dir / "readonly.png");
        fs::permissions(s_dir / "readonly.png", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    }
    static void TearDownTestSuite() { s_temp.reset(); }

    static std::unique_ptr<CImageFileHandler> open(const std::string& name) {
        auto handler = CreateImageFileHandler((s_dir / name).string());
        if (handler && !handler->Open((s_dir / name).string())) handler.reset();
        return handler;
    }

    static fs::path s_dir;

    static std::unique_ptr<orlix::test::TempDir> s_temp;
    static bool s_made;
};
fs::path ImageFiles::s_dir;
std::unique_ptr<orlix::test::TempDir> ImageFiles::s_temp;
bool ImageFiles::s_made = false;

struct SIdentified {
    int width, height;
    double dpiX, dpiY;
};

// A resolution in dots per inch as the reader reports it: whole when within
// rounding of a whole number (files store dots per metre or centimetre),
// else truncated.
double reported(double dpi) { return std::abs(dpi - std::round(dpi)) < 0.02 ? std::round(dpi) : std::trunc(dpi); }

// identify's answer for every frame: size and resolution in dots per inch.
std::vector<SIdentified> identify(const fs::path& file) {
    std::istringstream lines(run("/usr/bin/identify -format '%w %h %x %y %U\\n' " + quote(file.string())));
    std::vector<SIdentified> frames;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream f(line);
        SIdentified id{};
        std::string units;
        f >> id.width >> id.height >> id.dpiX >> id.dpiY >> units;
        if (units == "PixelsPerCentimeter") {
            id.dpiX = reported(id.dpiX * 2.54);
            id.dpiY = reported(id.dpiY * 2.54);
        } else if (units == "Undefined") {
            id.dpiX = id.dpiY = 96.0; // no resolution stored: the 96 dpi default
        }
        frames.push_back(id);
    }
    return frames;
}

TEST_F(ImageFiles, PagesSizesAndResolutionsAgreeWithIdentify) {
    ASSERT_TRUE(s_made);
    struct Case {
        const char* name;
        int pages;
    } cases[] = {{"photo.JPG", 1}, {"cm.jpg", 1},   {"plain.bmp", 1}, {"scan.tif", 3},
                 {"logo.gif", 10}, {"icon.ico", 1}, {"nodpi.jpg", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = open(c.name);
        ASSERT_TRUE(handler);
        const auto frames = identify(s_dir / c.name);
        ASSERT_EQ(handler->PageCount(), c.pages);
        ASSERT_EQ(frames.size(), size_t(c.pages));
        for (int i = 0; i < c.pages; ++i) {
            EXPECT_EQ(handler->PageWidth(i), frames[i].width) << i;
            EXPECT_EQ(handler->PageHeight(i), frames[i].height) << i;
            EXPECT_DOUBLE_EQ(handler->HorizontalDPI(i), frames[i].dpiX) << i;
            EXPECT_DOUBLE_EQ(handler->VerticalDPI(i), frames[i].dpiY) << i;
            EXPECT_EQ(handler->PageFormat(i), CPageBitmap::BGR);
        }
        EXPECT_EQ(handler->PageWidth(c.pages), 0);
        EXPECT_EQ(handler->HorizontalDPI(-1), 0.0);
        EXPECT_EQ(handler->GetPage(c.pages, 1.0), nullptr);
        EXPECT_EQ(handler->HasInternalZoom(), 1);
    }
    // 38 dots per centimetre is 96.52 dots per inch, reported as 96.
    EXPECT_EQ(open("cm.jpg")->HorizontalDPI(0), 96.0);
}

// Mean and largest difference between a page and ImageMagick's decoding of
// the same frame.
void expectLikeImageMagick(const CPageBitmap& page, const fs::path& file, int frame, double meanLimit) {
    const std::string rgb =
        run("/usr/bin/convert " + quote(file.string() + "[" + std::to_string(frame) + "]") + " -depth 8 rgb:-");
    ASSERT_EQ(rgb.size(), size_t(page.width) * page.height * 3);
    double total = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x)
            for (int c = 0; c < 3; ++c)
                total +=
                    std::abs(int(page.row(y)[x * 3 + 2 - c]) - int(uint8_t(rgb[(size_t(y) * page.width + x) * 3 + c])));
    EXPECT_LE(total / rgb.size(), meanLimit) << file;
}

TEST_F(ImageFiles, PagesAtFullSizeMatchImageMagick) {
    ASSERT_TRUE(s_made);
    auto jpeg = open("photo.JPG");
    ASSERT_TRUE(jpeg);
    auto page = jpeg->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->kind, CPageBitmap::BGR);
    expectLikeImageMagick(*page, s_dir / "photo.JPG", 0, 1.0);

    auto gif = open("logo.gif");
    for (int frame : {0, 4, 9}) {
        auto p = gif->GetPage(frame, 1.0);
        ASSERT_TRUE(p);
        expectLikeImageMagick(*p, s_dir / "logo.gif", frame, 0.0);
    }
    auto tif = open("scan.tif");
    for (int frame : {0, 1, 2}) {
        auto p = tif->GetPage(frame, 1.0);
        ASSERT_TRUE(p);
        expectLikeImageMagick(*p, s_dir / "scan.tif", frame, 0.5);
    }
}

TEST_F(ImageFiles, ZoomNeverEnlargesAndTruncates) {
    ASSERT_TRUE(s_made);
    auto jpeg = open("photo.JPG");
    ASSERT_TRUE(jpeg);
    struct Case {
        double zoom;
        int width, height;
    } cases[] = {{2.0, 400, 300}, {0.5, 200, 150}, {1.0, 400, 300}, {0.99995, 400, 300}, {0.3333, 133, 99}};
    for (const Case& c : cases) {
        auto page = jpeg->GetPage(0, c.zoom);
        ASSERT_TRUE(page) << c.zoom;
        EXPECT_EQ(page->width, c.width) << c.zoom;
        EXPECT_EQ(page->height, c.height) << c.zoom;
    }
    EXPECT_EQ(open("plain.bmp")->GetPage(0, 0.3333)->width, 33);
    EXPECT_EQ(jpeg->GetPage(0, 0.0), nullptr);
    EXPECT_EQ(jpeg->GetPage(0, -1.0), nullptr);
}

// Transparent parts show white, as a viewer shows them, at every zoom and
// never what an earlier drawing left.
TEST_F(ImageFiles, TransparentPartsShowWhiteEveryTime) {
    ASSERT_TRUE(s_made);
    auto gif = open("clear.gif");
    ASSERT_TRUE(gif);
    for (double zoom : {1.0, 0.5, 1.0}) {
        auto page = gif->GetPage(0, zoom);
        ASSERT_TRUE(page);
        const uint8_t* corner = page->row(0);
        EXPECT_EQ(Bytes(corner, corner + 3), (Bytes{255, 255, 255})) << zoom;
        const uint8_t* centre = page->row(page->height / 2) + (page->width / 2) * 3;
        EXPECT_EQ(Bytes(centre, centre + 3), (Bytes{0, 0, 255})) << zoom;
    }
    // A 32-bit bitmap's alpha against ImageMagick's composite on white.
    auto bmp = open("alpha.bmp");
    ASSERT_TRUE(bmp);
    auto page = bmp->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    const fs::path flat = s_dir / "alpha-on-white.ppm";
    run("/usr/bin/convert " + quote((s_dir / "alpha.bmp").string()) + " -background white -flatten " +
        quote(flat.string()));
    expectLikeImageMagick(*page, flat, 0, 1.0);
}

TEST_F(ImageFiles, OwnDecodersBehindPngAndPsd) {
    ASSERT_TRUE(s_made);
    auto png = open("x.Png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->PageCount(), 1);
    EXPECT_EQ(png->PageFormat(0), CPageBitmap::Grey); // 16-bit grey
    EXPECT_EQ(png->PageWidth(7), 30);
    EXPECT_EQ(png->HorizontalDPI(0), 72.0);
    EXPECT_EQ(png->HasInternalZoom(), 0);
    auto first = png->GetPage(0, 0.25);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 30); // zoom ignored
    EXPECT_EQ(png->GetPage(3, 1.0), first);
    EXPECT_TRUE(png->KeepsPage());

    auto psd = open("art.PSD");
    ASSERT_TRUE(psd);
    EXPECT_EQ(psd->PageFormat(0), CPageBitmap::Grey); // the kind really produced
    ASSERT_TRUE(psd->GetPage(0, 0.5));
    EXPECT_EQ(psd->GetPage(0, 0.5)->kind, CPageBitmap::Grey);
    EXPECT_EQ(psd->GetPage(3, 1.0), nullptr);
    EXPECT_EQ(psd->PageWidth(0), 30);
    EXPECT_EQ(psd->PageWidth(1), 0);
    EXPECT_EQ(psd->VerticalDPI(0), 72.0);

    EXPECT_TRUE(open("readonly.png"));
}

// Photos stand as their orientation tag says: the sizes, the page and a
// reduced page, against ImageMagick's -auto-orient.
TEST_F(ImageFiles, OrientationTagIsApplied) {
    ASSERT_TRUE(s_made);
    ASSERT_NE(
        run("/usr/bin/identify -format '%[orientation]' " + quote((s_dir / "turned.jpg").string())).find("RightTop"),
        std::string::npos);
    for (const char* name : {"turned.jpg", "turned.tif"}) {
        SCOPED_TRACE(name);
        const fs::path upright = s_dir / (std::string(name) + ".upright.ppm");
        run("/usr/bin/convert " + quote((s_dir / name).string()) + " -auto-orient " + quote(upright.string()));
        auto image = open(name);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->PageWidth(0), 20);
        EXPECT_EQ(image->PageHeight(0), 40);
        auto page = image->GetPage(0, 1.0);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->width, 20);
        EXPECT_EQ(page->height, 40);
        expectLikeImageMagick(*page, upright, 0, 1.5);
        auto half = image->GetPage(0, 0.5);
        ASSERT_TRUE(half);
        EXPECT_EQ(half->width, 10);
        EXPECT_EQ(half->height, 20);
    }
}

// A file the decoder its name picks refuses is read by the one its content
// names.
TEST_F(ImageFiles, ContentDecidesWhenTheNameMisleads) {
    ASSERT_TRUE(s_made);
    auto jpeg = open("jpeg-named.png");
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->PageWidth(0), 30);
    auto page = jpeg->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    expectLikeImageMagick(*page, s_dir / "jpeg-named.png", 0, 1.5);
    fs::copy_file(s_dir / "x.Png", s_dir / "png-named.psd", fs::copy_options::overwrite_existing);
    auto png = open("png-named.psd");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->PageWidth(0), 30);
}

// Photoshop files cut short: one cut inside the header, which ImageMagick
// refuses too, does not open; cut before or inside the merged image, a
// file either does not open or gives its whole page, never an empty page
// that claims success.
TEST_F(ImageFiles, PhotoshopFilesCutShortGiveNoEmptyPage) {
    ASSERT_TRUE(s_made);
    std::ifstream in(s_dir / "art.PSD", std::ios::binary);
    const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The merged image follows the header (26 bytes) and three sections,
    // each led by its 32-bit big-endian length.
    size_t data = 26;
    for (int section = 0; section < 3; ++section) {
        ASSERT_LE(data + 4, whole.size());
        data += 4 + (size_t(whole[data]) << 24 | size_t(whole[data + 1]) << 16 | size_t(whole[data + 2]) << 8 |
                     size_t(whole[data + 3]));
    }
    ASSERT_LT(data + 2, whole.size());
    const struct {
        const char* name;
        size_t length;
    } cuts[] = {{"cut-in-header.psd", 20},
                {"cut-before-image.psd", data},
                {"cut-in-compression.psd", data + 1},
                {"cut-in-image.psd", data + (whole.size() - data) / 2}};
    for (const auto& cut : cuts) {
        SCOPED_TRACE(cut.name);
        std::ofstream(s_dir / cut.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(cut.length));
        auto image = open(cut.name);
        if (cut.length < 26) {
            EXPECT_NE(orlix::test::run("/usr/bin/identify " + quote((s_dir / cut.name).string()) + " 2>&1").exitCode,
                      0);
            EXPECT_FALSE(image);
        }
        if (!image) continue;
        EXPECT_EQ(image->PageCount(), 1);
        EXPECT_EQ(image->PageWidth(0), 30);
        EXPECT_EQ(image->PageHeight(0), 20);
        auto page = image->GetPage(0, 1.0);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->width, 30);
        EXPECT_EQ(page->height, 20);
    }
}

TEST_F(ImageFiles, FilesThatDoNotOpen) {
    ASSERT_TRUE(s_made);
    EXPECT_EQ(CreateImageFileHandler((s_dir / "image").string()), nullptr);
    EXPECT_EQ(CreateImageFileHandler("/some.folder/image"), nullptr);
    EXPECT_FALSE(open("photo.webp")); // not a format the reader takes
    EXPECT_FALSE(open("missing.jpg"));
    EXPECT_FALSE(open("missing.png"));
    EXPECT_FALSE(open("missing.psd"));
    // A bitmap header claiming 60000 x 60000 pixels in a tiny file: refused
    // by the decoding limit, never allocated.
    {
        std::ofstream bmp(s_dir / "huge.bmp", std::ios::binary);
        const uint8_t header[54] = {'B', 'M', 0x36, 0,    0,    0, 0, 0,    0,    0, 0x36, 0, 0, 0,  40,
                                    0,   0,   0,    0x60, 0xEA, 0, 0, 0x60, 0xEA, 0, 0,    1, 0, 24, 0};
        bmp.write(reinterpret_cast<const char*>(header), sizeof header);
    }
    auto huge = open("huge.bmp");
    if (huge) {
        EXPECT_EQ(huge->GetPage(0, 1.0), nullptr);
    }
    // A JPEG whose header reads but whose data cannot be decoded (no
    // quantisation or Huffman tables): its size is known, yet it does not
    // open, as a file that does not decode.
    {
        std::ofstream jpg(s_dir / "no-tables.jpg", std::ios::binary);
        const uint8_t bytes[] = {0xFF, 0xD8,                                               // SOI
                                 0xFF, 0xC0, 0,    11,   8,   0, 16, 0, 16, 1, 1, 0x11, 0, // SOF0 16 x 16 grey
                                 0xFF, 0xDA, 0,    8,    1,   1, 0,  0, 63, 0,             // SOS
                                 0x12, 0x34, 0x56, 0xFF, 0xD9};                            // data, EOI
        jpg.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    EXPECT_FALSE(open("no-tables.jpg"));
    // Content decides, not the name: a PNG named .jpg opens as an image.
    fs::copy_file(s_dir / "x.Png", s_dir / "renamed.jpg", fs::copy_options::overwrite_existing);
    EXPECT_TRUE(open("renamed.jpg"));
}

TEST(ImageResolution, DotsPerMeterSnapToWholeInches) {
    EXPECT_EQ(DpiFromDotsPerMeter(3780), 96.0);
    EXPECT_EQ(DpiFromDotsPerMeter(11811), 300.0);
    EXPECT_EQ(DpiFromDotsPerMeter(5905), 150.0);
    EXPECT_EQ(DpiFromDotsPerMeter(2835), 72.0);
    EXPECT_EQ(DpiFromDotsPerMeter(3807), 96.0); // 96.7
    EXPECT_EQ(DpiFromDotsPerMeter(0), 0.0);
}

} // namespace
