// Time to open and paginate a 2 MB text at the reader's default settings.
#include "core/TextDocument.h"
#include "core/TextLayout.h"
#include "core/TextRenderer.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

namespace {

// Writes the same text on every call, so both benchmarks work on identical input. The directory is
// static because the file must outlive this function.
std::string MakeText() {
    static const orlix::test::TempDir dir("orlix-bench");
    const std::string path = (dir / "2mb.txt").string();
    std::ofstream out(path, std::ios::binary);
    size_t written = 0;
    for (int i = 0; written < 2 * 1024 * 1024; ++i) {
        std::string para;
        for (int w = 0; w < 20 + i % 80; ++w) para += std::string(2 + (i + w) % 8, char('a' + (i * 3 + w) % 26)) + ' ';
        // Every seventh paragraph, beginning with the first, is followed by a blank line.
        para += i % 7 == 0 ? "\n\n" : "\n";
        out << para;
        written += para.size();
    }
    return path;
}

void BM_OpenAndPaginate2MB(benchmark::State& state) {
    static const std::string path = MakeText();
    // Pixels per millimetre at 96 dpi, about 3.78, which makes the 210 x 297 mm page roughly 794 x
    // 1123 pixels.
    const float mm = 96 * 0.03937008f;
    size_t pages = 0;
    for (auto _ : state) {
        // Loading and a fresh layout are inside the loop, so both count towards the measured time.
        CRefPtr<CTextDocument> doc = LoadTextDocument(path);
        CTextLayout layout;
        // The last four lengths are edge positions, not margin widths: 200 and 287 leave 10 mm at
        // the right and bottom.
        layout.SetPageMetrics({210 * mm, 297 * mm, 10 * mm, 200 * mm, 10 * mm, 287 * mm, 0xFFFFFF});
        SParagraph p = layout.Builder().Paragraph();
        p.paragraphSpacing = mm;
        layout.Builder().SetParagraph(p);
        layout.Builder().SetFont(u"Courier New", 8, 0, 0);
        pages = layout.LayOut(*doc)->pages.size();
        benchmark::DoNotOptimize(pages);
    }
    state.counters["pages"] = double(pages);
}
BENCHMARK(BM_OpenAndPaginate2MB)->Unit(benchmark::kMillisecond);

// Drawing one full page of that text at zoom 1 (glyph outlines through
// FreeType, greyscale coverage).
void BM_RenderFullPage(benchmark::State& state) {
    static const std::string path = MakeText();
    CRefPtr<CTextDocument> doc = LoadTextDocument(path);
    const float mm = 96 * 0.03937008f;
    CTextLayout layout;
    layout.SetPageMetrics({210 * mm, 297 * mm, 10 * mm, 200 * mm, 10 * mm, 287 * mm, 0xFFFFFF});
    layout.Builder().SetFont(u"Courier New", 8, 0, 0);
    CRefPtr<CTextPageList> pages = layout.LayOut(*doc);
    // The second page, borrowed from the list, so `pages` must stay alive throughout the loop.
    const CTextPage& page = *pages->pages[1];
    for (auto _ : state) {
        CPageBitmap bmp;
        // The argument is a percentage: 100 draws at zoom 1 and 200 at zoom 2.
        RenderTextPage(page, float(state.range(0)) / 100, bmp);
        benchmark::DoNotOptimize(bmp.pixels.data());
    }
    state.counters["chars"] = double(page.store.CharCount());
}
BENCHMARK(BM_RenderFullPage)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
