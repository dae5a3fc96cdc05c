// Damaged and hostile hidden text, annotations and outlines: deep nesting,
// huge texts, unbalanced lists and truncated streams stay bounded in time
// and memory (payloads from make_text_fixtures.sh, compressed by bzz); a
// hang would end at the test time limit.
#include "DjVuLinks.h"
#include "DjVuOutline.h"
#include "DjVuTextLayer.h"
#include "text_support.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace DjVuTextTest;

namespace {

const std::string kRaw = std::string(DJVU_TEXT_FIXTURE_DIR) + "/raw/";

// The check for emptiness makes a missing payload fail by name; otherwise the parsers would just
// be given an empty stream.
std::vector<uint8_t> Raw(const char* name) {
    auto bytes = ReadFile(kRaw + name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

// Compresses with the reference bzz tool.
std::vector<uint8_t> Bzz(const std::vector<uint8_t>& data) {
    const orlix::test::TempDir dir("djvu-text");
    const std::string in = (dir / "data.in").string(), out = (dir / "data.bzz").string();
    WriteBytes(in, data);
    // A bzz that is missing or fails is reported here, before the parser's result can mislead.
    EXPECT_EQ(orlix::test::run("bzz -e " + orlix::test::quote(in) + " " + orlix::test::quote(out)).exitCode, 0);
    return ReadFile(out);
}

// One outline record: a byte with the number of direct children, then title and URL, each after
// its length in three bytes, high byte first. A title of 5000 bytes has the length 00 13 88.
std::vector<uint8_t> Mark(uint8_t children, const std::string& title, const std::string& url) {
    std::vector<uint8_t> out{children};
    for (const std::string* s : {&title, &url}) {
        const uint32_t n = static_cast<uint32_t>(s->size());
        out.insert(out.end(), {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), s->begin(), s->end());
    }
    return out;
}

// The total comes first in two bytes, high byte first, so 500 is 01 F4. It is given apart from the
// records so that tests can announce a wrong count.
std::vector<uint8_t> Navm(uint16_t total, const std::vector<std::vector<uint8_t>>& marks) {
    std::vector<uint8_t> out{uint8_t(total >> 8), uint8_t(total)};
    for (const auto& m : marks) out.insert(out.end(), m.begin(), m.end());
    return out;
}

} // namespace

TEST(DjVuTextHostile, TwoHundredThousandNestedZones) {
    const auto payload = Raw("txtz-deep.bzz");
    const auto layer =
        CDjVuTextLayer::Parse(payload.data(), uint32_t(payload.size()), true, CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetText(), u"deep");
    // Zones below the depth limit are dropped while the text stays complete.
    EXPECT_EQ(layer->Zones().size(), size_t(CDjVuTextLayer::kMaxDepth));
    std::vector<STextRect> rects;
    layer->GetRectsByRect({0, 0, 99, 99}, rects);
    // The whole chain of nested zones yields a single rectangle, not one for each level.
    EXPECT_EQ(rects.size(), 1u);
}

TEST(DjVuTextHostile, CompressedTextWithAnEmbeddedNul) {
    const auto payload = Raw("txtz-nul.bzz");
    const auto layer =
        CDjVuTextLayer::Parse(payload.data(), uint32_t(payload.size()), true, CDjVuPageFrame(100, 100, 1));
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->GetText(), u"abc");
    // The text ends at the NUL, so zone ranges must be cut to the three units left; otherwise
    // taking a zone's text would reach past the end.
    for (const auto& z : layer->Zones()) EXPECT_LE(z.charStart + z.charLength, 3);
    std::u16string text;
    EXPECT_TRUE(layer->GetTextByRect({0, 0, 99, 99}, text));
    EXPECT_EQ(text, u"abc");
}

TEST(DjVuTextHostile, TruncatedCompressedTextKeepsItsStart) {
    const auto payload = Raw("txtz-deep.bzz");
    // Prefixes from nothing to half the stream. Even zero bytes must give a layer, not null, and
    // the zone limit holds for each.
    for (size_t n : {size_t(0), size_t(1), size_t(4), size_t(20), payload.size() / 2}) {
        const auto layer = CDjVuTextLayer::Parse(payload.data(), uint32_t(n), true, CDjVuPageFrame(100, 100, 6));
        ASSERT_TRUE(layer);
        EXPECT_LE(layer->Zones().size(), size_t(CDjVuTextLayer::kMaxDepth));
    }
}

TEST(DjVuTextHostile, BookmarksNested65535Deep) {
    const auto payload = Raw("navm-deep.bzz");
    const auto marks = DjVuOutline::Parse(payload.data(), uint32_t(payload.size()));
    // Levels past the limit are dropped and the outer ones kept. Each bookmark is the child of the
    // one before, so its depth equals its index.
    ASSERT_EQ(marks.size(), size_t(DjVuOutline::kMaxDepth));
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(marks[i].depth, int32_t(i));
    EXPECT_EQ(marks[0].title, u"level");
}

TEST(DjVuTextHostile, BookmarksStopAtTheAnnouncedTotal) {
    const auto payload = Raw("navm-wide.bzz");
    const auto marks = DjVuOutline::Parse(payload.data(), uint32_t(payload.size()));
    // The total is a 16-bit field, so 65535 is the most an outline can announce.
    EXPECT_EQ(marks.size(), 65535u);
}

TEST(DjVuTextHostile, OutlineRecordsOfTheFormatExamples) {
    // Counts 2 under a total of 3: one bookmark with a child, one without.
    auto marks = DjVuOutline::Parse(nullptr, 0);
    EXPECT_TRUE(marks.empty());
    // "One" announces one child, so "One.a" gets depth 1. That uses up the count, and "Two"
    // returns to depth 0.
    auto navm = Bzz(Navm(3, {Mark(1, "One", "#1"), Mark(0, "One.a", "#2"), Mark(0, "Two", "#3")}));
    marks = DjVuOutline::Parse(navm.data(), uint32_t(navm.size()));
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>({marks[0].depth, marks[1].depth, marks[2].depth}), std::vector<int32_t>({0, 1, 0}));
    // The published example: four bookmarks, the first with no URL.
    navm = Bzz(
        Navm(4, {Mark(2, "Table of Contents", ""), Mark(0, "Introduction", "#p0001.djvu"),
                 Mark(1, "Datasheet", "p0002.djvu"), Mark(0, "For More Info (Online)", "http://www.lizardtech.com")}));
    marks = DjVuOutline::Parse(navm.data(), uint32_t(navm.size()));
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[3].title, u"For More Info (Online)");
    // "Datasheet" is the second child of the first bookmark, at depth 1, and announces a child of
    // its own, which lands at depth 2.
    EXPECT_EQ(marks[3].depth, 2);
    EXPECT_EQ(marks[3].url, "http://www.lizardtech.com");
    // A total larger than the records: the end of the stream stops parsing.
    navm = Bzz(Navm(500, {Mark(0, "Only", "#1")}));
    marks = DjVuOutline::Parse(navm.data(), uint32_t(navm.size()));
    EXPECT_EQ(marks.size(), 1u);
    // Cut streams keep what they read.
    const auto full =
        Bzz(Navm(4, {Mark(2, std::string(5000, 't'), ""), Mark(0, "a", "#1"), Mark(0, "b", "#2"), Mark(0, "c", "")}));
    // Cuts at every third length, starting with an empty stream. How many bookmarks survive
    // depends on the cut, so only the upper bound is checked.
    for (size_t n = 0; n < full.size(); n += 3) {
        marks = DjVuOutline::Parse(full.data(), uint32_t(n));
        EXPECT_LE(marks.size(), 4u);
    }
}

TEST(DjVuTextHostile, HugeAnnotationTextIsCapped) {
    const auto antz = Raw("antz-huge.bzz");
    auto document = OpenPage(Info(600, 800), {Chunk("ANTz", antz)});
    ASSERT_TRUE(document);
    CDjVuLinkCache cache;
    cache.Attach(document.get());
    const CDjVuPageLinks* links = cache.Get(0);
    ASSERT_NE(links, nullptr);
    // The second area lies past the 16 MiB kept of the text.
    ASSERT_EQ(links->Count(), 1);
    EXPECT_EQ(links->links[0].left, 1);
    // The size equals the limit exactly: the text is cut at the cap, not dropped as a whole.
    EXPECT_EQ(cache.PageAnnotationText(*document->GetPage(0)).size(), DjVuAnnotations::kMaxTextBytes);
}

TEST(DjVuTextHostile, UnbalancedAndDeeplyNestedAnnotations) {
    const auto antz = Raw("antz-unbalanced.bzz");
    // A three-byte ANTz and an empty ANTa follow the real chunk and must not cost the link already
    // found.
    auto document = OpenPage(Info(600, 800), {Chunk("ANTz", antz), Chunk("ANTz", {1, 2, 3}), Chunk("ANTa", {})});
    ASSERT_TRUE(document);
    CDjVuLinkCache cache;
    cache.Attach(document.get());
    const CDjVuPageLinks* links = cache.Get(0);
    ASSERT_NE(links, nullptr);
    ASSERT_EQ(links->Count(), 1);
    // An area at y 2 with height 4 on a page 800 high has its top at 794.
    EXPECT_EQ(links->links[0].top, 800 - 2 - 4);
}
