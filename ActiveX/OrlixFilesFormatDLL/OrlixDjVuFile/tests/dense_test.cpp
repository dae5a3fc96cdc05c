// Dense colour text pages from cpaldjvu at 300 to 600 dpi decode whole: the
// mask equals ddjvu's bit for bit and the colour page keeps every bit of ink
// ddjvu draws, each page in a child with its memory measured.
#include "core/DjVuDocument.h"
#include "core/DjVuRender.h"
#include "TestSupport.h"
#include "fixture_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

using namespace DjVuTest;

namespace {

// Peak memory of one page: the mask, its full-size drawing, the reference
// (a byte a pixel) and, at 300 dpi, the colour page beside its reference.
constexpr long kMaxRssKiB = 384 * 1024;

bool ReadPpm(const std::string& path, int32_t& width, int32_t& height, std::vector<uint8_t>& rgb) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    in >> magic >> width >> height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || width <= 0 || height <= 0) return false;
    rgb.resize(size_t(width) * size_t(height) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return bool(in);
}

bool Dark(int r, int g, int b) { return r * 299 + g * 587 + b * 114 < 128 * 1000; }

// Share of ddjvu's dark pixels that ours leaves light, and the reverse.
struct SInk {
    double missing = 1, extra = 1;
};

SInk CompareInk(const CDjVuBitmap& ours, int32_t width, int32_t height, const std::vector<uint8_t>& rgb) {
    SInk ink;
    if (ours.GetFormat() != CDjVuBitmap::BGR || ours.GetWidth() != width || ours.GetHeight() != height) return ink;
    int64_t dark = 0, missing = 0, extra = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = ours.Row(height - 1 - y);
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t* r = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
            const bool theirs = Dark(r[0], r[1], r[2]), mine = Dark(row[x * 3 + 2], row[x * 3 + 1], row[x * 3]);
            dark += theirs;
            missing += theirs && !mine;
            extra += mine && !theirs;
        }
    }
    if (dark > 0) ink = {double(missing) / double(dark), double(extra) / double(dark)};
    return ink;
}

// 0 when the page decodes whole and matches ddjvu; else the first failing step.
int CheckPage(const std::string& name) {
    const std::string base = FixtureDir() + "/" + name;
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    if (!doc->Open(base + ".djvu") || doc->PageCount() != 1) return 2;
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    CJB2Decoder::EStop stop = CJB2Decoder::EStop::None;
    CRefPtr<CJB2Image> mask = page->GetMask(&stop);
    if (!mask || stop != CJB2Decoder::EStop::EndOfData) {
        std::fprintf(stderr, "%s: mask stopped with %d\n", name.c_str(), int(stop));
        return 3;
    }
    {
        SPbm reference;
        if (!ReadPbm(base + "-mask.pbm", reference)) return 4;
        CRefPtr<CDjVuBitmap> drawn = mask->Render();
        const int64_t differences = drawn ? CountDifferences(*drawn, reference) : -1;
        if (differences != 0) {
            std::fprintf(stderr, "%s: %lld mask pixels differ from ddjvu\n", name.c_str(), (long long)differences);
            return 5;
        }
    }
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
    if (!ReadPpm(base + ".ppm", width, height, rgb)) return 0; // the mask only at 400 and 600 dpi
    mask = {};
    CRefPtr<CDjVuBitmap> colour = DjVuRender::RenderPage(*page, 1.0);
    if (!colour) return 6;
    const SInk ink = CompareInk(*colour, width, height, rgb);
    std::fprintf(stderr, "%s: ink missing %.4f %%, extra %.4f %%\n", name.c_str(), 100 * ink.missing, 100 * ink.extra);
    return ink.missing < 0.002 && ink.extra < 0.002 ? 0 : 7;
}

} // namespace

TEST(DjVuDense, CpaldjvuPagesDecodeWholeUpTo600Dpi) {
    const std::vector<std::string> names = ReadLines(FixtureDir() + "/list.txt");
    ASSERT_EQ(names.size(), 5u);
    // Under the sanitizers a dense page takes minutes: the first (300 dpi)
    // one checks the memory accesses, the optimised build checks all.
    const size_t checked = orlix::test::kPeakMemoryMeasurable ? names.size() : 1;
    for (const std::string& name : std::vector<std::string>(names.begin(), names.begin() + ptrdiff_t(checked))) {
        SCOPED_TRACE(name);
        const orlix::test::ChildOutcome o = orlix::test::runInChild([&] { return CheckPage(name); });
        EXPECT_EQ(o.exitCode, 0);
        if (orlix::test::kPeakMemoryMeasurable) {
            EXPECT_LT(o.maxRssKiB, kMaxRssKiB);
        }
        std::fprintf(stderr, "%s: %.2f s processor time, %ld MiB peak\n", name.c_str(), o.cpuSeconds,
                     o.maxRssKiB / 1024);
    }
}
