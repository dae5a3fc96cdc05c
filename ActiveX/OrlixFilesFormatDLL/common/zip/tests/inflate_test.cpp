/*
 * Checks CInflateStream against streams made by zlib and against deflate streams written bit by
 * bit. In the generated cases, sampleData goes through deflateWithZlib and then inflateAll, and
 * the result must equal the input. In the hand-built cases, BitWriter forms single blocks, many of
 * them malformed, and the decoder must give the bytes before the defect and then end quietly.
 * inflateAll serves both kinds: it wraps the bytes in a block and a CByteStream, reads until a
 * short count and expects the end of the stream. A few tests drive the stream directly to check
 * typed reads, Skip and reads past the end.
 */
#include "zip/InflateStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using MemoryWork::CHeapMemoryBlock;
using Bytes = std::vector<uint8_t>;

CRefPtr<CHeapMemoryBlock> blockOf(const Bytes& bytes) {
    // Empty input still gets a block of one byte, which is left unwritten. Callers must therefore
    // pass the real length on themselves and not take it from the block.
    CRefPtr<CHeapMemoryBlock> block(new CHeapMemoryBlock(static_cast<uint32_t>(bytes.size() ? bytes.size() : 1)));
    if (!bytes.empty()) std::memcpy(block->GetWritableData(), bytes.data(), bytes.size());
    return block;
}

// Decodes the whole stream with Read calls of the given size.
Bytes inflateAll(const Bytes& compressed, bool zlibHeader, uint32_t chunk = 4096) {
    auto block = blockOf(compressed);
    CRefPtr<CByteStream> source(new CByteStream(block.get(), 0, static_cast<uint32_t>(compressed.size())));
    // The block for empty input holds one filler byte, so the source starts behind it with length
    // zero and the decoder never sees that byte.
    if (compressed.empty()) source = CRefPtr<CByteStream>(new CByteStream(block.get(), 1, 0));
    CInflateStream in(source.get(), zlibHeader);
    Bytes out;
    Bytes buf(chunk);
    for (;;) {
        const uint32_t n = in.Read(buf.data(), chunk);
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        // A short count is the only end signal. Output that is an exact multiple of the chunk
        // takes one more call: 32768 bytes in chunks of 4096 are eight full reads and then a ninth
        // that returns 0.
        if (n < chunk) break;
    }
    // This holds for damaged input too, so every malformed case that goes through here also checks
    // that the stream reports its end.
    EXPECT_TRUE(in.IsEOF());
    return out;
}

// zlib as the reference encoder; windowBits -15 gives raw deflate.
Bytes deflateWithZlib(const Bytes& data, int level, bool zlibHeader) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, zlibHeader ? 15 : -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the largest size a single deflate call can need, so one call with
    // Z_FINISH must reach Z_STREAM_END. total_out then trims the unused tail.
    Bytes out(deflateBound(&z, data.size()) + 16);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Text-like data with long and short repeats plus incompressible stretches,
// so every block kind and distance range gets used.
Bytes sampleData(size_t size, uint32_t seed) {
    // The generator is seeded by the caller, so a size and seed give the same bytes on each run
    // and a failure can be repeated.
    std::mt19937 rng(seed);
    Bytes data;
    data.reserve(size);
    static const char* words[] = {"inflate ", "stream ", "window ", "the ", "archive ", "\n", "0123456789"};
    while (data.size() < size) {
        // Six kinds in ten add a word, two a far match and two noise. Until 40000 bytes exist, the
        // far-match kinds fall through to noise as well.
        const uint32_t kind = rng() % 10;
        if (kind < 6) {
            const char* w = words[rng() % 7];
            data.insert(data.end(), w, w + std::strlen(w));
        } else if (kind < 8 && data.size() > 40000) {
            // The distance is 1 + rng() % 32768, so it spans 1 to 32768, the whole deflate window.
            // The 40000 byte condition keeps the subtraction above zero: with 40001 bytes the
            // lowest start is 40001 - 1 - 32767 = 7233.
            const size_t from = data.size() - 1 - rng() % 32768; // a far match
            for (int i = 0; i < 200 && data.size() < size; ++i) data.push_back(data[from + i]);
        } else {
            for (int i = 0; i < 300; ++i) data.push_back(static_cast<uint8_t>(rng()));
        }
    }
    // Words and noise are appended whole and can overshoot, so the data is cut back to the exact
    // size asked for.
    data.resize(size);
    return data;
}

TEST(Inflate, MatchesZlibAtEveryLevelAndBoundarySize) {
    // The sizes sit on both sides of the 32768 byte window, where wrapping errors would show, with
    // the empty and one-byte inputs and a megabyte that passes the window many times. Level 0 adds
    // stored blocks, so 6 sizes, 10 levels and 2 framings give 120 streams.
    const size_t sizes[] = {0, 1, 32767, 32768, 32769, 1 << 20};
    for (size_t size : sizes) {
        const Bytes data = sampleData(size, static_cast<uint32_t>(size));
        for (int level = 0; level <= 9; ++level) {
            for (bool header : {false, true}) {
                SCOPED_TRACE(testing::Message() << "size " << size << " level " << level << " zlib " << header);
                const Bytes out = inflateAll(deflateWithZlib(data, level, header), header);
                ASSERT_EQ(out.size(), data.size());
                EXPECT_TRUE(out == data);
            }
        }
    }
}

TEST(Inflate, ByteReadsAndWideReadsSeeTheSameBytes) {
    const Bytes data = sampleData(70000, 7);
    const Bytes compressed = deflateWithZlib(data, 6, false);
    EXPECT_EQ(inflateAll(compressed, false, 1), data);
    // 70000 bytes take one full read of 65536 and a short one of 4464, so a single call has to
    // deliver more than a whole window.
    EXPECT_EQ(inflateAll(compressed, false, 65536), data);

    auto block = blockOf(compressed);
    CRefPtr<CByteStream> source(new CByteStream(block.get()));
    CInflateStream in(source.get(), false);
    // Each call below starts where the last one stopped. The peek consumes nothing, the two typed
    // reads take bytes 0 to 5, Skip moves from 6 to 60006 and ReadByte takes that byte.
    EXPECT_EQ(in.PeekByte(), data[0]);
    EXPECT_EQ(in.ReadU16BE(), (uint32_t(data[0]) << 8) | data[1]);
    EXPECT_EQ(in.ReadU32LE(), data[2] | (data[3] << 8) | (data[4] << 16) | (uint32_t(data[5]) << 24));
    EXPECT_EQ(in.Skip(60000), 60000);
    EXPECT_EQ(in.ReadByte(), data[60006]);
    // Asking for more than is left returns what was really skipped, here 70000 - 60007 = 9993.
    EXPECT_EQ(in.Skip(1 << 20), int32_t(data.size() - 60007));
    EXPECT_TRUE(in.IsEOF());
    EXPECT_EQ(in.ReadU16LE(), 0u);
}

// Inputs whose blocks use a single distance code or none at all: zlib then
// writes incomplete distance codes, which must decode.
TEST(Inflate, DegenerateCodesFromZlib) {
    const std::string inputs[] = {std::string(100000, 'a'), "abababababababababababababababab", "x",
                                  std::string("no repeats: qwertyuiopasdfghjklzxcvbnm")};
    for (const std::string& text : inputs) {
        const Bytes data(text.begin(), text.end());
        for (int level : {1, 6, 9})
            EXPECT_EQ(inflateAll(deflateWithZlib(data, level, true), true), data) << text.size();
    }
}

TEST(Inflate, ZlibStreamWithoutChecksumStillDecodes) {
    const Bytes data = sampleData(5000, 3);
    Bytes compressed = deflateWithZlib(data, 9, true);
    compressed.resize(compressed.size() - 4); // the Adler-32 trailer is never read
    EXPECT_EQ(inflateAll(compressed, true), data);
}

// ---- hand-built streams -------------------------------------------------------

// Writes bits least significant first, as deflate stores them.
class BitWriter {
public:
    // bits(1, 2) writes a 1 and then a 0. It suits header fields and extra bits, while Huffman
    // codes must go through code(), which reverses the order: code(1, 5) writes four zeros and
    // then a 1.
    void bits(uint32_t value, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) bit((value >> i) & 1);
    }
    // Huffman codes go most significant bit first.
    void code(uint32_t value, uint32_t length) {
        for (uint32_t i = length; i-- > 0;) bit((value >> i) & 1);
    }
    // The fixed Huffman table of deflate, in its four ranges of 8, 9, 7 and 8 bits. 'a' is 97, so
    // it becomes 0x30 + 97 = 0x91 in 8 bits, and 257 becomes 1 in 7 bits. Symbols 286 and 287 have
    // codes here although they stand for no length, which the malformed cases rely on.
    void fixedLiteral(uint32_t sym) {
        if (sym < 144)
            code(0x30 + sym, 8);
        else if (sym < 256)
            code(0x190 + sym - 144, 9);
        else if (sym < 280)
            code(sym - 256, 7);
        else
            code(0xC0 + sym - 280, 8);
    }
    // A stored block keeps its length fields on a byte boundary, so this must come between the
    // block type and the length. It adds nothing when the writer is already aligned.
    void align() {
        while (m_used) bit(0);
    }
    void byte(uint8_t b) { bits(b, 8); }
    // A partly filled last byte is added with its unused high bits zero. The members stay as they
    // were, so writing could go on afterwards.
    Bytes done() {
        Bytes out = m_out;
        if (m_used) out.push_back(m_cur);
        return out;
    }

private:
    void bit(uint32_t b) {
        // The argument must be 0 or 1, because a larger value would spill into the bits of later
        // calls.
        m_cur |= static_cast<uint8_t>(b << m_used);
        if (++m_used == 8) {
            m_out.push_back(m_cur);
            m_cur = 0;
            m_used = 0;
        }
    }
    Bytes m_out;
    uint8_t m_cur = 0;
    // Number of bits already in m_cur. It stays between 0 and 7, since a full byte moves to m_out
    // at once.
    uint32_t m_used = 0;
};

// The writer is taken by value, so the block can follow bits that the caller has already written,
// even when they end in the middle of a byte.
Bytes fixedBlockOf(const std::string& text, bool final, BitWriter w = {}) {
    w.bits(final, 1);
    w.bits(1, 2);
    // The unsigned type matters: a plain char above 127 may be negative and would turn into a huge
    // symbol.
    for (unsigned char c : text) w.fixedLiteral(c);
    // Symbol 256 ends the block.
    w.fixedLiteral(256);
    return w.done();
}

Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(Inflate, EmptyStoredBlockThenFixedBlock) {
    // A stored block of length 0 with its complement 0xFFFF, and not marked final. The decoder
    // must go on to the next block instead of taking the empty one for the end.
    BitWriter w;
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    w.bits(0, 16);
    w.bits(0xFFFF, 16);
    EXPECT_EQ(inflateAll(fixedBlockOf("abc", true, w), false), asBytes("abc"));
}

TEST(Inflate, ZlibHeaderChecks) {
    const Bytes body = fixedBlockOf("hello", true);
    struct Case {
        uint8_t cmf, flg;
        bool decodes;
    } cases[] = {{0x78, 0x9C, true}, {0x78, 0x01, true}, {0x78, 0x9D, false}, {0x79, 0x9C, false}, {0x78, 0x20, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.cmf) << " " << int(c.flg));
        Bytes stream{c.cmf, c.flg};
        stream.insert(stream.end(), body.begin(), body.end());
        EXPECT_EQ(inflateAll(stream, true), c.decodes ? asBytes("hello") : Bytes{});
    }
    EXPECT_EQ(inflateAll({0x78}, true), Bytes{});
    EXPECT_EQ(inflateAll({}, true), Bytes{});
}

TEST(Inflate, DistanceOfFullWindowCopiesFirstByte) {
    Bytes window(32768);
    for (size_t i = 0; i < window.size(); ++i) window[i] = static_cast<uint8_t>(i * 7 + 1);
    BitWriter w;
    w.bits(0, 1);
    w.bits(0, 2);
    w.align();
    // A stored length is followed by its one's complement, so 32768 goes with 32767.
    w.bits(32768, 16);
    w.bits(32768 ^ 0xFFFF, 16);
    for (uint8_t b : window) w.byte(b);
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixedLiteral(257); // length 3
    w.code(29, 5);       // distance code 29: 24577 + 13 extra bits
    // The extra bits hold 32768 - 24577 = 8191, the largest 13-bit value, which makes this the
    // longest distance deflate can express. It reaches back to the very first byte, so the copy
    // gives 1, 8, 15.
    w.bits(32768 - 24577, 13);
    w.fixedLiteral(256);
    Bytes expected = window;
    expected.insert(expected.end(), window.begin(), window.begin() + 3);
    EXPECT_EQ(inflateAll(w.done(), false), expected);
}

TEST(Inflate, DataCutInsideBlockKeepsDecodedBytes) {
    const Bytes data = sampleData(100000, 11);
    Bytes compressed = deflateWithZlib(data, 6, false);
    compressed.resize(compressed.size() / 2);
    const Bytes out = inflateAll(compressed, false);
    ASSERT_GT(out.size(), 1000u);
    // The output must be shorter than the data before the comparison below, which reads as many
    // bytes from data as out holds.
    ASSERT_LT(out.size(), data.size());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));

    // A stored block cut short gives what it held.
    BitWriter w;
    w.bits(1, 1);
    w.bits(0, 2);
    w.align();
    w.bits(100, 16);
    w.bits(100 ^ 0xFFFF, 16);
    for (int i = 0; i < 40; ++i) w.byte(static_cast<uint8_t>(i));
    EXPECT_EQ(inflateAll(w.done(), false).size(), 40u);
}

// Each malformed stream yields exactly the bytes before its defect.
struct MalformedCase {
    const char* name;
    Bytes (*build)();
    std::string before;
};

// Writes a final block of type 2 and its three counts, each stored less its minimum: 257, 1 and 4
// all become 0. The caller then writes hclen code lengths of 3 bits. The result is what was added
// to w, and the returned bytes are empty.
Bytes dynamicHeader(BitWriter& w, uint32_t hlit, uint32_t hdist, uint32_t hclen) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(hlit - 257, 5);
    w.bits(hdist - 1, 5);
    w.bits(hclen - 4, 4);
    return {};
}

const MalformedCase kMalformed[] = {
    {"hdist-31",
     [] {
         BitWriter w;
         // Deflate defines 30 distance codes, yet the 5-bit field can announce 31.
         dynamicHeader(w, 257, 31, 19);
         for (int i = 0; i < 19; ++i) w.bits(4, 3);
         return w.done();
     },
     ""},
    {"oversubscribed-code-length-code",
     [] {
         BitWriter w;
         dynamicHeader(w, 257, 1, 19);
         for (int i = 0; i < 19; ++i) w.bits(1, 3); // 19 codes of one bit
         for (int i = 0; i < 40; ++i) w.bits(0, 8);
         return w.done();
     },
     ""},
    {"oversubscribed-literal-code",
     [] {
         // Code-length code: symbols 1 and 18 of one bit each (order puts 18
         // second, 1 at position 17).
         BitWriter w;
         dynamicHeader(w, 257, 1, 18);
         uint32_t lengths[18] = {};
         lengths[2] = 1;  // 18
         lengths[17] = 1; // 1
         for (uint32_t l : lengths) w.bits(l, 3);
         // Codes of equal length are given out in symbol order, so symbol 1 gets bit 0 and symbol
         // 18 gets bit 1. Only two one-bit codes can exist, so the third literal is one too many.
         for (int i = 0; i < 3; ++i) w.code(0, 1); // three literals of length 1
         w.code(1, 1);
         w.bits(127, 7); // 138 zeros
         w.code(1, 1);
         w.bits(105, 7); // 116 zeros: 257 literal lengths
         w.code(0, 1);   // one distance of length 1
         for (int i = 0; i < 8; ++i) w.bits(0, 8);
         return w.done();
     },
     ""},
    {"incomplete-code-meets-uncovered-pattern",
     [] {
         // The code-length code has one code: symbol 18 as bit 0. Bit 1 is
         // not covered by any code.
         BitWriter w;
         dynamicHeader(w, 257, 1, 4);
         w.bits(0, 3); // 16
         w.bits(0, 3); // 17
         w.bits(1, 3); // 18
         w.bits(0, 3); // 0
         w.code(1, 1);
         for (int i = 0; i < 4; ++i) w.bits(0xFF, 8);
         return w.done();
     },
     ""},
    {"repeat-without-previous-length",
     [] {
         BitWriter w;
         dynamicHeader(w, 257, 1, 4);
         w.bits(1, 3); // 16
         w.bits(1, 3); // 17
         w.bits(0, 3); // 18
         w.bits(0, 3); // 0
         // Symbol 16 repeats the previous length, and the two zero bits after it ask for three
         // copies, but no length has been read yet.
         w.code(0, 1); // 16 first
         w.bits(0, 2);
         for (int i = 0; i < 4; ++i) w.bits(0, 8);
         return w.done();
     },
     ""},
    {"repeat-past-the-lengths",
     [] {
         BitWriter w;
         dynamicHeader(w, 257, 1, 4);
         w.bits(0, 3); // 16
         w.bits(1, 3); // 17
         w.bits(1, 3); // 18
         w.bits(0, 3); // 0
         // Symbol 18 has bit 1 because 17 took bit 0. Each run is 11 + 127 = 138 zeros, so the
         // second one already passes 258 with 276.
         for (int i = 0; i < 3; ++i) {
             w.code(1, 1);
             w.bits(127, 7);
         } // 414 zeros > 258
         return w.done();
     },
     ""},
    {"length-symbol-286",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixedLiteral('o');
         w.fixedLiteral('k');
         w.fixedLiteral(286);
         w.code(0, 5);
         w.fixedLiteral(256);
         return w.done();
     },
     "ok"},
    {"length-symbol-287",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixedLiteral('x');
         w.fixedLiteral(287);
         w.code(0, 5);
         w.fixedLiteral(256);
         return w.done();
     },
     "x"},
    {"distance-code-30",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         for (char c : std::string("abcd")) w.fixedLiteral(c);
         w.fixedLiteral(257);
         // Fixed distance codes are plain 5-bit numbers, so 30 and 31 can be written although no
         // distance belongs to them.
         w.code(30, 5);
         w.fixedLiteral(256);
         return w.done();
     },
     "abcd"},
    {"distance-code-31",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixedLiteral('a');
         w.fixedLiteral(258);
         w.code(31, 5);
         w.fixedLiteral(256);
         return w.done();
     },
     "a"},
    {"distance-beyond-output",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(1, 2);
         w.fixedLiteral('a');
         w.fixedLiteral(257);
         w.code(1, 5); // distance 2 with one byte of output
         w.fixedLiteral(256);
         return w.done();
     },
     "a"},
    {"block-type-3",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(3, 2);
         w.bits(0, 16);
         return w.done();
     },
     ""},
    {"stored-length-check-fails",
     [] {
         BitWriter w;
         w.bits(1, 1);
         w.bits(0, 2);
         w.align();
         w.bits(5, 16);
         // The check field repeats 5 where the complement 0xFFFA belongs, so none of the five
         // bytes may come out.
         w.bits(5, 16);
         for (int i = 0; i < 5; ++i) w.byte('z');
         return w.done();
     },
     ""},
    {"no-final-block", [] { return fixedBlockOf("abc", false); }, "abc"},
};

TEST(Inflate, MalformedStreamsEndQuietly) {
    for (const MalformedCase& c : kMalformed) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inflateAll(c.build(), false), asBytes(c.before));
    }
}

TEST(Inflate, ReadsPastTheEndGiveZeros) {
    const Bytes stream = fixedBlockOf("hi", true);
    auto block = blockOf(stream);
    CRefPtr<CByteStream> source(new CByteStream(block.get()));
    CInflateStream in(source.get(), false);
    uint8_t buf[6];
    // The buffer starts as 0xAA, so the zeros expected behind "hi" can only come from Read itself.
    // Its count covers just the two decoded bytes.
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(in.Read(buf, 6), 2u);
    EXPECT_EQ(Bytes(buf, buf + 6), (Bytes{'h', 'i', 0, 0, 0, 0}));
    EXPECT_TRUE(in.IsEOF());
    EXPECT_EQ(in.ReadByte(), 0u);
    EXPECT_EQ(in.PeekByte(), 0u);
    EXPECT_EQ(in.Skip(10), 0);
}

} // namespace
