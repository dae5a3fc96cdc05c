// Speed of the geometry work a page load does once per Path: parsing the
// abbreviated syntax and widening strokes (solid and dashed).
#include "XpsGeometry.h"
#include "XpsPen.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Times path parsing and stroke widening on a synthetic figure made of alternating lines and
// curves. The figure's coordinates come from remainders of the loop index, so each run gets the
// same input. Parsing builds a new geometry on each pass, while the stroke case parses once
// outside the timed loop and measures the outline alone.
std::string LongGeometry(int segments) {
    std::string text = "M 0,0";
    for (int i = 0; i < segments; ++i)
        text += " L " + std::to_string(i % 97) + "," + std::to_string((i * 7) % 89) + " C 1,2 3,4 " +
                std::to_string(i % 50) + ",5";
    return text + " Z";
}

void ParseAbbreviated(benchmark::State& state) {
    const std::string text = LongGeometry(int(state.range(0)));
    for (auto _ : state) {
        CXPSPathGeometry geometry;
        benchmark::DoNotOptimize(geometry.AddAbbreviatedFigure(text));
    }
    // Reports throughput, so the short and long inputs can be compared per byte.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(ParseAbbreviated)->Arg(10)->Arg(1000);

void StrokeOutline(benchmark::State& state) {
    CXPSPathGeometry geometry;
    geometry.AddAbbreviatedFigure(LongGeometry(200));
    CXPSStrokePen pen;
    pen.width = 2;
    pen.join = XPS::LineJoin::Round;
    // Argument 0 keeps the pen solid, 1 makes it dashed.
    if (state.range(0)) pen.dashes = {3, 1};
    for (auto _ : state) benchmark::DoNotOptimize(geometry.BuildStrokeOutline(pen).elementCount());
}
BENCHMARK(StrokeOutline)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
