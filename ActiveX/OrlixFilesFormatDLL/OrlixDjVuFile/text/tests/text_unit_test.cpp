// Hidden text: page frame, zone coding, text offsets and the queries, over
// hand-made TXTa payloads (the same records a TXTz holds, uncompressed).
#include "DjVuPageFrame.h"
#include "DjVuTextLayer.h"
#include "Utf8Index.h"
#include "text_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DjVuTextTest;

namespace {

// One zone as stored, with its position relative to its parent or preceding sibling. The records
// are in depth-first order, and children says how many direct child zones follow.
struct SZoneRecord {
    uint8_t type;
    int32_t x, y, w, h, offset, length, children;
};

// Serialises the text and its zones: a 24-bit byte count, the text, one byte of value 1, then 17
// bytes for each zone. Nothing is checked, so tests can describe inconsistent trees on purpose.
std::vector<uint8_t> TextPayload(const std::string& text, const std::vector<SZoneRecord>& zones) {
    std::vector<uint8_t> out;
    // Counts UTF-8 bytes, not characters; zone offsets and lengths use the same unit.
    const uint32_t n = static_cast<uint32_t>(text.size());
    out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(1);
    for (const auto& z : zones) {
        out.push_back(z.type);
        for (int32_t v : {z.x, z.y, z.w, z.h, z.offset}) {
            // Signed values are stored with a bias of 0x8000, so 0 becomes 0x8000 and -10 becomes
            // 0x7FF6.
            const uint32_t u = static_cast<uint32_t>(v + 0x8000);
            out.insert(out.end(), {uint8_t(u >> 8), uint8_t(u)});
        }
        // Length and child count are 24 bits wide and carry no bias, unlike the five fields before
        // them.
        for (int32_t v : {z.length, z.children}) out.insert(out.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
    }
    return out;
}

CRefPtr<CDjVuTextLayer> Parse(const std::vector<uint8_t>& payload, const CDjVuPageFrame& frame) {
    return CDjVuTextLayer::Parse(payload.data(), static_cast<uint32_t>(payload.size()), false, frame);
}

bool Same(const STextRect& a, const STextRect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// "Hello world" on a page 200 x 100: one line (bottom-up y 50..70) with two
// words; the second word skips the separator with a text offset of 1.
const std::vector<SZoneRecord> kTwoWords = {
    {1, 0, 0, 200, 100, 0, 11, 1},  // page
    {5, 10, 30, 120, 20, 0, 11, 2}, // line: y = 100 - 20 - 30 = 50
    {6, 0, 0, 50, 20, 0, 5, 0},     // "Hello" at x 10
    {6, 10, 0, 60, 20, 1, 5, 0},    // "world" at x 10 + 50 + 10 = 70
};

} // namespace

// Flags 6, 2 and 5 mean one, two and three quarter turns, and the other values tried here mean
// none. An odd number of turns swaps width and height.
TEST(DjVuPageFrame, QuarterTurnsFromInfoFlags) {
    const struct {
        int32_t flags, turns, width, height;
    } cases[] = {{1, 0, 600, 800}, {6, 1, 800, 600}, {2, 2, 600, 800}, {5, 3, 800, 600},
                 {0, 0, 600, 800}, {3, 0, 600, 800}, {4, 0, 600, 800}, {7, 0, 600, 800}};
    for (const auto& c : cases) {
        const CDjVuPageFrame frame(600, 800, c.flags);
        EXPECT_EQ(frame.Turns(), c.turns) << c.flags;
        EXPECT_EQ(frame.RotatedWidth(), c.width) << c.flags;
        EXPECT_EQ(frame.RotatedHeight(), c.height) << c.flags;
    }
}

TEST(DjVuPageFrame, TextZonesLandOnTheShownPage) {
    // The ink box (51, 69)-(160, 300) of a 600 x 800 page, stored bottom-up,
    // and where ddjvu shows it for each rotation.
    const struct {
        int32_t flags;
        STextRect shown;
    } cases[] = {
        {1, {51, 69, 160, 300}}, {6, {69, 439, 300, 548}}, {2, {439, 499, 548, 730}}, {5, {499, 51, 730, 160}}};
    for (const auto& c : cases) {
        const CDjVuPageFrame frame(600, 800, c.flags);
        // Turns the inclusive top-down box into a bottom-up origin and a size: the lowest row 300
        // becomes y = 799 - 300 = 499, the width is 160 - 51 + 1 = 110 and the height 300 - 69 + 1
        // = 232. With one turn, the old rows 69 to 300 become columns, and the new top is 599 -
        // 160 = 439.
        const STextRect r = frame.MapTextZone(51, 800 - 301, 110, 232);
        EXPECT_TRUE(Same(r, c.shown)) << c.flags << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

// Map areas are already in the coordinates of the rotated page, so only y is flipped, against the
// rotated height. Their right and bottom edges are exclusive, unlike those of text zones: y 20 and
// height 40 on 1000 rows give top 940 and bottom 980. The last case needs wide arithmetic and
// clamping, as its top is 800 + 2^31 - (2^31 - 1) = 801 while its bottom exceeds int32.
TEST(DjVuPageFrame, MapAreasFlipOnTheRotatedPage) {
    const struct {
        int32_t width, height, flags, x, y, w, h;
        STextRect shown;
    } cases[] = {
        {600, 1000, 1, 10, 20, 30, 40, {10, 940, 40, 980}},
        {600, 800, 6, 100, 500, 60, 20, {100, 80, 160, 100}}, // shown 800 x 600
        {600, 800, 2, 100, 500, 60, 20, {100, 280, 160, 300}},
        {0, 0, 1, 1, 2, 3, 4, {1, 2, 4, 6}}, // no INFO: as stored
        {600, 800, 1, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MAX, {INT32_MAX, 801, INT32_MAX, INT32_MAX}},
    };
    for (const auto& c : cases) {
        const STextRect r = CDjVuPageFrame(c.width, c.height, c.flags).MapArea(c.x, c.y, c.w, c.h);
        EXPECT_TRUE(Same(r, c.shown)) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(DjVuTextLayer, RelativeCodingAndSeparatorOffset) {
    const auto layer = Parse(TextPayload("Hello world", kTwoWords), CDjVuPageFrame(200, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetText(), u"Hello world");
    const auto& z = layer->Zones();
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(z[2].charStart, 0);
    EXPECT_EQ(z[2].charLength, 5);
    EXPECT_EQ(z[3].charStart, 6); // the separator is skipped
    EXPECT_EQ(z[3].charLength, 5);
    // The stored y of 50 counts from the bottom, so the top is 100 - 50 - 20 = 30 and the
    // inclusive bottom 49. The right edge is 10 + 120 - 1 = 129.
    EXPECT_TRUE(Same(z[1].rect, {10, 30, 129, 49}));
    EXPECT_TRUE(Same(z[2].rect, {10, 30, 59, 49}));
    EXPECT_TRUE(Same(z[3].rect, {70, 30, 129, 49}));
    EXPECT_EQ(z[1].childCount, 2);
}

TEST(DjVuTextLayer, OldPagesAndOrientationZeroStillShowUpright) {
    // Orientation 0 and INFO versions before 22 read as upright pages.
    for (const auto& [flags, version] : {std::pair<uint8_t, uint8_t>{0, 26}, {2, 21}}) {
        auto document =
            OpenPage(Info(200, 100, flags, version), {Chunk("TXTa", TextPayload("Hello world", kTwoWords))});
        ASSERT_TRUE(document);
        CDjVuTextLayerCache cache;
        auto layer = cache.Get(*document, 0);
        ASSERT_TRUE(layer);
        // A half turn would put this word at left 199 - 59 = 140, so the check fails if flag 2 is
        // honoured for version 21.
        EXPECT_TRUE(Same(layer->Zones()[2].rect, {10, 30, 59, 49}));
    }
}

TEST(DjVuTextLayer, RectangleQueries) {
    const auto layer = Parse(TextPayload("Hello world", kTwoWords), CDjVuPageFrame(200, 100, 1));
    ASSERT_TRUE(layer);
    int32_t start = 0, length = 0;
    // A rectangle around the first word that touches no other word.
    layer->GetTextIndexByRect({5, 25, 62, 55}, start, length);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 5);
    // The same given right-to-left and bottom-to-top.
    layer->GetTextIndexByRect({62, 55, 5, 25}, start, length);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 5);
    // Sharing one pixel column with the second word is no overlap.
    layer->GetTextIndexByRect({5, 25, 70, 55}, start, length);
    EXPECT_EQ(length, 5);
    // Columns 70 to 72 now reach into the second word. The result is one range from the first
    // word's start to the last word's end, so the space between them is included: 6 + 5 = 11.
    layer->GetTextIndexByRect({5, 25, 72, 55}, start, length);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(length, 11);
    // Rectangles one pixel high, wide, or both find the word they cover,
    // also on the column the two words would share.
    struct {
        STextRect rc;
        int32_t start, length;
    } onePixel[] = {{{20, 40, 40, 40}, 0, 5}, {{30, 25, 30, 55}, 0, 5},  {{30, 40, 30, 40}, 0, 5},
                    {{70, 25, 70, 55}, 6, 5}, {{5, 30, 140, 30}, 0, 11}, {{65, 40, 65, 40}, -1, 0}};
    // The first word ends at column 59 and the second starts at 70, so the point at column 65
    // falls in the gap and finds nothing. Row 30 is the top row of both words, and a line along it
    // finds both.
    for (const auto& c : onePixel) {
        layer->GetTextIndexByRect(c.rc, start, length);
        EXPECT_EQ(start, c.start) << c.rc.left << "," << c.rc.top;
        EXPECT_EQ(length, c.length) << c.rc.left << "," << c.rc.top;
    }
    // Nothing there.
    layer->GetTextIndexByRect({150, 80, 190, 95}, start, length);
    // A miss is reported as start -1 with length 0, which keeps it apart from a range at the start
    // of the text.
    EXPECT_EQ(start, -1);
    EXPECT_EQ(length, 0);
    std::u16string text;
    EXPECT_TRUE(layer->GetTextByRect({65, 20, 140, 60}, text));
    EXPECT_EQ(text, u"world");
    EXPECT_FALSE(layer->GetTextByRect({150, 80, 190, 95}, text));
    std::vector<STextRect> rects;
    // The page and line zones lie in this rectangle too, yet only the two words give rectangles.
    layer->GetRectsByRect({0, 0, 199, 99}, rects);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_TRUE(Same(rects[0], {10, 30, 59, 49}));
    EXPECT_TRUE(Same(rects[1], {70, 30, 129, 49}));
    rects.clear();
    // Characters 7 and 8 are inside "world", which starts at 6. A partly covered word gives its
    // whole rectangle.
    layer->GetRectsByTextIndex(7, 2, rects);
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_TRUE(Same(rects[0], {70, 30, 129, 49}));
    // Empty, negative and out-of-text ranges give nothing. The pair of INT32_MAX values would
    // overflow if start and length were added in 32 bits.
    for (const auto& [s, n] :
         {std::pair<int32_t, int32_t>{0, 0}, {5, -3}, {40, 5}, {INT32_MAX, INT32_MAX}, {INT32_MIN, 1}}) {
        rects.clear();
        layer->GetRectsByTextIndex(s, n, rects);
        EXPECT_TRUE(rects.empty()) << s << " " << n;
    }
}

TEST(DjVuTextLayer, EqualCharacterRectanglesComeOnce) {
    const std::vector<SZoneRecord> zones = {
        {1, 0, 0, 100, 100, 0, 2, 1},
        {6, 10, 10, 20, 20, 0, 2, 2},
        {7, 0, 0, 10, 20, 0, 1, 0},
        {7, -10, 0, 10, 20, 0, 1, 0}, // same place as the first
    };
    const auto layer = Parse(TextPayload("ab", zones), CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    std::vector<STextRect> rects;
    layer->GetRectsByTextIndex(0, 2, rects);
    // The first character covers columns 10 to 19, so the next would start at 20, and its x of -10
    // brings it back to 10. The rectangles match but the text ranges differ, so both zones stay in
    // the layer and only the query merges them.
    ASSERT_EQ(rects.size(), 1u);
    EXPECT_EQ(layer->Zones().size(), 4u);
    EXPECT_TRUE(Same(rects[0], {10, 10, 19, 29}));
}

// The second word starts at 10 + 20 - 20 = 10 and its text offset is 2 - 2 = 0, so both rectangle
// and range repeat the first. The zone is left out, and the parent's child count falls from the
// stored 2 to 1.
TEST(DjVuTextLayer, RepeatedZoneIsDropped) {
    const std::vector<SZoneRecord> zones = {
        {1, 0, 0, 100, 100, 0, 2, 2}, {6, 10, 10, 20, 20, 0, 2, 0}, {6, -20, 0, 20, 20, -2, 2, 0}};
    const auto layer = Parse(TextPayload("ab", zones), CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->Zones().size(), 2u);
    EXPECT_EQ(layer->Zones()[0].childCount, 1);
}

TEST(DjVuTextLayer, OffsetsCountUtf16UnitsOfTheSameText) {
    // "é" is 2 bytes and 1 unit, U+1D11E 4 bytes and 2 units, 0xFF one bad byte.
    const std::string text = "\xC3\xA9 \xF0\x9D\x84\x9E \xFFz";
    // Offsets here are in bytes, each counted from the end of the previous word: the words start
    // at bytes 0, 2 + 1 = 3 and 7 + 1 = 8. In UTF-16 units these become 0, 2 and 5, because the
    // accented letter shrinks to one unit, the four-byte character to two, and the bad byte
    // becomes one U+FFFD.
    const std::vector<SZoneRecord> zones = {{1, 0, 0, 100, 100, 0, 10, 3},
                                            {6, 0, 0, 10, 10, 0, 2, 0},
                                            {6, 0, 0, 10, 10, 1, 4, 0},
                                            {6, 0, 0, 10, 10, 1, 2, 0}};
    const auto layer = Parse(TextPayload(text, zones), CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetText(), u"\u00E9 \U0001D11E \uFFFDz");
    const auto& z = layer->Zones();
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(z[1].charStart, 0);
    EXPECT_EQ(z[1].charLength, 1);
    EXPECT_EQ(z[2].charStart, 2);
    EXPECT_EQ(z[2].charLength, 2);
    EXPECT_EQ(z[3].charStart, 5);
    EXPECT_EQ(z[3].charLength, 2);
}

TEST(DjVuTextLayer, RangesStopAtAnEmbeddedNul) {
    const std::vector<SZoneRecord> zones = {
        {1, 0, 0, 100, 100, 0, 11, 2}, {6, 0, 0, 10, 10, 0, 3, 0}, {6, 0, 0, 10, 10, 1, 7, 0}};
    // The explicit length of 11 is needed, because a string built from the literal alone would end
    // at the NUL.
    const auto layer = Parse(TextPayload(std::string("abc\0defghij", 11), zones), CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetText(), u"abc");
    const auto& z = layer->Zones();
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0].charLength, 3);
    // This word starts at byte 4, behind the NUL, so its range collapses to an empty one at the
    // end of the kept text rather than pointing past it.
    EXPECT_EQ(z[2].charStart, 3);
    EXPECT_EQ(z[2].charLength, 0);
    std::u16string text;
    EXPECT_TRUE(layer->GetTextByRect({0, 0, 99, 99}, text));
    EXPECT_EQ(text, u"abc");
}

TEST(DjVuTextLayer, ShortStreamsKeepWhatWasRead) {
    const auto full = TextPayload("Hello world", kTwoWords);
    // Tries each proper prefix, including the empty one, so the cut falls inside the length, the
    // text and each field of a zone. A layer must come back each time, if need be without zones.
    for (size_t n = 0; n < full.size(); ++n) {
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<ptrdiff_t>(n));
        const auto layer = Parse(cut, CDjVuPageFrame(200, 100, 1));
        ASSERT_TRUE(layer) << n;
        EXPECT_LE(layer->Zones().size(), 4u);
        EXPECT_LE(layer->GetText().size(), 11u);
        for (const auto& z : layer->Zones()) {
            EXPECT_GE(z.charStart, 0);
            // Whatever was cut off, a zone's range must stay inside the decoded text. The sum is
            // made in 64 bits so that an overflow cannot pass the check.
            EXPECT_LE(int64_t(z.charStart) + z.charLength, int64_t(layer->GetText().size()));
        }
    }
}

TEST(DjVuTextLayer, NestingBeyondTheCapEndsTheLayer) {
    std::vector<SZoneRecord> zones;
    // Each zone announces one child, which makes a single chain 101 levels deep.
    for (int i = 0; i < 100; ++i) zones.push_back({5, 0, 0, 10, 10, 0, 1, 1});
    zones.push_back({7, 0, 0, 1, 1, 0, 1, 0});
    const auto layer = Parse(TextPayload("x", zones), CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->Zones().size(), static_cast<size_t>(CDjVuTextLayer::kMaxDepth));
    std::vector<STextRect> rects;
    layer->GetRectsByRect({0, 0, 99, 99}, rects);
    // The kept zones all cover the same 10 x 10 square, and the query reports it once.
    EXPECT_EQ(rects.size(), 1u);
}

TEST(DjVuTextLayer, PagesWithoutTextHaveNoLayer) {
    auto document = OpenPage(Info(100, 100), {});
    ASSERT_TRUE(document);
    CDjVuTextLayerCache cache;
    EXPECT_FALSE(cache.Get(*document, 0));
    // The document has only page 0, so 1 and -1 test both sides of the valid range.
    EXPECT_FALSE(cache.Get(*document, 1));
    EXPECT_FALSE(cache.Get(*document, -1));
    // Failed lookups leave no entries in the cache.
    EXPECT_EQ(cache.Count(), 0u);
}

TEST(Utf8Index, UnitsBeforeEveryByte) {
    std::string text;
    // Mixes sequences of 3, 1 and 4 bytes, worth 1, 1 and 2 units, so that sequence starts fall on
    // varying offsets.
    for (int i = 0; i < 40; ++i) text += i % 3 == 0 ? "\xE2\x82\xAC" : i % 3 == 1 ? "a" : "\xF0\x9F\x98\x80";
    text += "\xE2\x82"; // cut sequence at the end
    const CUtf8Index index(text);
    int32_t units = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // Reference: walk sequences from the start.
        int32_t expected = 0;
        // A sequence counts in full as soon as the offset passes its first byte: offsets 1, 2 and
        // 3 into the opening three-byte character all give 1.
        for (size_t p = 0; p < i;) {
            const auto step = CUtf8Index::Step(text, p);
            expected += static_cast<int32_t>(step.second);
            p += step.first;
        }
        EXPECT_EQ(index.UnitsBefore(static_cast<int64_t>(i)), expected) << i;
        units = expected;
    }
    EXPECT_EQ(units, static_cast<int32_t>(index.Text().size()));
    // Offsets outside the text are clamped, to 0 below it and to the full unit count above it.
    EXPECT_EQ(index.UnitsBefore(-5), 0);
    EXPECT_EQ(index.UnitsBefore(1 << 30), static_cast<int32_t>(index.Text().size()));
}
