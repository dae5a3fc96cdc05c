// Times the cache worker over a folder of documents read by the test reader
// (a fixed 1000 x 1400 page), and the share of the three costly stages:
// hashing, resizing to the thumbnail and PNG encoding.
// Run: ORLIX_CLASSES=build/test-classes.reg cache_worker_bench [documents]
#include "CacheWorker.h"
#include "Digest.h"
#include "FileCacheStorage.h"
#include "TestSupport.h"
#include "ThumbnailBitmap.h"

#include "orlix/com.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QString>
#include "QtFiles.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace FileCacheStorage;
using Clock = std::chrono::steady_clock;

static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Stages alone are timed over this many runs on one document.
static constexpr int kReps = 20;

// Documents for the test reader: small description files, padded to the
// most it accepts so hashing has some work.
static void makeDocuments(const orlix::test::QtTempDir& dir, int documents) {
    const QByteArray padding(60 * 1024, '#');
    for (int i = 0; i < documents; ++i) {
        QFile f(dir.filePath(QString("doc%1.tif").arg(i)));
        f.open(QIODevice::WriteOnly);
        f.write("pages=5\nwidth=1000\nheight=1400\ndpi=100\nformat=1\n# ");
        f.write(padding);
    }
}

// Seconds the worker takes to build every document's record; negative when
// some were never built (no figure for work that did not happen).
static double timeWorker(const orlix::test::QtTempDir& dir, int documents) {
    CRefPtr<CFileCacheStorage> file(new CFileCacheStorage(kDefaultCacheMaxSize));
    file->Create(dir.filePath("cache.bin").toStdString(), false);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(dir.path().toStdU16String());
    const auto start = Clock::now();
    for (int i = 0; i < documents; ++i)
        if (auto* r = cache.GetDocument(QString("doc%1.tif").arg(i).toStdU16String())) r->Release();
    cache.StartWorker();
    size_t done = 0;
    auto lastProgress = Clock::now();
    while (done < size_t(documents) && Clock::now() - lastProgress < std::chrono::seconds(10)) {
        std::vector<std::u16string> names;
        cache.DoneQueue().TakeAll(names);
        if (!names.empty()) lastProgress = Clock::now();
        done += names.size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double total = seconds(Clock::now() - start);
    cache.StopWorker();
    if (done < size_t(documents)) {
        std::printf("only %zu of %d documents were built: no worker figures (is the test reader registered? "
                    "run with ORLIX_CLASSES=build/test-classes.reg)\n",
                    done, documents);
        return -1;
    }
    return total;
}

// The stages alone, on one document, repeated, as shares of the time per
// document.
static void timeStages(const orlix::test::QtTempDir& dir, int documents, double total) {
    Digest digest;
    auto t0 = Clock::now();
    for (int i = 0; i < kReps; ++i) HashFileContents(dir.filePath("doc0.tif").toStdString(), digest);
    const double hash = seconds(Clock::now() - t0) / kReps;
    // A reader that ignores the zoom hands over its full 1000 x 1400 page.
    const int w = 1000, h = 1400, stride = ((w * 3) + 3) & ~3;
    std::vector<uint8_t> rendered(size_t(stride) * h);
    for (size_t i = 0; i < rendered.size(); ++i) rendered[i] = uint8_t(i * 7);
    Thumbnails::PageImageView view{1, w, h, stride, 0, rendered.data(), int64_t(rendered.size())};
    QImage bitmap;
    t0 = Clock::now();
    for (int i = 0; i < kReps; ++i) Thumbnails::PageImageToBitmap(view, bitmap, 500.0 / 1400);
    const double resize = seconds(Clock::now() - t0) / kReps;
    CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
    record->SetThumbnail(bitmap);
    t0 = Clock::now();
    for (int i = 0; i < kReps; ++i) record->Serialize();
    const double encode = seconds(Clock::now() - t0) / kReps;
    const double perDoc = total / documents;
    std::printf("documents: %d in %.2f s = %.1f documents/s (%.1f ms each, including the worker's 10 ms pause)\n",
                documents, total, documents / total, perDoc * 1000);
    std::printf("per document: hash %.1f ms (%.0f%%), resize %.1f ms (%.0f%%), PNG encode %.1f ms (%.0f%%)\n",
                hash * 1000, 100 * hash / perDoc, resize * 1000, 100 * resize / perDoc, encode * 1000,
                100 * encode / perDoc);
}

static QImage syntheticPage() {
    QImage synthetic(350, 500, QImage::Format_RGB888);
    for (int y = 0; y < synthetic.height(); ++y)
        for (int x = 0; x < synthetic.width(); ++x) {
            const bool ink = ((x / 3 + y / 7) % 11 == 0) || (y % 24 < 2 && x % 40 < 30);
            synthetic.setPixel(x, y, ink ? qRgb(20 + x % 30, 20, 40) : qRgb(250, 250, 245 - y % 5));
        }
    return synthetic;
}

// text.png, a text page rendered by pdftoppm from a ghostscript PDF, and
// photo.png, a photograph-like picture from ImageMagick, in dir.
static void makeToolPages(const orlix::test::QtTempDir& dir) {
    QFile script(dir.filePath("text.ps"));
    script.open(QIODevice::WriteOnly);
    script.write(
        "%!PS\n/Times-Roman findfont 10 scalefont setfont\n"
        "0 1 62 { /i exch def 60 760 i 11 mul sub moveto\n"
        " 0 1 11 { /j exch def [(lorem ) (ipsum ) (dolor ) (sit ) (amet ) (elit )] i j add 6 mod get show } for"
        " } for showpage\n");
    script.close();
    const auto path = [&dir](const char* name) { return orlix::test::quote(dir.filePath(name).toStdString()); };
    orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + path("text.pdf") + " " + path("text.ps") +
                     " && pdftoppm -r 40 -png -singlefile " + path("text.pdf") + " " + path("text") +
                     " && /usr/bin/convert -seed 7 -size 380x500 plasma:fractal " + path("photo.png"));
}

// Our thumbnail PNG of one page beside Qt's writer: time and size.
static void comparePng(const char* name, const QImage& page) {
    if (page.isNull()) {
        std::printf("thumbnail PNG, %s: not made (needs ghostscript, poppler-utils, imagemagick)\n", name);
        return;
    }
    CRefPtr<COrlixDocumentCache> ours(new COrlixDocumentCache);
    ours->SetThumbnail(page.convertToFormat(QImage::Format_RGB32)); // as rendered pages arrive
    auto t0 = Clock::now();
    QByteArray mine;
    for (int i = 0; i < kReps; ++i) mine = ours->Serialize();
    const double oursTime = seconds(Clock::now() - t0) / kReps;
    QByteArray qt;
    t0 = Clock::now();
    for (int i = 0; i < kReps; ++i) {
        qt.clear();
        QBuffer buffer(&qt);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        writer.write(page);
    }
    const double qtTime = seconds(Clock::now() - t0) / kReps;
    std::printf("thumbnail PNG, %s %dx%d: ours %.2f ms, %lld bytes; Qt's writer %.2f ms, %lld bytes; time ratio "
                "%.2f, size ratio %.2f\n",
                name, page.width(), page.height(), oursTime * 1000, (long long)mine.size(), qtTime * 1000,
                (long long)qt.size(), oursTime / qtTime, double(mine.size()) / double(qt.size()));
}

int main(int argc, char** argv) {
    const int documents = argc > 1 ? std::atoi(argv[1]) : 200;
    if (documents < 1) {
        std::printf("the number of documents must be at least 1\n");
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    orlix::test::QtTempDir dir;
    makeDocuments(dir, documents);
    const double total = timeWorker(dir, documents);
    if (total > 0) timeStages(dir, documents, total);
    // The thumbnail PNG beside Qt's own writer at its default settings
    // (libpng picks a filter per row) on a text page, a photograph and a
    // synthetic coloured page.
    makeToolPages(dir);
    const std::pair<const char*, QImage> pages[] = {
        {"text page (pdftoppm)", QImage(dir.filePath("text.png"))},
        {"photograph (ImageMagick plasma)", QImage(dir.filePath("photo.png"))},
        {"synthetic coloured page", syntheticPage()}};
    for (const auto& [name, page] : pages) comparePng(name, page);
    CoUninitialize();
    return total > 0 ? 0 : 1;
}
