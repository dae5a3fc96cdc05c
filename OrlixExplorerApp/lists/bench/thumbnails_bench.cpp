// Time until every row of a 200-document folder shows its thumbnail, from
// the moment the list is asked to show the folder. Test-reader documents
// always; PDF documents too when the PDF reader is registered, next to a
// sequential pdftoppm pass over the same files.
// Run: ORLIX_CLASSES=build/classes.reg QT_QPA_PLATFORM=offscreen lists_thumbnails_bench
#include "DocumentsListCtrl.h"
#include "FileCacheStorage.h"

#include "orlix/com.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kDocuments = 200;

bool pdfReaderRegistered() {
    QFile registry(qEnvironmentVariable("ORLIX_CLASSES"));
    return registry.open(QIODevice::ReadOnly) && registry.readAll().contains("OrlixPDFFile");
}

// Milliseconds until every document row has a drawn thumbnail; -1 on timeout.
qint64 timeList(const QString& folder, const QString& cachePath, int documents) {
    CRefPtr<FileCacheStorage::CFileCacheStorage> cache(new FileCacheStorage::CFileCacheStorage(FileCacheStorage::kDefaultCacheMaxSize));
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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    QTemporaryDir dir;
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
        std::printf("PDF reader not registered: PDF pass skipped\n");
        return 0;
    }
    const QString pdfs = dir.filePath("pdf");
    QDir().mkpath(pdfs);
    // One small multi-page PDF made by ghostscript, copied 200 times.
    const QString ps = dir.filePath("page.ps");
    QFile script(ps);
    script.open(QIODevice::WriteOnly);
    script.write("%!PS\n/Helvetica findfont 24 scalefont setfont\n"
                 "1 1 3 { /n exch def 72 700 moveto (Page ) show n 3 string cvs show "
                 "newpath 72 72 moveto 500 600 rlineto stroke showpage } for\n");
    script.close();
    const QString master = dir.filePath("master.pdf");
    if (QProcess::execute("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite", "-o", master, ps}) != 0) {
        std::printf("ghostscript failed: PDF pass skipped\n");
        return 0;
    }
    for (int i = 0; i < kDocuments; ++i) QFile::copy(master, pdfs + QString("/doc%1.pdf").arg(i, 3, 10, QChar('0')));
    std::printf("PDF documents: %d, all thumbnails after %lld ms\n", kDocuments,
                static_cast<long long>(timeList(pdfs, dir.filePath("pdf.cache"), kDocuments)));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kDocuments; ++i)
        QProcess::execute("pdftoppm", {"-f", "1", "-l", "1", "-scale-to", "500", "-png",
                                       pdfs + QString("/doc%1.pdf").arg(i, 3, 10, QChar('0')), dir.filePath("out")});
    std::printf("sequential pdftoppm -scale-to 500 -png: %lld ms\n", static_cast<long long>(timer.elapsed()));
    CoUninitialize();
    return 0;
}
