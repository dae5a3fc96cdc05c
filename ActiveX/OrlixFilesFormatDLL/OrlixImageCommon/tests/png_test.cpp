/*
 * Checks decoded PNG pages from three sides: against raw RGBA files for a generated set of images,
 * against expected bytes written into the tests for hand-built files, and, under a small page
 * budget, against a full-size decode of the same pixels. Hand-built files go from a PngSpec
 * through buildPng into decode, which returns a copy of the page with separate flags for opening
 * and decoding. Tests that need an illegal or incomplete layout put the chunks together
 * themselves. The page budget is state shared by the whole process, so the tests change it through
 * a scope object that sets it back to 0.
 */
#include "TestSupport.h"
#include "PngDecoder.h"

#include "budget/DecodeBudget.h"

#include <gtest/gtest.h>

#include <memory>
#include <zlib.h>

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
using MemoryWork::CHeapMemoryBlock;
using MemoryWork::CMappedFileMemoryBlock;
using Bytes = std::vector<uint8_t>;

// Copies the bytes into a new block that the caller shares. An empty vector still gets a block of
// one byte, and the copy is then skipped, so an empty file is seen as one byte long.
CRefPtr<CHeapMemoryBlock> blockOf(const Bytes& bytes) {
    CRefPtr<CHeapMemoryBlock> block(new CHeapMemoryBlock(static_cast<uint32_t>(bytes.size() ? bytes.size() : 1)));
    if (!bytes.empty()) std::memcpy(block->GetWritableData(), bytes.data(), bytes.size());
    return block;
}

// A file that cannot be opened gives an empty vector instead of an error; the matrix test notices
// it when it compares the size.
Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// ---- the matrix against ImageMagick ------------------------------------------------

class PngMatrix : public testing::Test {
protected:
    // Runs once before the first test of the suite and lets a Python script fill the temporary
    // directory. ORLIX_SOURCE_DIR has to be set in the environment, since the script's path is
    // built from it.
    static void SetUpTestSuite() {
        s_temp = std::make_unique<orlix::test::TempDir>("orlix-png");
        s_dir = s_temp->path();
        const std::string script = std::string(std::getenv("ORLIX_SOURCE_DIR")) +
                                   "/ActiveX/OrlixFilesFormatDLL/OrlixImageCommon/tests/png_matrix.py";
        // The outcome is stored instead of asserted here; each test of the suite asserts s_made
        // first and so stops before it reads files that were not written.
        s_made = orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " +
                                  orlix::test::quote(s_dir.string()))
                     .exitCode == 0;
    }
    // Destroys the directory object as soon as the suite is done instead of at program exit. s_dir
    // keeps its path, but the tests must not use it after this.
    static void TearDownTestSuite() { s_temp.reset(); }

    static fs::path s_dir;

    // Static because the test framework builds a new fixture object for each test, while the
    // generated files are shared by the whole suite.
    static std::unique_ptr<orlix::test::TempDir> s_temp;
    static bool s_made;
};
fs::path PngMatrix::s_dir;
std::unique_ptr<orlix::test::TempDir> PngMatrix::s_temp;
bool PngMatrix::s_made = false;

// Decodes a file of the matrix through a read-only mapping.
CPageBitmap decodeFile(const fs::path& path) {
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(path.string()));
    // The decoder lives on this stack frame and owns the bitmap it hands out, so the pixels have
    // to be copied before the function returns.
    CPngDecoder png;
    EXPECT_TRUE(png.Open(block.get())) << path;
    const CPageBitmap* image = png.GetImage();
    EXPECT_NE(image, nullptr) << path;
    // After a failed decode the caller gets an empty bitmap, with the failure already recorded;
    // the matrix test then stops at its width check.
    return image ? *image : CPageBitmap{};
}

TEST_F(PngMatrix, EveryColourTypeAndDepthMatchesImageMagick) {
    ASSERT_TRUE(s_made);
    std::ifstream manifest(s_dir / "manifest.txt");
    int files = 0;
    // One image per line, starting with its name, width and height.
    for (std::string line; std::getline(manifest, line);) {
        std::istringstream fields(line);
        std::string name;
        int w = 0, h = 0;
        fields >> name >> w >> h;
        SCOPED_TRACE(name);
        // Taken from the file name because colour types 0 and 4 both give a Grey page, so the page
        // kind cannot tell whether compositing is expected.
        const bool greyAlpha = name.starts_with("ct4-");
        const CPageBitmap image = decodeFile(s_dir / name);
        const Bytes rgba = readFile(s_dir / (name + ".rgba"));
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        EXPECT_EQ(image.stride, w * CPageBitmap::bytesPerPixel(image.kind)) << "rows are not padded";
        // Has to be an ASSERT: the loop below points into this buffer by pixel position, and a
        // short reference file would be read past its end.
        ASSERT_EQ(rgba.size(), size_t(w) * h * 4);
        int worst = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint8_t* ref = &rgba[(size_t(y) * w + x) * 4];
                const uint8_t* p = image.row(y) + x * CPageBitmap::bytesPerPixel(image.kind);
                auto diff = [&](uint8_t ours, uint8_t theirs) {
                    worst = std::max(worst, std::abs(int(ours) - int(theirs)));
                };
                if (image.kind == CPageBitmap::Grey) {
                    // Grey pages have no alpha: grey+alpha comes composited on
                    // white; a tRNS grey value is not transparency (as in
                    // colour pages without alpha).
                    const int alpha = greyAlpha ? ref[3] : 255;
                    // Blends over white, where 127 rounds to the nearest value: grey 100 with
                    // alpha 128 gives (12800 + 32385 + 127) / 255 = 177. With alpha 255 the
                    // formula returns the grey value unchanged.
                    diff(p[0], uint8_t((ref[0] * alpha + 255 * (255 - alpha) + 127) / 255));
                } else {
                    // The page stores blue first and the reference red first, so bytes 0 and 2 are
                    // compared crosswise. The reference's alpha is left out for pages without an
                    // alpha byte.
                    diff(p[0], ref[2]);
                    diff(p[1], ref[1]);
                    diff(p[2], ref[0]);
                    if (image.kind == CPageBitmap::BGRA) diff(p[3], ref[3]);
                }
            }
        }
        // 16-bit samples keep their high byte where ImageMagick rounds.
        EXPECT_LE(worst, 1);
        ++files;
    }
    // Without this a missing or empty manifest would pass, because the loop would simply not run.
    EXPECT_GE(files, 40);
}

TEST_F(PngMatrix, InterlacedEqualsPlain) {
    ASSERT_TRUE(s_made);
    for (const auto& entry : fs::directory_iterator(s_dir)) {
        const std::string name = entry.path().filename().string();
        const size_t at = name.find("-i1.png");
        // The suffix is 7 characters long and must end the name. For "a-i1.png" it is found at 1
        // and the size is 8, so the file is used; "a-i1.png.rgba" has size 13 and is skipped.
        if (at == std::string::npos || name.size() != at + 7) continue;
        SCOPED_TRACE(name);
        const std::string stem = name.substr(0, at);
        const CPageBitmap interlaced = decodeFile(entry.path());
        // Compares the whole pixel buffers, so a sample that an interlace pass put in the wrong
        // place shows up even where the tolerance of the matrix test would hide it.
        EXPECT_EQ(interlaced.pixels, decodeFile(s_dir / (stem + "-i0.png")).pixels);
        // tRNS changes nothing in the colour samples.
        if (fs::exists(s_dir / (stem + "-trns.png"))) {
            EXPECT_EQ(interlaced.pixels, decodeFile(s_dir / (stem + "-trns.png")).pixels);
        }
    }
}

// ---- hand-built files ----------------------------------------------------------------

void put32(Bytes& b, uint32_t v) {
    // PNG numbers are big-endian: 0x01020304 is written as 1, 2, 3, 4. The shift count must be
    // signed, as the loop ends when it reaches -8.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Appends length, type, payload and checksum. The length counts the payload alone, not the type or
// the checksum.
void chunk(Bytes& png, const char* type, const Bytes& data) {
    put32(png, static_cast<uint32_t>(data.size()));
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put32(png, 0); // checksums are not read
}

// Gives the 13 payload bytes of a header, with compression and filter method 0. Values are not
// checked, so the failure tests can pass sizes, depths and colour types that are not allowed.
Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, uint8_t interlace = 0) {
    Bytes d;
    put32(d, w);
    put32(d, h);
    d.insert(d.end(), {depth, type, 0, 0, interlace});
    return d;
}

// compress2 takes the buffer's capacity in size and puts the real length back there, so the buffer
// starts at the worst case and is cut afterwards. Level 0 stores the bytes uncompressed.
Bytes zlibOf(const Bytes& raw, int level = 9) {
    uLongf size = compressBound(raw.size());
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), raw.size(), level);
    out.resize(size);
    return out;
}

// The defaults describe a 1 x 1 grey image of 8 bits, so a test sets just what differs. Nothing
// ties scanlines to the declared size; for an interlaced image they must already be in pass order.
struct PngSpec {
    uint32_t w = 1, h = 1;
    uint8_t depth = 8, type = 0, interlace = 0;
    Bytes scanlines; // filter byte + row, as the decoder reads them
    Bytes palette;
    size_t split = 0; // IDAT payload size; 0 = one chunk
    bool textBetween = false;
    int level = 9;
};

// Writes the chunks in legal order and leaves PLTE out when the palette is empty.
Bytes buildPng(const PngSpec& s) {
    Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(png, "IHDR", ihdr(s.w, s.h, s.depth, s.type, s.interlace));
    if (!s.palette.empty()) chunk(png, "PLTE", s.palette);
    const Bytes z = zlibOf(s.scanlines, s.level);
    // The step is never zero, because even empty input compresses to a stream with a header;
    // otherwise the loop would not advance. With a split of 7, a stream of 20 bytes becomes chunks
    // of 7, 7 and 6.
    const size_t step = s.split ? s.split : z.size();
    for (size_t at = 0; at < z.size(); at += step) {
        chunk(png, "IDAT", Bytes(z.begin() + at, z.begin() + std::min(z.size(), at + step)));
        if (s.textBetween) chunk(png, "tEXt", {'k', 0, 'v'});
    }
    chunk(png, "IEND", {});
    return png;
}

// The two flags are separate because a file can have a valid layout and still give no page.
struct Decoded {
    bool opened = false;
    bool decoded = false;
    CPageBitmap image;
};

Decoded decode(const Bytes& file) {
    Decoded d;
    CPngDecoder png;
    // The temporary block pointer is gone after this statement; GetImage works because the decoder
    // keeps its own reference to the block.
    d.opened = png.Open(blockOf(file).get());
    if (const CPageBitmap* image = d.opened ? png.GetImage() : nullptr) {
        d.decoded = true;
        d.image = *image;
    }
    return d;
}

TEST(PngDecoder, NarrowGreyIsScaledToFullRange) {
    struct Case {
        uint8_t depth;
        uint8_t packed; // first row byte
        std::vector<uint8_t> expected;
    } cases[] = {
        {1, 0b10100000, {255, 0, 255}},
        {2, 0b11010010, {255, 85, 0}},
        {4, 0xF1, {255, 17}},
    };
    // A sample is multiplied by 255 / (2^depth - 1), that is by 255, 85 or 17. For depth 2 the
    // byte holds 3, 1, 0 and 2, giving 255, 85 and 0; the last two bits lie beyond the width of 3
    // and are padding.
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.depth));
        PngSpec s;
        s.w = static_cast<uint32_t>(c.expected.size());
        s.depth = c.depth;
        s.scanlines = {0, c.packed};
        const Decoded d = decode(buildPng(s));
        ASSERT_TRUE(d.decoded);
        EXPECT_EQ(d.image.kind, CPageBitmap::Grey);
        EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + c.expected.size()), c.expected);
    }
}

TEST(PngDecoder, SixteenBitKeepsHighByteRgbaKeepsAlphaGreyAlphaGoesOnWhite) {
    PngSpec rgb;
    rgb.type = 2;
    rgb.depth = 16;
    // Each sample is two bytes, high byte first, so red 0x12AB keeps 0x12. The page holds blue,
    // green, red, which reverses the order.
    rgb.scanlines = {0, 0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF};
    Decoded d = decode(buildPng(rgb));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.image.kind, CPageBitmap::BGR);
    EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + 3), (Bytes{0x56, 0x34, 0x12}));

    PngSpec rgba;
    rgba.type = 6;
    rgba.scanlines = {0, 10, 20, 30, 40};
    d = decode(buildPng(rgba));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.image.kind, CPageBitmap::BGRA);
    EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + 4), (Bytes{30, 20, 10, 40}));

    PngSpec greyAlpha;
    greyAlpha.type = 4;
    // Grey 77 with alpha 3 on white: (77 * 3 + 255 * 252 + 127) / 255 = 253.
    greyAlpha.scanlines = {0, 77, 3};
    d = decode(buildPng(greyAlpha));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.image.kind, CPageBitmap::Grey);
    // Nearly transparent: nearly the white it is composited on.
    EXPECT_EQ(d.image.row(0)[0], 253);
}

TEST(PngDecoder, PaletteIndexesOutsideThePaletteAreBlack) {
    PngSpec s;
    s.type = 3;
    s.w = 3;
    s.palette = {255, 0, 0, 0, 0, 255, 9}; // two entries and a stray byte
    // Entry 0 is red, entry 1 is blue and index 7 does not exist, so the row comes out as 0,0,255
    // then 255,0,0 then 0,0,0 in blue, green, red order.
    s.scanlines = {0, 0, 1, 7};
    const Decoded d = decode(buildPng(s));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + 9), (Bytes{0, 0, 255, 255, 0, 0, 0, 0, 0}));

    // buildPng now writes no PLTE. Such a file still opens, and every index counts as outside the
    // palette.
    s.palette.clear(); // no palette at all
    const Decoded bare = decode(buildPng(s));
    ASSERT_TRUE(bare.decoded);
    EXPECT_EQ(Bytes(bare.image.row(0), bare.image.row(0) + 9), Bytes(9, 0));
}

TEST(PngDecoder, DataSplitOverChunksWithOthersBetween) {
    PngSpec s;
    s.w = 40;
    s.h = 30;
    s.type = 2;
    for (uint32_t y = 0; y < s.h; ++y) {
        // Rows cycle through the five PNG filter types, 0 to 4. The bytes after it are therefore
        // filtered values and not pixels, which is why the expected image comes from decoding the
        // unsplit file.
        s.scanlines.push_back(static_cast<uint8_t>(y % 5));
        for (uint32_t x = 0; x < s.w * 3; ++x) s.scanlines.push_back(static_cast<uint8_t>(x * y + x));
    }
    const Decoded whole = decode(buildPng(s));
    ASSERT_TRUE(whole.decoded);
    for (int level : {0, 9}) { // level 0: stored blocks cross the chunk boundaries
        PngSpec split = s;
        split.level = level;
        // Pieces this small also cut through the zlib header and block headers, so the reader must
        // carry on across chunks at any point in the stream.
        split.split = 7;
        split.textBetween = true;
        const Decoded d = decode(buildPng(split));
        ASSERT_TRUE(d.decoded) << level;
        EXPECT_EQ(d.image.pixels, whole.image.pixels) << level;
    }
}

TEST(PngDecoder, InterlacedEdgeShapes) {
    // 1 x 1: only the first pass has data.
    PngSpec one;
    // The other six passes have no pixels in a 1 x 1 image, so one filter byte and one sample are
    // the whole data.
    one.interlace = 1;
    one.scanlines = {0, 200};
    Decoded d = decode(buildPng(one));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.image.row(0)[0], 200);

    // 9 wide, 1-bit: the first pass places columns 0 and 8; 1 row high means
    // passes 1, 2, 4 and 6 only (pass 2 starts at column 4).
    PngSpec nine;
    // Each pass packs its own pixels from the high bit down and starts with its own filter byte.
    // Set bits become 255.
    nine.w = 9;
    nine.depth = 1;
    nine.interlace = 1;
    nine.scanlines = {0, 0b01000000,  // pass 1: columns 0, 8 -> 0, 1
                      0, 0b10000000,  // pass 2: column 4 -> 1
                      0, 0b01000000,  // pass 4: columns 2, 6 -> 0, 1
                      0, 0b10100000}; // pass 6: columns 1, 3, 5, 7 -> 1, 0, 1, 0
    d = decode(buildPng(nine));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + 9), (Bytes{0, 255, 0, 0, 255, 255, 255, 0, 255}));

    // 4 wide: pass 2 is empty and reads nothing.
    PngSpec four;
    // Pass 1 gives column 0, pass 4 column 2, and pass 6 columns 1 and 3, hence 1, 3, 2, 4. Pass 2
    // would start at column 4; if a filter byte were read for it, the later passes would be
    // shifted.
    four.w = 4;
    four.interlace = 1;
    four.scanlines = {0, 1, 0, 2, 0, 3, 4};
    d = decode(buildPng(four));
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(Bytes(d.image.row(0), d.image.row(0) + 4), (Bytes{1, 3, 2, 4}));
}

TEST(PngDecoder, TruncatedImageDataStillGivesTheFullPage) {
    PngSpec s;
    s.w = 64;
    s.h = 64;
    for (uint32_t y = 0; y < s.h; ++y) {
        s.scanlines.push_back(0);
        for (uint32_t x = 0; x < s.w; ++x) s.scanlines.push_back(static_cast<uint8_t>(x ^ y));
    }
    // Stored rows keep their size, so half the file surely holds the first rows. At 65 bytes a
    // row, row 3 ends at byte 260 of 4160, well before the cut.
    s.level = 0;
    Bytes file = buildPng(s);
    // The IDAT length now points past the end of the file, and the end chunk is gone.
    file.resize(file.size() / 2);
    const Decoded d = decode(file);
    ASSERT_TRUE(d.decoded);
    EXPECT_EQ(d.image.width, 64);
    EXPECT_EQ(d.image.height, 64);
    EXPECT_EQ(d.image.row(3)[5], 3 ^ 5);
}

TEST(PngDecoder, StructuralFailures) {
    const Bytes sig{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const Bytes data = zlibOf({0, 1});
    // Writes the chunks exactly in the order given, which allows the misplaced, empty and absent
    // ones that buildPng does not produce.
    auto file = [&](std::initializer_list<std::pair<const char*, Bytes>> chunks) {
        Bytes png = sig;
        for (const auto& [type, payload] : chunks) chunk(png, type, payload);
        return png;
    };
    // A bad signature, header or palette position must already fail in Open. Files without image
    // data or with impossible sizes do open, but give no page. 65536 x 65536 pixels is 2^32, and
    // the wide row needs nearly 2^34 bytes, so sizes worked out in 32 bits would wrap.
    struct Case {
        const char* name;
        Bytes file;
        bool opens;
        bool decodes;
    } cases[] = {
        {"valid", file({{"IHDR", ihdr(1, 1, 8, 0)}, {"IDAT", data}, {"IEND", {}}}), true, true},
        {"no-iend", file({{"IHDR", ihdr(1, 1, 8, 0)}, {"IDAT", data}}), true, true},
        {"short-signature", Bytes(sig.begin(), sig.begin() + 7), false, false},
        {"wrong-signature", Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x00}, false, false},
        {"ihdr-length-12", file({{"IHDR", Bytes(12, 1)}, {"IDAT", data}}), false, false},
        {"zero-width", file({{"IHDR", ihdr(0, 1, 8, 0)}, {"IDAT", data}}), false, false},
        {"grey-depth-3", file({{"IHDR", ihdr(1, 1, 3, 0)}, {"IDAT", data}}), false, false},
        {"rgb-depth-4", file({{"IHDR", ihdr(1, 1, 4, 2)}, {"IDAT", data}}), false, false},
        {"palette-depth-16", file({{"IHDR", ihdr(1, 1, 16, 3)}, {"IDAT", data}}), false, false},
        {"colour-type-1", file({{"IHDR", ihdr(1, 1, 8, 1)}, {"IDAT", data}}), false, false},
        {"colour-type-5", file({{"IHDR", ihdr(1, 1, 8, 5)}, {"IDAT", data}}), false, false},
        {"interlace-2", file({{"IHDR", ihdr(1, 1, 8, 0, 2)}, {"IDAT", data}}), false, false},
        {"idat-before-ihdr", file({{"IDAT", data}, {"IHDR", ihdr(1, 1, 8, 0)}}), false, false},
        {"plte-before-ihdr", file({{"PLTE", {1, 2, 3}}, {"IHDR", ihdr(1, 1, 8, 3)}, {"IDAT", data}}), false, false},
        {"plte-after-idat", file({{"IHDR", ihdr(1, 1, 8, 3)}, {"IDAT", data}, {"PLTE", {1, 2, 3}}}), false, false},
        {"plte-empty", file({{"IHDR", ihdr(1, 1, 8, 3)}, {"PLTE", {}}, {"IDAT", data}}), false, false},
        {"no-idat", file({{"IHDR", ihdr(1, 1, 8, 0)}, {"IEND", {}}}), true, false},
        {"huge-dimensions", file({{"IHDR", ihdr(65536, 65536, 8, 6)}, {"IDAT", data}}), true, false},
        {"wide-16-bit-row", file({{"IHDR", ihdr(0x7FFFFFFF, 1, 16, 6)}, {"IDAT", data}}), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decode(c.file);
        EXPECT_EQ(d.opened, c.opens);
        EXPECT_EQ(d.decoded, c.decodes);
    }
    // A PLTE cut short by the end of the file.
    Bytes cut = file({{"IHDR", ihdr(1, 1, 8, 3)}});
    // Announces 30 bytes of palette where the file ends after 3.
    put32(cut, 30);
    cut.insert(cut.end(), {'P', 'L', 'T', 'E', 1, 2, 3});
    EXPECT_FALSE(decode(cut).opened);
}

TEST(IdatStream, RangesAreCutToTheBlockAndReadInOrder) {
    Bytes file(32);
    // Each byte equals its own offset, so the values read show directly where they came from.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i);
    auto block = blockOf(file);
    CRefPtr<CIdatStream> idat(new CIdatStream(block.get()));
    EXPECT_TRUE(idat->IsEOF()); // until the first rewind
    idat->AddRange(2, 3);
    idat->AddRange(32, 5);  // at the end: ignored
    idat->AddRange(10, 0);  // empty: ignored
    idat->AddRange(29, 10); // cut to 3 bytes
    // 3 bytes from offset 2 and 3 from offset 29.
    EXPECT_EQ(idat->GetSize(), 6u);
    idat->Rewind();
    uint8_t out[8] = {};
    // Crosses from the first range into the second: 2, 3, 4, then 29.
    EXPECT_EQ(idat->Read(out, 4), 4u);
    EXPECT_EQ(idat->ReadByte(), 30);
    EXPECT_FALSE(idat->IsEOF());
    // One byte is left, so the read is short and reports 1 instead of failing.
    EXPECT_EQ(idat->Read(out + 4, 4), 1u);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{2, 3, 4, 29, 31}));
    EXPECT_TRUE(idat->IsEOF());
    EXPECT_EQ(idat->ReadByte(), 0);
    // Goes back to the start with the same ranges; they need not be added again.
    idat->Rewind();
    EXPECT_EQ(idat->ReadByte(), 2);
}

TEST(PngDecoder, SecondRequestAnswersTheSameImage) {
    PngSpec s;
    s.scanlines = {0, 9};
    CPngDecoder png;
    ASSERT_TRUE(png.Open(blockOf(buildPng(s)).get()));
    const CPageBitmap* first = png.GetImage();
    ASSERT_NE(first, nullptr);
    // Compares addresses, not pixels: a second decode giving equal pixels in a new bitmap would
    // fail.
    EXPECT_EQ(png.GetImage(), first);
    // Reset lets go of the file as well, so there is nothing left to decode. The pointer in first
    // must not be used from here on.
    png.Reset();
    EXPECT_EQ(png.GetImage(), nullptr);
}

// ---- the page budget ------------------------------------------------------------------

struct BudgetScope {
    // The destructor sets the budget back even when an ASSERT leaves the test early. Scopes do not
    // nest: the end of an inner one sets 0, not the outer value.
    explicit BudgetScope(int64_t bytes) { DecodeBudget::SetPageBytes(bytes); }
    ~BudgetScope() { DecodeBudget::SetPageBytes(0); }
};

// Unfiltered rows of a w x h image with `channels` bytes per pixel, a
// pattern that differs in every pixel and channel.
Bytes patternRows(uint32_t w, uint32_t h, uint32_t channels) {
    // Each row takes w * channels + 1 bytes, the first being filter type 0. The interlace test
    // relies on this layout when it picks out single pixels.
    Bytes rows;
    for (uint32_t y = 0; y < h; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < channels; ++c) rows.push_back(static_cast<uint8_t>(x * 7 + y * 13 + c * 50));
    }
    return rows;
}

TEST(PngDecoder, TinyFilesDeclaringHugeImagesAllocateNothing) {
    // What deflate data of this size could ever fill decides, not the header.
    const Bytes data = zlibOf(Bytes(64, 0));
    // The three refused pages need 1 GiB, 48 MiB and 64 MiB, above the 16 MiB allowed without
    // enough data behind them. The last two need 12288 and 4000000 bytes and stay below it.
    struct Case {
        const char* name;
        uint32_t w, h;
        uint8_t type;
        bool decodes;
    } const cases[] = {
        {"16384-square-rgba", 16384, 16384, 6, false},
        {"4096-square-rgb", 4096, 4096, 2, false},
        {"wide-strip", 1u << 24, 4, 0, false},
        // Small pages whose data ends early still come out at full size.
        {"truncated-64-square", 64, 64, 2, true},
        {"truncated-2000-square-grey", 2000, 2000, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        chunk(png, "IHDR", ihdr(c.w, c.h, 8, c.type));
        chunk(png, "IDAT", data);
        const Decoded d = decode(png);
        EXPECT_TRUE(d.opened);
        EXPECT_EQ(d.decoded, c.decodes);
        if (d.decoded) {
            EXPECT_EQ(d.image.width, int32_t(c.w));
            EXPECT_EQ(d.image.height, int32_t(c.h));
        }
    }
}

TEST(PngDecoder, ImagesAboveTheBudgetComeOutReducedByBlockMeans) {
    const uint32_t w = 301, h = 203; // blocks cut at both edges
    PngSpec s;
    s.w = w;
    s.h = h;
    s.type = 2;
    s.scanlines = patternRows(w, h, 3);
    const Bytes file = buildPng(s);
    // The reference has to be decoded before the budget is lowered, or it would come out reduced
    // as well.
    const Decoded full = decode(file);
    ASSERT_TRUE(full.decoded);
    // 76 x 51 x 3 fits 16 KiB, 151 x 102 x 3 does not: a reduction by 4.
    const BudgetScope scope(16 << 10);
    const Decoded reduced = decode(file);
    ASSERT_TRUE(reduced.decoded);
    ASSERT_EQ(reduced.image.width, 76);
    ASSERT_EQ(reduced.image.height, 51);
    for (int32_t oy = 0; oy < reduced.image.height; ++oy)
        for (int32_t ox = 0; ox < reduced.image.width; ++ox)
            for (int c = 0; c < 3; ++c) {
                // n counts the pixels really in the block, 16 inside the image and fewer at the
                // edges. The last column block is 1 pixel wide (column 300) and the last row block
                // 3 high (200 to 202), so the corner is a mean of 3. Adding n / 2 rounds to
                // nearest.
                uint32_t sum = 0, n = 0;
                for (uint32_t y = oy * 4; y < std::min<uint32_t>(h, oy * 4 + 4); ++y)
                    for (uint32_t x = ox * 4; x < std::min<uint32_t>(w, ox * 4 + 4); ++x, ++n)
                        sum += full.image.row(y)[x * 3 + c];
                ASSERT_EQ(reduced.image.row(oy)[ox * 3 + c], (sum + n / 2) / n) << ox << "," << oy;
            }
}

TEST(PngDecoder, InterlacedImagesAboveTheBudgetKeepEveryBlocksFirstPixel) {
    const uint32_t w = 130, h = 67;
    for (uint8_t type : {uint8_t(0), uint8_t(6)}) {
        SCOPED_TRACE(int(type));
        const uint32_t channels = type == 6 ? 4 : 1;
        // The same pixels, plain and in Adam7 order.
        const Bytes raw = patternRows(w, h, channels);
        PngSpec plain;
        plain.w = w;
        plain.h = h;
        plain.type = type;
        plain.scanlines = raw;
        const Decoded full = decode(buildPng(plain));
        ASSERT_TRUE(full.decoded);
        PngSpec inter = plain;
        inter.interlace = 1;
        inter.scanlines.clear();
        // First column, column step, first row and row step of each pass.
        static const uint32_t kPass[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                                             {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
        for (const auto& p : kPass)
            for (uint32_t y = p[2]; y < h; y += p[3]) {
                // A pass that starts right of the image has no rows, not even filter bytes. With
                // 130 columns this does not happen here.
                if (p[0] >= w) break;
                inter.scanlines.push_back(0);
                // raw has w * channels + 1 bytes per row, so the index steps over whole rows and
                // then over one filter byte to reach the pixel.
                for (uint32_t x = p[0]; x < w; x += p[1])
                    for (uint32_t c = 0; c < channels; ++c)
                        inter.scanlines.push_back(raw[y * (w * channels + 1) + 1 + x * channels + c]);
            }
        // For grey this is 661 bytes; half size would need 65 * 34 = 2210, so the reduction has to
        // go on to 4. With four channels both sizes grow alike and the result is the same.
        const BudgetScope scope(int64_t(33) * 17 * channels + 100); // 1/4: 33 x 17
        const Decoded reduced = decode(buildPng(inter));
        ASSERT_TRUE(reduced.decoded);
        ASSERT_EQ(reduced.image.width, 33);
        ASSERT_EQ(reduced.image.height, 17);
        const int bpp = CPageBitmap::bytesPerPixel(reduced.image.kind);
        // Reduced pixel (ox, oy) must equal full pixel (4 * ox, 4 * oy), not a mean as for plain
        // images. The last one, (32, 16), comes from column 128 and row 64, still inside 130 x 67.
        for (int32_t oy = 0; oy < 17; ++oy)
            for (int32_t ox = 0; ox < 33; ++ox)
                ASSERT_EQ(0, std::memcmp(reduced.image.row(oy) + ox * bpp, full.image.row(oy * 4) + ox * 4 * bpp,
                                         size_t(bpp)))
                    << ox << "," << oy;
    }
}

} // namespace
