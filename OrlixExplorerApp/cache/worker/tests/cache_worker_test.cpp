/*
 * Drives the cache worker over small scripted documents in a scratch folder and checks what
 * reaches its request queue, its done queue and the cache file. The usual path is to give the
 * storage a cache file, set a folder, ask for documents so that the misses are queued, start the
 * worker, wait on the done queue and read the records back. A folder change stops the worker, so
 * StartWorker has to follow each SetFolder that should lead to more work. The text written into a
 * document decides how its reader behaves, for example pages=3 or fail=open. Two further tests
 * exercise HashFileContents and the string queue without a worker.
 */
#include "CacheWorker.h"
#include "Digest.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "QtFiles.h"
#include "TestSupport.h"

#include "orlix/com.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <chrono>
#include <set>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <unistd.h>

namespace {

// A name in a scratch folder, as the file list would give it.
QString FileIn(const orlix::test::TempDir& dir, const QString& name) {
    return QString::fromStdString(dir.str()) + "/" + name;
}

using namespace FileCacheStorage;
using namespace std::chrono_literals;

std::u16string u16(const QString& s) { return s.toStdU16String(); }

using orlix::test::writeFile;

// Drains the done queue until every expected name arrived (or 30 s passed)
// and returns everything that arrived.
std::multiset<std::u16string> waitForDone(COrlixCacheStorage& cache, const std::set<std::u16string>& expected) {
    // A multiset, so that a name reported twice shows up when the caller compares the whole
    // result.
    std::multiset<std::u16string> done;
    // One deadline covers both waits below. Running out of time is not reported here: the caller
    // sees it as a missing name.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<std::u16string> names;
        cache.DoneQueue().TakeAll(names);
        done.insert(names.begin(), names.end());
        // With an empty expected set this stays true, so the wait then depends on the request
        // queue and the current name alone.
        bool all = true;
        for (const auto& n : expected) all = all && done.count(n);
        // Having the expected names is not enough: documents that fail, or that should stay
        // unreported, may still be queued, and a wrong report from them has to be caught too.
        if (all && cache.RequestQueue().Count() == 0) break;
        std::this_thread::sleep_for(20ms);
    }
    // The worker may still be on what it popped last: wait until it is idle,
    // then collect that too.
    while (!cache.CurrentName().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    std::vector<std::u16string> names;
    cache.DoneQueue().TakeAll(names);
    done.insert(names.begin(), names.end());
    return done;
}

// Gives each test its own folder with two documents that build, two whose readers fail, and three
// entries that must not be queued. The worker and cache objects are locals of the test bodies, so
// they are gone before TearDown closes COM.
class CacheWorker : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        folder = FileIn(dir, "docs");
        QDir().mkpath(folder);
        cachePath = FileIn(dir, "cache.bin").toStdString();
        writeFile(folder + "/a.tif", "pages=3\nwidth=612\nheight=792\ntitle=Alpha\nauthor=Ann\nkeywords=k\n");
        writeFile(folder + "/B.TIFF", "pages=2\nformat=1\nsubject=Beta\n");
        // One reader reports failure and the next one throws. The worker has to survive both and
        // carry on with the queue.
        writeFile(folder + "/damaged.tif", "fail=open\n");
        writeFile(folder + "/thrower.tif", "throw=open\n");
        writeFile(folder + "/notes.doc", "not a document");
        // This directory and the pipe below carry a document's extension without being regular
        // files. Opening a pipe for reading can block until a writer comes, so the worker must not
        // be handed one.
        QDir().mkpath(folder + "/folder.tif");
        ::mkfifo((folder + "/pipe.tif").toLocal8Bit().constData(), 0600);
    }
    void TearDown() override { CoUninitialize(); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; the storage is
    // handed back even if opening it failed.
    CRefPtr<CFileCacheStorage> openCache(bool create) {
        CRefPtr<CFileCacheStorage> file(new CFileCacheStorage(kDefaultCacheMaxSize));
        EXPECT_TRUE(create ? file->Create(cachePath, false) : file->Open(cachePath));
        return file;
    }
    // Asks for every name as the list does on a fill; returns the hits.
    int listFolder(COrlixCacheStorage& cache) {
        int hits = 0;
        // QDir::System is needed for the pipe to be listed on Unix; without it the test would
        // never ask for pipe.tif.
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            // A hit comes with a reference that the caller has to release; null means there is no
            // record to show.
            if (COrlixDocumentCache* r = cache.GetDocument(u16(name))) {
                ++hits;
                r->Release();
            }
        }
        return hits;
    }

    orlix::test::TempDir dir{"orlix-worker"};
    QString folder;
    std::string cachePath;
};

TEST_F(CacheWorker, FillsTheFolderAndTheRecordsSurviveReopening) {
    {
        // The storage and the cache file live in this inner scope, so both are released before the
        // file is opened again below.
        auto file = openCache(true);
        COrlixCacheStorage cache;
        cache.SetCacheFile(file.get());
        cache.SetFolder(u16(folder));
        ASSERT_NE(cache.FolderCache(), nullptr);
        // Seven entries are asked for and none has a record yet. notes.doc, folder.tif and
        // pipe.tif are turned away, which leaves a.tif, B.TIFF, damaged.tif and thrower.tif: 4
        // requests.
        EXPECT_EQ(listFolder(cache), 0);
        // Documents with a reader that are regular files: nothing else is queued.
        EXPECT_EQ(cache.RequestQueue().Count(), 4u);
        cache.StartWorker();
        const auto done = waitForDone(cache, {u"a.tif", u"B.TIFF"});
        cache.StopWorker();
        // The two failing documents never had a record, so nothing changed for them and they are
        // not reported.
        EXPECT_EQ(done, (std::multiset<std::u16string>{u"a.tif", u"B.TIFF"}));
    }
    // No worker takes part from here on: what is read can only come from the cache file.
    auto file = openCache(false);
    CRefPtr<CFolderCache> folderCache(file->OpenFolderCache(u16(folder)));
    ASSERT_TRUE(folderCache);
    CRefPtr<COrlixDocumentCache> a(new COrlixDocumentCache);
    ASSERT_TRUE(folderCache->ReadDocument(u"a.tif", a.get()));
    EXPECT_EQ(a->PageCount(), 3);
    EXPECT_EQ(a->GetTitle(), u"Alpha");
    EXPECT_EQ(a->GetAuthor(), u"Ann");
    EXPECT_EQ(a->GetKeywords(), u"k");
    EXPECT_EQ(a->GetSubject(), u"");
    const QImage thumb = a->Thumbnail();
    ASSERT_FALSE(thumb.isNull());
    // The page is 612 by 792, so the height is the side brought down to 500.
    EXPECT_EQ(std::max(thumb.width(), thumb.height()), 500);
    EXPECT_NE(a->GetDigest(), Digest{});
    CRefPtr<COrlixDocumentCache> b(new COrlixDocumentCache);
    ASSERT_TRUE(folderCache->ReadDocument(u"B.TIFF", b.get()));
    EXPECT_EQ(b->GetSubject(), u"Beta");
    CRefPtr<COrlixDocumentCache> none(new COrlixDocumentCache);
    EXPECT_FALSE(folderCache->ReadDocument(u"damaged.tif", none.get()));
    EXPECT_FALSE(folderCache->ReadDocument(u"b.tiff", none.get())); // case is kept
}

TEST_F(CacheWorker, AChangedFileIsRebuiltAndAnUnchangedOneOnlyHashed) {
    auto file = openCache(true);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(u16(folder));
    listFolder(cache);
    cache.StartWorker();
    waitForDone(cache, {u"a.tif", u"B.TIFF"});

    writeFile(folder + "/B.TIFF", "pages=7\n");
    // Setting the same folder again stops the worker and starts a new visit, in which each
    // document may be asked for once more.
    cache.SetFolder(u16(folder)); // a new visit
    cache.SetRecheck(true);
    // Both old records are still served at once, even the outdated one of B.TIFF; the recheck
    // happens behind them in the worker.
    EXPECT_EQ(listFolder(cache), 2);
    cache.StartWorker();
    const auto done = waitForDone(cache, {u"B.TIFF"});
    cache.StopWorker();
    // a.tif was rechecked too, but its contents are the same, so its row has nothing to reread and
    // its name stays out of the done queue.
    EXPECT_EQ(done, (std::multiset<std::u16string>{u"B.TIFF"}));
    CRefPtr<COrlixDocumentCache> b(cache.GetDocument(u"B.TIFF"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->PageCount(), 7);
}

// A revisit re-checks every document; only those that needed a reader are
// paused for. Counted, not timed: 1,000 unchanged documents would sleep
// 10 s in all if each were paused for.
TEST_F(CacheWorker, OnlyRealWorkIsPausedFor) {
    constexpr int kUnchanged = 1000;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    auto file = openCache(true);
    CRefPtr<CFolderCache> folderCache(file->OpenFolderCache(u16(folder)));
    ASSERT_TRUE(folderCache);
    // The records are written by hand with only a name and the digest of the current contents.
    // That is enough for the worker to take a document as unchanged without calling its reader.
    for (int i = 0; i < kUnchanged; ++i) {
        const QString name = QString("doc%1.tif").arg(i, 4, 10, QChar('0'));
        writeFile(folder + "/" + name, QString("pages=%1\n").arg(1 + i % 5).toUtf8());
        CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
        Digest digest{};
        ASSERT_TRUE(HashFileContents((folder + "/" + name).toStdString(), digest));
        record->SetName(u16(name));
        record->SetDigest(digest);
        ASSERT_TRUE(folderCache->WriteDocument(record.get()));
    }
    folderCache = CRefPtr<CFolderCache>();
    writeFile(folder + "/new.tif", "pages=2\n");
    writeFile(folder + "/broken.tif", "fail=open\n");

    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(u16(folder));
    cache.SetRecheck(true);
    // With the recheck on, hits are queued as well as misses: 1000 recorded documents plus new.tif
    // and broken.tif make 1002 requests.
    EXPECT_EQ(listFolder(cache), kUnchanged);
    EXPECT_EQ(cache.RequestQueue().Count(), size_t(kUnchanged + 2));
    cache.StartWorker();
    const auto done = waitForDone(cache, {u"new.tif"});
    // A second, longer limit for working through the rest of the queue, in case the wait above ran
    // out first. The pause count is final only once the queue is empty and no document is in hand.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while ((cache.RequestQueue().Count() > 0 || !cache.CurrentName().empty()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    cache.StopWorker();
    EXPECT_EQ(cache.RequestQueue().Count(), 0u);
    EXPECT_EQ(done, (std::multiset<std::u16string>{u"new.tif"}));
    // One pause for the new document, one for the one whose reader failed.
    EXPECT_EQ(cache.PauseCount(), 2);
}

TEST_F(CacheWorker, AMissIsQueuedOncePerVisit) {
    auto file = openCache(true);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(u16(folder));
    // The worker is not running yet, so the first miss is still waiting in the queue while the
    // other nine are asked.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(cache.GetDocument(u"damaged.tif"), nullptr);
    EXPECT_EQ(cache.RequestQueue().Count(), 1u);
    cache.StartWorker();
    // Nothing is expected to arrive, since the document fails; this only waits until the queue is
    // empty and the worker idle.
    waitForDone(cache, {});
    cache.StopWorker();
    EXPECT_EQ(cache.GetDocument(u"damaged.tif"), nullptr);
    EXPECT_EQ(cache.RequestQueue().Count(), 0u); // not retried in this visit
    // A new visit forgets what was already asked for, even though the folder is the same.
    cache.SetFolder(u16(folder));
    EXPECT_EQ(cache.GetDocument(u"damaged.tif"), nullptr);
    EXPECT_EQ(cache.RequestQueue().Count(), 1u); // once in the next
}

TEST_F(CacheWorker, WithoutACacheFileNothingIsQueued) {
    // SetCacheFile is left out on purpose: with nowhere to store a record, a miss must not become
    // a request, yet starting and stopping the worker must still work.
    COrlixCacheStorage cache;
    cache.SetFolder(u16(folder));
    EXPECT_EQ(cache.GetDocument(u"a.tif"), nullptr);
    EXPECT_EQ(cache.RequestQueue().Count(), 0u);
    cache.StartWorker();
    cache.StopWorker(); // idles and stops
    EXPECT_EQ(cache.RequestQueue().Count(), 0u);
    EXPECT_EQ(cache.DoneQueue().Count(), 0u);
    EXPECT_FALSE(cache.IsRunning());
}

TEST_F(CacheWorker, AFolderChangeStopsTheWorkerPromptly) {
    // Forty pages of 4000 by 4000 pixels keep the worker occupied, so the folder change below
    // meets it in the middle of its work.
    for (int i = 0; i < 40; ++i) writeFile(folder + QString("/big%1.tif").arg(i), "pages=1\nwidth=4000\nheight=4000\n");
    auto file = openCache(true);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(u16(folder));
    listFolder(cache);
    cache.StartWorker();
    // Waits until a document is in hand; otherwise the time measured below could be that of
    // stopping an idle worker.
    const auto busy = std::chrono::steady_clock::now() + 30s;
    while (cache.CurrentName().empty() && std::chrono::steady_clock::now() < busy) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(cache.CurrentName().empty()) << "the worker never started on a document";
    const auto start = std::chrono::steady_clock::now();
    // The change itself must stop the worker and empty both queues, so that no name of the old
    // folder is taken for one of the new.
    cache.SetFolder(u16(QString::fromStdString(dir.str())));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(cache.IsRunning());
    EXPECT_EQ(cache.RequestQueue().Count(), 0u);
    EXPECT_EQ(cache.DoneQueue().Count(), 0u);
}

// Compares hashing with and without a stop callback for sizes around the 1 MiB piece: below it,
// exactly one, one byte more, three whole pieces, and nothing at all.
TEST(HashFileContents, StopsBetweenPiecesOnlyWhenAsked) {
    const orlix::test::TempDir dir("orlix-worker");
    const struct {
        const char* name;
        qsizetype size;
    } files[] = {{"one", 1}, {"piece", 1 << 20}, {"piece+1", (1 << 20) + 1}, {"three", 3 << 20}, {"empty", 0}};
    for (const auto& f : files) {
        QByteArray bytes(f.size, '\0');
        // i * 31 repeats every 256 bytes as a char, so i >> 12 is added to shift the pattern by
        // one for each 4 KiB: byte 0 is 0, byte 4096 is 1.
        for (qsizetype i = 0; i < f.size; ++i) bytes[i] = char(i * 31 + (i >> 12));
        writeFile(FileIn(dir, f.name), bytes);
        const std::string path = FileIn(dir, f.name).toStdString();
        Digest expected{}, got{};
        const bool ok = HashFileContents(path, expected);
        // A callback that never asks to stop must change neither the answer nor the digest. Only
        // agreement is checked, so the answer for the empty file is left open.
        EXPECT_EQ(HashFileContents(path, got, [] { return false; }), ok) << f.name;
        EXPECT_EQ(got, expected) << f.name;
    }
    ::mkfifo(FileIn(dir, "fifo").toLocal8Bit().constData(), 0600);
    Digest none{};
    // The pipe has no writer, so a plain blocking open would hang here instead of answering false.
    EXPECT_FALSE(HashFileContents(FileIn(dir, "fifo").toStdString(), none, [] { return false; }));
    EXPECT_FALSE(HashFileContents(FileIn(dir, "missing").toStdString(), none, [] { return false; }));
    // Asked before every 1 MiB piece: stopping after the second leaves the output alone.
    int asked = 0;
    // The callback answers false at counts 1 and 2 and true at 3, so two pieces are read and the
    // third is not.
    EXPECT_FALSE(HashFileContents(FileIn(dir, "three").toStdString(), none, [&] { return ++asked > 2; }));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(none, Digest{});
}

// The worker is busy with a sparse 3 GB file while the folder changes: the
// change does not wait for it, the file's work is dropped and never reaches
// the done queue, and the next folder's documents are built.
TEST_F(CacheWorker, AFolderChangeNeverWaitsForADigest) {
    const QString other = FileIn(dir, "other");
    QDir().mkpath(other);
    writeFile(other + "/c.tif", "pages=4\n");
    const QString huge = folder + "/huge.tif";
    writeFile(huge, "pages=1\n");
    // Growing the file with truncate leaves a hole, so it takes hardly any disk space while there
    // are still 3 GB to read. The ll suffix matters: 3 << 30 does not fit a 32-bit int.
    ASSERT_EQ(::truncate(huge.toLocal8Bit().constData(), 3ll << 30), 0);
    auto file = openCache(true);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(u16(folder));
    EXPECT_EQ(cache.GetDocument(u"huge.tif"), nullptr);
    cache.StartWorker();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Only huge.tif was asked for, so seeing its name here shows that the worker has taken it up
    // before the folder changes.
    while (cache.CurrentName() != u"huge.tif" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(cache.CurrentName(), u"huge.tif");

    cache.SetFolder(u16(other));
    EXPECT_FALSE(cache.IsRunning());
    EXPECT_EQ(cache.GetDocument(u"c.tif"), nullptr);
    cache.StartWorker();
    const auto done = waitForDone(cache, {u"c.tif"});
    EXPECT_EQ(done, (std::multiset<std::u16string>{u"c.tif"}));
    // The one dropped document is huge.tif. It is counted after c.tif has come through, when the
    // worker has left the old file behind.
    EXPECT_EQ(cache.DroppedCount(), 1);
    CRefPtr<COrlixDocumentCache> c(cache.GetDocument(u"c.tif"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->PageCount(), 4);
    // Looks into the old folder's part of the same cache file, to show that the dropped work left
    // no record there either.
    CRefPtr<CFolderCache> old(file->OpenFolderCache(u16(folder)));
    CRefPtr<COrlixDocumentCache> none(new COrlixDocumentCache);
    EXPECT_FALSE(old->ReadDocument(u"huge.tif", none.get()));
    cache.StopWorker();
}

// A shown document rewritten into garbage loses its record: the row is told
// to reread it and finds nothing, instead of the old page count.
TEST_F(CacheWorker, ADocumentThatNoLongerBuildsLosesItsRecord) {
    auto file = openCache(true);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    cache.SetFolder(u16(folder));
    EXPECT_EQ(cache.GetDocument(u"B.TIFF"), nullptr);
    cache.StartWorker();
    waitForDone(cache, {u"B.TIFF"});
    CRefPtr<COrlixDocumentCache> before(cache.GetDocument(u"B.TIFF"));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->PageCount(), 2);

    writeFile(folder + "/B.TIFF", "fail=open\n");
    // Requeue gets past the once-per-visit rule, under which a plain GetDocument would not queue
    // this name again.
    cache.Requeue(u"B.TIFF");
    const auto done = waitForDone(cache, {u"B.TIFF"});
    // Unlike a document that never had a record, this failure is reported: its row still shows the
    // old data and has to be told to read again.
    EXPECT_EQ(done, (std::multiset<std::u16string>{u"B.TIFF"}));
    EXPECT_EQ(cache.GetDocument(u"B.TIFF"), nullptr);
    EXPECT_EQ(cache.RequestQueue().Count(), 0u); // asked once this visit already

    // Cut to nothing: a changed file too, whatever its reader makes of it.
    EXPECT_EQ(cache.GetDocument(u"a.tif"), nullptr);
    waitForDone(cache, {u"a.tif"});
    ASSERT_TRUE(QFile(folder + "/a.tif").resize(0));
    cache.Requeue(u"a.tif");
    EXPECT_EQ(waitForDone(cache, {u"a.tif"}), (std::multiset<std::u16string>{u"a.tif"}));
    CRefPtr<COrlixDocumentCache> cut(cache.GetDocument(u"a.tif"));
    // Either outcome will do, no record or a newly built one, as long as the 3 pages of the old
    // contents are gone.
    EXPECT_TRUE(!cut || cut->PageCount() != 3);
    cache.StopWorker();
}

TEST(LockedStringQueue, PushUniqueSeesOnlyWaitingNames) {
    CLockedStringQueue queue;
    EXPECT_TRUE(queue.PushUnique(u"a"));
    EXPECT_FALSE(queue.PushUnique(u"a"));
    queue.Push(u"a"); // Push keeps duplicates
    EXPECT_TRUE(queue.PushUnique(u"b"));
    EXPECT_EQ(queue.Count(), 3u);
    std::u16string name;
    ASSERT_TRUE(queue.PopFront(name));
    EXPECT_EQ(name, u"a");
    // The queue held a, a, b and one a was popped. The other still counts as waiting, so a is
    // refused until that one is popped too.
    EXPECT_FALSE(queue.PushUnique(u"a")); // one copy still waits
    ASSERT_TRUE(queue.PopFront(name));
    EXPECT_EQ(name, u"a");
    EXPECT_TRUE(queue.PushUnique(u"a"));
    std::vector<std::u16string> all;
    queue.TakeAll(all);
    // Names come out in the order they went in: b was left from before, and a was added behind it.
    // TakeAll empties the queue, which is why b is accepted again below.
    EXPECT_EQ(all, (std::vector<std::u16string>{u"b", u"a"}));
    EXPECT_TRUE(queue.PushUnique(u"b"));
}

} // namespace

// A file whose name is not valid UTF-8 is opened by its own name bytes:
// its display name alone no longer leads to it.
TEST_F(CacheWorker, NamesThatAreNotUtf8GetRecords) {
    // The byte E9 opens a multi-byte sequence in UTF-8, but a space follows it, so decoding cannot
    // keep it.
    const QByteArray bytes("caf\xE9 notes.tif");
    const QByteArray path = QFile::encodeName(folder) + "/" + bytes;
    {
        // Created with the plain system call, because a path held in a QString could not carry
        // that byte.
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const char contents[] = "pages=4\ntitle=Latin\n";
        ASSERT_EQ(ssize_t(sizeof contents - 1), ::write(fd, contents, sizeof contents - 1));
        ::close(fd);
    }
    const std::u16string name = u16(QFile::decodeName(bytes));
    // Guards the premise: if the name survived the round trip, the test would pass without the raw
    // bytes being used at all.
    ASSERT_NE(QFile::encodeName(QFile::decodeName(bytes)), bytes) << "the display name loses the bytes";
    auto file = openCache(true);
    COrlixCacheStorage cache;
    cache.SetCacheFile(file.get());
    // The folder's own bytes go along with its display name here, as the file's do in GetDocument.
    // Requests and the done queue still use the display name.
    cache.SetFolder(u16(folder), QFile::encodeName(folder).toStdString());
    EXPECT_EQ(nullptr, cache.GetDocument(name, bytes.toStdString()));
    EXPECT_EQ(1u, cache.RequestQueue().Count());
    cache.StartWorker();
    const auto done = waitForDone(cache, {name});
    cache.StopWorker();
    EXPECT_EQ(1u, done.count(name));
    CRefPtr<COrlixDocumentCache> record(cache.GetDocument(name, bytes.toStdString()));
    ASSERT_TRUE(record);
    EXPECT_EQ(4, record->PageCount());
    EXPECT_EQ(u"Latin", record->GetTitle());
}

// A run killed while it had an alias folder leaves it empty in $TMPDIR;
// the next start removes it, and nothing else: not a folder with contents,
// one another user owns, one a live worker holds, nor a link's target.
TEST_F(CacheWorker, AbandonedAliasFoldersAreRemovedAtTheNextStart) {
    const QString tmp = FileIn(dir, "tmp");
    QDir().mkpath(tmp);
    const QByteArray saved = qgetenv("TMPDIR");
    // Has to be set before the first COrlixCacheStorage is made, since constructing one is what
    // clears out old alias folders.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    auto folderAt = [&](const char* name) { return QFile::encodeName(tmp + "/" + name).toStdString(); };
    for (const char* name : {"orlix-names-killed", "orlix-names-full", "orlix-names-other", "orlix-names-held",
                             "orlix-unrelated", "target"})
        ASSERT_EQ(0, ::mkdir(folderAt(name).c_str(), 0700));
    writeFile(tmp + "/orlix-names-full/document.pdf", "x");
    // Giving a folder to another user normally takes root rights, so the test stops here when run
    // without them.
    ASSERT_EQ(0, ::chown(folderAt("orlix-names-other").c_str(), 65534, 65534));
    ASSERT_EQ(0, ::symlink(folderAt("target").c_str(), folderAt("orlix-names-link").c_str()));
    // A flock lock belongs to the open file, not to the process, so it also conflicts with a lock
    // attempt made through another open in this same process.
    const int held = ::open(folderAt("orlix-names-held").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(0, ::flock(held, LOCK_EX | LOCK_NB));

    const QByteArray bytes("caf\xE9 alias.tif");
    {
        const int fd =
            ::open((QFile::encodeName(folder) + "/" + bytes).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(8, ::write(fd, "pages=1\n", 8));
        ::close(fd);
    }
    auto file = openCache(true);
    {
        // Constructing the storage is enough to trigger the cleanup; no folder is set and no
        // worker started yet.
        COrlixCacheStorage first; // a start
        EXPECT_FALSE(QDir(tmp).exists("orlix-names-killed"));
        for (const char* kept : {"orlix-names-full", "orlix-names-other", "orlix-names-held", "orlix-names-link",
                                 "orlix-unrelated", "target"})
            EXPECT_TRUE(QFileInfo::exists(tmp + "/" + kept)) << kept;
        // The first worker makes its own alias folder and keeps it.
        first.SetCacheFile(file.get());
        first.SetFolder(u16(folder), QFile::encodeName(folder).toStdString());
        const std::u16string name = u16(QFile::decodeName(bytes));
        EXPECT_EQ(nullptr, first.GetDocument(name, bytes.toStdString()));
        first.StartWorker();
        EXPECT_EQ(1u, waitForDone(first, {name}).count(name));
        // Five names match: full, other, held, the link, which is listed because it leads to a
        // directory, and the folder that the first worker made for itself.
        const QStringList own = QDir(tmp).entryList({"orlix-names-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
        EXPECT_EQ(5, own.size()) << own.join(' ').toStdString();
        COrlixCacheStorage second; // another start while the first runs
        // The same list as before shows that a second start leaves the folder of the running first
        // one alone.
        EXPECT_EQ(own, QDir(tmp).entryList({"orlix-names-*"}, QDir::Dirs | QDir::NoDotAndDotDot));
    }
    ::close(held);
    // Closing the descriptor gave up the lock, so the held folder is now just an empty leftover
    // and this start removes it. The full one stays, because it has contents.
    COrlixCacheStorage third;
    EXPECT_FALSE(QDir(tmp).exists("orlix-names-held"));
    EXPECT_TRUE(QDir(tmp).exists("orlix-names-full"));
    // A null value means that TMPDIR was not set before, so it is removed again instead of being
    // left behind empty.
    if (saved.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", saved);
}
