// Page sizes of a 100-page CBZ of 2000 x 3000 JPEG pages (written at run
// time): from each page's header, as the reader learns them, beside
// decoding every page whole, as the reader did before. The archive is
// stored (zip -0), as comic archives of JPEG pages usually are; a deflated
// copy shows what inflating the start of each entry costs.
#include "ComicArchive.h"

#include "TestSupport.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageWriter>

#include <filesystem>
#include <string>

namespace {

constexpr int kPages = 100;

const std::string& sampleFolder() {
    static const orlix::test::TempDir scratch("orlix-comic-sizes-bench");
    static const std::string folder = [] {
        const std::string dir = scratch.str();
        std::filesystem::create_directories(dir + "/pages");
        QImage page(2000, 3000, QImage::Format_RGB888);
        for (int y = 0; y < page.height(); ++y) {
            uchar* row = page.scanLine(y);
            for (int x = 0; x < page.width(); ++x) {
                row[3 * x] = uchar(x * 255 / 2000);
                row[3 * x + 1] = uchar(y * 255 / 3000);
                row[3 * x + 2] = uchar((x ^ y) & 0xFF);
            }
        }
        QImageWriter writer(QString::fromStdString(dir + "/pages/page000.jpg"), "jpeg");
        writer.setQuality(85);
        writer.write(page);
        const std::string command =
            "cd " + orlix::test::quote(dir + "/pages") + " && for i in $(seq 1 " + std::to_string(kPages - 1) +
            "); do cp page000.jpg $(printf 'page%03d.jpg' $i); done && zip -q -0 ../stored.cbz *.jpg && "
            "zip -q -6 ../deflated.cbz *.jpg";
        orlix::test::run(command);
        return dir;
    }();
    return folder;
}

void sizes(benchmark::State& state, const char* name, bool decode) {
    const std::string path = sampleFolder() + "/" + name;
    for (auto _ : state) {
        std::unique_ptr<CComicArchive> archive = CreateComicArchive(path);
        if (!archive || !archive->Open(path) || archive->PageCount() != kPages) {
            state.SkipWithError("the sample archive did not open");
            return;
        }
        int64_t pixels = 0;
        for (int32_t i = 0; i < archive->PageCount(); ++i) {
            if (decode) {
                if (auto page = archive->GetPage(i)) pixels += int64_t(page->width) * page->height;
            } else {
                SPageHeader header;
                if (archive->GetPageHeader(i, header)) pixels += int64_t(header.width) * header.height;
            }
        }
        if (pixels != int64_t(kPages) * 2000 * 3000) state.SkipWithError("a page size is missing");
    }
}

void HeaderSizesStored(benchmark::State& state) { sizes(state, "stored.cbz", false); }
void HeaderSizesDeflated(benchmark::State& state) { sizes(state, "deflated.cbz", false); }
void DecodedSizesStored(benchmark::State& state) { sizes(state, "stored.cbz", true); }

BENCHMARK(HeaderSizesStored)->Unit(benchmark::kMillisecond);
BENCHMARK(HeaderSizesDeflated)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodedSizesStored)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
