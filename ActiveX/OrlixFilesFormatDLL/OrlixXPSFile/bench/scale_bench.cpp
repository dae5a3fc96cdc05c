// Whole-process time and peak memory of this reader beside `mutool draw` on
// the same packages, in the same run: every page of a 40-page ghostscript
// package in order, the first thumbnail, large ghostscript pages (contour
// lines, CAD segments, scatter markers) and packages that once stalled.
// Each side runs as its own child process (ours re-executes this program),
// so start-up, parsing and peak RSS are counted alike. With --runs N each
// case runs N times, the two sides taking turns, and the medians are shown
// with every run's ratio; --only keeps the cases whose name holds the text
// or one of the texts between "|" (the large pages are then made only when
// a kept case needs them).
//
//   xps_scale_bench [--timeout SECONDS] [--runs N] [--only TEXT]
#include "XpsReaderDocument.h"

#include "TestSupport.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Measures the reader and mutool on the same packages and prints one table row per case. The
// program plays two parts: started with --ours it acts as the child, and RunOurs supplies its exit
// code; otherwise main reads the options, has MakeInputs write the packages and walks the case
// table. For each case RunChild starts both sides in turn and returns an Outcome per run, Median
// folds the runs into one, and Show formats it. The inputs must exist before the first child
// starts.
extern char** environ;

namespace {

// The defaults describe a failure, so a child that could not be started counts as failed with zero
// time and zero memory.
struct Outcome {
    double seconds = 0;
    long peakKiB = 0;
    bool ok = false;
    bool timedOut = false;
};

// Starts args[0] with the given arguments and polls until it ends or the timeout passes. Success
// means a normal exit with code 0; a signal, another code or a timeout leaves ok false.
Outcome RunChild(const std::vector<std::string>& args, double timeout) {
    std::vector<char*> argv;
    // The spawn call wants pointers to non-const char. They point into args, which outlives the
    // call, and the list has to end with a null pointer.
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams of the child are discarded, so its messages cannot mix with the table.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Outcome out;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // Searches PATH, which finds mutool by its bare name; our own side passes a full path.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return out;
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    for (;;) {
        // Does not block, so the timeout can be checked between polls. The usage it fills in
        // belongs to this child, not to the largest of all children so far.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > timeout) {
            kill(pid, SIGKILL);
            // Waits for the killed child to be gone, which reaps it and still collects its usage.
            wait4(pid, &status, 0, &usage);
            out.timedOut = true;
            break;
        }
        // A pause of 2 ms keeps the polling cheap; an exit may be noticed that much late, which
        // matters little for cases that run far longer.
        usleep(2000);
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Linux gives this value in KiB.
    out.peakKiB = usage.ru_maxrss;
    out.ok = !out.timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return out;
}

// The child side: open, then render or read text as the mode says.
int RunOurs(const std::string& mode, const std::string& file) {
    CRefPtr<CXPSReaderDocument> document(new CXPSReaderDocument);
    if (!document->Open(file)) return 2;
    CPageBitmap bitmap;
    if (mode == "all-pages") {
        for (int32_t i = 0; i < document->PageCount(); ++i)
            if (!document->RenderPage(i, 1.0, bitmap)) return 3;
        return 0;
    }
    // Zoom 0.5 is 48 dpi and 1.0 is 96 dpi, the resolutions that mutool is given for the same
    // cases.
    if (mode == "thumbnail") return document->RenderPage(0, 0.5, bitmap) ? 0 : 3;
    if (mode == "text") return document->PageText(0) ? 0 : 3;
    return document->RenderPage(0, 1.0, bitmap) ? 0 : 3;
}

// Median time and median peak, each on its own; failed if any run failed.
Outcome Median(std::vector<Outcome> runs) {
    Outcome out;
    out.ok = std::all_of(runs.begin(), runs.end(), [](const Outcome& o) { return o.ok; });
    out.timedOut = std::any_of(runs.begin(), runs.end(), [](const Outcome& o) { return o.timedOut; });
    // With an even count this is the upper of the two middle runs: for 4 runs, index 2, the third
    // smallest.
    const size_t mid = runs.size() / 2;
    std::nth_element(runs.begin(), runs.begin() + ptrdiff_t(mid), runs.end(),
                     [](const Outcome& l, const Outcome& r) { return l.seconds < r.seconds; });
    // Has to be read before the next selection, which reorders the runs by memory.
    out.seconds = runs[mid].seconds;
    std::nth_element(runs.begin(), runs.begin() + ptrdiff_t(mid), runs.end(),
                     [](const Outcome& l, const Outcome& r) { return l.peakKiB < r.peakKiB; });
    out.peakKiB = runs[mid].peakKiB;
    return out;
}

std::string Show(const Outcome& o, double timeout) {
    char line[96];
    // Tested first because a timed-out run also has ok false. Other failures show their figures
    // with a "!" behind them.
    if (o.timedOut)
        std::snprintf(line, sizeof line, "  >%6.0f s          ", timeout);
    else
        std::snprintf(line, sizeof line, "%9.3f s %7.1f MB%s", o.seconds, double(o.peakKiB) / 1024.0, o.ok ? " " : "!");
    return line;
}

// Writes the inputs into dir: forty.xps, the stalling pages and, when asked,
// the large pages.
bool MakeInputs(const std::filesystem::path& dir, bool wantLarge) {
    // __FILE__ may be relative to the build folder.
    const std::string source = (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixXPSFile/bench").string();
    const std::string forty = (dir / "forty.xps").string();
    // Forty pages of text and shapes, written by ghostscript.
    const std::string ps = (dir / "forty.ps").string(), pdf = (dir / "forty.pdf").string();
    {
        // The enclosing block closes the stream, so the whole PostScript file is on disk before
        // ghostscript reads it.
        std::ofstream out(ps);
        for (int page = 0; page < 40; ++page) {
            out << "/Helvetica findfont 11 scalefont setfont\n";
            for (int i = 0; i < 50; ++i)
                out << "40 " << 770 - i * 15 << " moveto (Page " << page << ", line " << i
                    << ": text set beside small drawn shapes) show\n";
            for (int i = 0; i < 600; ++i)
                out << (i % 5) * 0.2 << " 0.3 0.6 setrgbcolor " << 330 + (i % 30) * 8 << " " << 60 + (i / 30) * 35
                    << " 3 0 360 arc fill\n";
            out << "0 setgray 0.5 setlinewidth 330 40 moveto";
            for (int i = 0; i < 200; ++i) out << " " << 330 + i * 1.2 << " " << 40 + (i * 37 % 11);
            out << " stroke showpage\n";
        }
    }
    // Goes through PDF on the way to XPS. The && stops at the first step that fails, and its exit
    // code is the one tested.
    if (orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + orlix::test::quote(pdf) + " " +
                         orlix::test::quote(ps) + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " +
                         orlix::test::quote(forty) + " " + orlix::test::quote(pdf))
            .exitCode != 0) {
        std::fprintf(stderr, "ghostscript (package ghostscript) failed\n");
        return false;
    }
    if (orlix::test::run("/usr/bin/python3 " + orlix::test::quote(source + "/make_stalls.py") + " " +
                         orlix::test::quote(dir.string()))
            .exitCode != 0) {
        std::fprintf(stderr, "make_stalls.py failed\n");
        return false;
    }
    // The large pages take ghostscript up to a minute each: made at once,
    // and only for a run that has them.
    std::string large;
    for (const char* kind : {"contours", "segments", "markers"}) {
        const std::string base = (dir / kind).string();
        // Each kind becomes a background subshell that writes its PostScript and then converts it,
        // so the three are made side by side. The commands are only text here and run below if
        // wanted.
        large += "(/usr/bin/python3 " + orlix::test::quote(source + "/../tests/make_large.py") + " " + kind + " " +
                 orlix::test::quote(base + ".ps") + " && gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " +
                 orlix::test::quote(base + ".xps") + " " + orlix::test::quote(base + ".ps") + ") & ";
    }
    // A bare wait returns 0 whatever the background jobs returned, so the exit code says little
    // about them and the presence of an output file is tested as well.
    if (wantLarge &&
        (orlix::test::run(large + "wait").exitCode != 0 || !std::filesystem::exists(dir / "markers.xps"))) {
        std::fprintf(stderr, "large pages (package ghostscript) failed\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Comes before the option loop, so a child goes straight to its one job and makes no inputs.
    if (argc == 4 && std::strcmp(argv[1], "--ours") == 0) return RunOurs(argv[2], argv[3]);
    double timeout = 180;
    // The option is clamped to 1 to 99; text that is not a number reads as 0 and so becomes 1.
    int runs = 1;
    std::string only;
    // Options are read as pairs of name and value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--timeout") == 0)
            timeout = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::clamp(std::atoi(argv[i + 1]), 1, 99);
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: %s [--timeout SECONDS] [--runs N] [--only TEXT]\n", argv[0]);
            return 2;
        }
    }
    // "a|b" keeps the cases holding either.
    const auto wanted = [&](const char* name) {
        if (only.empty()) return true;
        // For "CAD|zip" the pieces are 0 to 3 and 4 to 7; start then becomes 8, past the length of
        // 7, and the loop ends. Empty pieces, as in "CAD|", are skipped, because an empty text is
        // found in every name.
        for (size_t start = 0; start <= only.size();) {
            const size_t bar = std::min(only.find('|', start), only.size());
            if (bar > start && std::string_view(name).find(std::string_view(only).substr(start, bar - start)) !=
                                   std::string_view::npos)
                return true;
            start = bar + 1;
        }
        return false;
    };
    // These names must match the case table letter for letter. If one differed, a filter could
    // keep a large case whose package was not made.
    const bool wantLarge = wanted("10,000 contour lines (1.2 M points)") || wanted("600,000 CAD segments") ||
                           wanted("500,000 scatter markers");

    const orlix::test::TempDir scratch("orlix-xps-scale");
    const std::filesystem::path& dir = scratch.path();
    // The link gives the full path of the running program, so re-executing it does not depend on
    // how it was called.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    if (!MakeInputs(dir, wantLarge)) return 1;
    const std::string forty = (dir / "forty.xps").string();

    // The name is what --only searches, mode goes to RunOurs, and mutool holds the complete
    // command line for the other side.
    struct Case {
        const char* name;
        std::string file;
        const char* mode;
        std::vector<std::string> mutool;
    };
    // mutool replaces %d with the page number, so the pages of a long run go to separate files.
    const std::string png = (dir / "m-%d.png").string();
    const auto draw = [&](const std::string& file, const char* dpi, const char* pages) {
        return std::vector<std::string>{"mutool", "draw", "-q", "-r", dpi, "-o", png, file, pages};
    };
    const auto at = [&](const char* name) { return (dir / name).string(); };
    const std::vector<Case> cases = {
        {"40 ghostscript pages, in order", forty, "all-pages", draw(forty, "96", "1-N")},
        {"first thumbnail (48 dpi)", forty, "thumbnail", draw(forty, "48", "1")},
        {"10,000 contour lines (1.2 M points)", at("contours.xps"), "render", draw(at("contours.xps"), "96", "1")},
        {"600,000 CAD segments", at("segments.xps"), "render", draw(at("segments.xps"), "96", "1")},
        {"500,000 scatter markers", at("markers.xps"), "render", draw(at("markers.xps"), "96", "1")},
        {"3.5 MB [Content_Types].xml", at("content-types.xps"), "render", draw(at("content-types.xps"), "96", "1")},
        {"20 RTL runs of 63k chars, text",
         at("rtl-text.xps"),
         "text",
         {"mutool", "draw", "-q", "-F", "txt", "-o", (dir / "m.txt").string(), at("rtl-text.xps"), "1"}},
        {"60,000 attributes", at("attributes.xps"), "render", draw(at("attributes.xps"), "96", "1")},
        {"900k-point polygon, filled", at("polygon-fill.xps"), "render", draw(at("polygon-fill.xps"), "96", "1")},
        {"900k-point polygon, stroked", at("polygon-stroke.xps"), "render", draw(at("polygon-stroke.xps"), "96", "1")},
        {"5,000 canvases at opacity 0.5", at("canvases.xps"), "render", draw(at("canvases.xps"), "96", "1")},
        {"1M paths on one page", at("paths.xps"), "render", draw(at("paths.xps"), "96", "1")},
        {"zip bomb page, thumbnail", at("bomb.xps"), "thumbnail", draw(at("bomb.xps"), "48", "1")},
    };
    std::printf("%-36s %-22s %-22s %s\n", "case", "ours (time, peak RSS)", "mutool draw", "time ratio, memory ratio");
    for (const Case& c : cases) {
        if (!wanted(c.name)) continue;
        std::vector<Outcome> ours, theirs;
        std::string each;
        // Alternating the sides within each run spreads slow changes in machine load over both.
        for (int r = 0; r < runs; ++r) {
            ours.push_back(RunChild({self, "--ours", c.mode, c.file}, timeout));
            theirs.push_back(RunChild(c.mutool, timeout));
            // A side that could not be started has zero seconds, which must not be divided by;
            // that run then adds no ratio.
            if (theirs.back().seconds > 0) {
                char one[16];
                std::snprintf(one, sizeof one, " %.2f", ours.back().seconds / theirs.back().seconds);
                each += one;
            }
        }
        const Outcome a = Median(ours), b = Median(theirs);
        // Ours over theirs, so a value below 1 means this reader used less. It divides the medians
        // and is not the median of the ratios listed per run; 0 stands for no figure to divide by.
        const double ratio = b.seconds > 0 ? a.seconds / b.seconds : 0;
        const double memory = b.peakKiB > 0 ? double(a.peakKiB) / double(b.peakKiB) : 0;
        std::printf("%-36s %s %s %6.2f %6.2f", c.name, Show(a, timeout).c_str(), Show(b, timeout).c_str(), ratio,
                    memory);
        if (runs > 1) std::printf("   (runs:%s)", each.c_str());
        std::printf("\n");
        // Shows each row as soon as its case ends, even when the output goes to a pipe or a file.
        std::fflush(stdout);
    }
    return 0;
}
