// Trashing many small files with the engine beside gio (the reference, run
// the same way in the same run), both into a private home trash on the
// same file system: what Delete of a large selection costs.
#include "FileOperation.h"
#include "TestSupport.h"
#include "Trash.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kFiles = 1000;

std::vector<QByteArray> MakeFiles(const QByteArray& dir, int round) {
    std::vector<QByteArray> paths;
    for (int i = 0; i < kFiles; ++i) {
        paths.push_back(dir + "/r" + QByteArray::number(round) + "-" + QByteArray::number(i) + ".pdf");
        const int fd = ::open(paths.back().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, "%PDF-1.4\n", 9) != 9) std::abort();
        ::close(fd);
    }
    return paths;
}

// range(0): 0 the engine, 1 gio trash.
void BM_TrashSmallFiles(benchmark::State& state) {
    const orlix::test::TempDir scratch("orlix-delete-bench");
    const QByteArray root = QByteArray::fromStdString(scratch.str());
    const QByteArray data = root + "/data";
    ::mkdir(data.constData(), 0700);
    ::mkdir((root + "/docs").constData(), 0700);
    OrlixShell::CFileOperationEngine engine(nullptr, nullptr, OrlixShell::CTrash(data + "/Trash"));
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<QByteArray> paths = MakeFiles(root + "/docs", round++);
        std::string command =
            "XDG_DATA_HOME=" + orlix::test::quote(data.toStdString()) + " dbus-run-session -- gio trash";
        for (const QByteArray& p : paths) command += " " + orlix::test::quote(p.toStdString());
        state.ResumeTiming();
        if (state.range(0) == 0) {
            if (!engine.Delete(paths).Ok()) state.SkipWithError("the delete failed");
        } else if (orlix::test::run(command).exitCode != 0) {
            state.SkipWithError("gio trash failed (libglib2.0-bin, dbus-daemon)");
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
    state.SetLabel(state.range(0) ? "gio trash (reference)" : "engine");
}
BENCHMARK(BM_TrashSmallFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
