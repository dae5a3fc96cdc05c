// Peak memory and time of opening a large text and drawing its first page
// at the thumbnail zoom: the whole layout kept in memory (the reference,
// as the reader did before) beside the reader, which keeps only where each
// page starts. Each run is a forked child; its peak is the child's max RSS.
#include "core/TextDocument.h"
#include "core/TextLayout.h"
#include "core/TextReader.h"

#include "TestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The generated files, removed at exit (the measuring children leave with _exit).
const orlix::test::TempDir& Scratch() {
    static const orlix::test::TempDir dir("orlix-bench");
    return dir;
}

std::string MakeLog(size_t megabytes) {
    const std::string path = (Scratch() / (std::to_string(megabytes) + "mb.txt")).string();
    std::ofstream out(path, std::ios::binary);
    size_t written = 0;
    for (unsigned i = 0; written < megabytes << 20; ++i) {
        std::string line = "2026-12-18 01:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) +
                           " worker[" + std::to_string(i % 977) + "] request " + std::to_string(i) + " served";
        for (unsigned w = 0; w < 4 + i % 11; ++w) line += " field" + std::to_string((i * 31 + w) % 1000);
        line += '\n';
        out << line;
        written += line.size();
    }
    return path;
}

// 256 entries of 255 letters with a line feed now and then, and 1 MiB of
// body: the expansion is cut at the decoder's limit.
std::string MakeTcrBomb() {
    const std::string path = (Scratch() / "bomb.tcr").string();
    std::ofstream out(path, std::ios::binary);
    out << "!!8-Bit!!";
    for (int i = 0; i < 256; ++i) {
        std::string entry(255, char('a' + i % 26));
        for (size_t k = 40; k < entry.size(); k += 90) entry[k] = i % 3 ? ' ' : '\n';
        out << char(255) << entry;
    }
    for (int i = 0; i < (1 << 20); ++i) out << char(i & 255);
    return path;
}

struct SResult {
    double seconds = 0;
    long peakKiB = 0;
    long pages = 0;
};

template <class F>
SResult InChild(F body) {
    std::fflush(stdout); // the child must not print the parent's buffer again
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const auto start = std::chrono::steady_clock::now();
        const long pages = body();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const SResult r{seconds, 0, pages};
        if (::write(fds[1], &r, sizeof r) != ssize_t(sizeof r)) ::_exit(1);
        ::_exit(0);
    }
    ::close(fds[1]);
    SResult r;
    if (::read(fds[0], &r, sizeof r) != ssize_t(sizeof r)) r = {};
    ::close(fds[0]);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    r.peakKiB = usage.ru_maxrss;
    return r;
}

// The reference: the whole document laid out and kept, page 0 drawn.
long WholeLayout(const std::string& path) {
    CRefPtr<CTextDocument> doc = LoadTextDocument(path);
    if (!doc) return -1;
    CTextReader settings; // the reader's defaults
    CTextLayout layout;
    const float k = settings.Resolution() * 0.03937008f;
    const SPageSettings& s = settings.PageSettings();
    layout.SetPageMetrics({s.width * float(k), s.height * float(k), s.left * float(k), s.right * float(k),
                           s.top * float(k), s.bottom * float(k), s.background});
    SParagraph p = layout.Builder().Paragraph();
    p.paragraphSpacing = settings.ToPixels(settings.ParagraphSettings().paragraphSpacing);
    layout.Builder().SetParagraph(p);
    const SFontSettings& f = settings.FontSettings();
    layout.Builder().SetFont(f.name, f.size, f.style, f.colour);
    CRefPtr<CTextPageList> pages = layout.LayOut(*doc);
    CPageBitmap bitmap;
    if (!pages->pages.empty()) RenderTextPage(*pages->pages[0], 0.25f, bitmap);
    return long(pages->pages.size());
}

long Reader(const std::string& path) {
    CTextReader reader;
    if (!reader.OpenFile(path)) return -1;
    CPageBitmap bitmap;
    reader.Render(0, 0.25, bitmap);
    return reader.PageCount();
}

// Drawing the last page: laid out again from where it starts.
long ReaderLastPage(const std::string& path) {
    CTextReader reader;
    if (!reader.OpenFile(path)) return -1;
    const auto start = std::chrono::steady_clock::now();
    CPageBitmap bitmap;
    reader.Render(reader.PageCount() - 1, 0.25, bitmap);
    std::printf("%-16s last page drawn in %.1f ms\n", "",
                1000 * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
    return reader.PageCount();
}

// One paragraph of 50 MB: pages begin inside it.
std::string MakeOneParagraph() {
    const std::string path = (Scratch() / "one-paragraph.txt").string();
    std::ofstream out(path, std::ios::binary);
    for (unsigned i = 0; i < (50u << 20) / 8; ++i)
        out << "word" << (1000 + i % 9000) % 1000 << ' ' << (i % 10 == 0 ? "" : "");
    return path;
}

} // namespace

int main() {
    const struct {
        const char* name;
        std::string path;
        long budgetMiB;
    } cases[] = {
        {"50 MB log", MakeLog(50), 200}, {"150 MB log", MakeLog(150), 500}, {"1.1 MB TCR bomb", MakeTcrBomb(), 300}};
    std::printf("%-16s %22s %22s %8s %8s\n", "file", "whole layout (before)", "page starts (after)", "budget", "pages");
    int failures = 0;
    for (const auto& c : cases) {
        const SResult before = InChild([&] { return WholeLayout(c.path); });
        const SResult after = InChild([&] { return Reader(c.path); });
        std::printf("%-16s %8.0f MiB %7.2f s  %8.0f MiB %7.2f s  %4ld MiB %8ld%s\n", c.name, before.peakKiB / 1024.0,
                    before.seconds, after.peakKiB / 1024.0, after.seconds, c.budgetMiB, after.pages,
                    before.pages == after.pages ? "" : "  (page counts differ!)");
        std::printf("%-16s peak ratio after/before %.2f, time ratio %.2f\n", "",
                    double(after.peakKiB) / double(before.peakKiB), after.seconds / before.seconds);
        failures += after.peakKiB / 1024 >= c.budgetMiB || before.pages != after.pages;
    }
    const std::string one = MakeOneParagraph();
    const SResult before = InChild([&] { return WholeLayout(one); });
    const SResult after = InChild([&] { return ReaderLastPage(one); });
    std::printf("%-16s %8.0f MiB %7.2f s  %8.0f MiB %7.2f s  %4d MiB %8ld%s\n", "50 MB paragraph",
                before.peakKiB / 1024.0, before.seconds, after.peakKiB / 1024.0, after.seconds, 200, after.pages,
                before.pages == after.pages ? "" : "  (page counts differ!)");
    failures += after.peakKiB / 1024 >= 200 || before.pages != after.pages;
    return failures == 0 ? 0 : 1;
}
