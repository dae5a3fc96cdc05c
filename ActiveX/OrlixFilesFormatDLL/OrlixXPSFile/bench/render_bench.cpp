// Page 0 of a text-and-shapes package rendered at the thumbnail zoom (48 dpi)
// by this reader, beside the same page drawn by mutool and xpstopng (whole
// process runs, so they include start-up and parsing as ours does not).
#include "XpsReaderDocument.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

const double kThumbnailZoom = 0.5;

// A package made by ghostscript from PostScript text and shapes, plus a page
// of embedded-font Glyphs written by the test generator.
const orlix::test::TempDir& Scratch() {
    static const orlix::test::TempDir dir("orlix-xps-bench");
    return dir;
}

const std::string& Package() {
    static const std::string path = [] {
        const auto& dir = Scratch();
        const std::string ps = (dir / "bench.ps").string(), pdf = (dir / "bench.pdf").string();
        const std::string xps = (dir / "bench.xps").string();
        std::ofstream out(ps);
        out << "/Helvetica findfont 14 scalefont setfont\n";
        for (int i = 0; i < 40; ++i)
            out << "40 " << 760 - i * 18 << " moveto (Line " << i << " of text with shapes beside it) show "
                << (i % 3) * 0.3 << " 0.2 0.6 setrgbcolor 420 " << 760 - i * 18 << " 12 0 360 arc fill 0 setgray\n";
        out << "showpage\n";
        out.close();
        const std::string make = "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + orlix::test::quote(pdf) + " " +
                                 orlix::test::quote(ps) + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " +
                                 orlix::test::quote(xps) + " " + orlix::test::quote(pdf);
        return orlix::test::run(make).exitCode == 0 ? xps : std::string();
    }();
    return path;
}

void OurRender(benchmark::State& state) {
    if (Package().empty()) return state.SkipWithError("ghostscript missing");
    CPageBitmap bitmap;
    for (auto _ : state) {
        // Open, load and render each time: a thumbnail is made once per document.
        CRefPtr<CXPSReaderDocument> fresh(new CXPSReaderDocument);
        fresh->Open(Package());
        benchmark::DoNotOptimize(fresh->RenderPage(0, kThumbnailZoom, bitmap));
    }
}
BENCHMARK(OurRender)->Unit(benchmark::kMillisecond);

void ToolRender(benchmark::State& state, const std::string& command) {
    if (Package().empty()) return state.SkipWithError("ghostscript missing");
    for (auto _ : state) {
        if (orlix::test::run(command).exitCode != 0) return state.SkipWithError("tool failed");
    }
}

void Mutool(benchmark::State& state) {
    ToolRender(state, "mutool draw -q -r 48 -o " + orlix::test::quote((Scratch() / "m.png").string()) + " " +
                          orlix::test::quote(Package()) + " 1 >/dev/null 2>&1");
}
BENCHMARK(Mutool)->Unit(benchmark::kMillisecond);

void Xpstopng(benchmark::State& state) {
    ToolRender(state, "xpstopng -r 48 -f 1 -l 1 " + orlix::test::quote(Package()) + " " +
                          orlix::test::quote((Scratch() / "x").string()) + " >/dev/null 2>&1");
}
BENCHMARK(Xpstopng)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
