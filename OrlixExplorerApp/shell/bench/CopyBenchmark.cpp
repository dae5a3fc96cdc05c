// Copying one large file with the engine beside coreutils' cp (the
// reference, run the same way in the same process run): a dense file, and a
// sparse one whose holes both keep. Same file system and across to /dev/shm.
#include "FileOperation.h"
#include "TestSupport.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// On the file system named by base.
QByteArray Path(const orlix::test::TempDir& dir) { return QByteArray::fromStdString(dir.str()); }

// 64 MB of data, or 512 MB with 1 MB of data at two places.
QByteArray MakeSource(const QByteArray& dir, bool sparse) {
    const QByteArray path = dir + (sparse ? "/sparse.img" : "/dense.bin");
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::mt19937_64 rng(7);
    std::vector<uint64_t> block((1 << 20) / 8);
    auto writeBlock = [&](off_t at) {
        for (uint64_t& v : block) v = rng();
        if (::pwrite(fd, block.data(), block.size() * 8, at) < 0) std::abort();
    };
    if (sparse) {
        writeBlock(0);
        writeBlock(off_t(256) << 20);
        if (::ftruncate(fd, off_t(512) << 20) != 0) std::abort();
    } else {
        for (int i = 0; i < 64; ++i) writeBlock(off_t(i) << 20);
    }
    ::fsync(fd);
    ::close(fd);
    return path;
}

// range(0): 0 dense, 1 sparse; range(1): 0 same file system, 1 to /dev/shm;
// range(2): 0 the engine, 1 cp.
void BM_CopyLargeFile(benchmark::State& state) {
    const bool sparse = state.range(0) != 0;
    const orlix::test::TempDir srcDir("orlix-copy-bench", "/tmp");
    const orlix::test::TempDir dstDir("orlix-copy-bench", state.range(1) ? "/dev/shm" : "/tmp");
    const QByteArray src = Path(srcDir), dst = Path(dstDir);
    const QByteArray file = MakeSource(src, sparse);
    const QByteArray target = dst + (sparse ? "/sparse.img" : "/dense.bin");
    OrlixShell::CFileOperationEngine engine(nullptr);
    for (auto _ : state) {
        if (state.range(2) == 0) {
            if (!engine.Copy({file}, dst).Ok()) state.SkipWithError("the copy failed");
        } else {
            // The engine syncs every copy before it takes its name; so does the reference.
            const std::string from = orlix::test::quote(file.toStdString()),
                              to = orlix::test::quote(target.toStdString());
            const std::string command =
                "cp --sparse=auto --preserve=mode,timestamps " + from + " " + to + " && sync " + to;
            if (orlix::test::run(command).exitCode != 0) state.SkipWithError("cp failed (coreutils)");
        }
        state.PauseTiming();
        ::unlink(target.constData());
        state.ResumeTiming();
    }
    state.SetLabel(std::string(sparse ? "sparse 512 MB" : "dense 64 MB") +
                   (state.range(1) ? " to /dev/shm" : " same fs") + (state.range(2) ? " cp (reference)" : " engine"));
}
BENCHMARK(BM_CopyLargeFile)->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
