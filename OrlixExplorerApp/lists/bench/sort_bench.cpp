// Sorting a 2,000-row documents list by Pages Count and by Author: the
// rows carry their texts, so a sort reads no record.
#include "Digest.h"
#include "DocumentsListCtrl.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include "QtFiles.h"

namespace {

constexpr int kRows = 2000;

struct Fixture {
    orlix::test::QtTempDir dir;
    CRefPtr<FileCacheStorage::CFileCacheStorage> cache{
        new FileCacheStorage::CFileCacheStorage(FileCacheStorage::kDefaultCacheMaxSize)};
    OrlixShell::COrlixShellManager manager;
    std::unique_ptr<COrlixDocumentsShellListCtrl> list;

    Fixture() {
        const QString folder = dir.filePath("docs");
        QDir().mkpath(folder);
        cache->Create(dir.filePath("cache.bin").toStdString(), false);
        CRefPtr<FileCacheStorage::CFolderCache> records(cache->OpenFolderCache(folder.toStdU16String()));
        for (int i = 0; i < kRows; ++i) {
            const QString name = QString("doc%1.tif").arg(i, 4, 10, QChar('0'));
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray::number(i));
            f.close();
            CRefPtr<FileCacheStorage::COrlixDocumentCache> record(new FileCacheStorage::COrlixDocumentCache);
            record->SetName(name.toStdU16String());
            record->SetPageCount((i * 7919) % 500);
            record->SetTexts(u"", QString("Author %1").arg((i * 104729) % 997).toStdU16String(), u"", u"");
            FileCacheStorage::Digest digest{};
            FileCacheStorage::HashFileContents((folder + "/" + name).toStdString(), digest);
            record->SetDigest(digest);
            records->WriteDocument(record.get());
        }
        list = std::make_unique<COrlixDocumentsShellListCtrl>(&manager);
        list->SetCacheFile(cache.get());
        list->ShowFolder(QFile::encodeName(folder));
        list->Cache().StopWorker();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_SortByPages(benchmark::State& state) {
    for (auto _ : state) fixture().list->SortByColumn(0, 6); // flips each time
}
BENCHMARK(BM_SortByPages)->Unit(benchmark::kMillisecond);

void BM_SortByAuthor(benchmark::State& state) {
    for (auto _ : state) fixture().list->SortByColumn(0, 7);
}
BENCHMARK(BM_SortByAuthor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    fixture(); // the folder and its records are made before timing
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
