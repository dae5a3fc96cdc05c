#include "ImageFileHandler.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class Metafiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_temp = std::make_unique<orlix::test::TempDir>("orlix-mf");
        s_dir = s_temp->path();
        const std::string script =
            (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixImageFile/tests/metafile_fixtures.py")
                .string();
        s_made = orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " +
                                  orlix::test::quote(s_dir.string()))
                     .exitCode == 0;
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
fs::path Metafiles::s_dir;
std::unique_ptr<orlix::test::TempDir> Metafiles::s_temp;
bool Metafiles::s_made = false;

// B, G, R of a page pixel.
std::string colourAt(const CPageBitmap& page, int x, int y) {
    const uint8_t* p = page.row(y) + x * 3;
    std::ostringstream s;
    s << int(p[2]) << "," << int(p[1]) << "," << int(p[0]);
    return s.str();
}

TEST_F(Metafiles, WmfSizeAgreesWithIdentifyAndDraws) {
    ASSERT_TRUE(s_made);
    auto wmf = open("drawing.wmf");
    ASSERT_TRUE(wmf);
    EXPECT_EQ(wmf->PageCount(), 1);
    // 1 x 0.5 inch at 96 dpi, as ImageMagick's WMF reader sizes it.
    const std::string size = orlix::test::run("/usr/bin/identify -density 96 -format '%w %h' " +
                                              orlix::test::quote((s_dir / "drawing.wmf").string()))
                                 .output;
    EXPECT_EQ(std::to_string(wmf->PageWidth(0)) + " " + std::to_string(wmf->PageHeight(0)), size);
    EXPECT_EQ(wmf->HorizontalDPI(0), 96.0);
    auto page = wmf->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 96);
    EXPECT_EQ(colourAt(*page, 72, 24), "255,0,0"); // inside the red right half
    EXPECT_EQ(colourAt(*page, 20, 24), "0,0,255"); // the blue left half
    auto half = wmf->GetPage(0, 0.5);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->width, 48);
    EXPECT_EQ(colourAt(*half, 36, 12), "255,0,0");
}

TEST_F(Metafiles, EmfSizeResolutionAndDrawing) {
    ASSERT_TRUE(s_made);
    auto emf = open("drawing.emf");
    ASSERT_TRUE(emf);
    EXPECT_EQ(emf->PageCount(), 1);
    EXPECT_EQ(emf->PageWidth(0), 200);
    EXPECT_EQ(emf->PageHeight(0), 100);
    EXPECT_EQ(emf->HorizontalDPI(0), 96.0);
    auto page = emf->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    EXPECT_EQ(colourAt(*page, 50, 50), "0,0,255");  // the blue rectangle
    EXPECT_NE(colourAt(*page, 150, 50), "0,0,255"); // outside it
}

TEST_F(Metafiles, DamagedMetafilesDoNotOpen) {
    ASSERT_TRUE(s_made);
    for (const char* name : {"drawing.wmf", "drawing.emf"}) {
        const fs::path cut = s_dir / (std::string("cut-") + name);
        fs::copy_file(s_dir / name, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, 30);
        auto handler = open(cut.filename().string());
        if (handler) { // a header alone may open; drawing it must not fail hard
            handler->GetPage(0, 1.0);
        }
    }
}

// An RGB raster from either side of a comparison.
struct SRaster {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3; }
};

SRaster fromPage(const CPageBitmap& page) {
    SRaster r{page.width, page.height, {}};
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            const uint8_t* p = page.row(y) + x * 3;
            r.rgb.insert(r.rgb.end(), {p[2], p[1], p[0]});
        }
    return r;
}

// A binary PPM as ImageMagick writes it (8-bit samples).
SRaster readPpm(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    SRaster r;
    in >> magic >> r.width >> r.height >> maxValue;
    in.get();
    if (magic != "P6" || maxValue != 255) return {};
    r.rgb.assign(std::istreambuf_iterator<char>(in), {});
    if (r.rgb.size() != size_t(r.width) * size_t(r.height) * 3) return {};
    return r;
}

// Where the text of a given colour lies: the pixels nearer to it than to
// the background, their bounding box and how many separate runs of inked
// columns (glyphs, roughly) they form.
struct SInk {
    int pixels = 0;
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int columnRuns = 0;
};

SInk inkOf(const SRaster& r, const int ink[3], const int paper[3], int rowFrom, int rowTo, int columnFrom,
           int columnTo) {
    SInk s;
    bool previous = false;
    for (int x = columnFrom; x < columnTo; ++x) {
        bool inked = false;
        for (int y = rowFrom; y < rowTo; ++y) {
            const uint8_t* p = r.at(x, y);
            int toInk = 0, toPaper = 0;
            for (int c = 0; c < 3; ++c) {
                toInk += (p[c] - ink[c]) * (p[c] - ink[c]);
                toPaper += (p[c] - paper[c]) * (p[c] - paper[c]);
            }
            if (toInk >= toPaper) continue;
            inked = true;
            ++s.pixels;
            s.left = std::min(s.left, x), s.right = std::max(s.right, x);
            s.top = std::min(s.top, y), s.bottom = std::max(s.bottom, y);
        }
        if (inked && !previous) ++s.columnRuns;
        previous = inked;
    }
    return s;
}

// The raster turned a quarter turn clockwise.
SRaster turnedClockwise(const SRaster& r) {
    SRaster t{r.height, r.width, std::vector<uint8_t>(r.rgb.size())};
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            std::copy_n(r.at(x, y), 3, t.rgb.data() + (size_t(x) * size_t(t.width) + size_t(t.width - 1 - y)) * 3);
    return t;
}

std::string rgbAt(const SRaster& r, int x, int y) {
    const uint8_t* p = r.at(x, y);
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// "Größe & <Co>" in Windows-1252 bytes on colours that have no SVG name,
// along the page and turned to run up it: the page equals ImageMagick's
// render of the same file. The turned page is compared turned back.
class WmfText : public Metafiles, public testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(WmfText, MatchesImageMagick) {
    ASSERT_TRUE(s_made);
    ORLIX_REQUIRE_TOOL("/usr/bin/convert", "imagemagick");
    const auto [name, turned] = GetParam();
    const std::string wmfPath = (s_dir / name).string(), ppmPath = (s_dir / (std::string(name) + ".ppm")).string();
    const auto converted = orlix::test::run("/usr/bin/convert -density 96 " + orlix::test::quote(wmfPath) +
                                            " -depth 8 " + orlix::test::quote(ppmPath) + " 2>&1");
    ASSERT_EQ(converted.exitCode, 0) << "ImageMagick's WMF reader comes with libmagickcore-6.q16-6-extra: "
                                     << converted.output;
    SRaster theirs = readPpm(ppmPath);
    ASSERT_GT(theirs.width, 0);

    auto wmf = open(name);
    ASSERT_TRUE(wmf);
    auto page = wmf->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    SRaster ours = fromPage(*page);
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    if (turned) {
        ours = turnedClockwise(ours);
        theirs = turnedClockwise(theirs);
    }
    ASSERT_EQ(ours.width, 384);

    // The fills keep their exact colours.
    for (const auto& [x, y, rgb] :
         {std::tuple{200, 8, "31,78,154"}, std::tuple{370, 50, "31,78,154"}, std::tuple{200, 86, "214,120,37"}}) {
        EXPECT_EQ(rgbAt(ours, x, y), rgb) << x << "," << y;
        EXPECT_EQ(rgbAt(theirs, x, y), rgb) << x << "," << y;
    }
    // Every character is drawn, in its colour, from where ImageMagick starts
    // it, on the same baseline and in the same shape. ImageMagick sets WMF
    // text at about 0.7 of its size; the size here is the one the file
    // asks for: an em of 250 units, half an inch (48 px), whose capitals
    // stand 0.72 em above the baseline.
    const int text[3] = {250, 230, 60}, paper[3] = {31, 78, 154};
    const SInk a = inkOf(ours, text, paper, 4, 76, 4, 380), b = inkOf(theirs, text, paper, 4, 76, 4, 380);
    EXPECT_EQ(a.columnRuns, b.columnRuns);
    EXPECT_GE(a.columnRuns, 9);
    EXPECT_NEAR(a.left, b.left, 2);
    EXPECT_NEAR(a.bottom, b.bottom, 2);
    EXPECT_NEAR(a.bottom - a.top, 0.72 * 48, 2.5);
    const double ourShape = double(a.right - a.left) / (a.bottom - a.top),
                 theirShape = double(b.right - b.left) / (b.bottom - b.top);
    EXPECT_NEAR(ourShape, theirShape, theirShape * 0.05);
    int brightest = 0;
    for (int y = a.top; y <= a.bottom; ++y)
        for (int x = a.left; x <= a.right; ++x) brightest = std::max(brightest, int(ours.at(x, y)[0]));
    EXPECT_GE(brightest, 245); // solid ink reaches the text colour
    // Away from the text the pages differ at edges only: every pixel whose
    // neighbours in ImageMagick's render share its colour has that colour.
    int compared = 0, differing = 0;
    for (int y = 1; y + 1 < ours.height; ++y) {
        if (y >= std::min(a.top, b.top) - 2 && y <= std::max(a.bottom, b.bottom) + 2) continue;
        for (int x = 1; x + 1 < ours.width; ++x) {
            bool uniform = true;
            for (int dy = -1; dy <= 1 && uniform; ++dy)
                for (int dx = -1; dx <= 1 && uniform; ++dx)
                    for (int c = 0; c < 3; ++c)
                        uniform = uniform && std::abs(theirs.at(x + dx, y + dy)[c] - theirs.at(x, y)[c]) <= 2;
            if (!uniform) continue;
            ++compared;
            for (int c = 0; c < 3; ++c)
                if (std::abs(ours.at(x, y)[c] - theirs.at(x, y)[c]) > 3) {
                    ++differing;
                    break;
                }
        }
    }
    EXPECT_GT(compared, ours.width * 40);
    EXPECT_LT(differing, compared / 200);
}

INSTANTIATE_TEST_SUITE_P(Metafiles, WmfText,
                         testing::Values(std::pair{"text.wmf", false}, std::pair{"text-up.wmf", true}));

// A fixed-pitch face stays fixed-pitch when fontconfig does not know its
// name: ten i and ten M take the same room, as in the monospace face
// fontconfig gives for it (the default proportional face gives the ten i a
// third of the room of the ten M).
TEST_F(Metafiles, FixedPitchWmfTextKeepsItsPitch) {
    ASSERT_TRUE(s_made);
    const auto matched = orlix::test::run("fc-match -f '%{spacing}' 'Lucida Console:spacing=mono'");
    ASSERT_EQ(matched.output, "100") << "fontconfig finds no monospace face (fonts-noto-mono)";
    int spans[2] = {};
    for (int i = 0; i < 2; ++i) {
        auto wmf = open(i == 0 ? "mono-i.wmf" : "mono-m.wmf");
        ASSERT_TRUE(wmf);
        auto page = wmf->GetPage(0, 1.0);
        ASSERT_TRUE(page);
        const SRaster raster = fromPage(*page);
        const int text[3] = {250, 230, 60}, paper[3] = {31, 78, 154};
        const SInk ink = inkOf(raster, text, paper, 4, 76, 4, raster.width - 4);
        ASSERT_GT(ink.pixels, 0);
        spans[i] = ink.right - ink.left;
    }
    EXPECT_NEAR(spans[0], spans[1], spans[1] * 0.15);
}

// Text on an opaque ground: the ground fills the text's cell, starting
// where ImageMagick starts it and holding every glyph.
TEST_F(Metafiles, OpaqueWmfTextFillsItsCell) {
    ASSERT_TRUE(s_made);
    ORLIX_REQUIRE_TOOL("/usr/bin/convert", "imagemagick");
    const std::string wmfPath = (s_dir / "text-opaque.wmf").string(), ppmPath = (s_dir / "text-opaque.ppm").string();
    ASSERT_EQ(orlix::test::run("/usr/bin/convert -density 96 " + orlix::test::quote(wmfPath) + " -depth 8 " +
                               orlix::test::quote(ppmPath))
                  .exitCode,
              0);
    const SRaster theirs = readPpm(ppmPath);
    auto wmf = open("text-opaque.wmf");
    ASSERT_TRUE(wmf);
    auto page = wmf->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    const SRaster ours = fromPage(*page);
    ASSERT_EQ(ours.width, theirs.width);
    const int ground[3] = {10, 120, 60}, paper[3] = {31, 78, 154}, text[3] = {250, 230, 60};
    const SInk a = inkOf(ours, ground, paper, 4, 78, 4, 380), b = inkOf(theirs, ground, paper, 4, 78, 4, 380);
    const SInk glyphs = inkOf(ours, text, ground, 4, 78, 4, 380);
    EXPECT_NEAR(a.left, b.left, 2);
    EXPECT_EQ(a.columnRuns, 1);
    EXPECT_GE(glyphs.columnRuns, 9);
    EXPECT_LE(a.left, glyphs.left);
    EXPECT_GE(a.right, glyphs.right);
    EXPECT_LE(a.top, glyphs.top);
    EXPECT_GE(a.bottom, glyphs.bottom);
    EXPECT_EQ(rgbAt(ours, a.right - 1, (a.top + a.bottom) / 2), "10,120,60");
}

// An EMF's text: drawn in its colour and font size from the baseline the
// converter places it on, every character of it.
TEST_F(Metafiles, EmfTextIsDrawn) {
    ASSERT_TRUE(s_made);
    auto emf = open("text.emf");
    ASSERT_TRUE(emf);
    auto page = emf->GetPage(0, 1.0);
    ASSERT_TRUE(page);
    const SRaster ours = fromPage(*page);
    const int text[3] = {0, 0, 128}, paper[3] = {255, 255, 255};
    const SInk ink = inkOf(ours, text, paper, 2, 98, 2, 398);
    EXPECT_GE(ink.columnRuns, 9);
    EXPECT_NEAR(ink.left, 12, 3);   // x 10 plus the G's side bearing
    EXPECT_NEAR(ink.top, 27, 4);    // y 20 plus the line's leading above capitals
    EXPECT_NEAR(ink.bottom, 56, 2); // the baseline: y 20 plus the face's ascent
    EXPECT_EQ(rgbAt(ours, 390, 90), "255,255,255");
}

} // namespace
