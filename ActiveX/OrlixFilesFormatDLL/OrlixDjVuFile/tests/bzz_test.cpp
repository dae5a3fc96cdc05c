// BZZ streams made by `bzz -e` decode to exactly the bytes `bzz -d` gives.
#include "TestSupport.h"
#include "core/BZZStream.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace DjVuTest;

namespace {

std::string Decode(const std::vector<uint8_t>& coded, uint64_t limit = CBZZStream::kDefaultMaxOutput) {
    CBZZStream stream(coded.data(), static_cast<uint32_t>(coded.size()), limit);
    return stream.ReadAll();
}

} // namespace

TEST(DjVuBzz, EveryStreamMatchesTheReferenceDecoder) {
    const std::string dir = FixtureDir() + "/bzz/";
    const std::vector<std::string> names = ReadLines(dir + "list.txt");
    ASSERT_GE(names.size(), 8u);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> coded = ReadFile(dir + name + ".bzz");
        const std::vector<uint8_t> expected = ReadFile(dir + name + ".ref");
        const std::string got = Decode(coded);
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size()), 0);
    }
}

TEST(DjVuBzz, ReadsInPiecesGiveTheSameBytes) {
    const std::string dir = FixtureDir() + "/bzz/";
    const std::vector<uint8_t> coded = ReadFile(dir + "text-64k.bzz");
    const std::vector<uint8_t> expected = ReadFile(dir + "text-64k.ref");
    CBZZStream stream(coded.data(), static_cast<uint32_t>(coded.size()));
    std::vector<uint8_t> got;
    uint8_t buffer[997];
    for (uint32_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(stream.IsEOF());
    EXPECT_EQ(stream.Read(buffer, 1), 0u);
}

TEST(DjVuBzz, HelpersStopAtTheEnd) {
    const std::string dir = FixtureDir() + "/bzz/";
    const std::vector<uint8_t> coded = ReadFile(dir + "small-text.bzz");
    const std::vector<uint8_t> expected = ReadFile(dir + "small-text.ref");
    ASSERT_EQ(expected.size(), 1000u);
    CBZZStream stream(coded.data(), static_cast<uint32_t>(coded.size()));
    EXPECT_EQ(stream.ReadByte(), expected[0]);
    EXPECT_EQ(stream.ReadU16BE(), (uint32_t(expected[1]) << 8) | expected[2]);
    EXPECT_EQ(stream.Read(nullptr, 995), 995u); // a null destination skips
    EXPECT_FALSE(stream.IsEOF());
    // Two bytes remain: a 24-bit read gives 0 and the end flag.
    EXPECT_EQ(stream.ReadU24BE(), 0u);
    EXPECT_TRUE(stream.IsEOF());
}

TEST(DjVuBzz, EmptyAndDamagedStreamsDeliverNothing) {
    EXPECT_EQ(Decode({}), "");
    // Cutting a stream short loses its block instead of inventing bytes.
    const std::vector<uint8_t> coded = ReadFile(FixtureDir() + "/bzz/text-64k.bzz");
    for (size_t keep : {size_t(1), size_t(10), coded.size() / 2}) {
        const std::string got = Decode(std::vector<uint8_t>(coded.begin(), coded.begin() + static_cast<long>(keep)));
        EXPECT_LT(got.size(), 65536u) << keep;
    }
}

TEST(DjVuBzz, OutputIsCappedPerStream) {
    // 393 bytes that the reference expands to 72 MB of zeros.
    const std::vector<uint8_t> bomb = ReadFile(FixtureDir() + "/hostile/bzz-bomb.bzz");
    ASSERT_FALSE(bomb.empty());
    const auto start = std::chrono::steady_clock::now();
    const std::string got = Decode(bomb);
    EXPECT_LE(got.size(), CBZZStream::kDefaultMaxOutput);
    EXPECT_GT(got.size(), 0u);
    EXPECT_EQ(got.find_first_not_of('\0'), std::string::npos);
    // Bounded time, where the build is optimised (the sanitizers slow the
    // decoding many times over and a loaded machine stretches it further).
    if (orlix::test::kPeakMemoryMeasurable) {
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
    // A smaller limit cuts earlier, at a block boundary.
    EXPECT_LE(Decode(bomb, 1 << 20).size(), 1u << 20);
}

TEST(DjVuBzz, StringsEndAtNulOrAtTheEnd) {
    const std::string dir = FixtureDir() + "/bzz/";
    const std::vector<uint8_t> allBytes = ReadFile(dir + "all-bytes.bzz"); // 0..255 repeated
    CBZZStream stream(allBytes.data(), static_cast<uint32_t>(allBytes.size()));
    EXPECT_EQ(stream.ReadString(), "");
    const std::string second = stream.ReadString();
    ASSERT_EQ(second.size(), 255u);
    EXPECT_EQ(static_cast<uint8_t>(second[0]), 1);
    EXPECT_EQ(static_cast<uint8_t>(second[254]), 255);
    EXPECT_FALSE(stream.IsEOF());
    const std::vector<uint8_t> text = ReadFile(dir + "small-text.bzz");
    CBZZStream plain(text.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(plain.ReadString().size(), 1000u);
    EXPECT_TRUE(plain.IsEOF());
}
