// IW44 layers made by c44 agree with ddjvu: grey bit-exact at every
// reduction, colour within the conversion's rounding.
#include "core/DjVuDocument.h"
#include "core/IW44Image.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace DjVuTest;

namespace {

// One byte per sample with the channels interleaved: 1 channel for P5, 3 in RGB order for P6.
struct SPnm {
    int32_t width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels; // top row first
};

bool ReadPnm(const std::string& path, SPnm& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t maxValue = 0;
    in >> magic >> out.width >> out.height >> maxValue;
    // Takes the single whitespace byte after the maximum value. Left in place, it would shift
    // every sample by one.
    in.get();
    if ((magic != "P5" && magic != "P6") || maxValue != 255 || out.width <= 0 || out.height <= 0) return false;
    out.channels = magic == "P5" ? 1 : 3;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * out.channels);
    in.read(reinterpret_cast<char*>(out.pixels.data()), static_cast<std::streamsize>(out.pixels.size()));
    // A file shorter than its header promises sets the stream's fail bit, so it gives false here.
    return static_cast<bool>(in);
}

// Feeds the page's BG44 chunks to one image in file order and stops at the first one refused;
// chunks counts those accepted. The page size goes to the image as the limit for its layer.
std::unique_ptr<CIW44Image> DecodeLayer(const std::string& path, int32_t& chunks) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    if (!doc->Open(path)) return nullptr;
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    if (!page) return nullptr;
    std::vector<CIffChunk*> list;
    page->GetForm()->FindAll(IffId("BG44"), list);
    auto image = std::make_unique<CIW44Image>(page->GetInfo()->width, page->GetInfo()->height);
    chunks = 0;
    for (CIffChunk* c : list) {
        if (!image->DecodeChunk(c->GetData(), c->GetSize())) break;
        ++chunks;
    }
    return image;
}

// RGB of a pixel as the page renderer converts it (truncating divisions).
void ToRgb(int y, int cb, int cr, int rgb[3]) {
    // The inputs are signed and centred on 0. With y = 0, cb = -3 and cr = 0, blue is 128 + (-21 /
    // 4) = 123, as the division goes towards zero, while green and red stay 128.
    rgb[2] = std::clamp(y + 128 + (cb * 7) / 4, 0, 255);
    rgb[1] = std::clamp(y + 128 - cb / 4 - (cr * 3) / 4, 0, 255);
    rgb[0] = std::clamp(y + 128 + (cr * 3) / 2, 0, 255);
}

// Here different counts pixels, not samples, and maxError is the largest difference in a single
// channel.
struct SStats {
    int64_t compared = 0, different = 0;
    int maxError = 0;
};

// Compares on the common area, aligned at the bottom-left corner (the rows
// of a layer are stored bottom-up).
SStats Compare(const CDjVuBitmap& bitmap, const SPnm& ref) {
    SStats st;
    const int32_t w = std::min(bitmap.GetWidth(), ref.width), h = std::min(bitmap.GetHeight(), ref.height);
    const int32_t bw = bitmap.GetWidth(), bh = bitmap.GetHeight();
    // The cast only gives access to GetData and Plane; nothing is written through it.
    CDjVuBitmap& b = const_cast<CDjVuBitmap&>(bitmap);
    for (int32_t y = 0; y < h; ++y) {
        // Row y counts from the bottom, while the reference starts at the top, so y = 0 reads its
        // last row.
        const uint8_t* refRow = ref.pixels.data() + static_cast<size_t>(ref.height - 1 - y) * ref.width * ref.channels;
        for (int32_t x = 0; x < w; ++x) {
            int expected[3], got[3];
            if (bitmap.GetFormat() == CDjVuBitmap::Grey) {
                // Grey samples are signed and inverted: 127 becomes 0 (black) and -128 becomes 255
                // (white).
                got[0] = got[1] = got[2] = 127 - static_cast<int8_t>(b.GetData()[static_cast<size_t>(y) * bw + x]);
            } else {
                const size_t i = static_cast<size_t>(y) * bw + x;
                ToRgb(static_cast<int8_t>(b.Plane(0)[i]), static_cast<int8_t>(b.Plane(1)[i]),
                      static_cast<int8_t>(b.Plane(2)[i]), got);
            }
            for (int c = 0; c < 3; ++c)
                expected[c] = refRow[static_cast<size_t>(x) * ref.channels + (ref.channels == 3 ? c : 0)];
            // The worst of the three channels stands for the pixel. A grey reference was copied
            // into all three, so the same loop serves both kinds.
            int error = 0;
            for (int c = 0; c < 3; ++c) error = std::max(error, std::abs(expected[c] - got[c]));
            ++st.compared;
            st.different += error != 0;
            st.maxError = std::max(st.maxError, error);
        }
    }
    (void)bh;
    return st;
}

} // namespace

TEST(DjVuIW44, LayersMatchDdjvu) {
    const std::string dir = FixtureDir() + "/iw44/";
    const std::vector<std::string> names = ReadLines(dir + "list.txt");
    ASSERT_GE(names.size(), 6u);
    for (const std::string& name : names) {
        int32_t chunks = 0;
        std::unique_ptr<CIW44Image> image = DecodeLayer(dir + name + ".djvu", chunks);
        ASSERT_TRUE(image) << name;
        // At least two chunks, so that refining an already decoded layer is covered as well.
        EXPECT_GE(chunks, 2) << name;
        for (int32_t r : {1, 2, 4}) {
            SCOPED_TRACE(name + " reduction " + std::to_string(r));
            SPnm ref;
            ASSERT_TRUE(ReadPnm(dir + name + "-s" + std::to_string(r) + ".pnm", ref));
            CRefPtr<CDjVuBitmap> bitmap = image->RenderAtReduction(r);
            ASSERT_TRUE(bitmap);
            // Our sizes round down, so a 401-pixel layer at reduction 2 is 200 wide. The reference
            // may have one more column or row, which is why Compare uses the common area.
            EXPECT_EQ(bitmap->GetWidth(), image->GetWidth() / r);
            EXPECT_EQ(bitmap->GetHeight(), image->GetHeight() / r);
            EXPECT_LE(ref.width - bitmap->GetWidth(), 1);
            EXPECT_LE(ref.height - bitmap->GetHeight(), 1);
            const SStats st = Compare(*bitmap, ref);
            // True for names that begin with "grey"; those layers must match exactly.
            if (name.rfind("grey", 0) == 0) {
                EXPECT_EQ(st.different, 0);
            } else {
                // The YCbCr conversion truncates where ddjvu rounds.
                EXPECT_LE(st.maxError, 2);
            }
        }
    }
}

// The rows follow the largest power of two, up to 16, whose product with the requested width still
// fits the layer. For 1000, a request of 250 gives 4 (250 * 4 = 1000), but 251 gives 2, as 251 * 4
// = 1004 is too wide. Requests of zero or less give 1.
TEST(DjVuIW44, ReductionIsChosenInIntegers) {
    struct {
        int32_t layer, requested, reduction;
    } rows[] = {{1000, 600, 1}, {1000, 500, 2}, {1000, 251, 2}, {1000, 250, 4}, {1000, 62, 16}, {1000, 2000, 1},
                {1000, 0, 1},   {1000, -5, 1},  {1024, 256, 4}, {1024, 64, 16}, {1024, 1, 16},  {1024, 1024, 1}};
    for (const auto& r : rows)
        EXPECT_EQ(CIW44Image::ReductionFor(r.layer, r.requested), r.reduction) << r.layer << " " << r.requested;
}

TEST(DjVuIW44, ChunkOrderAndLimits) {
    const std::string dir = FixtureDir() + "/iw44/";
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    ASSERT_TRUE(doc->Open(dir + "grey-c44.djvu"));
    std::vector<CIffChunk*> chunks;
    // The list holds plain pointers into the page's form. The page reference made here ends with
    // the statement, but the document keeps the page, so doc must outlive the list.
    doc->GetPage(0)->GetForm()->FindAll(IffId("BG44"), chunks);
    ASSERT_GE(chunks.size(), 3u);
    // Serial 2 straight after serial 0 is refused; the layer keeps chunk 0.
    CIW44Image image;
    ASSERT_TRUE(image.DecodeChunk(chunks[0]->GetData(), chunks[0]->GetSize()));
    EXPECT_FALSE(image.DecodeChunk(chunks[2]->GetData(), chunks[2]->GetSize()));
    // The refused chunk is not counted, and the layer can still be drawn from the first one.
    EXPECT_EQ(image.GetChunks(), 1);
    EXPECT_TRUE(image.IsGrey());
    CRefPtr<CDjVuBitmap> grey = image.RenderAtWidth(1000);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->GetFormat(), CDjVuBitmap::Grey);
    // A request wider than the layer does not enlarge it: 1000 is asked for and 200 comes back.
    EXPECT_EQ(grey->GetWidth(), 200);
    // A layer larger than the page it belongs to is refused.
    CIW44Image small(100, 100);
    EXPECT_FALSE(small.DecodeChunk(chunks[0]->GetData(), chunks[0]->GetSize()));
    // With its only chunk refused the image has no layer, so drawing gives an empty pointer.
    EXPECT_FALSE(small.RenderAtWidth(100));
    // A header asking for a huge layer allocates nothing.
    const std::vector<uint8_t> huge{0, 1, 0x81, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // Built without a page size, so the refusal must come from the header's own 65535 by 65535.
    CIW44Image big;
    EXPECT_FALSE(big.DecodeChunk(huge.data(), static_cast<uint32_t>(huge.size())));
}

TEST(DjVuIW44, ChromaWaitsForItsDelay) {
    // Colour layer, ten slices, chroma delay 10: chroma stays zero.
    std::vector<uint8_t> chunk{0, 10, 0x01, 2, 0, 40, 0, 30, 10};
    // The filler gives the ten slices data to decode, so zero chroma is due to the delay and not
    // to an empty stream.
    chunk.resize(chunk.size() + 64, 0x5A);
    CIW44Image image;
    ASSERT_TRUE(image.DecodeChunk(chunk.data(), static_cast<uint32_t>(chunk.size())));
    // Colour is decided by the header, even while both chroma planes are still zero.
    EXPECT_FALSE(image.IsGrey());
    CRefPtr<CDjVuBitmap> bitmap = image.RenderAtReduction(1);
    ASSERT_TRUE(bitmap);
    ASSERT_EQ(bitmap->GetFormat(), CDjVuBitmap::YCbCr);
    // Planes 1 and 2 hold the chroma, with 40 * 30 = 1200 samples each at reduction 1.
    for (int plane = 1; plane < 3; ++plane)
        for (int i = 0; i < 40 * 30; ++i) ASSERT_EQ(bitmap->Plane(plane)[i], 0) << plane;
}
