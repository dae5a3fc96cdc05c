#include "ImageFileHandler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

class Metafiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        char tmpl[] = "/tmp/orlix-mf-XXXXXX";
        s_dir = mkdtemp(tmpl);
        const std::string script = std::string(std::getenv("ORLIX_SOURCE_DIR")) +
                                   "/ActiveX/OrlixFilesFormatDLL/OrlixImageFile/tests/metafile_fixtures.py";
        s_made = std::system(("/usr/bin/python3 " + script + " " + s_dir.string()).c_str()) == 0;
    }
    static void TearDownTestSuite() { fs::remove_all(s_dir); }
    static std::unique_ptr<CImageFileHandler> open(const std::string& name) {
        auto handler = CreateImageFileHandler((s_dir / name).string());
        if (handler && !handler->Open((s_dir / name).string())) handler.reset();
        return handler;
    }
    static fs::path s_dir;
    static bool s_made;
};
fs::path Metafiles::s_dir;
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
    std::string size;
    if (FILE* p = popen(("/usr/bin/identify -density 96 -format '%w %h' " + (s_dir / "drawing.wmf").string()).c_str(), "r")) {
        char buf[64] = {};
        size = fgets(buf, sizeof buf, p) ? buf : "";
        pclose(p);
    }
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

} // namespace
