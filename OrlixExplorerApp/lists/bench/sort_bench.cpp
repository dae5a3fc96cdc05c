// Sorting a 2,000-row documents list by Pages Count and by Author: the
// rows carry their texts, so a sort reads no record. The list fills in
// slices off the event loop, so the fixture waits for the whole folder and
// a sort of fewer rows is reported as a failure, not timed.
#include "Digest.h"
#include "DocumentsListCtrl.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>
#include "QtFiles.h"

namespace {

constexpr int kRows = 2000;

struct Fixture {
    orlix::test::QtTempDir dir;
    CRefPtr<FileCacheStorage::CFileCacheStorage> cache{
        new FileCacheStorage::CFileCacheStorage(FileCacheStorage::kDefaultCacheMaxSize)};
    OrlixShell::COrlixShellManager manager;
    std::unique_ptr<COrlixDocumentsShellListCtrl> list;
    const char* error = nullptr; // why the list cannot be timed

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
        if (!WaitForFill()) {
            error = "the list did not finish filling";
        } else if (list->Model()->RowCount() != kRows) {
            error = "rows missing from the list";
        } else {
            for (int i = 0; i < kRows && !error; ++i)
                if (!list->Model()->Row(i)->hasRecord) error = "a row has no record from the cache";
        }
        list->Cache().StopWorker();
    }

    bool WaitForFill() {
        const QDeadlineTimer deadline(std::chrono::minutes(2));
        while (list->IsFilling()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(2);
        }
        return true;
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture;
    return *f;
}

void BM_SortByPages(benchmark::State& state) {
    if (fixture().error) return state.SkipWithError(fixture().error);
    for (auto _ : state) fixture().list->SortByColumn(0, 6); // flips each time
}
BENCHMARK(BM_SortByPages)->Unit(benchmark::kMillisecond);

void BM_SortByAuthor(benchmark::State& state) {
    if (fixture().error) return state.SkipWithError(fixture().error);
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
