// Time until every row of a 200-document folder shows its thumbnail, from
// the moment the list is asked to show the folder. Test-reader documents
// always; when the real readers are registered, 200 real, distinct
// documents (manuals, man pages, 300-dpi scans and photo albums as PDF;
// bilevel, photo, compound and bundled DjVu) beside a sequential
// md5sum/pdfinfo/mutool and djvused/ddjvu script.
// Run: ORLIX_CLASSES=build/test-classes.reg QT_QPA_PLATFORM=offscreen lists_thumbnails_bench
// (ORLIX_BENCH_ROUNDS sets the number of rounds, 5 by default)
#include "DocumentsListCtrl.h"
#include "FileCacheStorage.h"

#include "orlix/com.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include "QtFiles.h"
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kDocuments = 200;

bool pdfReaderRegistered() {
    QFile registry(qEnvironmentVariable("ORLIX_CLASSES"));
    return registry.open(QIODevice::ReadOnly) && registry.readAll().contains("OrlixPDFFile");
}

// Milliseconds until every document row has a drawn thumbnail; -1 on timeout.
qint64 timeList(const QString& folder, const QString& cachePath, int documents) {
    CRefPtr<FileCacheStorage::CFileCacheStorage> cache(
        new FileCacheStorage::CFileCacheStorage(FileCacheStorage::kDefaultCacheMaxSize));
    if (!cache->Create(cachePath.toStdString(), false)) return -1;
    OrlixShell::COrlixShellManager manager;
    COrlixDocumentsShellListCtrl list(&manager);
    list.SetCacheFile(cache.get());
    list.SetViewType(COrlixShellListCtrl::kThumbnails);
    QElapsedTimer timer;
    timer.start();
    list.ShowFolder(QFile::encodeName(folder));
    for (;;) {
        int done = 0;
        for (int i = 0; i < list.Model()->RowCount(); ++i)
            if (list.Model()->Row(i)->hasRecord && !list.IsPlaceholder(list.ThumbnailOf(i))) ++done;
        if (done >= documents) return timer.elapsed();
        if (timer.elapsed() > 600000) return -1;
        QTest::qWait(20);
    }
}

// The reference: per document, what the worker does, one tool after the
// other.
QString referenceScript(const QString& folder, const QString& scratch) {
    QString commands = "set -e\ncd '" + folder + "'\n";
    for (const QString& name : QDir(folder).entryList(QDir::Files)) {
        commands += "md5sum " + name + " >/dev/null\n";
        commands += name.endsWith(".pdf") ? "pdfinfo " + name + " >/dev/null\nmutool draw -q -w 500 -h 500 -r 72 -o " +
                                                scratch + "/m.png " + name + " 1 2>/dev/null\n"
                                          : "djvused -e n " + name +
                                                " >/dev/null\nddjvu -format=ppm -page=1 "
                                                "-size=500x500 " +
                                                name + " " + scratch + "/d.ppm\n";
    }
    return commands;
}

// Milliseconds until a second visit of the folder, with every record
// stored, has re-checked each document against its file; -1 on timeout.
qint64 timeRevisit(const QString& folder, const QString& cachePath, int* pauses) {
    CRefPtr<FileCacheStorage::CFileCacheStorage> cache(
        new FileCacheStorage::CFileCacheStorage(FileCacheStorage::kDefaultCacheMaxSize));
    if (!cache->Open(cachePath.toStdString())) return -1;
    OrlixShell::COrlixShellManager manager;
    COrlixDocumentsShellListCtrl list(&manager);
    list.SetCacheFile(cache.get());
    list.SetViewType(COrlixShellListCtrl::kThumbnails);
    QElapsedTimer timer;
    timer.start();
    list.ShowFolder(QFile::encodeName(folder));
    auto& worker = list.Cache();
    while (worker.RequestQueue().Count() > 0 || !worker.CurrentName().empty() || !worker.IsRunning()) {
        if (timer.elapsed() > 600000) return -1;
        QTest::qWait(5);
    }
    *pauses = worker.PauseCount();
    return timer.elapsed();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    orlix::test::QtTempDir dir;
    const QString fake = dir.filePath("fake");
    QDir().mkpath(fake);
    for (int i = 0; i < kDocuments; ++i) {
        QFile f(fake + QString("/doc%1.tif").arg(i, 3, 10, QChar('0')));
        f.open(QIODevice::WriteOnly);
        f.write(QString("pages=%1\nwidth=612\nheight=792\nauthor=A%2\n").arg(1 + i % 9).arg(i).toUtf8());
    }
    std::printf("test-reader documents: %d, all thumbnails after %lld ms\n", kDocuments,
                static_cast<long long>(timeList(fake, dir.filePath("fake.cache"), kDocuments)));

    if (!pdfReaderRegistered()) {
        std::printf("PDF reader not registered: real-document pass skipped\n");
        return 0;
    }
    // The first pass on real, distinct documents (made once per build
    // folder), beside a sequential script doing what the worker does for
    // each: the digest, the page count and a 500-pixel render of page 1.
    const QString folder = QStringLiteral(ORLIX_FIRST_PASS_FOLDER);
    if (QDir(folder).entryList(QDir::Files).size() != kDocuments) {
        QDir(folder).removeRecursively();
        std::printf("making %d documents in %s\n", kDocuments, qPrintable(folder));
        std::fflush(stdout);
        if (QProcess::execute("bash", {QStringLiteral(ORLIX_FIRST_PASS_SCRIPT), folder}) != 0) {
            std::printf("making the documents failed: real-document pass skipped\n");
            return 1;
        }
    }
    const QString commands = referenceScript(folder, dir.path());
    QStringList kinds;
    for (const QString& name : QDir(folder).entryList(QDir::Files)) kinds << name.section('-', 0, 0);
    kinds.removeDuplicates();
    std::printf("real documents: %d in %s (kinds: %s)\n", kDocuments, qPrintable(folder), qPrintable(kinds.join(", ")));
    // Interleaved rounds, ours then the script, and the median of the
    // rounds' ratios: the machine's load changes from one second to the next.
    const int kRounds = qEnvironmentVariableIsSet("ORLIX_BENCH_ROUNDS")
                            ? std::max(1, qEnvironmentVariableIntValue("ORLIX_BENCH_ROUNDS"))
                            : 5;
    std::vector<double> ratios;
    bool scriptFailed = false;
    QElapsedTimer timer;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 ours = timeList(folder, dir.filePath(QString("real%1.cache").arg(round)), kDocuments);
        timer.start();
        scriptFailed = QProcess::execute("bash", {"-c", commands}) != 0 || scriptFailed;
        const qint64 reference = timer.elapsed();
        ratios.push_back(reference > 0 && ours >= 0 ? double(ours) / double(reference) : 0.0);
        std::printf("real documents (140 PDF, 60 DjVu), round %d: ours %lld ms, sequential "
                    "md5sum/pdfinfo/mutool, djvused/ddjvu script %lld ms%s, ratio %.2f\n",
                    round + 1, static_cast<long long>(ours), static_cast<long long>(reference),
                    scriptFailed ? " (script failed)" : "", ratios.back());
        if (round == 0) {
            int pauses = -1;
            const qint64 revisit = timeRevisit(folder, dir.filePath("real0.cache"), &pauses);
            std::printf("second visit, %d unchanged documents re-checked in %lld ms (%d pauses)\n", kDocuments,
                        static_cast<long long>(revisit), pauses);
        }
        std::fflush(stdout);
        QFile::remove(dir.filePath(QString("real%1.cache").arg(round)));
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("real documents: median ratio of %d rounds %.2f (from %.2f to %.2f)\n", kRounds, ratios[kRounds / 2],
                ratios.front(), ratios.back());
    CoUninitialize();
    return 0;
}
