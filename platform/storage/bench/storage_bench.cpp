// Writes 10,000 records of 20 KiB into 100 folder sub-storages of one
// compound file, reopens it and reads every record back: the cache's
// pattern of use at the size of a large collection.
#include "TestSupport.h"
#include <orlix/storage.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Measures writing and reading many equal streams spread over the sub-storages of one compound
// file. writeAll builds the whole file and readAll opens it and reads each stream once, both using
// the same names from name, so the reader finds what the writer made. The two benchmarks share one
// path, and each removes the file when it is done. A failed create or open aborts the run, so it
// cannot pass for a fast result.
constexpr DWORD kCreate = STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr DWORD kOpen = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
constexpr int kFolders = 100;
constexpr int kRecordsPerFolder = 100;
constexpr size_t kRecordSize = 20 * 1024;

// Widens byte by byte, which is right only for ASCII prefixes.
std::u16string name(const char* prefix, int i) {
    const std::string s = prefix + std::to_string(i);
    return {s.begin(), s.end()};
}

// One scratch folder for the run, removed at its end.
std::string benchFile() {
    // Being static, the folder is made on the first call and lasts until the program exits.
    static const orlix::test::TempDir dir("orlix-storage-bench");
    return (dir / "bench.cfb").string();
}

void writeAll(const std::string& path, const std::vector<uint8_t>& record) {
    IStorage* root = nullptr;
    if (StgCreateStorageEx(path.c_str(), kCreate, &root) != S_OK) std::abort();
    for (int f = 0; f < kFolders; ++f) {
        IStorage* folder = nullptr;
        if (root->CreateStorage(name("folder", f).c_str(), kCreate, 0, 0, &folder) != S_OK) std::abort();
        for (int r = 0; r < kRecordsPerFolder; ++r) {
            IStream* s = nullptr;
            if (folder->CreateStream(name("record", r).c_str(), kCreate, 0, 0, &s) != S_OK) std::abort();
            ULONG n = 0;
            s->Write(record.data(), static_cast<ULONG>(record.size()), &n);
            s->Release();
        }
        folder->Release();
    }
    // Streams and folders are released before the root, so nothing inside the file is still open
    // when the root goes.
    root->Release();
}

size_t readAll(const std::string& path, std::vector<uint8_t>& buffer) {
    IStorage* root = nullptr;
    if (StgOpenStorage(path.c_str(), kOpen, &root) != S_OK) std::abort();
    // A complete read adds up to 100 x 100 x 20,480 = 204,800,000 bytes.
    size_t total = 0;
    for (int f = 0; f < kFolders; ++f) {
        IStorage* folder = nullptr;
        if (root->OpenStorage(name("folder", f).c_str(), nullptr, kOpen, nullptr, 0, &folder) != S_OK) std::abort();
        for (int r = 0; r < kRecordsPerFolder; ++r) {
            IStream* s = nullptr;
            if (folder->OpenStream(name("record", r).c_str(), nullptr, STGM_SHARE_EXCLUSIVE, 0, &s) != S_OK)
                std::abort();
            ULONG n = 0;
            s->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &n);
            total += n;
            s->Release();
        }
        folder->Release();
    }
    root->Release();
    return total;
}

void BM_WriteRecords(benchmark::State& state) {
    const std::string path = benchFile();
    std::vector<uint8_t> record(kRecordSize);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i);
    // STGM_CREATE replaces the file left by the previous pass, so each pass starts from an empty
    // one.
    for (auto _ : state) writeAll(path, record);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFolders * kRecordsPerFolder * kRecordSize);
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    std::filesystem::remove(path);
}

void BM_ReadRecords(benchmark::State& state) {
    const std::string path = benchFile();
    std::vector<uint8_t> record(kRecordSize, 0x5A);
    // Fills the file before the timed loop, so only opening and reading are measured.
    writeAll(path, record);
    std::vector<uint8_t> buffer(kRecordSize);
    // Using the total keeps the compiler from dropping the work.
    for (auto _ : state) benchmark::DoNotOptimize(readAll(path, buffer));
    state.SetBytesProcessed(int64_t(state.iterations()) * kFolders * kRecordsPerFolder * kRecordSize);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_WriteRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
