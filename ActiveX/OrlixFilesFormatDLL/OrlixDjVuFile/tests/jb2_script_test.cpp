// JB2 records stated field by field: a script of decisions replaces the ZP
// coder, so each case says exactly what the stream holds.
#include "budget/DecodeBudget.h"
#include "core/JB2Decoder.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kPos = CJB2Decoder::kBigPositive;
constexpr int32_t kNeg = CJB2Decoder::kBigNegative;
using EStop = CJB2Decoder::EStop;

// Writes the decisions the decoder consumes for each field.
class CScript {
public:
    std::vector<uint8_t> bits;

    CScript& Bit(int b) {
        bits.push_back(static_cast<uint8_t>(b));
        return *this;
    }
    // The number coder's binary search: only the decisions it cannot infer
    // from the range are coded.
    CScript& Number(int32_t low, int32_t high, int32_t v) {
        int32_t cutoff = 0;
        int phase = 1;
        uint32_t range = 0xFFFFFFFF;
        while (range != 1) {
            const int decision = v >= cutoff;
            if (low < cutoff && high >= cutoff) bits.push_back(static_cast<uint8_t>(decision));
            if (phase == 1) {
                if (!decision) {
                    const int32_t t = -low - 1;
                    low = -high - 1;
                    high = t;
                    v = -v - 1;
                }
                phase = 2;
                cutoff = 1;
            } else if (phase == 2) {
                if (!decision) {
                    phase = 3;
                    range = static_cast<uint32_t>(cutoff + 1) / 2;
                    cutoff = range == 1 ? 0 : cutoff - static_cast<int32_t>(range / 2);
                } else {
                    cutoff += cutoff + 1;
                }
            } else {
                range /= 2;
                if (range != 1)
                    cutoff += decision ? static_cast<int32_t>(range / 2) : -static_cast<int32_t>(range / 2);
                else if (!decision)
                    --cutoff;
            }
        }
        return *this;
    }
    CScript& Record(int type) { return Number(0, 11, type); }
    CScript& Start(int32_t w, int32_t h) { return Record(0).Number(0, kPos, w).Number(0, kPos, h).Bit(0); }
    CScript& Size(int32_t w, int32_t h) { return Number(0, kPos, w).Number(0, kPos, h); }
    // Rows top first, '#' black.
    CScript& Pixels(const std::vector<std::string>& rows) {
        for (const auto& row : rows)
            for (char c : row) Bit(c == '#');
        return *this;
    }
    CScript& NewRow(int32_t dx, int32_t dy) { return Bit(1).Number(kNeg, kPos, dx).Number(kNeg, kPos, dy); }
    CScript& SameRow(int32_t dx, int32_t dy) { return Bit(0).Number(kNeg, kPos, dx).Number(kNeg, kPos, dy); }
    CScript& End() { return Record(11); }
};

// A new-row location that puts a w x h shape's left column at x and bottom
// row at y of an image of height H right after the start record.
CScript& FirstAt(CScript& s, int32_t x, int32_t y, int32_t h, int32_t H) {
    return s.NewRow(x + 1, y + h - 1 - (H - 1));
}

struct SDecoded {
    CRefPtr<CJB2Image> image;
    EStop stop = EStop::None;
};

SDecoded Decode(const CScript& s, CJB2Dictionary* inherited = nullptr) {
    SDecoded d;
    d.image = CJB2Decoder::DecodeScriptedPage(s.bits, inherited, &d.stop);
    return d;
}

// Renders the image top row first as '#' and '.'.
std::vector<std::string> Picture(const CJB2Image& image) {
    CRefPtr<CDjVuBitmap> b = image.Render();
    std::vector<std::string> rows;
    for (int32_t y = b->GetHeight() - 1; y >= 0; --y) {
        std::string row;
        for (int32_t x = 0; x < b->GetWidth(); ++x) row.push_back(b->Row(y)[x] ? '#' : '.');
        rows.push_back(row);
    }
    return rows;
}

} // namespace

TEST(DjVuJB2Script, StartAndEndGiveAnEmptyImage) {
    CScript s;
    s.Start(100, 50).End();
    const SDecoded d = Decode(s);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.stop, EStop::EndOfData);
    EXPECT_EQ(d.image->GetWidth(), 100);
    EXPECT_EQ(d.image->GetHeight(), 50);
    EXPECT_TRUE(d.image->GetBlits().empty());
}

TEST(DjVuJB2Script, BlitsAtAndAcrossTheEdges) {
    // A 1 x 1 mark at x = 99 of a 100-wide image is inside; at x = 100 it
    // misses the image but still takes its blit number.
    for (int32_t x : {99, 100}) {
        CScript s;
        s.Start(100, 50).Record(1).Size(1, 1).Pixels({"#"});
        FirstAt(s, x, 10, 1, 50).Record(1).Size(1, 1).Pixels({"#"}).SameRow(5, 0).End();
        const SDecoded d = Decode(s);
        ASSERT_TRUE(d.image);
        EXPECT_EQ(d.stop, EStop::EndOfData);
        EXPECT_EQ(d.image->GetBlitCount(), 2u);
        if (x == 99) {
            ASSERT_GE(d.image->GetBlits().size(), 1u);
            EXPECT_EQ(d.image->GetBlits()[0].x, 99);
            EXPECT_EQ(d.image->GetBlits()[0].y, 10);
        } else {
            EXPECT_TRUE(d.image->GetBlits().empty());
        }
    }
    // Shapes that cross the right and the bottom edge are kept and clipped.
    CScript s;
    s.Start(6, 4).Record(1).Size(3, 2).Pixels({"###", "#.#"});
    FirstAt(s, 4, 2, 2, 4).Record(1).Size(2, 2).Pixels({"##", "##"}).NewRow(-5, -2).End();
    const SDecoded d = Decode(s);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.stop, EStop::EndOfData);
    ASSERT_EQ(d.image->GetBlits().size(), 2u);
    EXPECT_EQ(d.image->GetBlits()[1].x, -1);
    EXPECT_EQ(d.image->GetBlits()[1].y, -1);
    EXPECT_EQ(Picture(*d.image), (std::vector<std::string>{"....##", "....#.", "......", "#....."}));
}

TEST(DjVuJB2Script, ZeroSizeMarkKeepsTheStreamInStep) {
    // The empty mark still codes its location, takes a blit number and a
    // library index; the fields after it decode as written.
    CScript s;
    s.Start(20, 10).Record(1).Size(0, 3);
    FirstAt(s, 2, 5, 3, 10);
    s.Record(1).Size(2, 1).Pixels({"##"}).SameRow(4, 1);
    s.Record(7).Number(0, 1, 0).SameRow(1, 0); // copy of the empty shape
    s.Record(7).Number(0, 1, 1).NewRow(10, -4).End();
    const SDecoded d = Decode(s);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.stop, EStop::EndOfData);
    EXPECT_EQ(d.image->GetBlitCount(), 4u);
    ASSERT_EQ(d.image->GetBlits().size(), 2u);
    // Same row: left = last right (2 + 1 + 0 - 1 = 2) + 4, bottom = 5 + 1.
    EXPECT_EQ(d.image->GetBlits()[0].x, 5);
    EXPECT_EQ(d.image->GetBlits()[0].y, 6);
    EXPECT_EQ(d.image->GetBlits()[0].blitNumber, 1u);
    // New row from the first shape's row: left 3 + 10, bottom 5 - 4.
    EXPECT_EQ(d.image->GetBlits()[1].x, 12);
    EXPECT_EQ(d.image->GetBlits()[1].y, 1);
    EXPECT_EQ(d.image->GetBlits()[1].blitNumber, 3u);
}

TEST(DjVuJB2Script, FailingRecordsKeepEarlierBlits) {
    struct SCase {
        const char* name;
        CScript tail;
        EStop stop;
    };
    std::vector<SCase> cases;
    cases.push_back({"copy from an empty library", CScript().Record(7).Number(0, -1, 0), EStop::BadRecord});
    cases.push_back({"shape wider than the image", CScript().Record(1).Size(11, 1), EStop::BadRecord});
    cases.push_back({"refined size of zero",
                     CScript()
                         .Record(2)
                         .Size(1, 1)
                         .Pixels({"#"})
                         .Record(4)
                         .Number(0, 0, 0)
                         .Number(kNeg, kPos, -1)
                         .Number(kNeg, kPos, 0),
                     EStop::BadRecord});
    // Past the end the script reads zeros, which spell a second start record.
    cases.push_back({"data ends", CScript(), EStop::BadRecord});
    cases.push_back({"second start record", CScript().Start(20, 20), EStop::BadRecord});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScript s;
        s.Start(10, 10).Record(3).Size(1, 1).Pixels({"#"});
        FirstAt(s, 3, 3, 1, 10);
        s.bits.insert(s.bits.end(), c.tail.bits.begin(), c.tail.bits.end());
        const SDecoded d = Decode(s);
        ASSERT_TRUE(d.image);
        EXPECT_EQ(d.stop, c.stop);
        ASSERT_EQ(d.image->GetBlits().size(), 1u);
        EXPECT_EQ(d.image->GetBlits()[0].x, 3);
    }
}

TEST(DjVuJB2Script, RequiredDictionaryBeforeStart) {
    // Without a dictionary a count of 0 is read and skipped; a count above
    // 0 stops the mask.
    CScript zero;
    zero.Record(9).Number(0, kPos, 0).Start(5, 5).End();
    EXPECT_EQ(Decode(zero).stop, EStop::EndOfData);
    CScript three;
    three.Record(9).Number(0, kPos, 3).Start(5, 5).End();
    EXPECT_EQ(Decode(three).stop, EStop::NeedsDictionary);
    // With one, copies index its shapes first.
    CScript dict;
    dict.Start(0, 0).Record(2).Size(2, 2).Pixels({"##", ".#"}).Record(2).Size(1, 3).Pixels({"#", "#", "#"}).End();
    EStop stop;
    CRefPtr<CJB2Dictionary> shared = CJB2Decoder::DecodeScriptedDictionary(dict.bits, nullptr, &stop);
    EXPECT_EQ(stop, EStop::EndOfData);
    ASSERT_EQ(shared->ShapeCount(), 2u);
    CScript page;
    page.Record(9).Number(0, kPos, 2).Start(8, 8).Record(7).Number(0, 1, 1);
    FirstAt(page, 0, 0, 3, 8).Record(7).Number(0, 1, 0).SameRow(2, 0).End();
    const SDecoded d = Decode(page, shared.get());
    EXPECT_EQ(d.stop, EStop::EndOfData);
    ASSERT_EQ(d.image->GetBlits().size(), 2u);
    EXPECT_EQ(d.image->GetBlits()[0].shape.get(), shared->shapes[1].get());
    EXPECT_EQ(d.image->GetBlits()[1].x, 2); // last right 1, plus 2, minus 1
    // A placing record in a dictionary stream fails it.
    CScript bad;
    bad.Start(0, 0).Record(2).Size(1, 1).Pixels({"#"}).Record(1).Size(1, 1).Pixels({"#"}).End();
    CRefPtr<CJB2Dictionary> partial = CJB2Decoder::DecodeScriptedDictionary(bad.bits, nullptr, &stop);
    EXPECT_EQ(stop, EStop::BadRecord);
    EXPECT_EQ(partial->ShapeCount(), 1u);
}

TEST(DjVuJB2Script, LibraryShapesAreCroppedAndRefined) {
    // Two white columns on the left: the library shape is two narrower.
    CScript s;
    s.Start(0, 0).Record(2).Size(5, 3).Pixels({"..#.#", "..###", "....#"});
    // Refine it into a 3 x 3 shape with one more pixel.
    s.Record(5).Number(0, 0, 0).Number(kNeg, kPos, 0).Number(kNeg, kPos, 0).Pixels({"#.#", "###", "#.#"}).End();
    EStop stop;
    CRefPtr<CJB2Dictionary> d = CJB2Decoder::DecodeScriptedDictionary(s.bits, nullptr, &stop);
    EXPECT_EQ(stop, EStop::EndOfData);
    ASSERT_EQ(d->shapes.size(), 2u);
    EXPECT_EQ(d->shapes[0]->GetWidth(), 3);
    EXPECT_EQ(d->shapes[0]->GetHeight(), 3);
    EXPECT_EQ(d->shapes[1]->GetWidth(), 3);
    EXPECT_EQ(d->shapes[1]->Bit(0, 0), 1); // bottom-left pixel of the refined shape
}

TEST(DjVuJB2Script, NonMarkDataNeedsAnImage) {
    CScript s;
    s.Start(10, 10).Record(8).Size(2, 1).Pixels({"##"}).Number(1, 10, 4).Number(1, 10, 10).End();
    const SDecoded d = Decode(s);
    EXPECT_EQ(d.stop, EStop::EndOfData);
    ASSERT_EQ(d.image->GetBlits().size(), 1u);
    EXPECT_EQ(d.image->GetBlits()[0].x, 3);
    EXPECT_EQ(d.image->GetBlits()[0].y, 9);
    CScript early;
    early.Record(8).Size(2, 1);
    EXPECT_EQ(Decode(early).stop, EStop::BadRecord);
}

TEST(DjVuJB2Script, RecordCountIsCapped) {
    // Millions of empty comments: the loop stops at the record cap with the
    // image intact instead of running as long as the data lasts.
    CScript one;
    one.Record(10).Number(0, kPos, 0);
    CScript s;
    s.Start(10, 10);
    const size_t start = s.bits.size();
    s.bits.resize(start + one.bits.size() * (CJB2Decoder::kMaxRecords + 10));
    for (size_t i = start; i < s.bits.size(); i += one.bits.size())
        std::copy(one.bits.begin(), one.bits.end(), s.bits.begin() + static_cast<long>(i));
    const SDecoded d = Decode(s);
    ASSERT_TRUE(d.image);
    EXPECT_EQ(d.stop, EStop::RecordLimit);
    EXPECT_EQ(d.image->GetWidth(), 10);
}

TEST(DjVuJB2Script, WorkIsBoundedByWhatIsKept) {
    // 1024 x 1024 shapes: black ones are kept whole, white ones are thrown
    // away after decoding. Thrown pixels may not pass 2^22 plus those kept,
    // however long the stream.
    const std::vector<std::string> black(1024, std::string(1024, '#')), white(1024, std::string(1024, '.'));
    struct SCase {
        const char* name;
        std::string shapes; // b black, w white, in order
        EStop stop;
        size_t blits;
    };
    const SCase cases[] = {
        {"ink only", "bbbbbbbb", EStop::EndOfData, 8},
        {"four white ones are allowed", "wwwwb", EStop::EndOfData, 1},
        {"a fifth white one is not", "wwwwwb", EStop::PixelLimit, 0},
        {"ink buys more", "bwwwwwb", EStop::EndOfData, 2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CScript s;
        s.Start(2048, 2048);
        for (size_t i = 0; i < c.shapes.size(); ++i) {
            s.Record(3).Size(1024, 1024).Pixels(c.shapes[i] == 'b' ? black : white);
            if (i == 0)
                FirstAt(s, 0, 0, 1024, 2048);
            else
                s.NewRow(0, 1023); // the same place again
        }
        s.End();
        const SDecoded d = Decode(s);
        EXPECT_EQ(d.stop, c.stop);
        ASSERT_TRUE(d.image);
        EXPECT_EQ(d.image->GetBlits().size(), c.blits);
    }
}

TEST(DjVuJB2Script, KeptShapesStayWithinThePageBudget) {
    // With a 1 MiB page budget (2 MiB for kept shapes): a 1024 x 1024 shape
    // is refused before it is decoded, and 256 x 256 black shapes (8 KiB
    // packed) stop once what is kept and the next shape's buffers would
    // pass it.
    DecodeBudget::SetPageBytes(int64_t(1) << 20);
    CScript large;
    large.Start(2048, 2048).Record(3).Size(1024, 1024);
    EXPECT_EQ(Decode(large).stop, EStop::MemoryLimit);
    const std::vector<std::string> black(256, std::string(256, '#'));
    CScript many;
    many.Start(2048, 2048);
    for (int i = 0; i < 300; ++i) {
        many.Record(3).Size(256, 256).Pixels(black);
        if (i == 0)
            FirstAt(many, 0, 0, 256, 2048);
        else
            many.NewRow(0, 255);
    }
    many.End();
    const SDecoded d = Decode(many);
    DecodeBudget::SetPageBytes(0);
    EXPECT_EQ(d.stop, EStop::MemoryLimit);
    ASSERT_TRUE(d.image);
    // (2 MiB - 197 KiB of buffers) / 8 KiB kept per shape.
    EXPECT_GE(d.image->GetBlits().size(), 225u);
    EXPECT_LE(d.image->GetBlits().size(), 235u);
}
