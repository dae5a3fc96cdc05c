// Decoding speed of the DjVu core on the fixtures made by make_fixtures.sh
// (build the djvu_fixtures target first): a 10 MB BZZ stream, a 1700 x 2200
// text mask, and an IW44 colour layer at full size and at reduction 4.
#include "core/BZZStream.h"
#include "core/DjVuDocument.h"
#include "core/IW44Image.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

namespace {

std::vector<uint8_t> Load(const std::string& name) {
    std::ifstream in(std::string(DJVU_FIXTURE_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void BM_Bzz10MB(benchmark::State& state) {
    const std::vector<uint8_t> coded = Load("bzz/text-10m.bzz");
    for (auto _ : state) {
        CBZZStream stream(coded.data(), static_cast<uint32_t>(coded.size()));
        benchmark::DoNotOptimize(stream.ReadAll().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 10000000);
}
BENCHMARK(BM_Bzz10MB)->Unit(benchmark::kMillisecond);

void BM_JB2TextPage(benchmark::State& state) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    doc->Open(std::string(DJVU_FIXTURE_DIR) + "/docs/bw-long.djvu");
    CRefPtr<CDjVuPage> page = doc->GetPage(0);
    for (auto _ : state) {
        CRefPtr<CJB2Image> mask = page->GetMask();
        benchmark::DoNotOptimize(mask->Render().get());
    }
}
BENCHMARK(BM_JB2TextPage)->Unit(benchmark::kMillisecond);

void BM_IW44Colour(benchmark::State& state) {
    CRefPtr<CDjVuDocument> doc(new CDjVuDocument);
    doc->Open(std::string(DJVU_FIXTURE_DIR) + "/iw44/color-photo.djvu");
    std::vector<CIffChunk*> chunks;
    doc->GetPage(0)->GetForm()->FindAll(IffId("BG44"), chunks);
    for (auto _ : state) {
        CIW44Image image;
        for (CIffChunk* c : chunks) image.DecodeChunk(c->GetData(), c->GetSize());
        benchmark::DoNotOptimize(image.RenderAtReduction(static_cast<int32_t>(state.range(0))).get());
    }
}
BENCHMARK(BM_IW44Colour)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
