// The cache file's own path for 10,000 records of 20 KiB in 100 folders:
// folder look-up by digest name, one stream per document named by the
// digest of its file name, records read back after reopening the file.
#include "FileCacheStorage.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace FileCacheStorage;

namespace {

constexpr int kFolders = 100;
constexpr int kDocuments = 100;
constexpr size_t kRecordSize = 20 * 1024;

class BlobRecord : public IFileCache {
public:
    BlobRecord(std::u16string name, const std::vector<uint8_t>* blob) : m_name(std::move(name)), m_blob(blob) {}
    std::u16string GetName() const override { return m_name; }
    bool Save(IStream* stream) const override {
        StgStorageWraper::CStgStream holder(stream);
        ULONG n = 0;
        return holder.WriteCountedText(m_name, true) &&
               SUCCEEDED(stream->Write(m_blob->data(), static_cast<ULONG>(m_blob->size()), &n)) && n == m_blob->size();
    }
    bool Load(IStream* stream) override {
        StgStorageWraper::CStgStream holder(stream);
        m_name = holder.ReadCountedText(true);
        m_read.resize(kRecordSize);
        ULONG n = 0;
        return SUCCEEDED(stream->Read(m_read.data(), static_cast<ULONG>(m_read.size()), &n)) && n == kRecordSize;
    }

private:
    std::u16string m_name;
    const std::vector<uint8_t>* m_blob;
    std::vector<uint8_t> m_read;
};

std::u16string text(const std::string& s) { return {s.begin(), s.end()}; }
std::u16string folderPath(int f) { return text("/home/user/Library/Collection " + std::to_string(f)); }
std::u16string documentName(int d) { return text("Document number " + std::to_string(d) + ".pdf"); }

std::string benchFile() {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/orlix-cache-bench-" + std::to_string(::getpid()) + ".cache";
}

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

void BM_CacheWrite(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kRecordSize, 0x42);
    for (auto _ : state) fill(path, blob);
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kDocuments);
    std::filesystem::remove(path);
}

void BM_CacheReadAfterReopen(benchmark::State& state) {
    const std::string path = benchFile();
    const std::vector<uint8_t> blob(kRecordSize, 0x42);
    fill(path, blob);
    for (auto _ : state) {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        if (cache.StartUp(path) != CacheStart::Opened) std::abort();
        for (int f = 0; f < kFolders; ++f) {
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(folderPath(f)));
            for (int d = 0; d < kDocuments; ++d) {
                BlobRecord record({}, &blob);
                if (!folder->ReadDocument(documentName(d), &record)) std::abort();
            }
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFolders * kDocuments);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CacheReadAfterReopen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
