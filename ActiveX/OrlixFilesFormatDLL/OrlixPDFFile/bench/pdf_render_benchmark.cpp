// Page 0 of each test document rendered at the thumbnail zoom (fit into
// 500 x 500) on an open document and from a cold open, beside pdftoppm -scale-to 500 doing the same job (a whole
// process per run: start-up, parsing and PPM writing included).
#include "PdfTestSupport.h"
#include "core/PdfDocument.h"
#include "core/PdfEngine.h"
#include "core/PdfLinks.h"
#include "core/PdfPageText.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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
    const std::string command = "pdftoppm -scale-to 500 -f 1 -l 1 -singlefile " + orlix::test::quote(file) + " " +
                                orlix::test::quote(out) + " 2>/dev/null";
    for (auto _ : state)
        if (orlix::test::run(command).exitCode != 0) state.SkipWithError("pdftoppm failed");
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

// A 700-byte page drawing a 100000 x 100000 image of 4000 bytes.
std::string HugeImagePdf() {
    const std::string path = PdfTest::FixtureDir() + "/bench-huge-image.pdf";
    const std::string data(4000, '\0');
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 5 0 R >> >> /Contents 4 0 "
        "R >>",
        "<< /Length 30 >>\nstream\nq 612 0 0 792 0 0 cm /Im0 Do Q\nendstream",
        "<< /Type /XObject /Subtype /Image /Width 100000 /Height 100000 /ColorSpace /DeviceGray /BitsPerComponent 8 "
        "/Length 4000 >>\nstream\n" +
            data + "\nendstream",
    };
    std::string out = orlix::test::pdfFromObjects(objects);
    std::ofstream(path, std::ios::binary) << out;
    return path;
}

// Peak memory (max RSS of a forked child) of one large render: the engine's
// buffer handed over, beside the same render copied out as the reader did
// before (a page bitmap, then the page image's buffer).
template <class F>
long ChildPeakKiB(F body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

void ReportLargeRenderPeaks(const std::string& file) {
    const double zoom = 9.0; // about 5500 x 7100 pixels of a letter page: 118 MB of B, G, R
    const long handed = ChildPeakKiB([&] {
        CPdfDocument doc;
        SPdfRendered page;
        return doc.Open(file, u"") == EPdfOpen::Ok && doc.Render(0, zoom, page) == EPdfRender::Ok;
    });
    const long copied = ChildPeakKiB([&] {
        CPdfDocument doc;
        CPageBitmap page;
        if (doc.Open(file, u"") != EPdfOpen::Ok || doc.Render(0, zoom, page) != EPdfRender::Ok) return false;
        std::vector<uint8_t> image(page.pixels.size());
        std::memcpy(image.data(), page.pixels.data(), image.size());
        return true;
    });
    std::printf("large render of %s at zoom %.0f: peak %ld MiB handed over, %ld MiB copied to a page bitmap and a "
                "page-image buffer\n",
                std::filesystem::path(file).filename().c_str(), zoom, handed / 1024, copied / 1024);
}

} // namespace

int main(int argc, char** argv) {
    CPdfEngineScope engine;
    ReportLargeRenderPeaks(PdfTest::Fixture("manual.pdf"));
    {
        const std::string huge = HugeImagePdf();
        benchmark::RegisterBenchmark("hostile/ours/huge-image.pdf", RenderThumbnail, huge)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("hostile/pdftoppm/huge-image.pdf", Pdftoppm, huge)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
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
