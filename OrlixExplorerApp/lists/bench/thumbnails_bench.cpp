// Time until every row of a 200-document folder shows its thumbnail, from
// the moment the list is asked to show the folder. Test-reader documents
// always; PDF documents too when the PDF reader is registered, next to a
// sequential pdftoppm pass over the same files; and a mixed folder of PDF
// and DjVu documents beside a sequential mutool/ddjvu/pdfinfo/md5sum script.
// Run: ORLIX_CLASSES=build/test-classes.reg QT_QPA_PLATFORM=offscreen lists_thumbnails_bench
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

    // The folder pass on a mixed folder, 140 PDF and 60 DjVu documents, beside
    // a sequential script doing what the worker does for each: the digest,
    // the page count and a 500-pixel render of the first page.
    const QString djvuMaster = dir.filePath("master.djvu");
    if (QProcess::execute("pdf2djvu", {"-q", "-o", djvuMaster, master}) != 0) {
        std::printf("pdf2djvu failed: mixed pass skipped\n");
        return 0;
    }
    const QString mixed = dir.filePath("mixed");
    QDir().mkpath(mixed);
    QString commands = "set -e\ncd '" + mixed + "'\n";
    for (int i = 0; i < kDocuments; ++i) {
        const bool pdf = i < 140;
        const QString name = QString("doc%1.%2").arg(i, 3, 10, QChar('0')).arg(pdf ? "pdf" : "djvu");
        QFile::copy(pdf ? master : djvuMaster, mixed + "/" + name);
        commands += "md5sum " + name + " >/dev/null\n";
        commands += pdf ? "pdfinfo " + name + " >/dev/null\nmutool draw -q -w 500 -h 500 -r 72 -o " +
                              dir.filePath("m.png") + " " + name + " 1 2>/dev/null\n"
                        : "ddjvu -format=ppm -page=1 -size=500x500 " + name + " " + dir.filePath("d.ppm") + "\n";
    }
    // Rounds side by side, ours then the script, and the median of the
    // rounds' ratios: the machine's load changes from one second to the next.
    constexpr int kRounds = 5;
    std::vector<double> ratios;
    bool scriptFailed = false;
    for (int round = 0; round < kRounds; ++round) {
        const qint64 ours = timeList(mixed, dir.filePath(QString("mixed%1.cache").arg(round)), kDocuments);
        timer.start();
        scriptFailed = QProcess::execute("bash", {"-c", commands}) != 0 || scriptFailed;
        const qint64 reference = timer.elapsed();
        ratios.push_back(reference > 0 ? double(ours) / double(reference) : 0.0);
        std::printf("mixed folder pass (140 PDF, 60 DjVu), round %d: ours %lld ms, sequential "
                    "mutool/ddjvu/pdfinfo/md5sum script %lld ms%s, ratio %.2f\n",
                    round + 1, static_cast<long long>(ours), static_cast<long long>(reference),
                    scriptFailed ? " (script failed)" : "", ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("mixed folder pass: median ratio of %d rounds %.2f (from %.2f to %.2f)\n", kRounds, ratios[kRounds / 2],
                ratios.front(), ratios.back());
    CoUninitialize();
    return 0;
}
