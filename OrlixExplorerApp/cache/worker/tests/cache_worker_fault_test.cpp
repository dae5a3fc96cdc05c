// A folder's sub-storage whose creation meets a failing write (a full
// disk) is made at the next record asked for: the visit still ends with
// every record of the folder in the cache file.
//
// This binary puts its own pwrite() in front of the C library's; while
// asked to, writes fail with ENOSPC.
#include "CacheWorker.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "QtFiles.h"
#include "TestSupport.h"

#include "orlix/com.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <set>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

// A name in a scratch folder, as the file list would give it.
QString FileIn(const orlix::test::TempDir& dir, const QString& name) {
    return QString::fromStdString(dir.str()) + "/" + name;
}

std::atomic<long> g_writes{0};
std::atomic<long> g_failFrom{-1}; // writes from this one on fail

ssize_t countedWrite(int fd, const void* buffer, size_t length, off_t offset) {
    const long n = g_writes++;
    if (g_failFrom >= 0 && n >= g_failFrom) {
        errno = ENOSPC;
        return -1;
    }
    return ::syscall(SYS_pwrite64, fd, buffer, length, offset);
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t length, off_t offset) {
    return countedWrite(fd, buffer, length, offset);
}
extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t length, off_t offset) {
    return countedWrite(fd, buffer, length, offset);
}

namespace {

using namespace FileCacheStorage;
using namespace std::chrono_literals;

const std::set<std::u16string> kDocuments = {u"a.tif", u"b.tif", u"c.tif"};

// One visit of the folder as the list makes it, with the writes failing
// from failFrom on while the folder's sub-storage is being created (-1:
// none fail). Answers how many writes the creation made.
long visit(CFileCacheStorage* file, const QString& folder, long failFrom) {
    COrlixCacheStorage worker;
    worker.SetCacheFile(file);
    g_writes = 0;
    g_failFrom = failFrom;
    worker.SetFolder(folder.toStdU16String());
    const long writes = g_writes;
    g_failFrom = -1; // room again
    for (const auto& name : kDocuments)
        if (auto* record = worker.GetDocument(name)) record->Release();
    worker.StartWorker();
    std::set<std::u16string> done;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         done.size() < kDocuments.size() && std::chrono::steady_clock::now() < deadline;) {
        std::vector<std::u16string> taken;
        worker.DoneQueue().TakeAll(taken);
        done.insert(taken.begin(), taken.end());
        std::this_thread::sleep_for(10ms);
    }
    worker.StopWorker();
    return writes;
}

TEST(CacheWorkerFault, AFailedWriteAtAnyStepOfAFolderCreationIsRetried) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const orlix::test::TempDir dir("orlix-worker");
    const QString folder = FileIn(dir, "docs");
    QDir().mkpath(folder);
    for (const auto& name : kDocuments)
        orlix::test::writeFile(folder + "/" + QString::fromStdU16String(name), "pages=2\nwidth=300\nheight=400\n");
    const std::string path = FileIn(dir, "cache.bin").toStdString();

    long creationWrites = 0;
    {
        CRefPtr<CFileCacheStorage> file(new CFileCacheStorage(kDefaultCacheMaxSize));
        ASSERT_EQ(CacheStart::Created, file->StartUp(path));
        creationWrites = visit(file.get(), folder, -1);
    }
    ASSERT_GT(creationWrites, 0);
    for (long failFrom = 0; failFrom < creationWrites; ++failFrom) {
        SCOPED_TRACE("writes fail from " + std::to_string(failFrom));
        ::unlink(path.c_str());
        {
            CRefPtr<CFileCacheStorage> file(new CFileCacheStorage(kDefaultCacheMaxSize));
            ASSERT_EQ(CacheStart::Created, file->StartUp(path));
            visit(file.get(), folder, failFrom);
        }
        CRefPtr<CFileCacheStorage> file(new CFileCacheStorage(kDefaultCacheMaxSize));
        ASSERT_EQ(CacheStart::Opened, file->StartUp(path));
        CRefPtr<CFolderCache> cache(file->OpenFolderCache(folder.toStdU16String()));
        ASSERT_TRUE(cache);
        for (const auto& name : kDocuments) {
            CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
            EXPECT_TRUE(cache->ReadDocument(name, record.get()));
            EXPECT_EQ(2, record->PageCount());
        }
    }
    CoUninitialize();
}

} // namespace
