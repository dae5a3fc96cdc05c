// What the explorer's cache worker pays per PDF: open the document and
// render page 1 at the thumbnail zoom (fit into 500 x 500). Ours goes
// through the reader object (CoCreateInstance, OpenFile, PageWidth and
// PageHeight, GetPage, Release); beside it, in the same process and at the
// same zoom, a plain poppler loop (PDFDoc and SplashOutputDev) and a MuPDF
// loop (fz_open_document, fz_new_pixmap_from_page_number). The three take
// turns one run at a time in a rotating order, timed by the thread's CPU
// clock, so that a busy machine weighs on all three alike; per file the
// median run of each is kept, and the geometric means of ours / poppler and
// ours / MuPDF are reported.
//
//   pdf_open_benchmark [CPU milliseconds per file] [part of a file name]
#include "PdfTestSupport.h"
#include "interfaces/OrlixDispatch.h"

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <SplashOutputDev.h>
#include <goo/GooString.h>
#include <splash/SplashBitmap.h>

extern "C" {
#include <mupdf/fitz.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The calling thread's CPU time; the three loops all run on it.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
};

struct CBstr {
    explicit CBstr(const std::string& s) {
        const std::u16string wide(s.begin(), s.end()); // fixture paths are ASCII
        b = SysAllocStringLen(wide.data(), UINT(wide.size()));
    }
    ~CBstr() { SysFreeString(b); }
    BSTR b;
};

// Ours, as the cache worker drives it.
bool OursOnce(const CBstr& path, double zoom) {
    IOrlixFile* file = nullptr;
    if (CoCreateInstance(CLSID_CPDFFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&file)) != S_OK)
        return false;
    LONG width = 0, height = 0;
    IUnknown* image = nullptr;
    const bool ok = file->OpenFile(path.b) == S_OK && file->get_PageWidth(0, &width) == S_OK &&
                    file->get_PageHeight(0, &height) == S_OK && width > 0 && height > 0 &&
                    file->GetPage(0, zoom, &image) == S_OK && image;
    if (image) image->Release();
    file->Release();
    return ok;
}

// The plain engine loop: no lock, no object, no outline.
bool PopplerOnce(const std::string& path, double zoom) {
    PDFDoc doc(std::make_unique<GooString>(path));
    if (!doc.isOk() || doc.getNumPages() < 1) return false;
    if (!(doc.getPageCropWidth(1) > 0 && doc.getPageCropHeight(1) > 0)) return false;
    SplashColor paper = {0xFF, 0xFF, 0xFF};
    SplashOutputDev device(splashModeBGR8, 1, false, paper);
    device.startDoc(&doc);
    doc.displayPageSlice(&device, 1, 72.0 * zoom, 72.0 * zoom, 0, false, true, false, -1, -1, -1, -1);
    std::unique_ptr<SplashBitmap> bitmap(device.takeBitmap());
    return bitmap && bitmap->getWidth() > 0;
}

bool MupdfOnce(fz_context* ctx, const std::string& path, double zoom) {
    fz_document* doc = nullptr;
    fz_pixmap* pixmap = nullptr;
    volatile int width = 0; // set inside the engine's setjmp block
    fz_var(doc);
    fz_var(pixmap);
    fz_try(ctx) {
        doc = fz_open_document(ctx, path.c_str());
        if (fz_count_pages(ctx, doc) >= 1) {
            pixmap =
                fz_new_pixmap_from_page_number(ctx, doc, 0, fz_scale(float(zoom), float(zoom)), fz_device_rgb(ctx), 0);
            width = fz_pixmap_width(ctx, pixmap);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, pixmap);
        fz_drop_document(ctx, doc);
    }
    fz_catch(ctx) { return false; }
    return width > 0;
}

// Microseconds one run of body takes.
double TimeUs(const std::function<bool()>& body) {
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct SFile {
    std::string path;
    double zoom = 0;
};

} // namespace

int main(int argc, char** argv) {
    const std::chrono::milliseconds budget(argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000);
    const std::string only = argc > 2 ? argv[2] : "";
    // Outside ctest the registry of the build's modules is named here.
    setenv("ORLIX_CLASSES", ORLIX_BENCH_CLASSES_FILE, 0);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // One reader kept for the whole run keeps the module, and with it the
    // engine's global parameters, loaded; the plain loop shares them.
    IOrlixFile* keeper = nullptr;
    if (CoCreateInstance(CLSID_CPDFFile, nullptr, CLSCTX_ALL, IID_IOrlixFile, reinterpret_cast<void**>(&keeper)) !=
        S_OK) {
        std::fprintf(stderr, "the PDF reader class is not registered (%s)\n", std::getenv("ORLIX_CLASSES"));
        return 1;
    }
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();

    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!ctx) return 1;
    fz_register_document_handlers(ctx);
    fz_set_warning_callback(
        ctx, [](void*, const char*) {}, nullptr);
    fz_set_error_callback(
        ctx, [](void*, const char*) {}, nullptr);

    // Every test document that opens without a password and has a page to
    // show, and the packaged manuals.
    std::vector<std::string> candidates;
    for (const auto& entry : std::filesystem::directory_iterator(PdfTest::FixtureDir()))
        if (entry.path().extension() == ".pdf") candidates.push_back(entry.path().string());
    std::sort(candidates.begin(), candidates.end());
    for (const std::string& m : PdfTest::Manuals()) candidates.push_back(m);

    std::vector<SFile> files;
    for (const std::string& path : candidates) {
        if (std::filesystem::path(path).filename().string().find(only) == std::string::npos) continue;
        PDFDoc doc(std::make_unique<GooString>(path));
        if (!doc.isOk() || doc.getNumPages() < 1) continue;
        double w = doc.getPageCropWidth(1), h = doc.getPageCropHeight(1);
        if ((doc.getPageRotate(1) / 90) % 2 == 1) std::swap(w, h);
        if (!(w >= 1 && h >= 1)) continue;
        SFile file{path, std::min(500.0 / w, 500.0 / h)};
        const CBstr wide(path);
        if (!OursOnce(wide, file.zoom) || !PopplerOnce(path, file.zoom) || !MupdfOnce(ctx, path, file.zoom)) continue;
        files.push_back(file);
    }
    if (files.empty()) {
        std::fprintf(stderr, "no documents\n");
        return 1;
    }

    std::printf(
        "open + page 1 fitted into 500 x 500; median run in about %lld ms of CPU time per document; microseconds\n",
        static_cast<long long>(budget.count()));
    std::printf("%-34s %10s %10s %10s %8s %8s\n", "file", "ours", "poppler", "mupdf", "/poppler", "/mupdf");
    double logPoppler = 0, logMupdf = 0;
    for (const SFile& file : files) {
        const CBstr wide(file.path);
        std::vector<double> ours, poppler, mupdf;
        const auto start = Clock::now();
        // The order turns round, so that none always follows the same one
        // (the engine code and data that a run leaves in the caches).
        const std::function<void()> runs[] = {
            [&] { ours.push_back(TimeUs([&] { return OursOnce(wide, file.zoom); })); },
            [&] { poppler.push_back(TimeUs([&] { return PopplerOnce(file.path, file.zoom); })); },
            [&] { mupdf.push_back(TimeUs([&] { return MupdfOnce(ctx, file.path, file.zoom); })); },
        };
        for (size_t turn = 0; Clock::now() - start < budget || turn < 6; ++turn)
            for (size_t i = 0; i < 3; ++i) runs[(turn + i) % 3]();
        const double o = Median(ours), p = Median(poppler), m = Median(mupdf);
        logPoppler += std::log(o / p);
        logMupdf += std::log(o / m);
        std::printf("%-34s %10.1f %10.1f %10.1f %8.3f %8.3f\n",
                    std::filesystem::path(file.path).filename().string().substr(0, 34).c_str(), o, p, m, o / p, o / m);
    }
    const double n = double(files.size());
    std::printf("geometric mean over %zu documents: ours / poppler %.3f, ours / mupdf %.3f\n", files.size(),
                std::exp(logPoppler / n), std::exp(logMupdf / n));

    fz_drop_context(ctx);
    keeper->Release();
    CoUninitialize();
    return 0;
}
