// Content digests (RFC 1321 MD5) and the names made from them.
#include "Digest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileCacheStorage;

namespace {

// Two lower-case digits per byte, so the 16-byte digest becomes the 32 characters that md5sum
// prints and the test vectors use.
std::string hex(const std::array<uint8_t, 16>& d) {
    std::string s;
    char buf[3];
    for (uint8_t b : d) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

// A failed ComputeMD5 is recorded but does not stop the helper, which then returns the hex of
// whatever d holds, so the caller's comparison normally fails as well.
std::string md5Of(const std::string& bytes) {
    MemoryWork::CMemoryBlock block(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    std::array<uint8_t, 16> d{};
    EXPECT_TRUE(ComputeMD5(&block, d));
    return hex(d);
}

// The md5sum tool's answer for a file: an independent check.
std::string md5sumOf(const std::string& path) {
    const std::string line = orlix::test::run("md5sum " + orlix::test::quote(path)).output;
    // The digest is the first 32 characters of the line, ahead of the file name. Shorter output,
    // as when the tool could not run, gives an empty string, which cannot equal a 32-digit digest.
    return line.size() >= 32 ? line.substr(0, 32) : std::string();
}

} // namespace

TEST(Digest, Rfc1321Vectors) {
    struct Case {
        std::string input;
        const char* md5;
    };
    // Padding adds one marker byte and an eight-byte length. 55 + 1 + 8 = 64 just fills one block,
    // while 56 bytes spill into a second.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        // Padding into one or two final blocks (values from md5sum).
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.md5, md5Of(c.input)) << c.input.size() << " bytes";
}

TEST(Digest, MissingOrInvalidBlockFails) {
    std::array<uint8_t, 16> d{};
    EXPECT_FALSE(ComputeMD5(nullptr, d));
    // A null pointer with a claimed size of 10 must be refused. The empty input among the vectors
    // above is different: it has no bytes but is still hashed.
    MemoryWork::CMemoryBlock invalid(nullptr, 10);
    EXPECT_FALSE(ComputeMD5(&invalid, d));
}

TEST(Digest, StorageNames) {
    std::array<uint8_t, 16> counting{};
    for (int i = 0; i < 16; ++i) counting[i] = static_cast<uint8_t>(i);
    // Each byte has its own value here, so bytes taken in the wrong order change the name. The
    // all-ones digest below cannot show that.
    EXPECT_EQ(u"AEgADQQBGcACJowCM0gDPA", DigestToStorageName(counting));
    std::array<uint8_t, 16> ones;
    // 128 bits make 21 full groups of six and two bits left over, hence 22 characters. The
    // leftover bits have the value 3, written as D.
    ones.fill(0xFF);
    EXPECT_EQ(u"---------------------D", DigestToStorageName(ones))
        << "the last byte gives its low six bits, then its top two";
    EXPECT_EQ(u"AAAAAAAAAAAAAAAAAAAAAA", DigestToStorageName({}));

    std::array<uint8_t, 16> d{};
    // The digest differs from the one for the three bytes "abc" in the vectors, so the text is not
    // hashed in its one-byte form.
    ASSERT_TRUE(HashText(u"abc", d));
    EXPECT_EQ("ce1473cf80c6b3fda8e3dfc006adc315", hex(d));
    EXPECT_EQ(u"OTxcPDoxz2Pqj-NwG06wVA", HashTextToName(u"abc"));
    ASSERT_TRUE(HashText(u"", d));
    EXPECT_EQ("d41d8cd98f00b204e9800998ecf8427e", hex(d)) << "the empty text hashes zero bytes";
    // The length does not depend on the text. Compound file element names may have at most 31
    // characters, so 22 leaves room for a suffix such as "_000".
    EXPECT_EQ(22u, HashTextToName(u"/home/user/Documents/").size());
}

TEST(Digest, FileContentsMatchMd5sum) {
    orlix::test::TempDir dir("orlix-digest");
    // The sizes lie on and around 64 bytes and 1 MiB, where reading in pieces could lose or repeat
    // a byte. Zero is absent because an empty file is refused, as the next test checks.
    const size_t sizes[] = {1, 55, 64, 4096, (1u << 20) - 1, 1u << 20, (1u << 20) + 1, 3 * (1u << 20) + 5};
    for (size_t size : sizes) {
        const std::string path = (dir / ("f" + std::to_string(size))).string();
        std::string bytes(size, '\0');
        // i * 7 alone would repeat every 256 bytes. The i / 251 term shifts the pattern, so byte 0
        // is 0 but the byte at 1 MiB is 81, and swapped or repeated chunks change the digest.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        std::ofstream(path, std::ios::binary) << bytes;
        std::array<uint8_t, 16> d{};
        ASSERT_TRUE(HashFileContents(path, d)) << size;
        EXPECT_EQ(md5sumOf(path), hex(d)) << size;
    }
    // A read-only document is hashed too: the file is only read.
    const std::string ro = (dir / "f55").string();
    ::chmod(ro.c_str(), 0400);
    std::array<uint8_t, 16> d{};
    EXPECT_TRUE(HashFileContents(ro, d));
}

TEST(Digest, FilesThatCannotBeHashedLeaveTheOutputAlone) {
    orlix::test::TempDir dir("orlix-digest");
    const std::string empty = (dir / "empty").string();
    std::ofstream(empty).close();
    const std::string fifo = (dir / "fifo").string();
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a plain
    // open would hang the test instead of failing it.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string huge = (dir / "huge").string();
    {
        std::ofstream(huge).close();
        // 4 GiB is one more than a 32-bit size can hold and would be cut to 0.
        ASSERT_EQ(0, ::truncate(huge.c_str(), off_t(1) << 32)); // sparse, 4 GiB
    }
    const std::string cases[] = {empty, fifo, huge, (dir / "missing").string(), (dir / "").string()};
    for (const std::string& path : cases) {
        std::array<uint8_t, 16> d;
        // A fill that is neither zero nor a likely digest exposes both a cleared and a partly
        // written output.
        d.fill(0xA5);
        EXPECT_FALSE(HashFileContents(path, d)) << path;
        std::array<uint8_t, 16> untouched;
        untouched.fill(0xA5);
        EXPECT_EQ(untouched, d) << path;
    }
}
