// IW44 pages decoded and rendered by the reader and, in the same process,
// by the reference library (ddjvuapi), at full size and fitted into
// 500 x 500: a c44 photograph of 1600 x 1200 and the 200-dpi colour
// background of an A4 page. Each iteration opens the document afresh, so
// neither side keeps decoded data between iterations. The ratio of the two
// times is the figure to watch (target: at most 1).
#include "core/DjVuDocument.h"
#include "core/DjVuRender.h"

#include <benchmark/benchmark.h>
#include <libdjvu/ddjvuapi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const char* const kFiles[] = {"bench/photo-1600x1200.djvu", "large/colour-600dpi.djvu"};

std::string PathOf(int64_t i) { return std::string(DJVU_FIXTURE_DIR) + "/" + kFiles[i]; }

void Label(benchmark::State& state) {
    state.SetLabel(std::string(kFiles[state.range(0)]) + (state.range(1) ? " thumbnail" : " full"));
}

void BM_Ours(benchmark::State& state) {
    for (auto _ : state) {
        CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
        if (!doc->Open(PathOf(state.range(0)))) {
            state.SkipWithError("fixture missing");
            return;
        }
        CRefPtr<CDjVuPage> page = doc->GetPage(0);
        const CDjVuInfo* info = page->GetInfo();
        const double zoom = state.range(1) ? std::min(500.0 / info->width, 500.0 / info->height) : 1.0;
        benchmark::DoNotOptimize(DjVuRender::RenderPage(*page, zoom).get());
    }
    Label(state);
}

void Drain(ddjvu_context_t* context) {
    while (const ddjvu_message_t* message = ddjvu_message_peek(context)) {
        (void)message;
        ddjvu_message_pop(context);
    }
}

void BM_Reference(benchmark::State& state) {
    ddjvu_context_t* context = ddjvu_context_create("orlix-bench");
    ddjvu_cache_set_size(context, 0);
    ddjvu_format_t* format = ddjvu_format_create(DDJVU_FORMAT_RGB24, 0, nullptr);
    ddjvu_format_set_row_order(format, 1);
    std::vector<char> pixels;
    for (auto _ : state) {
        ddjvu_document_t* doc = ddjvu_document_create_by_filename_utf8(context, PathOf(state.range(0)).c_str(), 0);
        while (doc && !ddjvu_document_decoding_done(doc)) {
            ddjvu_message_wait(context);
            Drain(context);
        }
        ddjvu_page_t* page = doc ? ddjvu_page_create_by_pageno(doc, 0) : nullptr;
        while (page && !ddjvu_page_decoding_done(page)) {
            ddjvu_message_wait(context);
            Drain(context);
        }
        if (!page || ddjvu_page_decoding_error(page)) {
            state.SkipWithError("reference failed");
            break;
        }
        const int w = ddjvu_page_get_width(page), h = ddjvu_page_get_height(page);
        ddjvu_rect_t rect{0, 0, unsigned(w), unsigned(h)};
        if (state.range(1)) {
            const double zoom = std::min(500.0 / w, 500.0 / h);
            rect.w = unsigned(std::max(1.0, w * zoom));
            rect.h = unsigned(std::max(1.0, h * zoom));
        }
        pixels.resize(size_t(rect.w) * rect.h * 3);
        ddjvu_page_render(page, DDJVU_RENDER_COLOR, &rect, &rect, format, rect.w * 3, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
        ddjvu_page_release(page);
        ddjvu_document_release(doc);
        Drain(context);
    }
    ddjvu_format_release(format);
    ddjvu_context_release(context);
    Label(state);
}

void Cases(benchmark::internal::Benchmark* b) {
    for (int64_t i = 0; i < int64_t(std::size(kFiles)); ++i)
        for (int64_t thumb : {0, 1}) b->Args({i, thumb});
}

// The CPU column counts every thread of the process: the reference decodes
// on a thread of its own, and the wall time alone swings with the load of
// a shared machine.
BENCHMARK(BM_Ours)->Apply(Cases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Reference)->Apply(Cases)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

} // namespace

BENCHMARK_MAIN();
