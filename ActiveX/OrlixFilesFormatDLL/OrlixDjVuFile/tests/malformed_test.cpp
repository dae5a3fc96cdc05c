// Damaged and malicious files: each opens or fails quickly, decodes what it
// can and stays within bounded memory. Every case runs in a child process so
// that its time and peak memory are measured on their own.
#include "core/DjVuDocument.h"
#include "core/DjVuRender.h"
#include "core/IW44Image.h"
#include "TestSupport.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/resource.h>

using namespace DjVuTest;

namespace {

// How pages are drawn: at full size, fitted into a 500-pixel thumbnail, or
// at a fixed zoom.
enum class EZoom { Full, Thumbnail, Fixed0288 };

// Gives the scale for RenderPage. A missing INFO or a size that is not positive gives 1.0 for all
// three modes, which also keeps the divisions below away from zero. The smaller ratio wins for a
// thumbnail, so both sides fit: 1700 x 2200 gives min(0.294, 0.227) = 0.227, about 386 x 500.
double ZoomFor(EZoom zoom, const CDjVuInfo* info) {
    if (zoom == EZoom::Full || !info || info->width <= 0 || info->height <= 0) return 1.0;
    if (zoom == EZoom::Fixed0288) return 0.288;
    return std::min(500.0 / info->width, 500.0 / info->height);
}

// Everything a reader does with a document: pages, INFO, includes, masks.
void Exercise(const std::string& path, EZoom zoom) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    // Refusing a damaged file is an accepted outcome: the function just returns and the child
    // still exits with 0.
    if (!doc->Open(path)) return;
    // The cap keeps a file that lists a great many pages from turning the time limit into a
    // measure of its page count.
    const int32_t pages = std::min(doc->PageCount(), 64);
    for (int32_t i = 0; i < pages; ++i) {
        CRefPtr<CDjVuPage> page = doc->GetPage(i);
        if (!page) continue;
        const CDjVuInfo* info = page->GetInfo();
        // The whole page as the reader draws it, which decodes its layers
        // and mask; pages it refuses still have them decoded on their own.
        if (DjVuRender::RenderPage(*page, ZoomFor(zoom, info))) continue;
        std::vector<CIffChunk*> chunks;
        // Reached only when RenderPage gave nothing. The background chunks go into one layer
        // object in file order, because IW44 chunks refine the same image step by step; after a
        // chunk that fails, the later ones have nothing sound to build on, so the loop stops
        // there.
        page->GetForm()->FindAll(IffId("BG44"), chunks);
        // Without INFO the layer is created as 0 x 0, so that case runs through the decoder too.
        CIW44Image layer(info ? info->width : 0, info ? info->height : 0);
        for (CIffChunk* c : chunks)
            if (!layer.DecodeChunk(c->GetData(), c->GetSize())) break;
        // Runs even when a chunk failed or there was none, so that rendering meets a partly filled
        // layer as well.
        layer.RenderAtReduction(1);
        CRefPtr<CJB2Image> mask = page->GetMask();
        if (mask) mask->Render();
    }
    // The directory is tested first because a document may have none; the shared annotations are
    // reached only through it.
    if (doc->GetDirectory())
        for (size_t i = 0; i < doc->GetDirectory()->GetSharedAnnotations().items.size(); ++i)
            doc->GetAnnotationComponent(static_cast<int32_t>(i));
}

// Runs Exercise in a child process and checks three things about it: it ended normally, it kept to
// the processor time and it kept to the peak memory. A crash therefore fails this one case with
// its path and zoom in the trace, and the remaining cases still run.
void ExpectSafe(const std::string& path, EZoom zoom = EZoom::Full, double maxSeconds = 5.0) {
    SCOPED_TRACE(path + " zoom " + std::to_string(int(zoom)));
    const orlix::test::ChildOutcome o = orlix::test::runInChild([&] {
        Exercise(path, zoom);
        return 0;
    });
    EXPECT_EQ(o.exitCode, 0);
    // Processor time is used, so waiting on a busy machine does not count. The limit is 5 seconds
    // by default and ten times that, 50 seconds, where peak memory cannot be measured.
    EXPECT_LT(o.cpuSeconds, maxSeconds * (orlix::test::kPeakMemoryMeasurable ? 1 : 10));
    if (orlix::test::kPeakMemoryMeasurable) {
        // The figure is in KiB, so the limit is 300 MiB.
        EXPECT_LT(o.maxRssKiB, 300 * 1024);
    }
}

// Finds the chunk by searching for its four tag bytes instead of walking the chunk structure, so
// the first match in the file is taken. The result is the bare payload, ready for DecodePage or
// for wrapping in a new file with Chunk.
std::vector<uint8_t> Sjbz(const std::string& doc) {
    // The payload of the first Sjbz of a single-page fixture.
    const std::vector<uint8_t> data = ReadFile(doc);
    // The bound leaves room for the tag, the four length bytes and at least one byte of payload,
    // so the reads below stay inside the data.
    for (size_t i = 0; i + 8 < data.size(); ++i)
        if (memcmp(&data[i], "Sjbz", 4) == 0) {
            // The length is stored with its highest byte first: 00 00 01 02 gives 258. The top
            // byte is widened to unsigned before the shift by 24, which could otherwise reach the
            // sign bit of an int.
            const uint32_t n = (uint32_t(data[i + 4]) << 24) | (data[i + 5] << 16) | (data[i + 6] << 8) | data[i + 7];
            // The end is limited to the file's size, so a length that claims more than is there
            // gives a shorter payload.
            return std::vector<uint8_t>(data.begin() + static_cast<long>(i) + 8,
                                        data.begin() + static_cast<long>(std::min<size_t>(data.size(), i + 8 + n)));
        }
    // An empty result means that the tag was not found.
    return {};
}

} // namespace

// Seven documents with six cuts each give 42 files, among them single pages, a bundle, shared
// dictionaries and plain IW44 images.
TEST(DjVuMalformed, TruncatedDocuments) {
    const std::string dir = FixtureDir() + "/docs/";
    for (const char* name : {"bw-cjb2.djvu", "bundled.djvu", "shared-dict.djvu", "pdf2djvu.djvu", "bw-long.djvu",
                             "../iw44/color-photo.djvu", "../iw44/grey-150slices.djvu"}) {
        const std::vector<uint8_t> data = ReadFile(dir + name);
        ASSERT_FALSE(data.empty());
        // The small cuts fall in the headers: after the 4-byte magic, 5 leaves one byte of the
        // first tag and 12 ends just behind the form's length. The last cut drops a single byte,
        // so nearly everything decodes before the end is missed.
        for (size_t keep : {size_t(5), size_t(12), size_t(40), data.size() / 3, data.size() / 2, data.size() - 1}) {
            // The number of bytes kept is part of the name, so each cut has its own file. Taking
            // only the file name removes the "../iw44/" of the last two entries, which would
            // otherwise lead out of the temporary folder.
            const std::string path = TempDir() + "/truncated-" + std::to_string(keep) + "-" +
                                     std::filesystem::path(name).filename().string();
            WriteFile(path, std::vector<uint8_t>(data.begin(), data.begin() + static_cast<long>(keep)));
            ExpectSafe(path);
        }
    }
}

TEST(DjVuMalformed, FlippedBytes) {
    // The fixed seed gives the same damage on each run, so a failing round can be repeated. The
    // generator is shared by all documents, so changing the list or the number of rounds changes
    // the damage of what follows.
    std::mt19937 random(1234);
    const std::string dir = FixtureDir() + "/docs/";
    for (const char* name : {"bw-lossy.djvu", "shared-dict.djvu", "bw-noisy-lossless.djvu"}) {
        const std::vector<uint8_t> data = ReadFile(dir + name);
        for (int round = 0; round < 12; ++round) {
            // Each round starts from the intact bytes; damage does not add up from one round to
            // the next.
            std::vector<uint8_t> damaged = data;
            // Round 0 changes one byte and round 11 up to twelve. The value combined by XOR lies
            // between 1 and 255, so a hit does change its byte; two hits may fall on the same
            // place.
            for (int k = 0; k < 1 + round; ++k)
                damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            const std::string path = TempDir() + "/flipped-" + std::to_string(round) + "-" + name;
            WriteFile(path, damaged);
            ExpectSafe(path);
        }
    }
}

TEST(DjVuMalformed, HostileMasksAndSizes) {
    const std::vector<uint8_t> real = Sjbz(FixtureDir() + "/docs/bw-long.djvu");
    // Makes sure that the payload was found and is long enough for its first half, used below, to
    // hold real records.
    ASSERT_GT(real.size(), 100u);
    std::mt19937 random(99);
    // One block of 8192 bytes from a fixed seed serves all the cases with random content, so they
    // are the same on each run.
    std::vector<uint8_t> noise(8192);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
        {"jb2-zeros", WithMagic(Form("DJVU", {Info(100, 100), Chunk("Sjbz", std::vector<uint8_t>(8192, 0))}))},
        {"jb2-ff", WithMagic(Form("DJVU", {Info(100, 100), Chunk("Sjbz", std::vector<uint8_t>(8192, 0xFF))}))},
        {"jb2-random", WithMagic(Form("DJVU", {Info(100, 100), Chunk("Sjbz", noise)}))},
        {"jb2-truncated",
         WithMagic(Form(
             "DJVU",
             {Info(1700, 2200),
              Chunk("Sjbz", std::vector<uint8_t>(real.begin(), real.begin() + static_cast<long>(real.size() / 2)))}))},
        {"info-65535", WithMagic(Form("DJVU", {Info(65535, 65535), Chunk("Sjbz", real)}))},
        {"djbz-random", WithMagic(Form("DJVU", {Info(100, 100), Chunk("Djbz", noise), Chunk("Sjbz", noise)}))},
        {"many-empty-chunks", WithMagic(Form("DJVU", std::vector<std::vector<uint8_t>>(200000, Chunk("INCL", {}))))},
        {"iw44-65535",
         WithMagic(Form("DJVU", {Info(65535, 65535), Chunk("BG44", {0, 255, 0x01, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0}),
                                 Chunk("BG44", noise)}))},
        {"iw44-4000-random",
         WithMagic(Form("DJVU", {Info(4000, 4000), Chunk("BG44",
                                                         [&] {
                                                             // 0x0F, 0xA0 is 15 * 256 + 160 = 4000. The layer's
                                                             // header thus names the same 4000 x 4000 as INFO, so
                                                             // a size mismatch is not what ends this case, and
                                                             // the noise follows as its data.
                                                             std::vector<uint8_t> c{0,    255,  0x01, 2, 0x0F,
                                                                                    0xA0, 0x0F, 0xA0, 0};
                                                             c.insert(c.end(), noise.begin(), noise.end());
                                                             return c;
                                                         }())}))},
        {"info-smaller-than-jb2",
         WithMagic(Form("DJVU", {Info(50, 40), Chunk("Sjbz", real), Chunk("FGbz", {0x80, 0, 1, 1, 2, 3}),
                                 Chunk("BG44", {0, 255, 0x01, 2, 0, 20, 0, 20, 0}), Chunk("FG44", noise)}))},
        {"palette-bomb", WithMagic(Form("DJVU", {Info(1700, 2200), Chunk("Sjbz", real), Chunk("BG44", noise),
                                                 Chunk("FGbz",
                                                       [&] {
                                                           std::vector<uint8_t> c{0x80, 0xFF, 0xFF};
                                                           // 0xFF, 0xFF above announces 65535 colours of three
                                                           // bytes. The vector grows to 3 + 196605 = 196608
                                                           // bytes, so the palette is complete and reading goes
                                                           // on behind it.
                                                           c.resize(3 + 0xFFFF * 3, 7);
                                                           // The three bytes are the count of colour indices,
                                                           // 16777215, while only the 8192 bytes of noise
                                                           // follow. Space must not be taken on the strength of
                                                           // the count alone.
                                                           c.insert(c.end(), {0xFF, 0xFF, 0xFF});
                                                           c.insert(c.end(), noise.begin(), noise.end());
                                                           return c;
                                                       }())}))},
        {"masked-colour-2p27",
         WithMagic(Form("DJVU", {Info(11586, 11586), Chunk("Sjbz", real), Chunk("FGbz", {0, 0, 1, 0, 0, 0})}))},
        {"incl-loop", WithMagic(Form("DJVU", {Info(10, 10), Chunk("INCL", {'.', '.'}), Chunk("Sjbz", real)}))},
    };
    // At full size, as a thumbnail and at a reduced zoom: each within its
    // time and memory.
    for (EZoom zoom : {EZoom::Full, EZoom::Thumbnail, EZoom::Fixed0288}) {
        for (const auto& [name, bytes] : cases) {
            // The name depends on the case only, so the next zoom writes the same file again.
            // ExpectSafe has collected its child's result by then.
            const std::string path = TempDir() + "/" + name + ".djvu";
            WriteFile(path, bytes);
            ExpectSafe(path, zoom);
        }
        // The fixture's own malicious files.
        ExpectSafe(FixtureDir() + "/hostile/dirm-offset-wrap.djvu", zoom);
        ExpectSafe(FixtureDir() + "/hostile/indirect-traversal/index.djvu", zoom);
    }
}

TEST(DjVuMalformed, TruncatedMaskKeepsItsBlits) {
    const std::vector<uint8_t> real = Sjbz(FixtureDir() + "/docs/bw-long.djvu");
    CJB2Decoder::EStop stop;
    // The whole stream is decoded first as the measure for the half. No dictionary is passed, so
    // the stream has to bring its own shapes.
    CRefPtr<CJB2Image> full = CJB2Decoder::DecodePage(real.data(), static_cast<uint32_t>(real.size()), nullptr, &stop);
    ASSERT_TRUE(full);
    EXPECT_EQ(stop, CJB2Decoder::EStop::EndOfData);
    CRefPtr<CJB2Image> half =
        CJB2Decoder::DecodePage(real.data(), static_cast<uint32_t>(real.size() / 2), nullptr, &stop);
    ASSERT_TRUE(half);
    // The exact reason is left open, because it depends on what the decoder makes of the missing
    // bytes; it just may not claim a regular end.
    EXPECT_NE(stop, CJB2Decoder::EStop::EndOfData);
    // Half the bytes need not hold half the blits, since a stream spends more on new shapes than
    // on copies. A quarter leaves room for that.
    EXPECT_GT(half->GetBlits().size(), full->GetBlits().size() / 4);
    EXPECT_LT(half->GetBlits().size(), full->GetBlits().size());
    // What was decoded before the damage is the same as in the whole stream.
    for (size_t i = 0; i + 1 < half->GetBlits().size() / 2; ++i) {
        // Only the first half of the shorter list is compared, because the last blits before the
        // cut may already come from missing data. With 100 blits in it, i runs from 0 to 48.
        EXPECT_EQ(half->GetBlits()[i].x, full->GetBlits()[i].x);
        EXPECT_EQ(half->GetBlits()[i].y, full->GetBlits()[i].y);
    }
}

TEST(DjVuMalformed, SharedDictionariesKeepMemoryFlat) {
    // 200 pages, 20 include dictionaries: memory after all pages stays that
    // of the first few, because only five decoded dictionaries are kept.
    const std::string path = FixtureDir() + "/stress/shared-dict-200.djvu";
    // The child reports through its exit code: 2 for a file that does not open or has another page
    // count, 3 for a missing mask, a failed rendering or more than five cached dictionaries, and 4
    // for memory that grew.
    const orlix::test::ChildOutcome o = orlix::test::runInChild([&] {
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        if (!doc->Open(path) || doc->PageCount() != 200) return 2;
        long early = 0;
        for (int32_t i = 0; i < 200; ++i) {
            CRefPtr<CJB2Image> mask = doc->GetPage(i)->GetMask();
            if (!mask || !mask->Render() || doc->CachedDictionaryCount() > 5) return 3;
            // The starting value is taken after 30 pages, when the cache and the allocator have
            // had time to settle.
            if (i == 29) {
                rusage u{};
                getrusage(RUSAGE_SELF, &u);
                early = u.ru_maxrss;
            }
        }
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        // ru_maxrss is the highest value so far and does not fall, so the difference is how far
        // the peak rose over the last 170 pages; the limit of 8 * 1024 KiB is 8 MiB. The condition
        // covers both sides of ||, so where peak memory cannot be measured the result is 0.
        return !orlix::test::kPeakMemoryMeasurable || u.ru_maxrss - early < 8 * 1024 ? 0 : 4;
    });
    EXPECT_EQ(o.exitCode, 0);
}
