// Opening, page geometry and rendering, checked against pdfinfo and pdftoppm.
#include "PdfTestSupport.h"
#include "TestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfImages.h"
#include "core/PdfText.h"
#include "text/Utf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <regex>
#include <thread>

using namespace PdfTest;

namespace {

// Box corners in points, before rotation is applied.
struct SReferencePage {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int rotation = 0;
};

// Page count and per-page crop box and rotation as pdfinfo reports them.
int PdfinfoPages(const std::string& file, int lastPage, std::vector<SReferencePage>& pages) {
    const std::string out = orlix::test::run("pdfinfo -box -f 1 -l " + std::to_string(lastPage) + " " +
                                             orlix::test::quote(file) + " 2>/dev/null")
                                .output;
    // Stays -1 when pdfinfo prints no page count, so a failed run cannot pass for a document with
    // zero pages.
    int count = -1;
    std::smatch m;
    for (const std::string& line : SplitLines(out)) {
        // regex_match must cover the whole line, so the three patterns cannot catch each other's
        // lines or similar text inside a longer one.
        if (std::regex_match(line, m, std::regex(R"(Pages:\s+(\d+))"))) count = std::stoi(m[1]);
        if (std::regex_match(line, m, std::regex(R"(Page\s+(\d+) rot:\s+(\d+))"))) {
            // The maximum makes the vector only grow, so a later line never drops pages already
            // recorded. pdfinfo counts from 1, hence the subtraction for the index.
            pages.resize(std::max<size_t>(pages.size(), std::stoul(m[1])));
            pages[std::stoul(m[1]) - 1].rotation = std::stoi(m[2]);
        }
        if (std::regex_match(line, m,
                             std::regex(R"(Page\s+(\d+) CropBox:\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+))"))) {
            pages.resize(std::max<size_t>(pages.size(), std::stoul(m[1])));
            SReferencePage& p = pages[std::stoul(m[1]) - 1];
            p.x1 = std::stod(m[2]);
            p.y1 = std::stod(m[3]);
            p.x2 = std::stod(m[4]);
            p.y2 = std::stod(m[5]);
        }
    }
    return count;
}

std::vector<std::string> GeometryFiles() {
    std::vector<std::string> files = {Fixture("geometry.pdf"), Fixture("manual.pdf"), Fixture("jpx.pdf"),
                                      Fixture("images.pdf")};
    for (const std::string& m : Manuals()) files.push_back(m);
    return files;
}

TEST(PdfDocument, PageCountAndSizesMatchPdfinfo) {
    for (const std::string& file : GeometryFiles()) {
        SCOPED_TRACE(file);
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
        std::vector<SReferencePage> pages;
        // At most the first eight pages are compared box by box, while the page count covers the
        // whole document.
        const int count = PdfinfoPages(file, 8, pages);
        ASSERT_EQ(doc.PageCount(), count);
        for (size_t i = 0; i < pages.size(); ++i) {
            const SPageInfo* info = doc.PageInfo(int32_t(i));
            ASSERT_NE(info, nullptr) << i;
            double w = pages[i].x2 - pages[i].x1, h = pages[i].y2 - pages[i].y1;
            // The crop box is given unrotated, but our record holds the size as displayed. Both 90
            // and 270 leave 90 after the modulo, so a 200 x 300 box turned either way is expected
            // as 300 x 200.
            if (pages[i].rotation % 180 == 90) std::swap(w, h);
            // pdfinfo prints two decimals; our record truncates the engine's value.
            EXPECT_NEAR(info->width, std::trunc(w), 1) << "page " << i;
            EXPECT_NEAR(info->height, std::trunc(h), 1) << "page " << i;
            EXPECT_EQ(info->horizontalResolution, 72);
            EXPECT_EQ(info->verticalResolution, 72);
            EXPECT_EQ(info->format, 1);
        }
    }
}

TEST(PdfDocument, GeometryOfTurnedAndCroppedPages) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("geometry.pdf"), u""), EPdfOpen::Ok);
    // Width and height of each page as displayed, after cropping and turning, in page order.
    const int expected[][2] = {{300, 200}, {200, 300}, {200, 150}, {140, 200}, {612, 792}};
    for (int i = 0; i < 5; ++i) {
        const SPageInfo* info = doc.PageInfo(i);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->width, expected[i][0]) << i;
        EXPECT_EQ(info->height, expected[i][1]) << i;
    }
    // Five pages give indexes 0 to 4, so 5 is the first one past the end. Out-of-range indexes and
    // a closed document both answer null rather than a stale record.
    EXPECT_EQ(doc.PageInfo(5), nullptr);
    EXPECT_EQ(doc.PageInfo(-1), nullptr);
    doc.Close();
    EXPECT_EQ(doc.PageInfo(0), nullptr);
    EXPECT_EQ(doc.PageCount(), 0);
}

// Renders one page with pdftoppm at the same resolution and compares the
// area both images cover; the sizes may differ by a pixel (pdftoppm rounds up).
void ExpectSameAsPdftoppm(CPdfDocument& doc, const std::string& file, int index, double zoom) {
    // A failing ASSERT leaves only this helper, so the caller goes on with its next page; the
    // trace tells which file, page and zoom a failure belongs to.
    SCOPED_TRACE(file + " page " + std::to_string(index) + " zoom " + std::to_string(zoom));
    CPageBitmap ours;
    ASSERT_EQ(doc.Render(index, zoom, ours), EPdfRender::Ok);
    EXPECT_EQ(ours.kind, CPageBitmap::BGR);
    EXPECT_EQ(ours.stride, 3 * ours.width);
    const std::string prefix = FixtureDir() + "/ref";
    char dpi[64];
    // Zoom 1 is 72 dpi, one pixel a point. All significant digits are passed on because a rounded
    // resolution would shift the glyphs and break the exact comparison below.
    std::snprintf(dpi, sizeof dpi, "%.17g", 72.0 * zoom);
    orlix::test::run("pdftoppm -cropbox -singlefile -r " + std::string(dpi) + " -f " + std::to_string(index + 1) +
                     " -l " + std::to_string(index + 1) + " " + orlix::test::quote(file) + " " +
                     orlix::test::quote(prefix) + " 2>/dev/null");
    SNetpbm ref;
    ASSERT_TRUE(ReadNetpbm(prefix + ".ppm", ref));
    EXPECT_LE(std::abs(ref.width - ours.width), 1);
    EXPECT_LE(std::abs(ref.height - ours.height), 1);
    // Only the overlap is compared, so the extra row or column that the size check tolerates is
    // never read past the smaller image.
    const int w = std::min(ref.width, ours.width), h = std::min(ref.height, ours.height);
    int maxDiff = 0;
    int64_t differing = 0;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = ours.row(y);
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                // Our rows are stored B, G, R, the reference R, G, B, so the channel index is
                // mirrored on our side only.
                const int a = row[3 * x + (2 - c)];
                const int b = ref.pixels[(size_t(y) * ref.width + x) * 3 + c];
                const int d = std::abs(a - b);
                // Reporting stops once eight samples differ, to keep a badly wrong page from
                // flooding the log. Differences of 1 count towards those eight without being
                // printed, and they still fail the final check, which demands identical samples.
                if (d > 1 && differing < 8)
                    ADD_FAILURE() << "at " << x << "," << y << " channel " << c << ": " << a << " vs " << b;
                maxDiff = std::max(maxDiff, d);
                differing += d != 0;
            }
        }
    }
    EXPECT_EQ(maxDiff, 0) << differing << " samples differ; sizes " << ours.width << "x" << ours.height << " and "
                          << ref.width << "x" << ref.height;
}

// Fits the page into a 500 pixel square by its longer side: for 612 x 792 the factors are about
// 0.817 and 0.631, and the smaller one gives a height of 500.
double ThumbnailZoom(const SPageInfo& info) { return std::min(500.0 / info.width, 500.0 / info.height); }

TEST(PdfDocument, RenderingMatchesPdftoppm) {
    for (const std::string& file : GeometryFiles()) {
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok) << file;
        const SPageInfo* info = doc.PageInfo(0);
        ASSERT_NE(info, nullptr);
        // The thumbnail zoom is usually a fraction, which tests scaling and rounding of the
        // resolution; zoom 1 tests the plain size.
        ExpectSameAsPdftoppm(doc, file, 0, ThumbnailZoom(*info));
        ExpectSameAsPdftoppm(doc, file, 0, 1.0);
    }
}

TEST(PdfDocument, TurnedAndCroppedPagesRenderLikePdftoppm) {
    const std::string file = Fixture("geometry.pdf");
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(file, u""), EPdfOpen::Ok);
    for (int page = 0; page < 5; ++page) {
        ExpectSameAsPdftoppm(doc, file, page, 1.0);
        ExpectSameAsPdftoppm(doc, file, page, 1.5);
    }
    CPageBitmap turned;
    // Index 1 is the second page, 200 x 300 in the geometry test above; at zoom 1 the bitmap must
    // have that same size in pixels.
    ASSERT_EQ(doc.Render(1, 1.0, turned), EPdfRender::Ok);
    EXPECT_EQ(turned.width, 200);
    EXPECT_EQ(turned.height, 300);
}

TEST(PdfDocument, RefusedZoomsAndMissingPages) {
    CPdfDocument doc;
    CPageBitmap page;
    EXPECT_EQ(doc.Render(0, 1.0, page), EPdfRender::NoPage); // nothing open
    ASSERT_EQ(doc.Open(Fixture("geometry.pdf"), u""), EPdfOpen::Ok);
    EXPECT_EQ(doc.Render(-1, 1.0, page), EPdfRender::NoPage);
    EXPECT_EQ(doc.Render(5, 1.0, page), EPdfRender::NoPage);
    const auto start = std::chrono::steady_clock::now();
    // NaN fails every ordered comparison, so a plain check for zoom <= 0 would let it through. 1e6
    // is finite but would make this 300 x 200 page 300 million pixels wide. The time limit around
    // the loop requires that refusal comes before any costly work.
    for (double zoom :
         {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e6, 1e300})
        EXPECT_EQ(doc.Render(0, zoom, page), EPdfRender::Refused) << zoom;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(doc.Render(0, 0.05, page), EPdfRender::Ok); // 15 x 10 pixels
    EXPECT_EQ(page.width, 15);
}

TEST(PdfDocument, Passwords) {
    struct SCase {
        const char* file;
        std::u16string password;
        EPdfOpen expected;
    } const cases[] = {
        {"manual.pdf", u"", EPdfOpen::Ok},
        {"manual.pdf", u"anything", EPdfOpen::Ok},
        {"rc4.pdf", u"", EPdfOpen::PasswordRequired},
        {"rc4.pdf", u"wrong", EPdfOpen::PasswordRequired},
        {"rc4.pdf", u"user1", EPdfOpen::Ok},
        {"rc4.pdf", u"owner1", EPdfOpen::Ok},
        {"aes256.pdf", u"", EPdfOpen::PasswordRequired},
        {"aes256.pdf", u"user2", EPdfOpen::Ok},
        {"aes256.pdf", u"owner2", EPdfOpen::Ok},
        {"aes256-umlaut.pdf", u"passwort", EPdfOpen::PasswordRequired},
        {"aes256-umlaut.pdf", u"p\u00e4sswort", EPdfOpen::Ok},
        {"aes256-umlaut.pdf", u"own\u00e9r", EPdfOpen::Ok},
        // Only an owner password: a stored password that fails gives way
        // to the empty user password.
        {"owner-only.pdf", u"", EPdfOpen::Ok},
        {"owner-only.pdf", u"stored for another file", EPdfOpen::Ok},
        {"owner-only.pdf", u"owner3", EPdfOpen::Ok},
    };
    for (const SCase& c : cases) {
        // A new document for each case, so neither a password nor an open file carries over from
        // the one before.
        CPdfDocument doc;
        EXPECT_EQ(doc.Open(Fixture(c.file), c.password), c.expected) << c.file << " / " << Utf::Utf16ToUtf8(c.password);
        if (c.expected == EPdfOpen::Ok) {
            // The fixtures in the table that open all have three pages. Rendering one as well
            // checks that the content can be used, not only that the password was accepted.
            EXPECT_EQ(doc.PageCount(), 3);
            CPageBitmap page;
            EXPECT_EQ(doc.Render(0, 0.25, page), EPdfRender::Ok);
        } else {
            EXPECT_FALSE(doc.IsOpen());
        }
    }
}

TEST(PdfDocument, DamagedFilesFailCleanlyOrOpen) {
    const char* const files[] = {"truncated-2.pdf", "truncated-3.pdf", "truncated-10.pdf", "header-only.pdf",
                                 "garbage.pdf",     "empty.pdf",       "bad-xref.pdf"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        CPdfDocument doc;
        const EPdfOpen result = doc.Open(Fixture(name), u"");
        // Damage may end in a failure or in a repaired document, but must not be reported as a
        // missing password.
        EXPECT_NE(result, EPdfOpen::PasswordRequired);
        if (result != EPdfOpen::Ok) {
            EXPECT_FALSE(doc.IsOpen());
            continue;
        }
        // Results are ignored on purpose: a repaired document may lack pages or content, and the
        // loop only requires that the calls return. Four pages at most keep it short.
        for (int32_t i = 0; i < std::min(doc.PageCount(), 4); ++i) {
            doc.PageInfo(i);
            CPageBitmap page;
            doc.Render(i, 0.5, page);
        }
        doc.InfoString(EPdfInfoKey::Title);
        doc.Images().Collect();
    }
    // One object is reused for the whole sequence, so the failures below also run against a
    // document that was open just before.
    CPdfDocument doc;
    EXPECT_EQ(doc.Open(Fixture("bad-xref.pdf"), u""), EPdfOpen::Ok); // the engine rebuilds the table
    EXPECT_EQ(doc.PageCount(), 3);
    EXPECT_EQ(doc.Open(Fixture("garbage.pdf"), u""), EPdfOpen::Failed);
    EXPECT_EQ(doc.Open(Fixture("no-pages.pdf"), u""), EPdfOpen::Failed); // a page tree without pages
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(doc.Open(Fixture("no-such-file.pdf"), u""), EPdfOpen::Failed);
    EXPECT_EQ(doc.Open(FixtureDir(), u""), EPdfOpen::Failed); // a folder
    EXPECT_EQ(doc.Open("", u""), EPdfOpen::Failed);
    // This device never ends, so an attempt to read it to the end would not return.
    EXPECT_EQ(doc.Open("/dev/zero", u""), EPdfOpen::Failed); // not a regular file
}

TEST(PdfDocument, ReopeningReplacesTheDocumentAndItsRecords) {
    CPdfDocument doc;
    ASSERT_EQ(doc.Open(Fixture("geometry.pdf"), u""), EPdfOpen::Ok);
    // Asks for the fifth page's record before reopening, so that the null check for the same index
    // below would catch a record left over from the first document.
    ASSERT_NE(doc.PageInfo(4), nullptr);
    ASSERT_EQ(doc.Open(Fixture("manual.pdf"), u""), EPdfOpen::Ok);
    EXPECT_EQ(doc.PageCount(), 3);
    const SPageInfo* info = doc.PageInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 595); // ghostscript's default A4
    EXPECT_EQ(doc.PageInfo(4), nullptr);
    // A failed open leaves nothing open.
    EXPECT_EQ(doc.Open(Fixture("rc4.pdf"), u""), EPdfOpen::PasswordRequired);
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(doc.PageCount(), 0);
}

} // namespace

namespace {

// The cache worker and the preview use separate reader objects on separate
// threads; they share only the engine's global parameters.
TEST(PdfDocument, ReadersOnSeveralThreadsRenderAsOneDoes) {
    std::vector<std::string> files = {Fixture("manual.pdf"), Fixture("geometry.pdf"), Fixture("jpx.pdf")};
    for (const std::string& m : Manuals()) files.push_back(m);
    // Filled on one thread before the others start and only read afterwards, so the threads can
    // share it without a lock.
    std::vector<CPageBitmap> expected(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        CPdfDocument doc;
        ASSERT_EQ(doc.Open(files[i], u""), EPdfOpen::Ok);
        ASSERT_EQ(doc.Render(0, 0.5, expected[i]), EPdfRender::Ok);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads are running; the other
        // locals are captured by reference and must outlive the threads.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (size_t k = 0; k < files.size(); ++k) {
                    // Each thread starts one file further on, so different documents tend to be
                    // rendered side by side. With eight files, thread 3 begins at 3 and at k = 6
                    // wraps to 9 % 8 = 1.
                    const size_t i = (k + size_t(t)) % files.size();
                    CPdfDocument doc;
                    CPageBitmap page;
                    // Evaluated left to right: a failed open skips the render, and the pixels are
                    // compared only after a successful one. Any of the three counts as one
                    // mismatch.
                    if (doc.Open(files[i], u"") != EPdfOpen::Ok || doc.Render(0, 0.5, page) != EPdfRender::Ok ||
                        page.pixels != expected[i].pixels)
                        ++mismatches;
                }
            }
        });
    }
    // Joining first makes the count final, and no thread still uses these locals when the test
    // returns.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
