// Page rendering as GetPage does it, at full size and at a thumbnail zoom
// (the page fitted into 500 x 500), beside ddjvu rendering the same pages
// to a file (a whole process per page, as its command line allows).
#include "core/DjVuDocument.h"
#include "core/DjVuRender.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

namespace {

struct SPage {
    const char* file;
    int page; // 1-based, as ddjvu counts
};
constexpr SPage kPages[] = {
    {"docs/bw-long.djvu", 1},             // 1700 x 2200 bilevel text
    {"render/pdf2djvu-colour.djvu", 1},   // pdf2djvu compound: mask, palette, background
    {"render/comp-ppm.djvu", 1},          // mask over foreground and background layers
    {"iw44/color-photo.djvu", 1},         // a photograph layer alone
    {"iw44/grey-tiny-33x17.djvu", 1},     // 33 x 17: ddjvu's start-up cost alone
    {"large/bw-1200dpi.djvu", 1},         // 9920 x 14032 bilevel: thumbnails never need the full page
    {"large/colour-600dpi.djvu", 1},      // 4960 x 7016 mask, palette, 200-dpi background
    {"bench/pdf2djvu-a4-300dpi.djvu", 1}, // 2479 x 3508 pdf2djvu mask: text and a long diagonal line
};

std::string PathOf(int64_t i) { return std::string(DJVU_FIXTURE_DIR) + "/" + kPages[i].file; }

double ThumbnailZoom(CDjVuPage& page) {
    const CDjVuInfo* info = page.GetInfo();
    return std::min(500.0 / info->width, 500.0 / info->height);
}

void BM_GetPage(benchmark::State& state) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    doc->Open(PathOf(state.range(0)));
    CRefPtr<CDjVuPage> page = doc->GetPage(kPages[state.range(0)].page - 1);
    if (!page) {
        state.SkipWithError("fixture missing");
        return;
    }
    const double zoom = state.range(1) ? ThumbnailZoom(*page) : 1.0;
    for (auto _ : state) benchmark::DoNotOptimize(DjVuRender::RenderPage(*page, zoom).get());
    state.SetLabel(std::string(kPages[state.range(0)].file) + (state.range(1) ? " thumbnail" : " full"));
}

void BM_Ddjvu(benchmark::State& state) {
    const std::string command = std::string("ddjvu -format=ppm -page=") + std::to_string(kPages[state.range(0)].page) +
                                (state.range(1) ? " -size=500x500 " : " ") +
                                orlix::test::quote(PathOf(state.range(0))) + " /dev/null";
    for (auto _ : state)
        if (orlix::test::run(command).exitCode != 0) state.SkipWithError("ddjvu failed");
    state.SetLabel(std::string(kPages[state.range(0)].file) + (state.range(1) ? " thumbnail" : " full"));
}

void Pages(benchmark::internal::Benchmark* b) {
    for (int64_t i = 0; i < int64_t(std::size(kPages)); ++i)
        for (int64_t thumb : {0, 1}) b->Args({i, thumb});
}

BENCHMARK(BM_GetPage)->Apply(Pages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ddjvu)->Apply(Pages)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
