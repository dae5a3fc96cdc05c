// Page 0 of each test document rendered at the thumbnail zoom (fit into
// 500 x 500) on an open document and from a cold open, beside pdftoppm -scale-to 500 doing the same job (a whole
// process per run: start-up, parsing and PPM writing included).
#include "PdfTestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfEngine.h"
#include "core/PdfLinks.h"
#include "core/PdfPageText.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

void RenderThumbnail(benchmark::State& state, std::string file) {
    CPdfDocument doc;
    if (doc.Open(file, u"") != EPdfOpen::Ok) {
        state.SkipWithError("does not open");
        return;
    }
    const SPageInfo* info = doc.PageInfo(0);
    const double zoom = std::min(500.0 / info->width, 500.0 / info->height);
    for (auto _ : state) {
        CPageBitmap page;
        if (doc.Render(0, zoom, page) != EPdfRender::Ok) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(page.pixels.data());
    }
}

// What the explorer's cache worker does per document: open, measure, render.
void OpenAndRenderThumbnail(benchmark::State& state, std::string file) {
    for (auto _ : state) {
        CPdfDocument doc;
        if (doc.Open(file, u"") != EPdfOpen::Ok) {
            state.SkipWithError("does not open");
            return;
        }
        const SPageInfo* info = doc.PageInfo(0);
        CPageBitmap page;
        doc.Render(0, std::min(500.0 / info->width, 500.0 / info->height), page);
        benchmark::DoNotOptimize(page.pixels.data());
    }
}

void Pdftoppm(benchmark::State& state, std::string file) {
    const std::string out = PdfTest::FixtureDir() + "/bench-thumb";
    const std::string command = "pdftoppm -scale-to 500 -f 1 -l 1 -singlefile " + PdfTest::Quote(file) + " " +
                                PdfTest::Quote(out) + " 2>/dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("pdftoppm failed");
}

// A cache miss of the text queries: page 0 run through the text device and
// its lines and joined text built; then the links of the page.
void PageText(benchmark::State& state, std::string file) {
    CPdfDocument doc;
    if (doc.Open(file, u"") != EPdfOpen::Ok) {
        state.SkipWithError("does not open");
        return;
    }
    for (auto _ : state) {
        CPageTextCache cache;
        cache.Bind(doc.Doc());
        CRefPtr<CPDFPageText> text = cache.Get(0);
        benchmark::DoNotOptimize(text->GetText().size());
    }
}

void PageLinks(benchmark::State& state, std::string file) {
    CPdfDocument doc;
    if (doc.Open(file, u"") != EPdfOpen::Ok) {
        state.SkipWithError("does not open");
        return;
    }
    for (auto _ : state) {
        CPageLinkCache cache;
        cache.Bind(doc.Doc(), u"/bench/doc.pdf");
        CPageLinks* links = cache.Get(0);
        for (int32_t i = 0; i < int32_t(links->Entries().size()); ++i) links->Resolve(i);
        benchmark::DoNotOptimize(links->Entries().size());
    }
}

} // namespace

int main(int argc, char** argv) {
    CPdfEngineScope engine;
    std::vector<std::string> files = {PdfTest::Fixture("manual.pdf"), PdfTest::Fixture("geometry.pdf"),
                                      PdfTest::Fixture("images.pdf"), PdfTest::Fixture("jpx.pdf")};
    for (const std::string& m : PdfTest::Manuals()) files.push_back(m);
    for (const std::string& file : files) {
        const std::string name = std::filesystem::path(file).filename().string();
        benchmark::RegisterBenchmark(("thumbnail/ours/" + name).c_str(), RenderThumbnail, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("thumbnail/ours-open/" + name).c_str(), OpenAndRenderThumbnail, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("thumbnail/pdftoppm/" + name).c_str(), Pdftoppm, file)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("text/ours/" + name).c_str(), PageText, file)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("links/ours/" + name).c_str(), PageLinks, file)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
