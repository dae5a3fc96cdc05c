// Whole-page rendering against ddjvu: every page of every fixture at full
// size and as a thumbnail, plus the compositing rules on hand-made pages.
#include "core/DjVuDocument.h"
#include "core/DjVuRender.h"
#include "TestSupport.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

using namespace DjVuTest;

namespace {

// Pixels are packed three bytes each in R, G, B order with no row padding, so pixel (x, y) starts
// at (y * width + x) * 3. CDjVuBitmap counts its rows from the bottom instead, which is why the
// comparisons go through PixelOf.
struct SPpm {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb; // top row first
};

// Accepts binary P6 files with 8-bit channels. A header of another kind, a size that is not
// positive or pixel data that ends early returns false, and out may then be partly filled, so
// callers must check the result before using it.
bool ReadPpm(const std::string& path, SPpm& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> out.width >> out.height >> maxval;
    // Exactly one whitespace byte separates maxval from the pixels. Skipping whitespace in general
    // would also swallow leading pixel bytes that happen to have the value of a space or a
    // newline.
    in.get();
    if (magic != "P6" || maxval != 255 || out.width <= 0 || out.height <= 0) return false;
    // The size_t cast comes first so that the product is not computed in 32 bits.
    out.rgb.resize(size_t(out.width) * out.height * 3);
    in.read(reinterpret_cast<char*>(out.rgb.data()), static_cast<std::streamsize>(out.rgb.size()));
    return bool(in);
}

// R, G, B of pixel (x, row from the top) of a format 0, 3 or 4 bitmap.
void PixelOf(const CDjVuBitmap& b, int32_t x, int32_t top, uint8_t* rgb) {
    // Bitmap row 0 is the bottom one: in a page 300 high, top = 0 reads row 299.
    const uint8_t* row = b.Row(b.GetHeight() - 1 - top);
    // Bilevel rows hold one byte per pixel, and a nonzero byte is black. Grey8 holds brightness
    // directly, so the two cases must stay apart although both are one byte wide.
    if (b.GetFormat() == CDjVuBitmap::Bilevel) {
        rgb[0] = rgb[1] = rgb[2] = row[x] ? 0 : 255;
    } else if (b.GetFormat() == CDjVuBitmap::Grey8) {
        rgb[0] = rgb[1] = rgb[2] = row[x];
    } else {
        // Colour rows are stored B, G, R and are swapped here to match the PPM order.
        rgb[0] = row[x * 3 + 2];
        rgb[1] = row[x * 3 + 1];
        rgb[2] = row[x * 3];
    }
}

// Compare splits its figures between pixels under the mask and all others, because glyph colours
// can be held to exact equality where background layers cannot. CompareScaled has no mask and
// fills just pixels, mean and max.
struct SStats {
    int64_t pixels = 0;
    int64_t maskPixels = 0;
    int maskMax = 0; // largest channel difference under the mask
    int64_t maskDiffering = 0;
    double mean = 0; // mean channel difference elsewhere
    int max = 0;
};

// Walks the reference's size, so ours must be at least that large, and so must the mask when there
// is one; the caller asserts equal page sizes first. A null mask puts every pixel in the
// "elsewhere" group.
SStats Compare(const CDjVuBitmap& ours, const SPpm& ref, const CDjVuBitmap* mask) {
    SStats s;
    double sum = 0;
    int64_t n = 0;
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) {
            uint8_t p[3];
            PixelOf(ours, x, y, p);
            const uint8_t* r = &ref.rgb[(size_t(y) * ref.width + x) * 3];
            int d = 0;
            // A pixel's difference is that of its worst channel: (10, 20, 30) against (12, 20, 25)
            // gives 5.
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - int(r[c])));
            // The mask is a bitmap too, so its rows need the same flip as in PixelOf.
            const bool inMask = mask && mask->Row(mask->GetHeight() - 1 - y)[x];
            if (inMask) {
                ++s.maskPixels;
                s.maskMax = std::max(s.maskMax, d);
                s.maskDiffering += d != 0;
            } else {
                for (int c = 0; c < 3; ++c) sum += std::abs(int(p[c]) - int(r[c]));
                // The mean is taken per channel, not per pixel, hence three samples for each
                // pixel.
                n += 3;
                s.max = std::max(s.max, d);
            }
            ++s.pixels;
        }
    // When the mask covers the whole page no samples are left, and the mean is 0 rather than a
    // division by zero.
    s.mean = n ? sum / double(n) : 0;
    return s;
}

// Area-averages a rendered page to the reference's size: each reference
// pixel takes the rendered pixels it covers, weighted by the covered share.
SStats CompareScaled(const CDjVuBitmap& ours, const SPpm& ref) {
    SStats s;
    double sum = 0;
    const int32_t sw = ours.GetWidth(), sh = ours.GetHeight();
    // Rendered pixels per reference pixel, usually not whole. With 5 rendered columns for 2
    // reference columns fx is 2.5: the first takes columns 0 and 1 whole and half of column 2, the
    // second takes the other half and columns 3 and 4.
    const double fx = double(sw) / ref.width, fy = double(sh) / ref.height;
    for (int32_t y = 0; y < ref.height; ++y)
        for (int32_t x = 0; x < ref.width; ++x) {
            const double ax = x * fx, bx = (x + 1) * fx, ay = y * fy, by = (y + 1) * fy;
            double acc[3] = {0, 0, 0}, total = 0;
            // Starts at the rendered row that contains ay, which may be covered only in part. The
            // test against sh keeps a by that floating point rounds slightly past the last row
            // from reading outside the bitmap.
            for (int32_t yy = int32_t(ay); yy < sh && yy < by; ++yy) {
                // The height of the overlap between rendered row yy and the span from ay to by: 1
                // for a row fully inside, less at either end.
                const double wy = std::min<double>(yy + 1, by) - std::max<double>(yy, ay);
                for (int32_t xx = int32_t(ax); xx < sw && xx < bx; ++xx) {
                    const double w = wy * (std::min<double>(xx + 1, bx) - std::max<double>(xx, ax));
                    uint8_t p[3];
                    PixelOf(ours, xx, yy, p);
                    for (int c = 0; c < 3; ++c) acc[c] += w * p[c];
                    total += w;
                }
            }
            const uint8_t* r = &ref.rgb[(size_t(y) * ref.width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Dividing by the summed weights gives the average, which is rounded to a whole
                // level before comparing, as the reference holds whole levels. The tiny lower
                // bound prevents a division by zero if no rendered pixel was covered.
                const int d = std::abs(int(std::lround(acc[c] / std::max(total, 1e-9))) - int(r[c]));
                sum += d;
                s.max = std::max(s.max, d);
            }
            ++s.pixels;
        }
    s.mean = s.pixels ? sum / double(s.pixels * 3) : 0;
    return s;
}

// One line of the list: a path relative to the fixture directory and the page count the document
// must report.
struct SDoc {
    std::string path;
    int32_t pages = 0;
};

std::vector<SDoc> RenderList() {
    std::vector<SDoc> docs;
    for (const std::string& line : ReadLines(FixtureDir() + "/render/list.txt")) {
        // Fields are split at whitespace, so a path in the list cannot contain spaces.
        std::istringstream in(line);
        SDoc d;
        in >> d.path >> d.pages;
        docs.push_back(d);
    }
    return docs;
}

// The array reference of length 5 takes exactly four characters and the terminator, so an id of
// another length does not compile.
bool HasChunk(CDjVuPage& page, const char (&id)[5]) { return page.GetForm()->FindFirst(IffId(id)) != nullptr; }

} // namespace

TEST(DjVuRender, EveryFixturePageAgreesWithDdjvu) {
    const std::vector<SDoc> docs = RenderList();
    // Guards against a shortened list, with which the loop below would pass after checking next to
    // nothing. The count of checked pages at the end serves the same purpose.
    ASSERT_GT(docs.size(), 30u);
    int checked = 0;
    for (const SDoc& d : docs) {
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(FixtureDir() + "/" + d.path)) << d.path;
        ASSERT_EQ(doc->PageCount(), d.pages) << d.path;
        for (int32_t i = 0; i < d.pages; ++i) {
            SCOPED_TRACE(d.path + " page " + std::to_string(i + 1));
            CRefPtr<CDjVuPage> page = doc->GetPage(i);
            ASSERT_TRUE(page);
            CRefPtr<CDjVuBitmap> ours = DjVuRender::RenderPage(*page, 1.0);
            ASSERT_TRUE(ours);
            // This holds at full size. Reduced bilevel pages come out as Grey8 while their kind
            // stays bilevel.
            EXPECT_EQ(ours->GetFormat(), DjVuRender::PageKind(*page));
            SPpm ref;
            // Reference files number pages from 1 and GetPage counts from 0, so page index 0 pairs
            // with "-r1.ppm".
            ASSERT_TRUE(ReadPpm(FixtureDir() + "/" + d.path + "-r" + std::to_string(i + 1) + ".ppm", ref));
            ASSERT_EQ(ours->GetWidth(), ref.width);
            ASSERT_EQ(ours->GetHeight(), ref.height);
            CRefPtr<CDjVuBitmap> mask;
            // The mask is decoded separately and turned by the page's orientation, because the
            // rendered page is already upright; without the turn Compare would sort pixels by the
            // wrong positions. Pages without a mask leave it null.
            if (CRefPtr<CJB2Image> jb2 = page->GetMask())
                if (CRefPtr<CDjVuBitmap> m = jb2->Render())
                    mask = DjVuRender::Rotate(*m, DjVuRender::QuarterTurns(page->GetInfo()->orientation));
            const SStats s = Compare(*ours, ref, mask.get());
            const bool fg44 = HasChunk(*page, "FG44");
            const bool masked = static_cast<bool>(mask);
            // Printed before the checks so that the measured figures are in the log even when a
            // limit below fails.
            std::printf("%-40s p%-2d %dx%d kind %d mean %.3f max %d mask %lld max %d differing %lld\n", d.path.c_str(),
                        i + 1, ref.width, ref.height, ours->GetFormat(), s.mean, s.max, (long long)s.maskPixels,
                        s.maskMax, (long long)s.maskDiffering);
            // With no slash in the path, rfind gives npos, and adding 1 wraps to 0, which keeps
            // the whole name.
            const std::string name = d.path.substr(d.path.rfind('/') + 1);
            // The order of the branches matters: the fixtures with known differences are picked
            // out by name before the general limits for masked and unmasked pages, which they
            // would otherwise fall into.
            if (ours->GetFormat() == CDjVuBitmap::Bilevel || name == "cpal-text.djvu") {
                // Bilevel pages and cpaldjvu's palette pages (every glyph
                // decoded, however many shape pixels it takes) are exact.
                EXPECT_EQ(s.max, 0);
                EXPECT_EQ(s.maskMax, 0);
            } else if (name == "comp-bg-nofg.djvu") {
                // ddjvu drops a background that has no foreground colours
                // over it; here it stays, under a black mask.
                EXPECT_EQ(s.maskMax, 0);
            } else if (name == "comp-fgbz.djvu") {
                // ddjvu shows a palette without a background as a black
                // mask; here the glyphs keep their colours on white.
                EXPECT_EQ(s.max, 0);
                // The glyph colours cannot be compared here, so the number of mask pixels is
                // pinned instead. The palette test further down expects the same count of coloured
                // pixels.
                EXPECT_EQ(s.maskPixels, 5664);
            } else if (name == "bg-subsampled.djvu") {
                // A layer at a third of the page is enlarged; ddjvu
                // interpolates a little differently.
                EXPECT_LE(s.mean, 1.0);
            } else if (name == "iw44-crcbhalf.djvu") {
                // ddjvu honours the half-resolution chroma flag, the layer
                // decoder does not: chroma edges differ, the whole stays close.
                EXPECT_LE(s.mean, 1.0);
            } else if (masked) {
                // Palette colours and black masks are exact. ddjvu
                // interpolates a foreground layer where it is replicated here.
                EXPECT_LE(s.maskMax, fg44 ? 12 : 0);
                // This limit covers the pixels outside the mask, where the background shows.
                EXPECT_LE(s.mean, 2.0);
            } else {
                // Without a mask every pixel lies in the "elsewhere" group, so this bounds each
                // channel of the whole page.
                EXPECT_LE(s.max, 2);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 60);
}

TEST(DjVuRender, ThumbnailsAgreeWithDdjvu) {
    for (const SDoc& d : RenderList()) {
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        ASSERT_TRUE(doc->Open(FixtureDir() + "/" + d.path));
        for (int32_t i = 0; i < d.pages; ++i) {
            SCOPED_TRACE(d.path + " page " + std::to_string(i + 1));
            CRefPtr<CDjVuPage> page = doc->GetPage(i);
            int32_t w = page->GetInfo()->width, h = page->GetInfo()->height;
            // Changes w and h in place, so the zoom is worked out from the upright page.
            DjVuRender::RotatedSize(page->GetInfo()->orientation, w, h);
            const double zoom = std::min(500.0 / w, 500.0 / h);
            // Pages smaller than 500 pixels are not enlarged, so the width asked for never exceeds
            // the page's own. A page of 2550 x 3300 has a zoom of about 0.1515 and wants 386
            // columns: a reduction by 8 leaves 318, too few, so a reduction by 4 with about 637 is
            // expected.
            const int32_t wanted = int32_t(w * std::min(zoom, 1.0));
            CRefPtr<CDjVuBitmap> ours = DjVuRender::RenderPage(*page, zoom);
            ASSERT_TRUE(ours);
            // Pages come at the largest power-of-two reduction that still
            // covers the requested width, masked or not.
            EXPECT_GE(ours->GetWidth(), wanted);
            // The next reduction would be too small, so the width is below twice the exact one.
            // Truncation took up to 1 off wanted, which doubles to the 2 added here.
            EXPECT_LT(ours->GetWidth(), 2 * wanted + 2);
            SPpm ref;
            ASSERT_TRUE(ReadPpm(FixtureDir() + "/" + d.path + "-t" + std::to_string(i + 1) + ".ppm", ref));
            const SStats s = CompareScaled(*ours, ref);
            std::printf("%-40s p%-2d thumb %dx%d from %dx%d mean %.3f max %d\n", d.path.c_str(), i + 1, ref.width,
                        ref.height, ours->GetWidth(), ours->GetHeight(), s.mean, s.max);
            // Only the colour comparison is skipped; these pages have already passed the size
            // checks.
            if (d.path.find("comp-bg-nofg") != std::string::npos || d.path.find("comp-fgbz") != std::string::npos)
                continue; // ddjvu shows these differently, see above
            EXPECT_LE(s.mean, 4.0);
        }
    }
}

TEST(DjVuRender, SubsampledBackgroundCoversThePageAtEveryReduction) {
    // A background at a third of the page's resolution, without a mask:
    // reductions 2 and 4 against ddjvu's (thumbnails are checked above).
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/render/bg-subsampled.djvu"));
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    ASSERT_TRUE(page);
    // Each zoom is an exact power of two, so the reduction is known in advance: sub names both the
    // expected divisor and the reference file.
    for (const auto& [zoom, sub] : {std::pair{0.5, 2}, std::pair{0.25, 4}}) {
        SCOPED_TRACE(sub);
        CRefPtr<CDjVuBitmap> ours = DjVuRender::RenderPage(*page, zoom);
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->GetFormat(), CDjVuBitmap::BGR);
        // Integer division: 1203 columns become 601 at half size and 300 at a quarter, with the
        // remainder dropped.
        EXPECT_EQ(ours->GetWidth(), 1203 / sub);
        SPpm ref;
        ASSERT_TRUE(ReadPpm(FixtureDir() + "/render/bg-subsampled-s" + std::to_string(sub) + ".ppm", ref));
        const SStats s = CompareScaled(*ours, ref);
        std::printf("bg-subsampled zoom %.2f: %dx%d against %dx%d mean %.3f max %d\n", zoom, ours->GetWidth(),
                    ours->GetHeight(), ref.width, ref.height, s.mean, s.max);
        EXPECT_LE(s.mean, 4.0);
    }
}

TEST(DjVuRender, LargePagesGiveThumbnailsInBoundedMemory) {
    // Each page in a child of its own: its peak memory is the render's.
    const std::vector<std::string> names = ReadLines(FixtureDir() + "/large/list.txt");
    ASSERT_EQ(names.size(), 2u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The pipe carries the child's four figures back, since nothing else the child computes
        // reaches this process.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The peak a process reports never goes down, so measuring both pages in one process would
        // mix them. If fork fails, the code below finds nothing in the pipe and the test fails at
        // the check of read.
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            // The mean of -1 stays in place if opening, rendering or reading the reference fails,
            // and the parent tells that from a real result by its sign.
            double result[4] = {-1, 0, 0, 0}; // mean, max RSS in KB, format, width
            CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
            if (doc->Open(FixtureDir() + "/large/" + name + ".djvu"))
                if (CRefPtr<CDjVuPage> page = doc->GetPage(0)) {
                    const CDjVuInfo* info = page->GetInfo();
                    CRefPtr<CDjVuBitmap> ours =
                        DjVuRender::RenderPage(*page, std::min(500.0 / info->width, 500.0 / info->height));
                    SPpm ref;
                    if (ours && ReadPpm(FixtureDir() + "/large/" + name + "-t1.ppm", ref)) {
                        result[0] = CompareScaled(*ours, ref).mean;
                        result[2] = ours->GetFormat();
                        result[3] = ours->GetWidth();
                    }
                }
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            // The peak also includes the reference image and the comparison, so it is an upper
            // bound for the render alone.
            result[1] = double(usage.ru_maxrss);
            (void)!write(fds[1], result, sizeof result);
            // Leaves at once without returning into the test runner, which would otherwise go on
            // with the remaining tests in the child. It also skips flushing output buffers copied
            // from the parent, which would print their text twice.
            _exit(0);
        }
        // The parent must drop its own write end. Otherwise a child that dies without writing
        // would leave the read below waiting forever instead of seeing the end of the data.
        close(fds[1]);
        double result[4] = {-1, 0, 0, 0};
        // Four doubles are small enough for a pipe to deliver in one piece, so a single read
        // suffices, and a shorter count means the child did not finish.
        const bool read = ::read(fds[0], result, sizeof result) == ssize_t(sizeof result);
        close(fds[0]);
        int status = 0;
        // The child is collected before any assertion can leave the test. Its status is not
        // examined, as a crash already shows up as a short read.
        waitpid(child, &status, 0);
        ASSERT_TRUE(read);
        std::printf("%s thumbnail: %.0f wide, format %.0f, mean %.3f, peak %.0f MB\n", name.c_str(), result[3],
                    result[2], result[0], result[1] / 1024);
        ASSERT_GE(result[0], 0);
        // Reduced bilevel pages are grey; ddjvu smooths glyph edges a little more.
        EXPECT_LE(result[0], int(result[2]) == int(CDjVuBitmap::Grey8) ? 8.0 : 4.0);
        if (orlix::test::kPeakMemoryMeasurable) {
            // ru_maxrss is in kilobytes, so the limit is 300 MB.
            EXPECT_LT(result[1], 300 * 1024);
        }
        // The thumbnail is at most 500 wide, and the chosen reduction stays below twice that.
        EXPECT_LT(result[3], 1000);
    }
}

// --- Compositing rules on hand-made pages ---------------------------------------------

namespace {

// Opens a document from memory by copying the bytes into a heap block. Returns an empty pointer if
// the document does not open, which the tests assert on.
CRefPtr<CDjVuDocument> OpenBytes(const std::vector<uint8_t>& bytes) {
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(bytes.size())));
    std::memcpy(block->GetWritableData(), bytes.data(), bytes.size());
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    if (!doc->Open(block.get())) return {};
    return doc;
}

// Payloads of every chunk with that id in the first page of a fixture.
std::vector<std::vector<uint8_t>> ChunksOf(const std::string& fixture, const char (&id)[5]) {
    std::vector<std::vector<uint8_t>> out;
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    // A fixture that does not open gives an empty list. Callers take the first payload with at(0),
    // which then throws and fails the test instead of reading past the end.
    if (!doc->Open(FixtureDir() + "/" + fixture)) return out;
    std::vector<CIffChunk*> chunks;
    doc->GetPage(0)->GetForm()->FindAll(IffId(id), chunks);
    // The payloads are copied because the document they come from is released when this function
    // returns.
    for (CIffChunk* c : chunks) out.emplace_back(c->GetData(), c->GetData() + c->GetSize());
    return out;
}

// Runs the external bzz tool over files in the temporary directory. The file names are fixed, so
// each call overwrites the last one's files. A nonzero exit code gives an empty vector, which the
// caller must check.
std::vector<uint8_t> BzzEncode(const std::vector<uint8_t>& raw) {
    const std::string in = TempDir() + "/indices.raw", out = TempDir() + "/indices.bzz";
    WriteFile(in, raw);
    if (orlix::test::run("bzz -e " + orlix::test::quote(in) + " " + orlix::test::quote(out)).exitCode != 0) return {};
    return ReadFile(out);
}

// Wraps the chunks, in the order given, into a complete single-page document that OpenBytes can
// read.
std::vector<uint8_t> Page(const std::vector<std::vector<uint8_t>>& chunks) { return WithMagic(Form("DJVU", chunks)); }

} // namespace

TEST(DjVuRender, BlitsWithoutAValidPaletteIndexAreBlack) {
    const std::vector<uint8_t> sjbz = ChunksOf("docs/bw-cjb2.djvu", "Sjbz").at(0);
    // Colours stored B, G, R: 0 = red, 1 = green. Blits 0-3 get bad indices.
    const std::vector<int16_t> indices = {-1, 2, 300, -32768};
    std::vector<uint8_t> raw;
    // Indices are written high byte first: -1 becomes FF FF and 300 becomes 01 2C.
    for (int16_t i : indices) raw.insert(raw.end(), {uint8_t(uint16_t(i) >> 8), uint8_t(i)});
    // Blits from 4 on alternate between index 0 and 1. Four bad entries come before them, so an
    // even blit number still means index 0, red, and an odd one index 1, green; the checks below
    // rely on that parity.
    for (int k = 0; k < 400; ++k) raw.insert(raw.end(), {0, uint8_t(k & 1)});
    // The top bit of the first byte is set because an index table follows the colours; the
    // one-colour palette in the last test has no table and starts with 0. The bytes 0, 2 are the
    // colour count, high byte first.
    std::vector<uint8_t> fgbz = {0x80, 0, 2, 0, 0, 255, 0, 255, 0};
    const uint32_t n = uint32_t(raw.size() / 2);
    // The number of indices goes in front of the compressed data as three bytes, high byte first:
    // 4 + 400 = 404 gives 00 01 94.
    fgbz.insert(fgbz.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    const std::vector<uint8_t> bzz = BzzEncode(raw);
    ASSERT_FALSE(bzz.empty());
    fgbz.insert(fgbz.end(), bzz.begin(), bzz.end());
    CRefPtr<CDjVuDocument> doc = OpenBytes(Page({Info(400, 300), Chunk("Sjbz", sjbz), Chunk("FGbz", fgbz)}));
    ASSERT_TRUE(doc);
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    CRefPtr<CDjVuBitmap> out = DjVuRender::RenderPage(*page, 1.0);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->GetFormat(), CDjVuBitmap::BGR);
    CRefPtr<CJB2Image> mask = page->GetMask();
    // Makes sure the loop meets blits with bad indices as well as both valid colours.
    ASSERT_GT(mask->GetBlits().size(), 8u);
    for (const CJB2Image::SBlit& blit : mask->GetBlits()) {
        // The first black pixel of the shape shows the blit's colour (later
        // blits may overlap, so only isolated ones count).
        const CDjVuBitmap& shape = *blit.shape;
        for (int32_t y = 0; y < shape.GetHeight(); ++y)
            for (int32_t x = 0; x < shape.GetWidth(); ++x)
                if (shape.Bit(x, y)) {
                    // Blit positions and bitmap rows both count from the bottom, so the shape's
                    // offset is simply added and no flip is needed.
                    const uint8_t* p = out->Row(blit.y + y) + (blit.x + x) * 3;
                    if (blit.blitNumber < 4)
                        EXPECT_EQ(p[0] + p[1] + p[2], 0) << blit.blitNumber;
                    else if (blit.blitNumber % 2 == 0)
                        EXPECT_EQ(p[2], 255) << blit.blitNumber;
                    else
                        EXPECT_EQ(p[1], 255) << blit.blitNumber;
                    // The break leaves only the inner loop; setting y to the height ends the outer
                    // one too, so each blit is judged by one pixel.
                    y = shape.GetHeight();
                    break;
                }
    }
}

TEST(DjVuRender, PaletteWithoutBackgroundColoursGlyphsOnWhite) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(FixtureDir() + "/render/comp-fgbz.djvu"));
    CRefPtr<CDjVuBitmap> out = DjVuRender::RenderPage(*doc->GetPage(0), 1.0);
    ASSERT_TRUE(out);
    // Every pixel falls into exactly one class. Blended or unexpected colours land in other, which
    // must stay empty, so the glyph edges have to be hard.
    int64_t orange = 0, purple = 0, white = 0, other = 0;
    for (int32_t y = 0; y < out->GetHeight(); ++y)
        for (int32_t x = 0; x < out->GetWidth(); ++x) {
            const uint8_t* p = out->Row(y) + x * 3; // B, G, R
            if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                ++white;
            else if (p[0] == 0 && p[1] == 0x80 && p[2] == 0xFF)
                ++orange;
            else if (p[0] == 0x80 && p[1] == 0 && p[2] == 0x80)
                ++purple;
            else
                ++other;
        }
    EXPECT_GT(orange, 0);
    EXPECT_GT(purple, 0);
    // The same number as the mask pixels counted against ddjvu above, so each pixel of the mask
    // has received a palette colour.
    EXPECT_EQ(orange + purple, 5664);
    EXPECT_EQ(other, 0);
}

TEST(DjVuRender, SmallerLayersSpanTheWholePage) {
    // A horizontal ramp of 3 x 2 over pages it must cover whole, at its own
    // factor (7 x 5: ceil(7/3) = 3) and at a factor of one and a half, where
    // replicating by ceil(W / w) used to show a cropped corner.
    for (const auto& [pw, ph] : {std::pair{7, 5}, std::pair{4, 3}, std::pair{3, 2}}) {
        SCOPED_TRACE(std::to_string(pw) + "x" + std::to_string(ph));
        CRefPtr<CDjVuBitmap> layer = CDjVuBitmap::Create(CDjVuBitmap::Grey, 3, 2);
        // Grey layers hold signed bytes, and a sample v shows as 127 - v: 100 gives 27, 0 gives
        // 127 and -100 gives 227. The stored values therefore fall from left to right while the
        // brightness rises.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) layer->Row(y)[x] = uint8_t(int8_t(100 - 100 * x)); // 27, 127, 227
        CRefPtr<CDjVuBitmap> page = CDjVuBitmap::Create(CDjVuBitmap::BGR, pw, ph);
        DjVuRender::ComposeBackground(*layer, *page);
        for (int32_t y = 0; y < ph; ++y) {
            EXPECT_EQ(page->Row(y)[0], 27);
            // Brightness may not drop from left to right, whether columns are repeated or
            // interpolated. The layer is grey, so reading the blue byte is enough.
            for (int32_t x = 1; x < pw; ++x) EXPECT_GE(page->Row(y)[x * 3], page->Row(y)[(x - 1) * 3]);
            // The last column shows the layer's last column, not its middle.
            EXPECT_GT(page->Row(y)[(pw - 1) * 3], 160);
        }
    }
}

TEST(DjVuRender, KindsSizesAndZoomsOfHandMadePages) {
    const std::vector<uint8_t> sjbz = ChunksOf("docs/bw-cjb2.djvu", "Sjbz").at(0);
    // Only the first chunk of the photo's background is taken, which is enough here because the
    // cases check kinds and sizes, not pixels.
    const std::vector<uint8_t> bg44 = ChunksOf("iw44/color-photo.djvu", "BG44").at(0);
    // One red colour and no index table.
    const std::vector<uint8_t> fgbz = {0, 0, 1, 0, 0, 255};
    const double nan = std::nan("");
    // Sizes follow from the largest power-of-two reduction that still covers the request. A zoom
    // of 0.3 on 400 columns wants 120: a quarter gives 100, too few, so half size, 200 x 150, is
    // used. A zoom of 0.01 on 4000 x 3000 wants 40 columns, and a reduction by 64 gives 62 x 46.
    // NaN and zooms above 1 mean full size.
    struct SCase {
        const char* name;
        std::vector<std::vector<uint8_t>> chunks;
        double zoom;
        int32_t kind, width, height; // width 0: no bitmap
        // The default of -1 is no real format and stands for "same as the kind". Reduced masks set
        // it, since they turn from bilevel to Grey8.
        int32_t format = -1;         // of the bitmap when not the kind
    } cases[] = {
        {"info only", {Info(400, 300)}, 1.0, 3, 400, 300},
        {"info only, half", {Info(400, 300)}, 0.5, 3, 200, 150},
        {"info only, NaN zoom", {Info(400, 300)}, nan, 3, 400, 300},
        {"info only, huge zoom", {Info(400, 300)}, 1e300, 3, 400, 300},
        {"info only, negative zoom", {Info(400, 300)}, -1.0, 3, 0, 0},
        {"info only, tiny zoom", {Info(400, 300)}, 1e-6, 3, 0, 0},
        {"palette only", {Info(400, 300), Chunk("FGbz", fgbz)}, 1.0, 3, 400, 300},
        {"mask", {Info(400, 300), Chunk("Sjbz", sjbz)}, 1.0, 3, 400, 300},
        {"mask, quarter", {Info(400, 300), Chunk("Sjbz", sjbz)}, 0.25, 3, 100, 75, CDjVuBitmap::Grey8},
        {"mask, tiny zoom", {Info(400, 300), Chunk("Sjbz", sjbz)}, 1e-6, 3, 0, 0},
        {"mask and palette", {Info(400, 300), Chunk("Sjbz", sjbz), Chunk("FGbz", fgbz)}, 0.25, 0, 100, 75},
        {"mask and background, 0.3", {Info(400, 300), Chunk("Sjbz", sjbz), Chunk("BG44", bg44)}, 0.3, 0, 200, 150},
        {"mask and foreground", {Info(400, 300), Chunk("Sjbz", sjbz), Chunk("FG44", bg44)}, 1.0, 3, 400, 300},
        {"mask and background", {Info(400, 300), Chunk("Sjbz", sjbz), Chunk("BG44", bg44)}, 1.0, 0, 400, 300},
        {"background", {Info(300, 200), Chunk("BG44", bg44)}, 0.5, 0, 150, 100},
        {"background, undecodable", {Info(300, 200), Chunk("BG44", {1, 2, 3})}, 0.5, 0, 150, 100},
        {"background, NaN zoom", {Info(300, 200), Chunk("BG44", bg44)}, nan, 0, 300, 200},
        {"small background on a large page", {Info(4000, 3000), Chunk("BG44", bg44)}, 0.01, 0, 62, 46},
        {"mask larger than the page",
         {Info(50, 40), Chunk("Sjbz", sjbz), Chunk("BG44", bg44), Chunk("FGbz", fgbz)},
         1.0,
         0,
         50,
         40},
        // Too large for memory at full size: drawn at the next reduction that fits.
        {"masked page too large", {Info(20000, 20000), Chunk("Sjbz", sjbz)}, 1.0, 3, 10000, 10000, CDjVuBitmap::Grey8},
        {"masked colour page too large",
         {Info(20000, 20000), Chunk("Sjbz", sjbz), Chunk("FGbz", fgbz)},
         1.0,
         0,
         2500,
         2500},
        {"zero width", {Info(0, 300), Chunk("Sjbz", sjbz)}, 1.0, 3, 0, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRefPtr<CDjVuDocument> doc = OpenBytes(Page(c.chunks));
        // An assertion here ends the whole test, so the cases after a failing one do not run; the
        // EXPECT checks let the loop go on.
        ASSERT_TRUE(doc);
        CRefPtr<CDjVuPage> page = doc->GetPage(0);
        EXPECT_EQ(DjVuRender::PageKind(*page), c.kind);
        CRefPtr<CDjVuBitmap> out = DjVuRender::RenderPage(*page, c.zoom);
        // Even a page without a drawable size must open and report its kind; only the bitmap is
        // missing.
        if (!c.width) {
            EXPECT_FALSE(out);
            continue;
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetFormat(), c.format >= 0 ? c.format : c.kind);
        EXPECT_EQ(out->GetWidth(), c.width);
        EXPECT_EQ(out->GetHeight(), c.height);
    }
}
