// Building blocks without fixtures: bitmaps, chunk lists, INFO records,
// strings, the ZP coder's end of data and hostile JB2 streams.
#include "core/DjVuBitmap.h"
#include "core/DjVuDirectory.h"
#include "core/DjVuDocument.h"
#include "core/DjVuText.h"
#include "text/Utf.h"
#include "core/JB2Decoder.h"
#include "core/ZPDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one IFF chunk: the four id bytes, the payload length as four big-endian bytes, then the
// payload. The length counts the payload alone; an odd one gets a zero byte after it that the
// length leaves out. A three-byte INCL therefore takes 4 + 4 + 3 + 1 = 12 bytes.
Bytes Chunk(const char* id, const Bytes& payload) {
    Bytes c(id, id + 4);
    const uint32_t n = static_cast<uint32_t>(payload.size());
    for (int shift : {24, 16, 8, 0}) c.push_back(static_cast<uint8_t>(n >> shift));
    c.insert(c.end(), payload.begin(), payload.end());
    if (n & 1) c.push_back(0);
    return c;
}

// The children come from Chunk and have even sizes, so joining them keeps each header on an even
// offset. Their pad bytes count towards the FORM's own length.
Bytes Form(const char* type, const std::vector<Bytes>& children) {
    Bytes payload(type, type + 4);
    for (const auto& child : children) payload.insert(payload.end(), child.begin(), child.end());
    return Chunk("FORM", payload);
}

Bytes WithMagic(const Bytes& body) {
    Bytes file{'A', 'T', '&', 'T'};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Members are destroyed in reverse order, so the document lets go of its reference before the
// block does.
struct SOpened {
    CRefPtr<MemoryWork::CHeapMemoryBlock> block;
    CRefPtr<CDjVuDocument> doc;
    bool ok = false;
};

// Keeps the document even when Open fails; callers look at ok before they ask it for pages.
SOpened OpenBytes(const Bytes& bytes) {
    SOpened o;
    o.block =
        CRefPtr<MemoryWork::CHeapMemoryBlock>(new MemoryWork::CHeapMemoryBlock(static_cast<uint32_t>(bytes.size())));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(o.block->GetWritableData(), bytes.data(), bytes.size());
    o.doc = CRefPtr<CDjVuDocument>(new CDjVuDocument);
    o.ok = o.doc->Open(o.block.get());
    return o;
}

} // namespace

// Checks sizes with odd dimensions, where row padding would show: BGR takes 5 * 3 * 3 = 45 bytes.
// YCbCr has 3 * 15 = 45 samples and 48 further bytes, room for starting the planes on 16-byte
// boundaries.
TEST(DjVuBitmap, SizesAndPlanes) {
    struct {
        int32_t format, w, h;
        size_t bytes;
    } rows[] = {{CDjVuBitmap::BGR, 5, 3, 45},
                {CDjVuBitmap::YCbCr, 5, 3, 93},
                {CDjVuBitmap::Grey, 5, 3, 15},
                {CDjVuBitmap::Bilevel, 5, 3, 15},
                {CDjVuBitmap::Bilevel, 0, 0, 0}};
    for (const auto& r : rows) {
        CRefPtr<CDjVuBitmap> b = CDjVuBitmap::Create(r.format, r.w, r.h, true);
        ASSERT_TRUE(b) << r.format;
        EXPECT_EQ(b->GetByteSize(), r.bytes) << r.format;
    }
    CRefPtr<CDjVuBitmap> ycc = CDjVuBitmap::Create(CDjVuBitmap::YCbCr, 5, 3, true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(ycc->Plane(i)) % 16, 0u);
        // A plane holds 15 samples, so its end must still lie inside the allocation after the
        // start has been aligned.
        EXPECT_LE(ycc->Plane(i) + 15, ycc->GetData() + ycc->GetByteSize());
        if (i) {
            // Planes follow one another in memory without overlapping.
            EXPECT_GE(ycc->Plane(i), ycc->Plane(i - 1) + 15);
        }
    }
    // A refused request gives an empty reference, which callers must test for: here a negative
    // width, an unknown format and a size beyond the limit. The last would need about 12.9 billion
    // bytes, more than 32 bits can count.
    EXPECT_FALSE(CDjVuBitmap::Create(CDjVuBitmap::Bilevel, -1, 3, true));
    EXPECT_FALSE(CDjVuBitmap::Create(7, 1, 1, true));
    EXPECT_FALSE(CDjVuBitmap::Create(CDjVuBitmap::BGR, 65535, 65535, true)); // over the cap
}

// Ink at (2, 1) and (4, 2) spans columns 2 to 4 and rows 1 to 2, so the crop is 3 by 2 and its
// origin in the source is (2, 1).
TEST(DjVuBitmap, CropToInk) {
    CRefPtr<CDjVuBitmap> b = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, 6, 4, true);
    b->Row(1)[2] = 1;
    b->Row(2)[4] = 1;
    // Starting at -1 makes an output that was never written fail the checks below.
    int32_t left = -1, bottom = -1;
    CRefPtr<CDjVuBitmap> c = b->CropToInk(&left, &bottom);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->GetWidth(), 3); // two white columns on the left, one on the right go
    EXPECT_EQ(c->GetHeight(), 2);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(bottom, 1);
    EXPECT_EQ(c->Row(0)[0], 1);
    EXPECT_EQ(c->Row(1)[2], 1);
    EXPECT_EQ(c->CropToInk().get(), c.get()); // already tight: the same bitmap
    // A bitmap without ink crops to a valid 0 by 0 bitmap, not to null.
    CRefPtr<CDjVuBitmap> white = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, 3, 3, true)->CropToInk();
    ASSERT_TRUE(white);
    EXPECT_EQ(white->GetWidth(), 0);
    EXPECT_EQ(white->GetHeight(), 0);
}

TEST(DjVuBitmap, CropToInkFindsTheBoxWhereverTheInkLies) {
    // Rows top first; the widest row in the middle, a lone pixel, a diagonal
    // from the bottom left, a full bitmap, ink only on a middle row.
    struct SCase {
        std::vector<const char*> rows;
        int32_t left, bottom, width, height;
    } cases[] = {
        {{"..#...", ".#####", "...#.."}, 1, 0, 5, 3},   {{"......", "...#..", "......"}, 3, 1, 1, 1},
        {{".....#", "...#..", ".#...."}, 1, 0, 5, 3},   {{"##", "##"}, 0, 0, 2, 2},
        {{"....", "....", "#..#", "...."}, 0, 1, 4, 1},
    };
    for (const SCase& c : cases) {
        const int32_t w = int32_t(std::strlen(c.rows[0])), h = int32_t(c.rows.size());
        CRefPtr<CDjVuBitmap> b = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, w, h, true);
        // Row 0 is the bottom row, while the pictures are written top first, so y is flipped. In
        // the last case the ink is in text row 2 of 4 and lands in Row(1), hence bottom 1.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) b->Row(h - 1 - y)[x] = c.rows[size_t(y)][x] == '#';
        int32_t left = -1, bottom = -1;
        CRefPtr<CDjVuBitmap> crop = b->CropToInk(&left, &bottom);
        ASSERT_TRUE(crop);
        EXPECT_EQ(left, c.left) << c.rows[0];
        EXPECT_EQ(bottom, c.bottom) << c.rows[0];
        EXPECT_EQ(crop->GetWidth(), c.width) << c.rows[0];
        EXPECT_EQ(crop->GetHeight(), c.height) << c.rows[0];
        // The right box is not enough: adding the returned origin to a crop position must lead
        // back to the same pixel of the source.
        for (int32_t y = 0; y < crop->GetHeight(); ++y)
            for (int32_t x = 0; x < crop->GetWidth(); ++x) EXPECT_EQ(crop->Bit(x, y), b->Bit(left + x, bottom + y));
    }
}

// Bits(y, x) returns a 64-bit word with pixel x in the highest bit and its right-hand neighbours
// below it. Pixels past the row's end must read as white. Note that Bits takes the row first and
// Bit takes the column first.
TEST(DjVuBitmap, PackedRowsReadAsBitsAtAnyOffset) {
    // Any nonzero byte is black; rows of every width around the word sizes.
    std::mt19937 rng(5);
    for (int32_t w : {1, 7, 8, 9, 55, 56, 57, 63, 64, 65, 130}) {
        CRefPtr<CDjVuBitmap> b = CDjVuBitmap::Create(CDjVuBitmap::Bilevel, w, 3, true);
        // About a third of the pixels are black, with values from 1 to 255, so code that tests for
        // exactly 1 would fail. The fixed seed keeps a failure repeatable.
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < w; ++x) b->Row(y)[x] = rng() % 3 ? 0 : uint8_t(1 + rng() % 255);
        CRefPtr<CDjVuBitmap> packed = b->Pack();
        ASSERT_TRUE(packed);
        ASSERT_EQ(packed->GetFormat(), CDjVuBitmap::Packed);
        // The byte-per-pixel bitmap and the packed one must give the same words, so callers need
        // not know which they hold.
        for (const CDjVuBitmap* bitmap : {b.get(), packed.get()})
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    EXPECT_EQ(packed->Bit(x, y), b->Row(y)[x] != 0) << w << " " << x;
                    const uint64_t bits = bitmap->Bits(y, x);
                    // Only the upper 56 bits are checked; callers should not count on the lowest
                    // 8. With w = 57 and x = 50, bits for i from 0 to 6 come from the row and the
                    // others must be 0.
                    for (int32_t i = 0; i < 56; ++i)
                        ASSERT_EQ((bits >> (63 - i)) & 1, x + i < w && b->Row(y)[x + i] != 0)
                            << w << " " << x << " " << i;
                }
    }
}

// The magic alone is refused, but one byte after it is enough to open a document with no pages. A
// wrong fourth letter fails even with data behind it.
TEST(DjVuIff, MagicAndMinimalFiles) {
    EXPECT_FALSE(OpenBytes({'A', 'T', '&', 'T'}).ok);
    SOpened five = OpenBytes({'A', 'T', '&', 'T', 0});
    EXPECT_TRUE(five.ok);
    EXPECT_EQ(five.doc->PageCount(), 0);
    EXPECT_FALSE(OpenBytes({'A', 'T', '&', 'X', 0, 0}).ok);
}

// INFO has 5 bytes and the first INCL has 3, so both carry a pad byte. A reader that did not skip
// it would look for the next id one byte early and miss the count of 3. The NUL stored after "x"
// must not become part of the include id.
TEST(DjVuIff, OddPayloadsArePadded) {
    const Bytes form =
        Form("DJVU", {Chunk("INFO", {0, 10, 0, 20, 24}), Chunk("INCL", {'a', 'b', 'c'}), Chunk("INCL", {'x', 0})});
    SOpened o = OpenBytes(WithMagic(form));
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.doc->PageCount(), 1);
    CRefPtr<CDjVuPage> page = o.doc->GetPage(0);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->GetForm()->GetCount(), 3u);
    EXPECT_EQ(page->GetIncludeIds(), (std::vector<std::string>{"abc", "x"}));
    EXPECT_EQ(page->GetInfo()->width, 10);
    EXPECT_EQ(page->GetInfo()->height, 20);
}

TEST(DjVuIff, HugeDeclaredSizeHoldsWhatIsLeft) {
    Bytes form = Form("DJVU", {Chunk("INFO", {0, 10, 0, 20, 24}), Chunk("Sjbz", {1, 2, 3, 4})});
    // Declare 0xFFFFFFF0 bytes for the Sjbz.
    const size_t sjbz = form.size() - 12;
    // The Sjbz chunk is last, with 8 header bytes and 4 of payload, so it starts 12 bytes before
    // the end. This check guards the patch below against a change of layout.
    ASSERT_EQ(std::string(form.begin() + static_cast<long>(sjbz), form.begin() + static_cast<long>(sjbz) + 4), "Sjbz");
    // The length field follows the four id bytes, high byte first. The FORM's own length stays
    // correct.
    for (int i = 0; i < 4; ++i) form[sjbz + 4 + i] = i < 3 ? 0xFF : 0xF0;
    SOpened o = OpenBytes(WithMagic(form));
    ASSERT_TRUE(o.ok);
    CRefPtr<CDjVuPage> page = o.doc->GetPage(0);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->GetForm()->GetCount(), 2u);
    // The usable size is cut to the 4 bytes present, while the declared size keeps the stored
    // value. Adding that value to an offset in 32 bits could wrap around.
    EXPECT_EQ(page->GetForm()->GetChunk(size_t(1))->GetSize(), 4u);
    EXPECT_EQ(page->GetForm()->GetChunk(size_t(1))->GetDeclaredSize(), 0xFFFFFFF0u);
}

// NAVM counts as the outline only directly after DIRM; an ANTa chunk between them is enough to
// hide it, though the file still opens.
TEST(DjVuIff, OutlineOnlyAsSecondSubChunk) {
    const Bytes dirm = Chunk("DIRM", {0x81, 0, 0});
    SOpened second = OpenBytes(WithMagic(Form("DJVM", {dirm, Chunk("NAVM", {0, 0})})));
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.doc->GetOutlineChunk(), nullptr);
    SOpened third = OpenBytes(WithMagic(Form("DJVM", {dirm, Chunk("ANTa", {0}), Chunk("NAVM", {0, 0})})));
    ASSERT_TRUE(third.ok);
    EXPECT_EQ(third.doc->GetOutlineChunk(), nullptr);
    // A directory of a newer version is ignored: zero pages.
    SOpened newer = OpenBytes(WithMagic(Form("DJVM", {Chunk("DIRM", {0x82, 0, 1})})));
    ASSERT_TRUE(newer.ok);
    EXPECT_EQ(newer.doc->PageCount(), 0);
}

// Width and height are stored high byte first, the resolution low byte first: 0x58, 0x02 is 0x0258
// = 600. The sixth byte adds 256 times its value to the version, except 0xFF, which adds nothing.
// Gamma is stored in tenths and kept within 0.3 to 5.0. In the last byte 0x86, the low three bits
// give orientation 6 and the top bit sets the flag.
TEST(DjVuInfo, ParsingRules) {
    struct {
        Bytes bytes;
        int32_t version, resolution;
        double gamma;
        int32_t orientation;
        bool flag;
    } rows[] = {
        {{0, 1, 0, 2, 21}, 21, 300, 2.2, 1, false},
        {{0, 1, 0, 2, 26}, 26, 300, 2.2, 0, false}, // flags read as 0
        {{0, 1, 0, 2, 24, 0xFF, 0xFF, 0x00, 22, 0x86}, 24, 255, 2.2, 6, true},
        {{0, 1, 0, 2, 24, 1, 100, 0xFF, 22, 1}, 24 + 256, 300, 2.2, 1, false},
        {{0, 1, 0, 2, 24, 0, 10, 0, 0, 1}, 24, 300, 0.3, 1, false},        // 10 dpi and gamma 0 clamp
        {{0, 1, 0, 2, 24, 0, 0x71, 0x17, 200, 2}, 24, 300, 5.0, 2, false}, // 6001 dpi is refused, gamma 20 clamps
        {{0, 1, 0, 2, 24, 0, 0x58, 0x02, 22, 5}, 24, 600, 2.2, 5, false},
    };
    for (const auto& r : rows) {
        const CDjVuInfo info = CDjVuInfo::Parse(r.bytes.data(), static_cast<uint32_t>(r.bytes.size()));
        SCOPED_TRACE(r.bytes.size());
        EXPECT_EQ(info.width, 1);
        EXPECT_EQ(info.height, 2);
        EXPECT_EQ(info.version, r.version);
        EXPECT_EQ(info.resolution, r.resolution);
        EXPECT_DOUBLE_EQ(info.gamma, r.gamma);
        EXPECT_EQ(info.orientation, r.orientation);
        EXPECT_EQ(info.flag, r.flag);
    }
    // Four bytes are too few for a record, so even the width that is present is ignored and the
    // defaults stay: width 0 and version 25.
    const Bytes shortInfo{0, 1, 0, 2};
    const CDjVuInfo defaults = CDjVuInfo::Parse(shortInfo.data(), 4);
    EXPECT_EQ(defaults.width, 0);
    EXPECT_EQ(defaults.version, 25);
}

TEST(DjVuText, Utf8AndPlainNames) {
    EXPECT_EQ(Utf::Utf8ToUtf16("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
    EXPECT_EQ(Utf::Utf8ToUtf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
    // The stray 0xFF and the cut-off 0xC3 each become one replacement character.
    EXPECT_EQ(Utf::Utf8ToUtf16("a\xFF"
                               "b\xC3"),
              u"a\uFFFDb\uFFFD");
    EXPECT_EQ(Utf::Utf8ToUtf16("\xE0\x80\x80"), u"\uFFFD\uFFFD\uFFFD"); // overlong
    EXPECT_EQ(Utf::Utf16ToUtf8(u"\u00E9t\u00E9\U0001F600"), "\xC3\xA9t\xC3\xA9\xF0\x9F\x98\x80");
    struct {
        const char* name;
        // The length is given separately because "a\0b" contains a NUL, where strlen would stop
        // and see the plain name "a".
        size_t length;
        bool plain;
    } rows[] = {{"page.djvu", 9, true},
                {"\xC3\xA9t\xC3\xA9.djvu", 10, true},
                {"..", 2, false},
                {".", 1, false},
                {"", 0, false},
                {"../x", 4, false},
                {"/etc/passwd", 11, false},
                {"a\\b", 3, false},
                {"a\0b", 3, false},
                {"...", 3, true}};
    // Both slash and backslash are refused, as are "." and "..", but "..." is an ordinary name.
    for (const auto& r : rows)
        EXPECT_EQ(DjVuText::IsPlainFileName(std::string_view(r.name, r.length)), r.plain) << r.name;
}

TEST(DjVuZP, EmptyDataReadsAsFillerWithoutEnd) {
    CZPDecoder zp(nullptr, 0);
    uint8_t context = 0;
    for (int i = 0; i < 100000; ++i) zp.Decode(context); // adapts: few bytes
    // Raw bits do not adapt, so 1000 of them use roughly 125 bytes, all of them filler, which
    // explains the bound of 100.
    for (int i = 0; i < 1000; ++i) zp.DecodeRaw();       // about one bit each
    EXPECT_GT(zp.FillerCount(), 100u);
    const Bytes two{0x12, 0x34};
    // Setting up the decoder already takes six bytes, two real and four filler. A nonzero filler
    // count therefore does not prove that the data was overrun.
    CZPDecoder short2(two.data(), 2);
    EXPECT_EQ(short2.FillerCount(), 4u); // the look-ahead already went past the end
}

// Decoding may fail or give an image; either is accepted. What counts is that each input ends
// without a crash and in bounded time, both as a page and as a dictionary.
TEST(DjVuJB2, HostileStreamsStopQuickly) {
    std::mt19937 random(42);
    Bytes randomBytes(4096);
    for (auto& b : randomBytes) b = static_cast<uint8_t>(random());
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"zeros", Bytes(4096, 0)}, {"ff", Bytes(4096, 0xFF)}, {"random", randomBytes}, {"empty", Bytes()}};
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const auto start = std::chrono::steady_clock::now();
        CJB2Decoder::EStop stop;
        CRefPtr<CJB2Image> image =
            CJB2Decoder::DecodePage(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &stop);
        // The image may be null, and its size comes from the stream. The product is taken in 64
        // bits so it cannot wrap below the limit and let a huge image be rendered.
        if (image && int64_t(image->GetWidth()) * image->GetHeight() <= CJB2Image::kMaxRenderPixels) image->Render();
        CJB2Decoder::DecodeDictionary(bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr, &stop);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)); // a hang, not a speed check
    }
}
