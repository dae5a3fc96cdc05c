// The cache file's own path for 10,000 records of 20 KiB in 100 folders:
// folder look-up by digest name, one stream per document named by the
// digest of its file name, records read back after reopening the file.
//
// Then big folders: 1,000, 8,000 and 20,000 records of about 1.8 KB (the
// texts and a small thumbnail) built into one folder, one record rewritten
// in the 8,000-record folder (bytes and writes the process hands to the
// kernel, from /proc/self/io), and 5,000 records read back as a revisit of
// that folder does. Every record is its own commit, synced to the disk.
// Last, the start-up on the 10,000-record file beside one plain open of it.
#include "TestSupport.h"
#include "FileCacheStorage.h"

#include <orlix/storage.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FileCacheStorage;

namespace {

// Measures the cache with BlobRecord, a record whose payload is a shared block of equal bytes, so
// the time goes to the cache and not to making data. The benchmarks use one scratch path in turn:
// each builds its file there, reopens it through StartUp where reading or rewriting is measured,
// and removes it before it ends. A step that fails aborts the run, so no figure comes from a
// partly built or partly read file. Work before the state loop is not timed; work inside it is,
// opening the cache included.
constexpr int kFolders = 100;
constexpr int kDocuments = 100;
constexpr size_t kRecordSize = 20 * 1024;

// Save and Load must agree on the layout: counted name, zero unit, then the payload. The payload
// carries no length of its own, so the reader has to know it beforehand.
class BlobRecord : public IFileCache {
public:
    BlobRecord(std::u16string name, const std::vector<uint8_t>* blob) : m_name(std::move(name)), m_blob(blob) {}
    std::u16string GetName() const override { return m_name; }
    // A short write counts as a failure even when the stream reports success, hence the comparison
    // of n with the blob's size.
    bool Save(IStream* stream) const override {
        StgStorageWraper::CStgStream holder(stream);
        ULONG n = 0;
        return holder.WriteCountedText(m_name, true) &&
               SUCCEEDED(stream->Write(m_blob->data(), static_cast<ULONG>(m_blob->size()), &n)) && n == m_blob->size();
    }
    // Sets how many payload bytes Load asks for. It must be called before reading any record that
    // is not 20 KiB long, since Load fails on a short read.
    void expect(size_t size) { m_size = size; }
    // Reads exactly m_size bytes after the name. A shorter payload answers false, which
    // ReadDocument's callers here turn into an abort; bytes beyond m_size would go unnoticed.
    bool Load(IStream* stream) override {
        StgStorageWraper::CStgStream holder(stream);
        m_name = holder.ReadCountedText(true);
        m_read.resize(m_size);
        ULONG n = 0;
        return SUCCEEDED(stream->Read(m_read.data(), static_cast<ULONG>(m_read.size()), &n)) && n == m_size;
    }

private:
    std::u16string m_name;
    // Not owned: the vector must outlive the record. One vector serves all records of a benchmark.
    const std::vector<uint8_t>* m_blob;
    std::vector<uint8_t> m_read;
    size_t m_size = kRecordSize;
};

// Widens byte by byte, which is right for ASCII names only.
std::u16string text(const std::string& s) { return {s.begin(), s.end()}; }
std::u16string folderPath(int f) { return text("/home/user/Library/Collection " + std::to_string(f)); }
std::u16string documentName(int d) { return text("Document number " + std::to_string(d) + ".pdf"); }

// One scratch folder for the run, removed at its end.
std::string benchFile() {
    // Static, so the folder is made at the first call and stays until the process exits; all
    // benchmarks get the same path.
    static const orlix::test::TempDir dir("orlix-cache-bench");
    return (dir / "bench.cache").string();
}

// Writes 100 x 100 records of 20 KiB, about 205 MB of payload. Each folder is released before the
// next is opened, and the cache is destroyed on return, so callers can open the file again.
void fill(const std::string& path, const std::vector<uint8_t>& blob) {
    CFileCacheStorage cache(kDefaultCacheMaxSize);
    if (!cache.Create(path, false)) std::abort();
    for (int f = 0; f < kFolders; ++f) {
        CRefPtr<CFolderCache> folder(cache.OpenFolderCache(folderPath(f)));
        for (int d = 0; d < kDocuments; ++d) {
            BlobRecord record(documentName(d), &blob);
            if (!folder->WriteDocument(&record)) std::abort();
        }
    }
}

// Only the first pass starts without a file; the later ones call Create on the path the pass
// before has filled.
void BM_CacheWrite(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kRecordSize, 0x42);
    for (auto _ : state) fill(path, blob);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kDocuments);
    std::filesystem::remove(path);
}

// The start-up on the 10,000-record file (a look without write access,
// then the open for writing) beside one plain open of the same file, the
// least any start-up must do.
void BM_StartUpBesideOneOpen(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kRecordSize, 0x42);
    fill(path, blob);
    using Clock = std::chrono::steady_clock;
    // Two sums kept by hand, because the benchmark's own time covers both halves of an iteration
    // together.
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            CFileCacheStorage cache(kDefaultCacheMaxSize);
            if (cache.StartUp(path) != CacheStart::Opened) std::abort();
        }
        // Taken after the inner block ends, so destroying the cache counts as part of the
        // start-up, just as the Release below counts as part of the plain open.
        const auto middle = Clock::now();
        {
            IStorage* root = nullptr;
            if (StgOpenStorage(path.c_str(), STGM_SHARE_EXCLUSIVE | STGM_READWRITE, &root) != S_OK) std::abort();
            root->Release();
        }
        ours += middle - start;
        reference += Clock::now() - middle;
    }
    const double n = double(state.iterations());
    state.counters["startup_ms"] = std::chrono::duration<double, std::milli>(ours).count() / n;
    state.counters["one_open_ms"] = std::chrono::duration<double, std::milli>(reference).count() / n;
    // Both sums are in ticks of the same clock over the same iterations, so the units cancel: 30
    // ms against 20 ms gives 1.5.
    state.counters["ratio"] = double(ours.count()) / double(reference.count());
    std::filesystem::remove(path);
}

void BM_CacheReadAfterReopen(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kRecordSize, 0x42);
    fill(path, blob);
    for (auto _ : state) {
        // A new cache object for each pass, so nothing held in memory by the previous one helps.
        // The kernel's page cache may still hold the file.
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        if (cache.StartUp(path) != CacheStart::Opened) std::abort();
        for (int f = 0; f < kFolders; ++f) {
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(folderPath(f)));
            for (int d = 0; d < kDocuments; ++d) {
                // The name starts empty and is filled by Load; the look-up goes by the name passed
                // to ReadDocument.
                BlobRecord record({}, &blob);
                if (!folder->ReadDocument(documentName(d), &record)) std::abort();
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kDocuments);
    std::filesystem::remove(path);
}

// ---------------------------------------------------------------- big folders

constexpr size_t kSmallRecord = 1800;

std::u16string bigName(int d) { return text("Scanned article " + std::to_string(d) + " (final).pdf"); }

// Needs a path without a cache file: StartUp must answer Created, and a file that merely opens
// aborts the run.
void buildFolder(const std::string& path, int records, const std::vector<uint8_t>& blob) {
    CFileCacheStorage cache(kDefaultCacheMaxSize);
    if (cache.StartUp(path) != CacheStart::Created) std::abort();
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/home/user/Library/Everything"));
    for (int d = 0; d < records; ++d) {
        BlobRecord record(bigName(d), &blob);
        if (!folder->WriteDocument(&record)) std::abort();
    }
}

// Totals since the process started, so only the difference of two readings means anything.
struct IoCount {
    uint64_t bytes = 0, calls = 0;
};
// Answers zeros when the file cannot be opened, and the counters then show 0. Reading it adds to
// the kernel's read counts, not to the write counts taken here.
IoCount written() {
    IoCount io;
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f) return io;
    char key[32];
    unsigned long long value = 0;
    // Each line is a key with its colon and a number, as in "wchar: 1234". The width 31 leaves
    // room for the terminator in key, and the loop ends when a pair is incomplete.
    while (std::fscanf(f, "%31s %llu", key, &value) == 2) {
        if (std::strcmp(key, "wchar:") == 0) io.bytes = value;
        if (std::strcmp(key, "syscw:") == 0) io.calls = value;
    }
    std::fclose(f);
    return io;
}

void BM_BuildFolder(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kSmallRecord, 0x37);
    for (auto _ : state) {
        // Inside the loop because every build needs the path free; its time is counted too.
        std::filesystem::remove(path);
        buildFolder(path, static_cast<int>(state.range(0)), blob);
    }
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    // The flags turn records per time into time per record: 8,000 records in 16 seconds give 0.002
    // seconds each.
    state.counters["us_per_record"] = benchmark::Counter(
        double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    std::filesystem::remove(path);
}

void BM_RewriteOneRecordOf8000(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kSmallRecord, 0x37), other(kSmallRecord, 0x52);
    buildFolder(path, 8000, blob);
    // Opened once, before the loop, so that only the rewriting is measured and not the start-up.
    CFileCacheStorage cache(kDefaultCacheMaxSize);
    if (cache.StartUp(path) != CacheStart::Opened) std::abort();
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/home/user/Library/Everything"));
    IoCount total;
    int d = 0;
    for (auto _ : state) {
        const IoCount before = written();
        // 7919 and 8000 share no factor, so 8,000 different records come up before one repeats,
        // and neighbours in time lie far apart in number: 0, 7919, 7838, 7757. The new payload has
        // the old one's size but other bytes.
        BlobRecord record(bigName((d++ * 7919) % 8000), &other);
        if (!folder->WriteDocument(&record)) std::abort();
        const IoCount after = written();
        total.bytes += after.bytes - before.bytes;
        total.calls += after.calls - before.calls;
    }
    state.counters["KB_written"] = double(total.bytes) / 1024.0 / double(state.iterations());
    state.counters["writes"] = double(total.calls) / double(state.iterations());
    // The cache object still lives here; Linux lets a file be unlinked while it is open.
    folder.reset();
    std::filesystem::remove(path);
}

void BM_Revisit5000Of8000(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kSmallRecord, 0x37);
    buildFolder(path, 8000, blob);
    for (auto _ : state) {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        if (cache.StartUp(path) != CacheStart::Opened) std::abort();
        CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/home/user/Library/Everything"));
        for (int d = 0; d < 5000; ++d) {
            BlobRecord record({}, &blob);
            // Without this, Load would ask for 20 KiB, get 1,800 bytes and fail.
            record.expect(kSmallRecord);
            if (!folder->ReadDocument(bigName(d), &record)) std::abort();
        }
    }
    std::filesystem::remove(path);
}

} // namespace

// Arg is the record count that the benchmark reads as range(0). The iteration counts are fixed, so
// the library does not repeat these long runs until its timings settle.
BENCHMARK(BM_BuildFolder)->Arg(1000)->Arg(8000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RewriteOneRecordOf8000)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_Revisit5000Of8000)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CacheReadAfterReopen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StartUpBesideOneOpen)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_MAIN();
