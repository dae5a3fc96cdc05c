// Where the first pass spends its time, per kind of document: the digest,
// the reader (open, page count, first-page render and scaling, texts), the
// PNG encoding and the cache write, summed over a folder's documents
// grouped by the part of their names before the first '-' (as the
// thumbnails benchmark names its real documents). Records are written in
// batches under one commit, as the worker writes them.
// Run: ORLIX_CLASSES=build/classes.reg cache_first_pass_stages_bench FOLDER
#include "Digest.h"
#include "DocumentRecord.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "TestSupport.h"

#include "orlix/com.h"

#include <QDir>
#include <QString>

#include <chrono>
#include <cstdio>
#include <map>

using namespace FileCacheStorage;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stages {
    int documents = 0, failed = 0;
    double hash = 0, read = 0, encode = 0, write = 0;
    qint64 bytes = 0;
    void Add(const Stages& o) {
        documents += o.documents;
        failed += o.failed;
        hash += o.hash;
        read += o.read;
        encode += o.encode;
        write += o.write;
        bytes += o.bytes;
    }
    void Print(const QString& kind) const {
        std::printf("%-10s %4d docs (%d failed): digest %7.1f  reader %8.1f  png %7.1f  write %7.1f ms, "
                    "reader %6.1f ms/doc, record %5lld KB/doc\n",
                    qPrintable(kind), documents, failed, hash, read, encode, write, read / std::max(1, documents),
                    bytes / 1024 / std::max(1, documents));
    }
};

constexpr int kBatchRecords = 32; // as the worker

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER (with ORLIX_CLASSES naming the readers)\n", argv[0]);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    orlix::test::TempDir scratch("orlix-stages");
    CRefPtr<CFileCacheStorage> cache(new CFileCacheStorage(kDefaultCacheMaxSize));
    if (!cache->Create((scratch / "stages.cache").string(), false)) return 1;
    CRefPtr<CFolderCache> records(cache->OpenFolderCache(folder.toStdU16String()));
    if (!records) return 1;
    std::map<QString, Stages> kinds;
    int batch = 0;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        const std::string path = (folder + "/" + name).toStdString();
        Stages& kind = kinds[name.section('-', 0, 0)];
        const auto start = Clock::now();
        Digest digest{};
        HashFileContents(path, digest);
        const auto hashed = Clock::now();
        CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
        const bool built = record->BuildDocumentRecord(path, &digest);
        const auto read = Clock::now();
        if (built) record->EncodeThumbnail();
        const auto encoded = Clock::now();
        if (batch == 0) records->HoldCommits(true);
        if (built) records->WriteDocument(record.get());
        if (++batch == kBatchRecords) {
            records->HoldCommits(false);
            batch = 0;
        }
        const auto written = Clock::now();
        ++kind.documents;
        kind.failed += built ? 0 : 1;
        kind.hash += ms(hashed - start);
        kind.read += ms(read - hashed);
        kind.encode += ms(encoded - read);
        kind.write += ms(written - encoded);
        kind.bytes += record->Serialize().size();
    }
    const auto start = Clock::now();
    if (batch > 0) records->HoldCommits(false);
    Stages all;
    all.write += ms(Clock::now() - start);
    for (const auto& [name, kind] : kinds) {
        kind.Print(name);
        all.Add(kind);
    }
    all.Print("all");
    records.reset();
    cache.reset();
    CoUninitialize();
    return 0;
}
