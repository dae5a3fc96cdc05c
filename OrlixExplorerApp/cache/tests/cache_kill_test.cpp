// The cache file survives a process killed at any write, and a write that
// fails (a full disk) costs only the record being written.
//
// This binary puts its own pwrite() and fdatasync() in front of the C
// library's: a child process ends itself (_exit, as a SIGKILL would leave
// it) just before its N-th write, or every write fails with ENOSPC while
// asked to. Syncs are skipped: a killed process loses nothing the kernel
// already has, so they only cost time here. For a machine that stops, the
// writes are logged and each sync keeps a copy of the file: what the disk
// holds after it.
#include "FileCacheStorage.h"

#include "TestSupport.h"

#include <orlix/storage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#ifndef ORLIX_KILL_STRIDE
#define ORLIX_KILL_STRIDE 1 // every write
#endif

namespace {

std::atomic<long> g_writes{0};
std::atomic<long> g_killAt{-1};
std::atomic<long> g_failFrom{-1}; // writes from this one on fail as on a full disk
constexpr int kKilledStatus = 77;

// The writes and syncs of one process while g_journal is set.
struct Journal {
    struct Write {
        off_t offset;
        std::vector<uint8_t> bytes;
    };
    struct Sync {
        std::vector<uint8_t> disk; // the whole file as the sync left it on the disk
        size_t writesBefore;       // writes logged before it
        int stepsDone;             // steps finished before it
    };
    std::vector<Write> writes;
    std::vector<Sync> syncs;
    int stepsDone = 0;
};
Journal* g_journal = nullptr;

void logWrite(const void* buffer, size_t length, off_t offset) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    g_journal->writes.push_back({offset, std::vector<uint8_t>(p, p + length)});
}

void logSync(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    std::vector<uint8_t> disk(size_t(st.st_size));
    if (::syscall(SYS_pread64, fd, disk.data(), disk.size(), off_t(0)) != ssize_t(disk.size())) return;
    g_journal->syncs.push_back({std::move(disk), g_journal->writes.size(), g_journal->stepsDone});
}

ssize_t countedWrite(int fd, const void* buffer, size_t length, off_t offset) {
    if (g_journal) logWrite(buffer, length, offset);
    const long n = g_writes++;
    if (n == g_killAt) ::_exit(kKilledStatus);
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
extern "C" int fdatasync(int fd) {
    if (g_journal) logSync(fd);
    return 0;
}

using namespace FileCacheStorage;
using StgStorageWraper::CStgStream;

namespace {

// A record in several writes, as the real one is written: its name, then
// a payload that decides its own bytes, some in the mini stream and some
// in whole sectors.
class Record : public IFileCache {
public:
    Record() = default;
    Record(std::u16string name, std::vector<uint8_t> payload)
        : m_name(std::move(name)), m_payload(std::move(payload)) {}
    std::u16string GetName() const override { return m_name; }
    bool Save(IStream* stream) const override {
        CStgStream holder(stream);
        if (!holder.WriteCountedText(m_name, true)) return false;
        const size_t half = m_payload.size() / 2;
        ULONG n = 0;
        if (FAILED(stream->Write(m_payload.data(), static_cast<ULONG>(half), &n)) || n != half) return false;
        const ULONG rest = static_cast<ULONG>(m_payload.size() - half);
        return SUCCEEDED(stream->Write(m_payload.data() + half, rest, &n)) && n == rest;
    }
    bool Load(IStream* stream) override {
        CStgStream holder(stream);
        m_name = holder.ReadCountedText(true);
        m_payload.clear();
        uint8_t buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(stream->Read(buffer, sizeof buffer, &got)) && got > 0)
            m_payload.insert(m_payload.end(), buffer, buffer + got);
        return true;
    }
    std::u16string m_name;
    std::vector<uint8_t> m_payload;
};

std::u16string text(const std::string& s) { return {s.begin(), s.end()}; }
std::u16string folderPath(int f) { return text("/home/user/Library/Shelf " + std::to_string(f)); }
std::u16string documentName(int d) { return text("Document " + std::to_string(d) + ".pdf"); }

std::vector<uint8_t> payload(int folder, int doc, int version) {
    const size_t size = 150 + size_t((doc * 977 + folder * 131 + version * 59) % 6200);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + doc * 13 + folder * 3 + version * 101);
    return bytes;
}

bool writeRecord(CFileCacheStorage& cache, int folder, int doc, int version) {
    CRefPtr<CFolderCache> f(cache.OpenFolderCache(folderPath(folder)));
    Record record(documentName(doc), payload(folder, doc, version));
    return f && f->WriteDocument(&record);
}

// 0: absent, 1 + version when it holds that version's bytes, -1 otherwise.
int recordState(CFileCacheStorage& cache, int folder, int doc, int versions) {
    CRefPtr<CFolderCache> f(cache.OpenFolderCache(folderPath(folder)));
    Record record;
    if (!f || !f->ReadDocument(documentName(doc), &record)) return 0;
    for (int v = 0; v < versions; ++v)
        if (record.m_payload == payload(folder, doc, v)) return 1 + v;
    return -1;
}

struct Step {
    int folder, doc, version;
};

// Runs the steps in a child that dies before its killAt-th write (never
// when -1); answers how many steps it finished and whether it was killed.
struct ChildRun {
    int finished = 0;
    bool killed = false;
    long writes = 0;
};
ChildRun runSteps(const std::string& path, const std::vector<Step>& steps, long killAt) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        g_writes = 0;
        g_killAt = killAt;
        {
            CFileCacheStorage cache(kDefaultCacheMaxSize);
            if (cache.StartUp(path) != CacheStart::Opened) ::_exit(3);
            for (const Step& s : steps) {
                if (!writeRecord(cache, s.folder, s.doc, s.version)) ::_exit(4);
                const char done = 1;
                if (::write(pipeFds[1], &done, 1) != 1) ::_exit(5);
            }
        }
        const long writes = g_writes;
        if (::write(pipeFds[1], &writes, sizeof writes) != sizeof writes) ::_exit(5);
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    ChildRun result;
    std::vector<char> bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.killed = WIFEXITED(status) && WEXITSTATUS(status) == kKilledStatus;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && bytes.size() >= sizeof(long)) {
        std::memcpy(&result.writes, bytes.data() + bytes.size() - sizeof(long), sizeof(long));
        bytes.resize(bytes.size() - sizeof(long));
    } else if (!result.killed) {
        ADD_FAILURE() << "child ended with status " << status;
    }
    result.finished = static_cast<int>(bytes.size());
    return result;
}

// olefile in its strict mode, through the storage tests' checker (which
// also checks every red-black tree).
void expectIndependentReadersAcceptOlefile(const std::string& path, orlix::test::TempDir& dir) {
    const std::string out = (dir / "olefile-out").string();
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string checker = (orlix::test::sourceDir() / "platform/storage/tests/cfb_check.py").string();
    const auto ole = orlix::test::run("/usr/bin/python3 " + orlix::test::quote(checker) + " " +
                                      orlix::test::quote(path) + " " + orlix::test::quote(out) + " >/dev/null 2>&1");
    EXPECT_EQ(0, ole.exitCode) << "olefile (strict) refuses " << path;
}

void expectIndependentReadersAccept(const std::string& path, orlix::test::TempDir& dir) {
    expectIndependentReadersAcceptOlefile(path, dir);
    const auto gsf = orlix::test::run("gsf list " + orlix::test::quote(path) + " >/dev/null 2>&1");
    EXPECT_EQ(0, gsf.exitCode) << "gsf refuses " << path;
}

// Every write of the steps is a kill point (or every stride-th one). After
// each kill the file opens as it is, every step finished before the kill
// is in it, every other record holds a version it had, and what the steps
// had not reached is unchanged.
void sweep(const std::string& base, const std::vector<Step>& steps, const std::vector<Step>& before, int versions,
           long stride, orlix::test::TempDir& dir) {
    const std::string work = (dir / "work.cache").string();
    std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
    const ChildRun full = runSteps(work, steps, -1);
    ASSERT_EQ(int(steps.size()), full.finished);
    ASSERT_GT(full.writes, long(steps.size()));
    ::testing::Test::RecordProperty("writes", std::to_string(full.writes));
    int checked = 0;
    for (long killAt = 0; killAt < full.writes; killAt += stride) {
        SCOPED_TRACE("killed before write " + std::to_string(killAt) + " of " + std::to_string(full.writes));
        std::filesystem::copy_file(base, work, std::filesystem::copy_options::overwrite_existing);
        const ChildRun run = runSteps(work, steps, killAt);
        ASSERT_TRUE(run.killed);
        if (++checked % 40 == 1) expectIndependentReadersAccept(work, dir);
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        ASSERT_EQ(CacheStart::Opened, cache.StartUp(work)) << "the file opens as the kill left it";
        for (const Step& s : before) {
            int expect = 1 + s.version;
            for (int i = 0; i < run.finished; ++i)
                if (steps[i].folder == s.folder && steps[i].doc == s.doc) expect = 1 + steps[i].version;
            const int state = recordState(cache, s.folder, s.doc, versions);
            // The step that was cut off may have landed or not.
            const bool cut = run.finished < int(steps.size()) && steps[run.finished].folder == s.folder &&
                             steps[run.finished].doc == s.doc;
            if (cut) {
                EXPECT_TRUE(state == expect || state == 1 + steps[run.finished].version)
                    << "folder " << s.folder << " doc " << s.doc << " state " << state;
            } else {
                ASSERT_EQ(expect, state) << "folder " << s.folder << " doc " << s.doc;
            }
        }
        for (int i = 0; i < run.finished; ++i) {
            const Step& s = steps[i];
            ASSERT_EQ(1 + s.version, recordState(cache, s.folder, s.doc, versions))
                << "finished step " << i << ": folder " << s.folder << " doc " << s.doc;
        }
        if (run.finished < int(steps.size())) {
            const Step& cut = steps[run.finished];
            const int state = recordState(cache, cut.folder, cut.doc, versions);
            EXPECT_NE(-1, state) << "the record being written is whole or absent";
        }
    }
    expectIndependentReadersAccept(work, dir);
}

} // namespace

// A cache of 20 folders of 10 records: adding a folder of 20 records, and
// rewriting 50 existing records, killed at every write.
TEST(CacheFileKill, EveryWriteOfANewFolderAndOfRewrites) {
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3-olefile");
    ORLIX_REQUIRE_TOOL("gsf", "libgsf-bin");
    orlix::test::TempDir dir("orlix-kill");
    const std::string base = (dir / "base.cache").string();
    std::vector<Step> existing;
    {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(base));
        for (int f = 0; f < 20; ++f)
            for (int d = 0; d < 10; ++d) {
                ASSERT_TRUE(writeRecord(cache, f, d, 0));
                existing.push_back({f, d, 0});
            }
    }
    std::vector<Step> newFolder;
    for (int d = 0; d < 20; ++d) newFolder.push_back({20, d, 0});
    {
        SCOPED_TRACE("a new folder of 20 records");
        sweep(base, newFolder, existing, 2, ORLIX_KILL_STRIDE, dir);
    }
    std::vector<Step> rewrites;
    for (int i = 0; i < 50; ++i) rewrites.push_back({(i * 7) % 20, (i * 3) % 10, 1});
    // Seven of them rewrite a record twice; the second must win.
    {
        SCOPED_TRACE("50 rewrites");
        sweep(base, rewrites, existing, 2, ORLIX_KILL_STRIDE, dir);
    }
}

// One folder growing to 2,000 records, killed at sampled writes.
TEST(CacheFileKill, SampledWritesOfABigFolder) {
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3-olefile");
    ORLIX_REQUIRE_TOOL("gsf", "libgsf-bin");
    orlix::test::TempDir dir("orlix-kill-big");
    const std::string base = (dir / "base.cache").string();
    std::vector<Step> existing;
    {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(base));
        for (int d = 0; d < 5; ++d) {
            ASSERT_TRUE(writeRecord(cache, 1, d, 0));
            existing.push_back({1, d, 0});
        }
    }
    std::vector<Step> steps;
    for (int d = 0; d < 2000; ++d) steps.push_back({0, d, 0});
    // About 24 kill points spread over the whole run, at varying offsets
    // within a record.
    const std::string work = (dir / "count.cache").string();
    std::filesystem::copy_file(base, work);
    const ChildRun full = runSteps(work, steps, -1);
    ASSERT_EQ(2000, full.finished);
    sweep(base, steps, existing, 1, (full.writes / 24 + 1) * ORLIX_KILL_STRIDE, dir);
}

// A write that fails (the disk is full) leaves the file at its last
// record, and caching goes on once there is room again, without reopening.
TEST(CacheFileDiskFull, FailedWritesCostOnlyTheirRecord) {
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3-olefile");
    orlix::test::TempDir dir("orlix-full");
    const std::string path = (dir / "full.cache").string();
    {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(path));
        for (int d = 0; d < 30; ++d) ASSERT_TRUE(writeRecord(cache, 0, d, 0));
        // The disk fills at each write of the next record in turn: a new
        // record, a rewrite, a record of a new folder.
        const Step attempts[] = {{0, 40, 0}, {0, 3, 1}, {5, 0, 0}};
        int failed = 0;
        for (const Step& s : attempts) {
            for (long failFrom = 0; failFrom < 14; ++failFrom) {
                SCOPED_TRACE("folder " + std::to_string(s.folder) + " doc " + std::to_string(s.doc) +
                             ", writes fail from " + std::to_string(failFrom));
                const int before = recordState(cache, s.folder, s.doc, 2);
                g_writes = 0;
                g_failFrom = failFrom;
                const bool wrote = writeRecord(cache, s.folder, s.doc, s.version);
                g_failFrom = -1;
                const int state = recordState(cache, s.folder, s.doc, 2);
                if (wrote) {
                    EXPECT_EQ(1 + s.version, state);
                } else {
                    ++failed;
                    EXPECT_TRUE(state == 0 || state == before) << "never a part of a record: " << state;
                    expectIndependentReadersAcceptOlefile(path, dir);
                }
                // Room again: the same record goes in at once.
                ASSERT_TRUE(writeRecord(cache, s.folder, s.doc, s.version));
                EXPECT_EQ(1 + s.version, recordState(cache, s.folder, s.doc, 2));
            }
        }
        EXPECT_GE(failed, 3 * 5) << "the full disk reached the first writes of every attempt";
    }
    CFileCacheStorage again(kDefaultCacheMaxSize);
    ASSERT_EQ(CacheStart::Opened, again.StartUp(path));
    for (int d = 0; d < 30; ++d) EXPECT_EQ(d == 3 ? 2 : 1, recordState(again, 0, d, 2)) << d;
    EXPECT_EQ(1, recordState(again, 0, 40, 2));
    EXPECT_EQ(1, recordState(again, 5, 0, 2));
}

// A machine that stops between two syncs keeps the first sync's file plus
// any of the writes after it. Two worst cases for every sync of 20 new
// records and 20 rewrites: none of the later writes, and all of them but
// the header's. Each such file opens as it is, with every record as the
// last step finished before the sync left it. Records written one commit
// each, and in batches under a hold of the commits (as the worker writes
// them): a batch counts as finished when its hold ends, and costs one sync.
void expectRecordsFinishedBeforeASyncSurvive(int batch) {
    SCOPED_TRACE("batches of " + std::to_string(batch));
    orlix::test::TempDir dir("orlix-power");
    const std::string path = (dir / "power.cache").string();
    {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(path));
    }
    std::vector<Step> steps;
    for (int d = 0; d < 20; ++d) steps.push_back({0, d, 0});
    for (int d = 0; d < 20; ++d) steps.push_back({0, (d * 7) % 20, 1});
    Journal journal;
    {
        CFileCacheStorage cache(kDefaultCacheMaxSize);
        ASSERT_EQ(CacheStart::Opened, cache.StartUp(path));
        CRefPtr<CFolderCache> folder(cache.OpenFolderCache(folderPath(0)));
        ASSERT_TRUE(folder);
        g_journal = &journal;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (batch > 1 && i % size_t(batch) == 0) {
                ASSERT_TRUE(folder->HoldCommits(true));
            }
            if (!writeRecord(cache, steps[i].folder, steps[i].doc, steps[i].version)) break;
            if (batch > 1 && (i + 1) % size_t(batch) != 0 && i + 1 < steps.size()) continue;
            if (batch > 1) {
                ASSERT_TRUE(folder->HoldCommits(false));
            }
            journal.stepsDone = int(i + 1);
        }
    }
    g_journal = nullptr;
    ASSERT_EQ(int(steps.size()), journal.stepsDone);
    const size_t commits = (steps.size() + size_t(batch) - 1) / size_t(batch);
    ASSERT_GT(journal.syncs.size(), commits);
    // One sync per commit, and the one that closes the file.
    if (batch > 1) {
        EXPECT_LE(journal.syncs.size(), commits + 2);
    }
    const std::string crashed = (dir / "crashed.cache").string();
    for (size_t k = 0; k < journal.syncs.size(); ++k) {
        const Journal::Sync& sync = journal.syncs[k];
        const size_t end = k + 1 < journal.syncs.size() ? journal.syncs[k + 1].writesBefore : journal.writes.size();
        for (const bool laterWrites : {false, true}) {
            SCOPED_TRACE("sync " + std::to_string(k) + (laterWrites ? ", later writes but the header's" : ""));
            std::vector<uint8_t> disk = sync.disk;
            for (size_t w = sync.writesBefore; laterWrites && w < end; ++w) {
                const Journal::Write& write = journal.writes[w];
                if (write.offset == 0) continue;
                if (disk.size() < size_t(write.offset) + write.bytes.size())
                    disk.resize(size_t(write.offset) + write.bytes.size());
                std::copy(write.bytes.begin(), write.bytes.end(), disk.begin() + write.offset);
            }
            {
                std::FILE* f = std::fopen(crashed.c_str(), "wb");
                ASSERT_TRUE(f);
                ASSERT_EQ(disk.size(), std::fwrite(disk.data(), 1, disk.size(), f));
                std::fclose(f);
            }
            CFileCacheStorage cache(kDefaultCacheMaxSize);
            ASSERT_EQ(CacheStart::Opened, cache.StartUp(crashed));
            for (int d = 0; d < 20; ++d) {
                int expect = 0;
                for (int i = 0; i < sync.stepsDone; ++i)
                    if (steps[size_t(i)].doc == d) expect = 1 + steps[size_t(i)].version;
                EXPECT_EQ(expect, recordState(cache, 0, d, 2)) << "doc " << d;
            }
        }
    }
}

TEST(CacheFilePowerCut, EveryRecordFinishedBeforeASyncSurvives) {
    for (const int batch : {1, 6}) expectRecordsFinishedBeforeASyncSurvive(batch);
}
