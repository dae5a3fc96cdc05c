/*
 * Checks the PSD decoder in two ways: against files with reference pixels written by a Python
 * script, and against small documents assembled in memory. For the latter a Doc describes the
 * fields, build turns it into bytes, blockOf copies those into a memory block, and Load decodes
 * the block, after which GetImage gives the page or null. Length fields can be made to disagree
 * with the bytes that follow, which is how damaged files are imitated. The page budget is
 * process-wide state, so the test that lowers it puts it back before checking results.
 */
#include "TestSupport.h"
#include "PsdDecoder.h"

#include "budget/DecodeBudget.h"

#include <gtest/gtest.h>

#include <memory>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, which the size check in the reference test
// then catches.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The block has at least one byte, even for empty input, and nothing is copied in that case.
// Callers pass blockOf(...).get() straight to Load; the temporary reference lives until the end of
// that full expression, so the block outlasts the call.
CRefPtr<MemoryWork::CHeapMemoryBlock> blockOf(const Bytes& bytes) {
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(
        new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(bytes.size() ? bytes.size() : 1)));
    if (!bytes.empty()) std::memcpy(block->GetWritableData(), bytes.data(), bytes.size());
    return block;
}

class PsdFiles : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_temp = std::make_unique<orlix::test::TempDir>("orlix-psd");
        s_dir = s_temp->path();
        // ORLIX_SOURCE_DIR must be set in the environment, because a std::string cannot be built
        // from a null pointer. The script receives the temporary directory as its one argument.
        const std::string script = std::string(std::getenv("ORLIX_SOURCE_DIR")) +
                                   "/ActiveX/OrlixFilesFormatDLL/OrlixImageFile/tests/psd_fixtures.py";
        s_made = orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " +
                                  orlix::test::quote(s_dir.string()))
                     .exitCode == 0;
    }
    static void TearDownTestSuite() { s_temp.reset(); }
    static fs::path s_dir;
    static std::unique_ptr<orlix::test::TempDir> s_temp;
    static bool s_made;
};
fs::path PsdFiles::s_dir;
std::unique_ptr<orlix::test::TempDir> PsdFiles::s_temp;
bool PsdFiles::s_made = false;

TEST_F(PsdFiles, MergedImageMatchesReference) {
    ASSERT_TRUE(s_made);
    std::ifstream manifest(s_dir / "manifest.txt");
    int files = 0;
    for (std::string line; std::getline(manifest, line);) {
        // A manifest line holds the PSD name, the name of its raw reference file and the kind. Any
        // kind other than gray is compared as three-channel colour.
        std::istringstream fields(line);
        std::string name, ref, kind;
        fields >> name >> ref >> kind;
        SCOPED_TRACE(name);
        CPsdDecoder psd;
        ASSERT_EQ(psd.Load((s_dir / name).string()), CPsdDecoder::Ok);
        const CPageBitmap* image = psd.GetImage();
        ASSERT_NE(image, nullptr);
        const bool grey = kind == "gray";
        EXPECT_EQ(image->kind, grey ? CPageBitmap::Grey : CPageBitmap::BGR);
        const Bytes expected = readFile(s_dir / ref);
        const int channels = grey ? 1 : 3;
        ASSERT_EQ(expected.size(), size_t(image->width) * image->height * channels);
        int worst = 0;
        for (int y = 0; y < image->height; ++y) {
            for (int x = 0; x < image->width; ++x) {
                // The reference has no row padding, so the offset follows from the width alone: at
                // width 30, pixel x = 2 of row 1 starts at (30 + 2) * 3 = 96. The decoded side
                // goes through row(y) instead and makes no assumption about its stride.
                const uint8_t* want = &expected[(size_t(y) * image->width + x) * channels];
                const uint8_t* got = image->row(y) + x * channels;
                for (int c = 0; c < channels; ++c) {
                    const int ours = grey ? got[0] : got[2 - c]; // B, G, R against R, G, B
                    worst = std::max(worst, std::abs(ours - int(want[c])));
                }
            }
        }
        // 16-bit samples keep their high byte where ImageMagick rounds.
        EXPECT_LE(worst, 1);
        ++files;
    }
    // Without this a missing or empty manifest would run the loop zero times and pass.
    EXPECT_GE(files, 20);
}

TEST_F(PsdFiles, FloatGreyRampStaysMonotonic) {
    ASSERT_TRUE(s_made);
    CPsdDecoder psd;
    ASSERT_EQ(psd.Load((s_dir / "own-gray32-ramp.psd").string()), CPsdDecoder::Ok);
    const CPageBitmap* image = psd.GetImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->row(0)[0], 0);
    EXPECT_EQ(image->row(0)[image->width - 1], 255);
    // Strictly rising 8-bit values from 0 to 255 also limit the ramp to 256 columns. Clamping or
    // rounding that merged two neighbours would fail here.
    for (int x = 1; x < image->width; ++x) EXPECT_GT(image->row(0)[x], image->row(0)[x - 1]) << x;
    // Linear light in the middle is lighter than half in sRGB.
    EXPECT_GT(image->row(0)[image->width / 2], 180);
}

TEST_F(PsdFiles, LabWhiteIsNearWhiteGrey) {
    ASSERT_TRUE(s_made);
    CPsdDecoder psd;
    ASSERT_EQ(psd.Load((s_dir / "own-lab8.psd").string()), CPsdDecoder::Ok);
    const CPageBitmap* image = psd.GetImage();
    ASSERT_NE(image, nullptr);
    const uint8_t* p = image->row(0);
    EXPECT_GE(p[0], 250);
    // Blue and red are each held against green, so a colour cast in the conversion shows even when
    // all three values are high.
    EXPECT_LE(std::abs(p[0] - p[1]), 3);
    EXPECT_LE(std::abs(p[2] - p[1]), 3);
}

// ---- hand-built documents -------------------------------------------------------------

void put16(Bytes& b, uint32_t v) {
    // The high byte goes first and anything above 16 bits is dropped.
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void put32(Bytes& b, uint32_t v) {
    // The high half goes first: 300000 is 0x000493E0 and is written as 00 04 93 E0.
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

// The defaults describe a 2 x 2 document with three 8-bit channels, which needs 12 bytes of image
// data. The data itself starts empty and has to be supplied.
struct Doc {
    uint32_t signature = 0x38425053;
    uint32_t version = 1;
    uint32_t channels = 3, height = 2, width = 2, depth = 8, mode = 3;
    Bytes colourData;
    Bytes resources;
    // Declares two bytes more than the resources really have.
    bool resourcesLengthOff = false;
    // The declared length. At most 16 zero bytes are written for it, so a larger value points past
    // what is there.
    uint32_t layerLength = 0;
    int compression = 0; // -1: no image data section
    Bytes data;
};

// Writes the sections in file order and checks nothing, so inconsistent fields reach the decoder
// as they stand. The colour data length always matches its bytes; the resource and layer lengths
// can be made wrong through Doc.
Bytes build(const Doc& d) {
    Bytes b;
    put32(b, d.signature);
    put16(b, d.version);
    b.insert(b.end(), 6, 0);
    put16(b, d.channels);
    put32(b, d.height);
    put32(b, d.width);
    put16(b, d.depth);
    put16(b, d.mode);
    put32(b, static_cast<uint32_t>(d.colourData.size()));
    b.insert(b.end(), d.colourData.begin(), d.colourData.end());
    put32(b, static_cast<uint32_t>(d.resources.size() + (d.resourcesLengthOff ? 2 : 0)));
    b.insert(b.end(), d.resources.begin(), d.resources.end());
    put32(b, d.layerLength);
    b.insert(b.end(), std::min<uint32_t>(d.layerLength, 16), 0);
    if (d.compression >= 0) put16(b, static_cast<uint32_t>(d.compression));
    b.insert(b.end(), d.data.begin(), d.data.end());
    return b;
}

// The size field holds the length without padding, and an odd payload gets one zero byte after it:
// 3 bytes are declared as 3 and take up 4. The two zero bytes after the id are an empty name.
Bytes resource(uint32_t id, const Bytes& data) {
    Bytes r{'8', 'B', 'I', 'M'};
    put16(r, id);
    r.insert(r.end(), {0, 0});
    put32(r, static_cast<uint32_t>(data.size()));
    r.insert(r.end(), data.begin(), data.end());
    if (data.size() % 2) r.push_back(0);
    return r;
}

struct Hostile {
    const char* name;
    Doc doc;
    // What Load must return. It is kept apart from image because a document cut short can still be
    // Ok and give a page.
    int32_t code;
    bool image;
};

// Starts from a valid document, 2 x 2 x 3 = 12 samples of 200, and applies one change. The data is
// not resized when the change touches the dimensions, the depth or the channels.
Doc with(std::function<void(Doc&)> change) {
    Doc d;
    d.data = Bytes(12, 200);
    change(d);
    return d;
}

TEST(PsdDecoder, HostileAndUnsupportedDocuments) {
    const Hostile cases[] = {
        {"valid", with([](Doc&) {}), CPsdDecoder::Ok, true},
        {"wrong-signature", with([](Doc& d) { d.signature = 0x38425054; }), CPsdDecoder::BadHeader, false},
        {"large-document-format", with([](Doc& d) { d.version = 2; }), CPsdDecoder::BadHeader, false},
        {"colour-data-past-end", with([](Doc& d) {
             d.colourData = Bytes(4, 1);
             d.data.clear();
             d.compression = -1;
             d.layerLength = 0;
         }),
         CPsdDecoder::BadImageData, false},
        {"resource-length-wrong", with([](Doc& d) {
             // This resource takes 4 + 2 + 2 + 4 + 2 = 14 bytes but is declared as 16, so the
             // section would reach into the layer length.
             d.resources = resource(1046, {0, 16});
             d.resourcesLengthOff = true;
         }),
         CPsdDecoder::BadResources, false},
        {"thumbnail-too-small", with([](Doc& d) { d.resources = resource(1036, Bytes(10, 0)); }),
         CPsdDecoder::BadResources, false},
        {"zip-compressed", with([](Doc& d) { d.compression = 2; }), CPsdDecoder::ZipCompressed, false},
        {"zip-with-prediction", with([](Doc& d) { d.compression = 3; }), CPsdDecoder::ZipCompressed, false},
        {"unknown-compression", with([](Doc& d) { d.compression = 7; }), CPsdDecoder::Unsupported, false},
        {"bitmap-mode", with([](Doc& d) {
             d.mode = 0;
             d.depth = 1;
             d.channels = 1;
         }),
         CPsdDecoder::Unsupported, false},
        {"multichannel", with([](Doc& d) { d.mode = 7; }), CPsdDecoder::Multichannel, false},
        {"mode-5", with([](Doc& d) { d.mode = 5; }), CPsdDecoder::Unsupported, false},
        {"mode-10", with([](Doc& d) { d.mode = 10; }), CPsdDecoder::Unsupported, false},
        {"rgb-with-two-channels", with([](Doc& d) { d.channels = 2; }), CPsdDecoder::Unsupported, false},
        {"cmyk-with-three-channels", with([](Doc& d) { d.mode = 4; }), CPsdDecoder::Unsupported, false},
        {"depth-12", with([](Doc& d) { d.depth = 12; }), CPsdDecoder::Unsupported, false},
        {"grey-with-no-channel", with([](Doc& d) {
             d.mode = 1;
             d.channels = 0;
         }),
         CPsdDecoder::Unsupported, false},
        {"huge-page", with([](Doc& d) {
             // The product is 90,000,000,000 pixels, beyond 32 bits, so the size must be refused
             // without being computed in a wrapped form.
             d.width = 300000;
             d.height = 300000;
         }),
         CPsdDecoder::BadImageData, false},
        {"raw-data-cut-short", with([](Doc& d) { d.data.resize(5); }), CPsdDecoder::Ok, true},
        // A few bytes declaring a page the file cannot fill: nothing is
        // allocated for it, raw or PackBits.
        {"tiny-file-16384-square", with([](Doc& d) { d.width = d.height = 16384; }), CPsdDecoder::BadImageData, false},
        {"tiny-packbits-16384-square", with([](Doc& d) {
             d.width = d.height = 16384;
             d.compression = 1;
             // The row counts are all there: 3 * 16384 * 2 = 98304 bytes. The 64 bytes after them
             // make 32 runs of 128, or 4096 samples, where the page needs 805,306,368. PackBits
             // data must therefore be judged by what it can expand to.
             d.data = Bytes(3 * 16384 * 2 + 64, 0x81);
         }),
         CPsdDecoder::BadImageData, false},
        // A small page cut short still comes out whole.
        {"raw-2000-square-cut-short", with([](Doc& d) { d.width = d.height = 2000; }), CPsdDecoder::Ok, true},
        // A file cut before its image data gives no page, and says so.
        {"no-image-data", with([](Doc& d) {
             // Both changes are needed, since build writes the data even when the compression
             // field is left out.
             d.compression = -1;
             d.data.clear();
         }),
         CPsdDecoder::BadImageData, false},
        {"layer-section-past-end", with([](Doc& d) { d.layerLength = 0x7FFFFFFF; }), CPsdDecoder::BadImageData, false},
        {"packbits-counts-past-end", with([](Doc& d) {
             d.compression = 1;
             // Three channels of two rows need six counts of two bytes, 12 in all, and half of
             // them are missing.
             d.data = Bytes(6, 0);
         }),
         CPsdDecoder::Unsupported, false},
        {"packbits-run-past-plane", with([](Doc& d) {
             d.compression = 1;
             // The counts are zero although runs follow, so a page can come out here only if the
             // decoder does not go by them.
             d.data = Bytes(12, 0);                    // row counts
             d.data.insert(d.data.end(), {0x81, 7});   // 128 copies of 7 into a 4-byte plane
             d.data.insert(d.data.end(), {100, 1, 2}); // literal run longer than the data
         }),
         CPsdDecoder::Ok, true},
        {"indexed-without-table", with([](Doc& d) {
             // colourData stays empty, so there is no palette to look the samples up in.
             d.mode = 2;
             d.channels = 1;
         }),
         CPsdDecoder::BadColorModeData, false},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh decoder for each case keeps an earlier page from being taken for this one's. The
        // checks are EXPECTs, so one failing case does not hide those after it.
        CPsdDecoder psd;
        EXPECT_EQ(psd.Load(blockOf(build(c.doc)).get()), c.code);
        EXPECT_EQ(psd.GetImage() != nullptr, c.image);
    }
    CPsdDecoder psd;
    // The path overload reports a file it cannot open with its own code.
    EXPECT_EQ(psd.Load("/nonexistent/file.psd"), CPsdDecoder::NotMapped);
}

TEST(PsdDecoder, PackBitsPlanesAndHighBytes) {
    Doc d;
    d.mode = 1;
    d.channels = 1;
    d.depth = 16;
    d.width = 3;
    d.height = 1;
    d.compression = 1;
    d.data = {0, 0};                                                      // one row count
    // A control byte of 5 means six literal bytes, exactly one row of three 16-bit samples. Of
    // each pair the first byte is kept: 0x12, 0xFF and 0x80.
    d.data.insert(d.data.end(), {5, 0x12, 0xAB, 0xFF, 0x00, 0x80, 0x01}); // literal of six bytes
    CPsdDecoder psd;
    ASSERT_EQ(psd.Load(blockOf(build(d)).get()), CPsdDecoder::Ok);
    ASSERT_NE(psd.GetImage(), nullptr);
    EXPECT_EQ(Bytes(psd.GetImage()->row(0), psd.GetImage()->row(0) + 3), (Bytes{0x12, 0xFF, 0x80}));

    // RGB from three planes, one after the other. A run that would pass the
    // end of its plane is cut there, so the next plane starts with its own
    // run.
    Doc rgb;
    rgb.width = 2;
    rgb.height = 1;
    rgb.compression = 1;
    // Three channels of one row each have a two-byte count.
    rgb.data = Bytes(6, 0);
    rgb.data.insert(rgb.data.end(), {0xFD, 9});   // red: 4 x 9, cut to 2
    rgb.data.insert(rgb.data.end(), {0xFF, 8});   // green: 2 x 8
    rgb.data.insert(rgb.data.end(), {1, 30, 40}); // blue
    // The same decoder is loaded a second time, and the new page must replace the grey one. Pixels
    // are stored as B, G, R, so the first is 30, 8, 9 and the second 40, 8, 9.
    ASSERT_EQ(psd.Load(blockOf(build(rgb)).get()), CPsdDecoder::Ok);
    EXPECT_EQ(Bytes(psd.GetImage()->row(0), psd.GetImage()->row(0) + 6), (Bytes{30, 8, 9, 40, 8, 9}));
}

// Above the page budget a document comes out reduced: the first sample of
// every 2 x 2 block, raw or PackBits, 8 or 16 bits.
TEST(PsdDecoder, DocumentsAboveTheBudgetComeOutReduced) {
    // Both sides are odd, so halving has to round up: 9 x 7 becomes 5 x 4.
    const uint32_t w = 9, h = 7;
    for (int compression : {0, 1}) {
        for (uint32_t depth : {8u, 16u}) {
            SCOPED_TRACE(std::to_string(compression) + "/" + std::to_string(depth));
            Doc d;
            d.width = w;
            d.height = h;
            d.depth = depth;
            d.compression = compression;
            Bytes planes;
            // Neighbouring pixels differ by 3, planes by 50 and the two bytes of a sample by 1, so
            // a wrong pixel, plane or byte shows in the result. Values past 255 wrap.
            for (uint32_t p = 0; p < 3; ++p)
                for (uint32_t i = 0; i < w * h; ++i)
                    for (uint32_t b = 0; b < depth / 8; ++b) planes.push_back(static_cast<uint8_t>(i * 3 + p * 50 + b));
            if (compression == 0) {
                d.data = planes;
            } else {
                d.data = Bytes(3 * h * 2, 0); // row counts, not read
                // Literal runs of up to 128 bytes, and one repeat run.
                d.data.insert(d.data.end(), {0xFE, planes[0]});
                // The repeat run before this already stands for the first three bytes (257 - 0xFE
                // = 3). At 8 bits 186 of the 189 bytes remain, giving literals of 128 and 58 with
                // control bytes 127 and 57. The runs take no notice of where rows or planes end.
                for (size_t at = 3; at < planes.size(); at += 128) {
                    const size_t n = std::min<size_t>(128, planes.size() - at);
                    d.data.push_back(static_cast<uint8_t>(n - 1));
                    d.data.insert(d.data.end(), planes.begin() + at, planes.begin() + at + n);
                }
                std::fill(planes.begin(), planes.begin() + 3, planes[0]);
            }
            // Decoded before the budget is lowered, this page is the reference for the reduced
            // one, so the comparison does not depend on how the runs were laid out.
            CPsdDecoder full;
            ASSERT_EQ(full.Load(blockOf(build(d)).get()), CPsdDecoder::Ok);
            ASSERT_NE(full.GetImage(), nullptr);
            // The limit is 120 bytes. The reduced page needs 60 bytes at 8 bits and 120 at 16,
            // while the full one needs at least 9 * 7 * 3 = 189.
            DecodeBudget::SetPageBytes(5 * 4 * 6); // 5 x 4 fits (16-bit planes too), 9 x 7 does not
            CPsdDecoder reduced;
            const int32_t code = reduced.Load(blockOf(build(d)).get());
            // Put back before the ASSERT, because a failure there returns at once and would leave
            // the small budget in force for later tests.
            DecodeBudget::SetPageBytes(0);
            ASSERT_EQ(code, CPsdDecoder::Ok);
            const CPageBitmap* r = reduced.GetImage();
            ASSERT_NE(r, nullptr);
            ASSERT_EQ(r->width, 5);
            ASSERT_EQ(r->height, 4);
            // Reduced pixel (x, y) must equal full pixel (2x, 2y), and with three bytes a pixel
            // the source offset is 6 * x. The last one, (4, 3), maps to (8, 6), the bottom right
            // corner of the full page, where the blocks are incomplete.
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 5; ++x)
                    ASSERT_EQ(0, std::memcmp(r->row(y) + 3 * x, full.GetImage()->row(2 * y) + 6 * x, 3))
                        << x << "," << y;
        }
    }
}

} // namespace
