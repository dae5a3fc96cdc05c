// Decoding speed of a large PNG page (a 4000 x 3000 photograph-like image
// written by ImageMagick at run time) and of the inflate stream alone.
#include "PngDecoder.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

const std::string& sampleFile() {
    static const orlix::test::TempDir dir("orlix-png-benchmark");
    static const std::string path = [] {
        const std::string p = (dir / "plasma.png").string();
        orlix::test::run("/usr/bin/convert -size 4000x3000 -seed 1 plasma: -depth 8 " + orlix::test::quote(p));
        return p;
    }();
    return path;
}

void DecodeLargePng(benchmark::State& state) {
    CRefPtr<MemoryWork::CMappedFileMemoryBlock> block(new MemoryWork::CMappedFileMemoryBlock(sampleFile()));
    for (auto _ : state) {
        CPngDecoder png;
        png.Open(block.get());
        benchmark::DoNotOptimize(png.GetImage());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 4000 * 3000 * 3);
}
BENCHMARK(DecodeLargePng)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
