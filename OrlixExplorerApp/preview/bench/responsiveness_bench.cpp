// How long the window's event loop is blocked, at full size, while: a 3 GB
// paste runs and is cancelled half-way, the list leaves a folder whose
// worker digests a 3 GB file, a 3 GB document is focused, 8,000 folders
// appear under an expanded tree folder, 20,000 files appear in the shown
// folder, and a cached folder of 5,000 documents is shown again; then, on
// the whole main window shown, the large-folder scenarios (see
// window_scenarios.cpp). A probe posts an event every 20 ms; the longest
// wait is reported beside the 100 ms target.
// Run: xvfb-run -a preview_responsiveness_bench [paste GB, default 3] [only
// the groups holding this word: paste leave focus tree files revisit window,
// or one window scenario: made subfolders ctrl-a-delete outside large huge]
// (or QT_QPA_PLATFORM=offscreen).
#include "DocContentView.h"
#include "DocPreviewView.h"
#include "DocumentsListCtrl.h"
#include "Digest.h"
#include "FileCacheStorage.h"
#include "FileOperation.h"
#include "FileOperationRunner.h"
#include "FolderCache.h"
#include "PreviewLoader.h"
#include "ResponsivenessProbe.h"
#include "ShellFolderCtrl.h"
#include "WindowScenarios.h"

#include "orlix/com.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include "QtFiles.h"
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace OrlixShell;

namespace {

// A worst wait of exactly 100 ms still passes, since report compares with <=.
constexpr double kTargetMs = 100;
// Raised by report alone and read at the end of main, where anything above zero makes the exit
// status 1.
int g_failures = 0;

// Only the worst wait decides between ok and OVER. The note is printed as given, so a scenario
// that says "(not all shown)" does not by itself raise g_failures.
void report(const char* scenario, const CResponsivenessProbe& probe, const char* note = "") {
    const bool ok = probe.WorstMs() <= kTargetMs;
    if (!ok) ++g_failures;
    std::printf("%-52s worst %7.1f ms over %5d probes (target %.0f ms) %s %s\n", scenario, probe.WorstMs(),
                probe.Delivered(), kTargetMs, ok ? "ok" : "OVER", note);
    // Output sent to a pipe or a file is buffered, so without the flush the finished lines would
    // be lost if a later scenario crashed.
    std::fflush(stdout);
}

// qWaitFor goes on processing events while it polls, so widgets and probes stay alive during the
// wait. It gives false when ms runs out, by default after ten minutes.
bool waitFor(const std::function<bool()>& done, int ms = 600000) { return QTest::qWaitFor(done, ms); }

// Answers every question from code, so no dialog waits for a user in the middle of a measurement:
// conflicts and errors are skipped, permanent deletion is refused.
struct CQuiet : IFileOperationUi {
    EConflictAnswer AskReplace(const SConflict&, bool*) override { return EConflictAnswer::Skip; }
    EConflictAnswer AskMerge(const SConflict&, bool*) override { return EConflictAnswer::Skip; }
    EErrorAnswer AskError(const SOperationError&) override { return EErrorAnswer::Skip; }
    bool ConfirmPermanentDelete(const std::vector<QByteArray>&, bool) override { return false; }
    void ShowError(const SOperationError&) override {}
};

// Only the first line is written. truncate then extends the file to size, and the added part reads
// as zeros and takes hardly any disk space where the file system supports holes.
void writeSparse(const QString& path, qint64 size) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("pages=1\n");
    f.close();
    if (::truncate(QFile::encodeName(path).constData(), size) != 0) std::perror("truncate");
}

// Copies one file of real data through the clipboard and cancels from inside the running
// operation. Whole 1 MiB blocks are written, so the size is rounded up to the next MiB.
void paste(const QString& root, qint64 bytes) {
    const QString src = root + "/paste-src", dst = root + "/paste-dst";
    QDir().mkpath(src);
    QDir().mkpath(dst);
    {
        QFile f(src + "/big.bin");
        f.open(QIODevice::WriteOnly);
        QByteArray block(1 << 20, '\0');
        // The pattern moves on by one every 512 bytes: at i = 512 the sum is 67072 + 1, whose low
        // byte is 1, while at i = 0 it is 0.
        for (int i = 0; i < block.size(); ++i) block[i] = char(i * 131 + (i >> 9));
        for (qint64 done = 0; done < bytes; done += block.size()) {
            // The first byte takes the low byte of the block's index, so neighbouring blocks
            // differ: block 5 starts with 5, block 256 with 0 again.
            block[0] = char(done >> 20);
            f.write(block);
        }
    }
    COrlixShellManager manager;
    CQuiet ui;
    manager.SetOperationUi(&ui);
    manager.CopyFilesToClipboard({QFile::encodeName(src + "/big.bin")}, nullptr, false);
    QObject window;
    CResponsivenessProbe probe(&window);
    // Once the copy runs, cancel it half-way.
    QTimer watch;
    watch.setInterval(20);
    // The runner can be had only while the paste call below is under way, so this timer relies on
    // events being processed during that call.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (CFileOperationRunner* runner = manager.RunningOperation()) {
            QObject::connect(runner, &CFileOperationRunner::Progress, runner,
                             [runner](quint64 done, quint64 total, const QByteArray&) {
                                 // Doubling done avoids the rounding of total / 2. With 3 GiB the
                                 // first progress report at or past 1.5 GiB cancels.
                                 if (done * 2 >= total) runner->Cancel();
                             });
            // Stopping here keeps Progress from being connected a second time at the next tick.
            watch.stop();
        }
    });
    watch.start();
    probe.Reset();
    const bool ok = manager.PasteFilesFromClipboard(nullptr, QFile::encodeName(dst));
    QTest::qWait(100);
    // Hidden entries are listed too, so a leftover whose name begins with a dot also counts as a
    // partial file.
    const bool clean = QDir(dst).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    report("paste of a large file, cancelled half-way", probe,
           !ok && clean ? "(cancelled, no partial file)" : "(NOT cancelled cleanly)");
    QFile::remove(src + "/big.bin");
}

// The probe is made only after the cache reports huge.tif as its current name, so finding and
// starting on the file is not measured, only the move to the empty folder.
void leaveFolder(const QString& root, FileCacheStorage::CFileCacheStorage* cache) {
    const QString a = root + "/leave-a", b = root + "/leave-b";
    QDir().mkpath(a);
    QDir().mkpath(b);
    // The constant is a long long because 3 << 30 is 3,221,225,472, more than a 32-bit int holds.
    writeSparse(a + "/huge.tif", 3ll << 30);
    COrlixShellManager manager;
    COrlixDocumentsShellListCtrl list(&manager);
    list.SetCacheFile(cache);
    list.ShowFolder(QFile::encodeName(a));
    waitFor([&] { return list.Cache().CurrentName() == u"huge.tif"; }, 30000);
    CResponsivenessProbe probe(&list);
    list.ShowFolder(QFile::encodeName(b));
    QTest::qWait(500);
    report("leaving a folder while a 3 GB file is digested", probe);
}

void focusDocument(const QString& root) {
    const QString docs = root + "/focus";
    QDir().mkpath(docs);
    writeSparse(docs + "/huge.pdf", 3ll << 30);
    CDocPreviewView preview;
    CDocContentView content;
    // Declared after both panes, the loader is destroyed first and detaches them while they still
    // exist.
    CPreviewLoader loader(&preview, &content, nullptr, root + "/focus-private");
    CResponsivenessProbe probe(&preview);
    // This entry point loads at once, without the focus delay, so the whole 1.5 seconds that
    // follow belong to the load.
    loader.OnFocusedDocumentChanged(docs + "/huge.pdf");
    QTest::qWait(1500);
    loader.OnFocusFolder(); // the focus moves on: the copy stops
    QTest::qWait(300);
    report("focusing a 3 GB document, then moving on", probe);
}

void treeFolders(const QString& root) {
    const QByteArray parent = QFile::encodeName(root + "/tree");
    QDir().mkpath(QFile::decodeName(parent) + "/first");
    COrlixShellManager manager;
    COrlixShellFolderCtrl tree(&manager);
    QTreeWidgetItem* item = tree.FindItemByPidl(CShellNamespace::ParseDisplayName(parent), true);
    if (!item) return void(std::printf("tree: folder not found\n"));
    tree.ExpandItem(item);
    CResponsivenessProbe probe(&tree);
    // The folders are made on a second thread so that the time spent in mkdir is not counted as
    // blocking the event loop.
    std::thread maker([&] {
        for (int i = 0; i < 8000; ++i) ::mkdir((parent + "/d" + QByteArray::number(i)).constData(), 0700);
    });
    // The 8,000 new folders and "first" make 8,001 children.
    const bool all = waitFor([&] { return item->childCount() == 8001; });
    // The thread uses parent by reference and must end before this function does; destroying a
    // std::thread that is still joinable ends the program.
    maker.join();
    report("8,000 folders made under an expanded tree folder", probe, all ? "" : "(not all shown)");
}

void listFiles(const QString& root) {
    const QString folder = root + "/files";
    QDir().mkpath(folder);
    COrlixShellManager manager;
    COrlixShellListCtrl list(&manager);
    list.Init();
    list.DisplayFolderId(CShellNamespace::ParseDisplayName(QFile::encodeName(folder)));
    CResponsivenessProbe probe(&list);
    std::thread maker([&] {
        const QByteArray base = QFile::encodeName(folder);
        for (int i = 0; i < 20000; ++i) {
            const int fd = ::open((base + "/f" + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT, 0600);
            if (fd >= 0) ::close(fd);
        }
    });
    // The folder starts empty, so the row count must reach exactly the number of files made.
    const bool all = waitFor([&] { return list.Model()->RowCount() == 20000; });
    maker.join();
    report("20,000 files made in the shown folder", probe, all ? "" : "(not all shown)");
}

// Writes the documents and their cache records side by side, then shows an empty folder first, so
// that the measured step is a real change of folder onto records already stored.
void revisit(const QString& root, FileCacheStorage::CFileCacheStorage* cache) {
    using namespace FileCacheStorage;
    const QString folder = root + "/cached", other = root + "/elsewhere";
    QDir().mkpath(folder);
    QDir().mkpath(other);
    {
        CRefPtr<CFolderCache> records(cache->OpenFolderCache(folder.toStdU16String()));
        QImage thumb(350, 500, QImage::Format_RGB888);
        thumb.fill(Qt::white);
        for (int i = 0; i < 5000; ++i) {
            const QString name = QString("doc%1.tif").arg(i, 4, 10, QChar('0'));
            QFile f(folder + "/" + name);
            f.open(QIODevice::WriteOnly);
            f.write(QString("pages=%1\n").arg(i % 50 + 1).toUtf8());
            // Closing writes out QFile's buffer. HashFileContents opens the file by name, so
            // hashing earlier could miss the text.
            f.close();
            CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
            record->SetName(name.toStdU16String());
            // The same number as in the file's text, from 1 to 50: document 4999 gets 4999 % 50 +
            // 1 = 50.
            record->SetPageCount(i % 50 + 1);
            record->SetTexts(u"Title", u"Author", u"", u"");
            record->SetThumbnail(thumb);
            Digest digest{};
            HashFileContents((folder + "/" + name).toStdString(), digest);
            record->SetDigest(digest);
            records->WriteDocument(record.get());
        }
    }
    COrlixShellManager manager;
    COrlixDocumentsShellListCtrl list(&manager);
    list.SetCacheFile(cache);
    list.ShowFolder(QFile::encodeName(other));
    CResponsivenessProbe probe(&list);
    list.ShowFolder(QFile::encodeName(folder));
    waitFor([&] { return !list.IsFilling(); });
    QTest::qWait(200);
    report("showing a cached folder of 5,000 documents again", probe,
           list.Model()->RowCount() == 5000 ? "" : "(rows missing)");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Fractions work: 0.5 gives 536,870,912 bytes, which paste writes as 512 blocks.
    const double gigabytes = argc > 1 ? std::atof(argv[1]) : 3.0;
    // The scratch folder lies under the home directory, as the system's temporary directory may be
    // held in memory, where gigabytes of test data would use up RAM.
    orlix::test::QtTempDir dir("responsiveness", QDir::homePath());
    const QString root = QDir(dir.path()).canonicalPath();
    CRefPtr<FileCacheStorage::CFileCacheStorage> cache(
        new FileCacheStorage::CFileCacheStorage(FileCacheStorage::kDefaultCacheMaxSize));
    cache->Create((root + "/cache.bin").toStdString(), false);
    // A second argument runs only the groups whose name holds it.
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    // Matches any part of a name, so one word can pick several groups: "le" runs both leave and
    // files.
    const auto wanted = [&](const char* group) { return only.isEmpty() || QString(group).contains(only); };
    if (wanted("paste")) paste(root, qint64(gigabytes * (1ll << 30)));
    if (wanted("leave")) leaveFolder(root, cache.get());
    if (wanted("focus")) focusDocument(root);
    if (wanted("tree")) treeFolders(root);
    if (wanted("files")) listFiles(root);
    if (wanted("revisit")) revisit(root, cache.get());
    // Asked separately because the window scenarios have keys of their own: "made" matches none of
    // the six groups above but still has to reach them.
    if (WantsWindowScenarios(only)) {
        // Window results go through the same report, so they count towards the exit status too.
        RunWindowScenarios(root, only, [](const char* scenario, const CResponsivenessProbe& probe, const char* note) {
            report(scenario, probe, note);
        });
    }
    std::printf("%d scenario(s) over the target\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
