/*
 * Checks the reading contract of CByteStream on small heap blocks: values in both byte orders, the
 * position after each read, the sticky end flag, and how seeks, skips and windows are clamped.
 * Most tests build a block with blockOf and put a stream on it, then compare the result, Tell()
 * and IsEOF() after each step. IsEOF() is true for two separate reasons, a failed read or no bytes
 * left, and the cases keep these apart.
 */
#include "base/ByteStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using MemoryWork::CHeapMemoryBlock;

// A heap block holding the given bytes, owned by the returned pointer.
CRefPtr<CHeapMemoryBlock> blockOf(const std::vector<uint8_t>& bytes) {
    // An empty list gives an invalid block with null data, so the copy is skipped for it.
    CRefPtr<CHeapMemoryBlock> block(new CHeapMemoryBlock(static_cast<uint32_t>(bytes.size())));
    if (!bytes.empty()) std::memcpy(block->GetWritableData(), bytes.data(), bytes.size());
    return block;
}

TEST(ByteStream, FailedWideReadKeepsPositionButNarrowReadStillSucceeds) {
    auto block = blockOf({1, 2, 3});
    CByteStream s(block.get());
    EXPECT_EQ(s.ReadU16BE(), 0x0102u);
    EXPECT_FALSE(s.IsEOF());
    // One byte is left, so the two-byte read fails and the position stays at 2. A one-byte read
    // still fits there, but does not clear the flag.
    EXPECT_EQ(s.ReadU16BE(), 0u);
    EXPECT_TRUE(s.IsEOF());
    EXPECT_EQ(s.Tell(), 2u);
    EXPECT_EQ(s.ReadByte(), 3u);
    EXPECT_TRUE(s.IsEOF()); // sticky
}

struct ReadCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    uint32_t (*read)(CByteStream&);
    uint32_t expected;
    uint32_t positionAfter;
    // Expected IsEOF() after the read. It is also true when a successful read takes the last byte,
    // as with u32be on four bytes.
    bool eof;
};

// The odd widths show the masking: 5 reads nothing and leaves the flag clear, while 0x104 has low
// byte 4 and reads four bytes.
TEST(ByteStream, ReadsInBothByteOrders) {
    const std::vector<uint8_t> b4{1, 2, 3, 4};
    const ReadCase cases[] = {
        {"u8", b4, [](CByteStream& s) { return uint32_t(s.ReadByte()); }, 0x01, 1, false},
        {"peek", b4, [](CByteStream& s) { return uint32_t(s.PeekByte()); }, 0x01, 0, false},
        {"u16be", b4, [](CByteStream& s) { return s.ReadU16BE(); }, 0x0102, 2, false},
        {"u16le", b4, [](CByteStream& s) { return s.ReadU16LE(); }, 0x0201, 2, false},
        {"u24be", b4, [](CByteStream& s) { return s.ReadU24BE(); }, 0x010203, 3, false},
        {"u24le", {1, 2, 3}, [](CByteStream& s) { return s.ReadU24LE(); }, 0x030201, 3, true},
        {"u32be", b4, [](CByteStream& s) { return s.ReadU32BE(); }, 0x01020304, 4, true},
        {"u32le", b4, [](CByteStream& s) { return s.ReadU32LE(); }, 0x04030201, 4, true},
        {"uintbe3", b4, [](CByteStream& s) { return s.ReadUIntBE(3); }, 0x010203, 3, false},
        {"uintle2", b4, [](CByteStream& s) { return s.ReadUIntLE(2); }, 0x0201, 2, false},
        {"uintle-width-5", b4, [](CByteStream& s) { return s.ReadUIntLE(5); }, 0, 0, false},
        {"uintbe-width-0x104", b4, [](CByteStream& s) { return s.ReadUIntBE(0x104); }, 0x01020304, 4, true},
        {"u32-on-3-bytes", {1, 2, 3}, [](CByteStream& s) { return s.ReadU32LE(); }, 0, 0, true},
        {"u8-on-empty", {}, [](CByteStream& s) { return uint32_t(s.ReadByte()); }, 0, 0, true},
        {"peek-on-empty", {}, [](CByteStream& s) { return uint32_t(s.PeekByte()); }, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = blockOf(c.bytes);
        CByteStream s(block.get());
        EXPECT_EQ(c.read(s), c.expected);
        EXPECT_EQ(s.Tell(), c.positionAfter);
        EXPECT_EQ(bool(s.IsEOF()), c.eof);
    }
}

TEST(ByteStream, SeekClampsAndClearsTheFlag) {
    auto block = blockOf({1, 2, 3, 4, 5});
    CByteStream s(block.get());
    EXPECT_EQ(s.Seek(5), 5u);
    EXPECT_TRUE(s.IsEOF()); // nothing left, though the flag is clear
    // A position past the end is cut to the size, and the return value tells where the stream
    // landed.
    EXPECT_EQ(s.Seek(6), 5u);
    EXPECT_TRUE(s.IsEOF());
    EXPECT_EQ(s.Seek(0), 0u);
    EXPECT_FALSE(s.IsEOF());
    EXPECT_EQ(s.ReadU32BE(), 0x01020304u);
    EXPECT_EQ(s.ReadU16BE(), 0u);
    EXPECT_TRUE(s.IsEOF());
    s.Seek(2);
    EXPECT_FALSE(s.IsEOF()); // only Seek clears the flag
}

TEST(ByteStream, SkipMovesBothWaysAndClampsBeforeStart) {
    auto block = blockOf({1, 2, 3, 4, 5, 6});
    CByteStream s(block.get());
    // Skip returns the signed distance moved, which can differ from the count asked for.
    EXPECT_EQ(s.Skip(4), 4);
    EXPECT_EQ(s.Skip(-3), -3);
    EXPECT_EQ(s.Tell(), 1u);
    EXPECT_FALSE(s.IsEOF());
    // From position 1, moving by -2 wraps to 0xFFFFFFFF, which is cut to the size, 6. The distance
    // moved is therefore 5.
    EXPECT_EQ(s.Skip(-2), 5); // before the start wraps: clamps to the end
    EXPECT_EQ(s.Tell(), 6u);
    EXPECT_TRUE(s.IsEOF());
    // The unsigned sum 6 + (2^32 - 6) wraps to exactly 0, so a valid backward move works.
    EXPECT_EQ(s.SeekRelative(-6), 0u);
    EXPECT_FALSE(s.IsEOF());
}

TEST(ByteStream, ReadCopiesWhatRemainsAndSetsTheFlag) {
    std::vector<uint8_t> bytes(10);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    auto block = blockOf(bytes);
    CByteStream s(block.get());
    s.Seek(6);
    uint8_t out[10] = {};
    // Unlike the fixed-width reads, Read delivers a partial result: from position 6 of 10 it
    // copies 4 bytes and moves to the end.
    EXPECT_EQ(s.Read(out, 10), 4u);
    EXPECT_TRUE(s.IsEOF());
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(out[3], 9);
    EXPECT_EQ(s.Tell(), 10u);
}

TEST(ByteStream, WindowIsClampedToTheBlock) {
    auto block = blockOf(std::vector<uint8_t>(100, 7));
    struct Case {
        // Offset and length as passed, then the expected window size. Offset 90 with length 50 is
        // cut to 10 bytes, and length 0 at offset 10 gives the remaining 90.
        uint32_t offset, length, size;
    } cases[] = {{10, 0, 90}, {10, 20, 20}, {90, 50, 10}, {100, 0, 0}, {150, 5, 0}, {0, 0, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        CByteStream s(block.get(), c.offset, c.length);
        EXPECT_EQ(s.GetSize(), c.size);
        EXPECT_EQ(bool(s.IsEOF()), c.size == 0);
        if (c.size) {
            EXPECT_EQ(s.GetData(), block->GetData() + c.offset);
        }
    }
    // A null block is accepted and acts as an empty stream.
    CByteStream none(nullptr);
    EXPECT_TRUE(none.IsEOF());
    EXPECT_EQ(none.ReadU32LE(), 0u);
}

TEST(ByteStream, StreamsShareABlockAndKeepItAlive) {
    auto* raw = new CHeapMemoryBlock(4);
    raw->GetWritableData()[0] = 0xAB;
    auto* a = new CByteStream(raw);
    raw->Release(); // the stream holds the only reference now
    // This read goes through memory that only the stream's reference keeps alive.
    EXPECT_EQ(a->PeekByte(), 0xAB);
    EXPECT_EQ(a->GetCurrentPointer(), a->GetData());
    a->Release();
}

} // namespace
