// The storage holders, counted texts, the cache file's start-up sequence and
// the folder sub-storages.
#include "Digest.h"
#include "FileCacheStorage.h"
#include "TestSupport.h"

#include <orlix/storage.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FileCacheStorage;
using namespace StgStorageWraper;

namespace {

// Both the root and child elements take this mode. Structured storage asks for exclusive sharing
// on sub-elements, and creating a root adds STGM_CREATE to it.
constexpr DWORD kRW = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// Rewinds before reading, so the result covers the whole stream wherever the pointer stood. The
// pointer is left at the end, so a caller that wants to read again must seek back first.
std::vector<uint8_t> streamBytes(IStream* s) {
    std::vector<uint8_t> out;
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    uint8_t buf[256];
    // A read at the end of a stream can succeed and deliver nothing, so the loop tests the count
    // as well as the result code.
    ULONG got = 0;
    while (SUCCEEDED(s->Read(buf, sizeof buf, &got)) && got > 0) out.insert(out.end(), buf, buf + got);
    return out;
}

// Takes the 64 hex digits that sha256sum prints first. A path that cannot be hashed, such as a
// missing file or a directory, gives an empty string.
std::string sha256(const std::string& path) {
    const std::string line = orlix::test::run("sha256sum " + orlix::test::quote(path) + " 2>/dev/null").output;
    return line.size() >= 64 ? line.substr(0, 64) : std::string();
}

// A root storage in a temporary file for the holder tests.
CRefPtr<CStgStorageFile> temporaryRoot() {
    // STGM_DELETEONRELEASE ties the file to the root's lifetime, so the tests that use it need no
    // clean-up step.
    return CRefPtr<CStgStorageFile>(CStgStorageFile::Create("", STGM_DELETEONRELEASE | STGM_CREATE | kRW));
}

// A record that stores its name as a counted text and then its payload.
class TestRecord : public IFileCache {
public:
    TestRecord(std::u16string name = {}, std::vector<uint8_t> payload = {}, bool failSave = false)
        : m_name(std::move(name)), m_payload(std::move(payload)), m_failSave(failSave) {}
    std::u16string GetName() const override { return m_name; }
    // The payload is written without a length of its own. It simply runs to the end of the stream,
    // which Load relies on, so nothing may be written after it.
    bool Save(IStream* stream) const override {
        CStgStream holder(stream);
        if (!holder.WriteCountedText(m_name, true)) return false;
        ULONG n = 0;
        if (FAILED(stream->Write(m_payload.data(), static_cast<ULONG>(m_payload.size()), &n))) return false;
        return !m_failSave;
    }
    // Reads the name, then fetches the whole stream again through streamBytes, which rewinds, and
    // cuts off the head. The record must therefore begin at the start of the stream.
    bool Load(IStream* stream) override {
        CStgStream holder(stream);
        m_name = holder.ReadCountedText(true);
        std::vector<uint8_t> rest = streamBytes(stream);
        // Two bytes of count, two per unit and two for the closing zero: the name "doc0" gives 2 +
        // 8 + 2 = 12, so the payload starts at byte 12. The min below leaves the payload empty
        // when the stream is shorter than its head.
        const size_t head = 2 + m_name.size() * 2 + 2;
        m_payload.assign(rest.begin() + std::min(head, rest.size()), rest.end());
        return true;
    }
    std::u16string m_name;
    std::vector<uint8_t> m_payload;
    bool m_failSave;
};

// A child process that holds the cache file until the pipe closes.
class Holder {
public:
    // Returns only after the child has reported whether it could open the file, so a test never
    // races against the child's start. If a pipe cannot be made, holding() stays false and the
    // destructor has nothing to do.
    explicit Holder(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        // The child closes its own copies of the ends it does not use. With release[1] still open
        // here, its read on the release pipe would never see the end of the file and the child
        // would wait forever.
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            // Deliberately never deleted: the cache stays open until the process ends. The child
            // leaves through _exit, which skips the exit handlers and buffered output it inherited
            // from the test runner.
            auto* cache = new CFileCacheStorage(kDefaultCacheMaxSize);
            const char ok = cache->Open(path) ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            char byte;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        // Starts as 'n' so that a child that dies before writing its answer, which makes the read
        // return nothing, counts as not holding.
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        m_holding = ok == 'y';
    }
    // Closing the write end is what lets the child's read return, so it must come before the wait.
    // The other way round, parent and child would wait for each other.
    ~Holder() {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

} // namespace

// ---------------------------------------------------------------- counted texts

TEST(CountedText, WritesCountUnitsAndZero) {
    auto root = temporaryRoot();
    ASSERT_TRUE(root);
    CRefPtr<CStgStream> s(root->CreateStream(kRW, u"t"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->WriteCountedText(u"ab", true));
    // The count is in UTF-16 units and leaves out the closing zero: "ab" gives count 2, two units
    // of two bytes and two zero bytes, eight bytes in all, low byte first.
    EXPECT_EQ((std::vector<uint8_t>{0x02, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00}), streamBytes(s->GetStream()));
    LARGE_INTEGER zero{};
    s->GetStream()->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(u"ab", s->ReadCountedText(true));

    CRefPtr<CStgStream> plain(root->CreateStream(kRW, u"plain"));
    // Without the closing zero an empty text is just its two-byte count, and the next text follows
    // directly. The accented letter is one unit, E9 00, so the second count is 2.
    ASSERT_TRUE(plain->WriteCountedText(u"", false));
    ASSERT_TRUE(plain->WriteCountedText(u"\u00e9x", false));
    EXPECT_EQ((std::vector<uint8_t>{0, 0, 2, 0, 0xE9, 0, 0x78, 0}), streamBytes(plain->GetStream()));
}

TEST(CountedText, ShortStreamsReadWhatArrived) {
    auto root = temporaryRoot();
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool withZero;
        std::u16string text;
    };
    // The count is only an upper limit: the reader returns the whole units that arrived. With
    // count 5 and five bytes of text, two units are complete and the odd fifth byte is dropped. A
    // count cut in half reads as an empty text.
    const Case cases[] = {
        {"count 5, two units present", {5, 0, 'a', 0, 'b', 0}, true, u"ab"},
        {"count 5, two and a half units", {5, 0, 'a', 0, 'b', 0, 'c'}, false, u"ab"},
        {"one byte of count", {5}, false, u""},
        {"nothing", {}, true, u""},
        {"zero missing at the end", {1, 0, 'z', 0}, true, u"z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same name is used in every round and relies on creation giving an empty stream.
        // Bytes left from an earlier case would otherwise complete the one-byte count of a later
        // one.
        CRefPtr<CStgStream> s(root->CreateStream(kRW, u"short"));
        ULONG n = 0;
        if (!c.bytes.empty()) s->GetStream()->Write(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &n);
        LARGE_INTEGER zero{};
        s->GetStream()->Seek(zero, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(c.text, s->ReadCountedText(c.withZero));
    }
}

// A holder around a null pointer must answer with null, false or an empty text instead of touching
// the interface. The holders are reference counted, so they are let go with Release and not with
// delete.
TEST(StorageHolders, AnswerNoneWithoutAStorage) {
    CStgStorage* empty = new CStgStorage(nullptr);
    EXPECT_EQ(nullptr, empty->CreateStorage(u"x"));
    EXPECT_EQ(nullptr, empty->OpenStorage(u"x"));
    EXPECT_EQ(nullptr, empty->CreateStream(kRW, u"x"));
    EXPECT_EQ(nullptr, empty->OpenStream(u"x"));
    empty->Release();
    CStgStream* none = new CStgStream(nullptr);
    EXPECT_FALSE(none->WriteCountedText(u"a", true));
    EXPECT_EQ(u"", none->ReadCountedText(true));
    none->Release();
}

TEST(StorageHolders, CreateReplacesAndOpenStreamIsReadOnly) {
    auto root = temporaryRoot();
    CRefPtr<CStgStorage> sub(root->CreateStorage(u"sub"));
    ASSERT_TRUE(sub);
    // The temporary pointer lets go of the stream at the end of the statement, so it is no longer
    // open when its parent is replaced below.
    CRefPtr<CStgStream>(sub->CreateStream(kRW, u"s"))->WriteCountedText(u"one", false);
    // Drops the old holder first, so the test keeps no handle on the sub-storage whose name is
    // about to be created again.
    sub.reset();
    sub = CRefPtr<CStgStorage>(root->CreateStorage(u"sub"));
    HRESULT hr = S_OK;
    EXPECT_FALSE(CRefPtr<CStgStream>(sub->OpenStream(u"s", &hr))) << "replaced storage is empty";
    EXPECT_EQ(STG_E_FILENOTFOUND, hr);
    CRefPtr<CStgStream>(sub->CreateStream(kRW, u"s"))->WriteCountedText(u"two", false);
    CRefPtr<CStgStream> read(sub->OpenStream(u"s"));
    ASSERT_TRUE(read);
    // The refused write must also leave the stream as it was: the read on the next line still
    // starts at the beginning and finds "two".
    EXPECT_FALSE(read->WriteCountedText(u"x", false));
    EXPECT_EQ(u"two", read->ReadCountedText(false));
}

// ---------------------------------------------------------------- start-up

// A sound compound file of version 4 (4096-byte sectors) holding only its
// root: no writer of ours makes one.
std::string version4File() {
    // Three blocks of 4096 bytes: header, FAT, directory. Sector numbers start after the header,
    // so sector 0 is the FAT at 4096 and sector 1 the directory at 8192. The fields are copied in
    // the machine's byte order, which must be little-endian to match the format.
    std::string f(3 * 4096, '\0');
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&f[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&f[at], &v, 4); };
    std::memcpy(&f[0], "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    put16(24, 0x3E);
    put16(26, 4);
    put16(28, 0xFFFE);
    // Sector sizes are stored as powers of two: 12 stands for 4096 bytes, and the 6 below for mini
    // sectors of 64.
    put16(30, 12);
    put16(32, 6);
    put32(40, 1); // directory sectors
    put32(44, 1); // FAT sectors
    put32(48, 1); // first directory sector
    put32(56, 4096);
    put32(60, 0xFFFFFFFE);
    put32(68, 0xFFFFFFFE);
    // The header has room for 109 FAT sector numbers. The first slot names sector 0 and the loop
    // marks the other 108 as free.
    put32(76, 0);
    for (size_t i = 1; i < 109; ++i) put32(76 + 4 * i, 0xFFFFFFFF);
    const size_t fat = 4096, dir = 2 * 4096;
    // Entry 0 marks sector 0 as part of the FAT itself, and entry 1 ends the directory's chain
    // after one sector. The remaining entries, up to 4096 / 4 = 1024, are free.
    put32(fat, 0xFFFFFFFD);
    put32(fat + 4, 0xFFFFFFFE);
    for (size_t i = 2; i < 1024; ++i) put32(fat + 4 * i, 0xFFFFFFFF);
    const char16_t name[] = u"Root Entry";
    std::memcpy(&f[dir], name, sizeof name);
    // The name length is in bytes and includes the closing zero: 11 units make 22.
    put16(dir + 64, sizeof name);
    f[dir + 66] = 5;
    f[dir + 67] = 1;
    // The root has no siblings and no child, and its start sector, set last, is an end-of-chain
    // mark because there is no mini stream.
    put32(dir + 68, 0xFFFFFFFF);
    put32(dir + 72, 0xFFFFFFFF);
    put32(dir + 76, 0xFFFFFFFF);
    put32(dir + 116, 0xFFFFFFFE);
    return f;
}

// A compound file of somebody else: streams and a storage, no mark.
std::string foreignCompoundFile(const std::string& path) {
    IStorage* root = nullptr;
    if (StgCreateStorageEx(path.c_str(), STGM_CREATE | kRW, &root) != S_OK) return path;
    {
        CStgStorage holder(root);
        CRefPtr<CStgStream>(holder.CreateStream(kRW, u"WordDocument"))->WriteCountedText(u"chapter one", true);
        CRefPtr<CStgStorage> objects(holder.CreateStorage(u"ObjectPool"));
        CRefPtr<CStgStream>(objects->CreateStream(kRW, u"\x0001Ole"))->WriteCountedText(u"x", false);
    }
    // The inner block has dropped its holders by now. The file must be closed before the path is
    // handed back, since callers read its bytes or open it exclusively.
    root->Release();
    return path;
}

// The mark is the class id of the root storage. The file is opened exclusively, so a cache using
// it must be closed first; a file that cannot be opened counts as unmarked. STATFLAG_NONAME avoids
// a name string that would have to be freed.
bool carriesMark(const std::string& path) {
    CRefPtr<CStgStorageFile> root(CStgStorageFile::Open(path, STGM_SHARE_EXCLUSIVE | STGM_READ));
    STATSTG st{};
    return root && SUCCEEDED(root->GetStorage()->Stat(&st, STATFLAG_NONAME)) && st.clsid == kCacheFileClass;
}

struct StartCase {
    const char* what;
    std::function<std::string(const orlix::test::TempDir&)> prepare; // returns the path
    CacheStart expect;
    // False only means that the bytes are not compared. It is also used where there is no file to
    // hash, as for the directory.
    bool untouched; // the file keeps its bytes
};

std::string writeBytes(const std::string& path, const std::string& bytes) {
    // The unnamed stream is destroyed at the end of the statement, so the bytes are on file before
    // the path is returned.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The table pins down which paths may become the cache: a missing file, an empty one, a marked
// cache, or a version-3 compound file with nothing in it. Files with other content stay byte for
// byte as they were, and the program runs on a temporary cache.
std::vector<StartCase> everyKindOfPath() {
    const std::string text = "not a cache, somebody's notes\n";
    return {
        {"empty setting", [](const orlix::test::TempDir&) { return std::string(); }, CacheStart::Temporary, false},
        {"missing file", [](const orlix::test::TempDir& d) { return (d / "new.cache").string(); }, CacheStart::Created,
         false},
        {"valid cache file",
         [](const orlix::test::TempDir& d) {
             const std::string p = (d / "valid.cache").string();
             // The cache is local to the lambda and closes as it returns, so the test's own
             // start-up finds the file free.
             CFileCacheStorage c(1);
             c.Create(p, false);
             CRefPtr<CFolderCache>(c.OpenFolderCache(u"/docs"));
             return p;
         },
         CacheStart::Opened, false},
        {"a signature and nothing sound after it",
         [](const orlix::test::TempDir& d) {
             std::string bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
             bytes += std::string(3000, '\x7F');
             return writeBytes((d / "damaged.cache").string(), bytes);
         },
         CacheStart::Temporary, true},
        {"empty file", [](const orlix::test::TempDir& d) { return writeBytes((d / "empty.cache").string(), ""); },
         CacheStart::Replaced, false},
        {"text file", [text](const orlix::test::TempDir& d) { return writeBytes((d / "notes.txt").string(), text); },
         CacheStart::Temporary, true},
        {"compound file of another program",
         [](const orlix::test::TempDir& d) { return foreignCompoundFile((d / "report.doc").string()); },
         CacheStart::Temporary, true},
        {"compound file of another program, damaged",
         [](const orlix::test::TempDir& d) {
             const std::string p = foreignCompoundFile((d / "damaged.doc").string());
             std::string bytes = readBytes(p);
             bytes.resize(bytes.size() - 100); // its last sector cut short
             return writeBytes(p, bytes);
         },
         CacheStart::Temporary, true},
        {"compound file of another program whose root lost its children",
         [](const orlix::test::TempDir& d) {
             const std::string p = foreignCompoundFile((d / "orphans.doc").string());
             std::string bytes = readBytes(p);
             uint32_t firstDir = 0;
             std::memcpy(&firstDir, &bytes[48], 4);
             const uint32_t broken = 0x7FFF;
             // Sector n begins at 512 + n * 512, the root is the first directory entry, and its
             // child field is at offset 76 there: a directory in sector 1 gives 1100. The new
             // number lies far beyond the entries of this small file. The root then looks
             // childless, and the file must still not be taken for an empty compound file, which
             // would be adopted.
             std::memcpy(&bytes[512 + size_t(firstDir) * 512 + 76], &broken, 4); // the root's child
             return writeBytes(p, bytes);
         },
         CacheStart::Temporary, true},
        {"read-only cache file",
         [](const orlix::test::TempDir& d) {
             // Permissions are checked when a file is opened, so taking away the write bit further
             // down does not disturb the cache that is still open here. It only affects the later
             // start-up.
             const std::string p = (d / "readonly.cache").string();
             CFileCacheStorage c(1);
             c.Create(p, false);
             CRefPtr<CFolderCache>(c.OpenFolderCache(u"/docs"));
             ::chmod(p.c_str(), 0444);
             return p;
         },
         CacheStart::Temporary, true},
        {"version-4 compound file",
         [](const orlix::test::TempDir& d) { return writeBytes((d / "v4.cfb").string(), version4File()); },
         CacheStart::Temporary, true},
        {"empty compound file without the mark",
         [](const orlix::test::TempDir& d) {
             // Nothing is stored here that could be lost, so start-up may adopt the file. The test
             // then expects it to carry the mark.
             const std::string p = (d / "bare.cfb").string();
             IStorage* root = nullptr;
             if (StgCreateStorageEx(p.c_str(), STGM_CREATE | kRW, &root) == S_OK) root->Release();
             return p;
         },
         CacheStart::Opened, false},
        {"short file", [](const orlix::test::TempDir& d) { return writeBytes((d / "short").string(), "\xD0\xCF"); },
         CacheStart::Temporary, true},
        {"900 bytes of a compound file",
         [](const orlix::test::TempDir& d) {
             const std::string p = foreignCompoundFile((d / "cut.doc").string());
             // The cut falls 388 bytes into the first sector after the 512-byte header, so the
             // signature and header are intact but the tables are not all there.
             return writeBytes(p, readBytes(p).substr(0, 900));
         },
         CacheStart::Temporary, true},
        {"directory",
         [](const orlix::test::TempDir& d) {
             std::filesystem::create_directory((d / "folder").string());
             return (d / "folder").string();
         },
         CacheStart::Temporary, false},
        {"unwritable place", [](const orlix::test::TempDir& d) { return (d / "no/such/folder/x.cache").string(); },
         CacheStart::Temporary, false},
    };
}

TEST(CacheFileStartUp, EveryKindOfPath) {
    orlix::test::TempDir dir("orlix-cache");
    const std::vector<StartCase> cases = everyKindOfPath();
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.prepare(dir);
        const std::string before = path.empty() ? "" : sha256(path);
        {
            CFileCacheStorage cache(EffectiveCacheMaxSize(-1));
            EXPECT_EQ(c.expect, cache.StartUp(path));
            EXPECT_TRUE(cache.HasRoot());
            // A temporary cache is a problem only when a path was set. With an empty setting it is
            // the normal result, and Problem() must stay None.
            EXPECT_EQ(c.expect == CacheStart::Temporary && !path.empty(), cache.Problem() != CacheProblem::None)
                << "a path that was set and is not used is reported";
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/docs"));
            ASSERT_TRUE(folder);
            EXPECT_EQ(u"/docs/", folder->GetPath());
            if (c.untouched) {
                // Compared after a folder was opened and while the cache is still alive, so this
                // also shows that the folder went to the temporary cache and not into the user's
                // file.
                EXPECT_EQ(before, sha256(path));
            }
        }
        // The cache above is closed by now, which the exclusive open in carriesMark needs. A
        // created or replaced file must come back as Opened on the second start.
        if (c.expect == CacheStart::Created || c.expect == CacheStart::Replaced || c.expect == CacheStart::Opened) {
            EXPECT_EQ(S_OK, StgIsStorageFile(path.c_str()));
            EXPECT_TRUE(carriesMark(path));
            CFileCacheStorage again(1);
            EXPECT_EQ(CacheStart::Opened, again.StartUp(path)) << "the file persists";
        }
    }
}

// A cache file written before the mark existed is recognised by its
// folders and marked; a damaged cache keeps every sound folder and record.
TEST(CacheFileStartUp, UnmarkedCachesAreAdoptedAndDamagedOnesSalvaged) {
    orlix::test::TempDir dir("orlix-cache");
    const std::string legacy = (dir / "legacy.cache").string();
    {
        CRefPtr<CStgStorageFile> root(CStgStorageFile::Create(legacy, STGM_CREATE | kRW));
        ASSERT_TRUE(root);
        for (const char16_t* folder : {u"/a/", u"/b/"}) {
            // Builds by hand what start-up recognises: a storage named by the hash of the folder
            // path, with an info stream that holds the path itself. The root gets no class id.
            CRefPtr<CStgStorage> sub(root->CreateStorage(HashTextToName(folder)));
            CRefPtr<CStgStream>(sub->CreateStream(kRW, CFolderCache::kInfoStream))->WriteCountedText(folder, false);
        }
    }
    {
        CFileCacheStorage cache(1);
        EXPECT_EQ(CacheStart::Opened, cache.StartUp(legacy));
        CRefPtr<CFolderCache> a(cache.OpenFolderCache(u"/a"));
        ASSERT_TRUE(a);
        TestRecord record(u"kept.pdf", std::vector<uint8_t>(5000, 9));
        ASSERT_TRUE(a->WriteDocument(&record));
    }
    EXPECT_TRUE(carriesMark(legacy));

    // Damage: the last directory sector of a marked cache is torn.
    const std::string damaged = (dir / "damaged.cache").string();
    {
        CFileCacheStorage cache(1);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(damaged));
        for (int f = 0; f < 6; ++f) {
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/f" + std::u16string(1, char16_t(u'0' + f))));
            for (int d = 0; d < 8; ++d) {
                // Sizes run from 300 to 5200 bytes, so records fall on both sides of the usual
                // 4096-byte limit of the mini stream. The fill byte f * 8 + d differs for all 48
                // records, so one returned in place of another is noticed.
                TestRecord record(u"doc" + std::u16string(1, char16_t(u'0' + d)),
                                  std::vector<uint8_t>(300 + 700 * d, uint8_t(f * 8 + d)));
                ASSERT_TRUE(folder->WriteDocument(&record));
            }
        }
    }
    std::string bytes;
    {
        std::ifstream in(damaged, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The header names the directory's first sector (offset 48) and the
    // FAT sectors (offset 76); the FAT leads to the second.
    uint32_t firstDir = 0, fatSector = 0;
    std::memcpy(&firstDir, &bytes[48], 4);
    // A 512-byte FAT sector holds 128 entries of four bytes. The quotient picks the FAT sector
    // from the header's list and the remainder the entry in it: directory sector 130 would be
    // entry 2 of the second FAT sector.
    std::memcpy(&fatSector, &bytes[76 + 4 * (firstDir / 128)], 4);
    uint32_t second = 0;
    std::memcpy(&second, &bytes[512 + size_t(fatSector) * 512 + (firstDir % 128) * 4], 4);
    // Stops the test if the directory has only one sector, since the end-of-chain mark is far
    // larger than any sector number in the file.
    ASSERT_LT(second, bytes.size() / 512);
    // A directory sector holds four entries of 128 bytes. Bytes 200 to 399 spoil the end of the
    // second entry, the whole third and the start of the fourth.
    std::memset(&bytes[512 + size_t(second) * 512 + 200], 0xEE, 200);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
    {
        IStorage* strict = nullptr;
        ASSERT_TRUE(FAILED(StgOpenStorage(damaged.c_str(), kRW, &strict))) << "the damage is one a strict open refuses";
    }
    int kept = 0;
    {
        CFileCacheStorage cache(1);
        ASSERT_EQ(CacheStart::Salvaged, cache.StartUp(damaged));
        for (int f = 0; f < 6; ++f) {
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/f" + std::u16string(1, char16_t(u'0' + f))));
            ASSERT_TRUE(folder);
            for (int d = 0; d < 8; ++d) {
                TestRecord record;
                // A record may be lost to the damage, but one that is found must match its payload
                // exactly. Only the number of losses is left open.
                if (!folder->ReadDocument(u"doc" + std::u16string(1, char16_t(u'0' + d)), &record)) continue;
                EXPECT_EQ(std::vector<uint8_t>(300 + 700 * d, uint8_t(f * 8 + d)), record.m_payload);
                ++kept;
            }
        }
    }
    EXPECT_GT(kept, 6 * 8 / 2) << "most records outlive one torn directory sector";
    CFileCacheStorage again(1);
    EXPECT_EQ(CacheStart::Opened, again.StartUp(damaged)) << "salvaged once, sound since";
}

// One spoiled count in the header of a sound 2 MB cache: salvage keeps
// every record, in whole sectors and in the mini stream alike.
TEST(CacheFileStartUp, ASpoiledHeaderCountLosesNoRecord) {
    orlix::test::TempDir dir("orlix-cache");
    const std::string sound = (dir / "sound.cache").string();
    auto payload = [](int f, int d) {
        // Every third record has 1500 bytes and goes to the mini stream, while the others, from
        // 15097 bytes up, use whole sectors. The 216 payloads add up to about 2.39 million bytes,
        // enough for the 2 MB that is asserted below.
        return std::vector<uint8_t>(d % 3 == 0 ? 1500 : 15000 + 97 * d, uint8_t(f * 31 + d));
    };
    auto name = [](int d) { return u"doc" + std::u16string(1, char16_t(u'A' + d)); };
    auto folderOf = [](int f) { return u"/f" + std::u16string(1, char16_t(u'a' + f)); };
    {
        CFileCacheStorage cache(1);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(sound));
        for (int f = 0; f < 12; ++f) {
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(folderOf(f)));
            for (int d = 0; d < 18; ++d) {
                TestRecord record(name(d), payload(f, d));
                ASSERT_TRUE(folder->WriteDocument(&record));
            }
        }
    }
    std::string bytes;
    {
        std::ifstream in(sound, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_GT(bytes.size(), 2u << 20);
    uint32_t fatCount = 0, miniFatCount = 0;
    std::memcpy(&fatCount, &bytes[44], 4);
    std::memcpy(&miniFatCount, &bytes[64], 4);
    // With more than two FAT sectors, "count 1" and "one short" are both wrong and differ from
    // each other. The mini FAT needs more than one sector for the same reason.
    ASSERT_GT(fatCount, 2u);
    ASSERT_GT(miniFatCount, 1u);
    const struct {
        const char* what;
        size_t offset;
        uint32_t value;
    } spoils[] = {
        {"FAT count 1", 44, 1},
        {"FAT count one short", 44, fatCount - 1},
        {"FAT count 0", 44, 0},
        {"FAT count three over", 44, fatCount + 3},
        {"FAT count all ones", 44, 0xFFFFFFFF},
        {"mini FAT count 1", 64, 1},
        {"mini FAT count 0", 64, 0},
        {"mini FAT count five over", 64, miniFatCount + 5},
    };
    for (const auto& spoil : spoils) {
        SCOPED_TRACE(spoil.what);
        const std::string path = (dir / "spoiled.cache").string();
        // Each round starts from the sound bytes and overwrites the file, so what the previous
        // salvage repaired does not carry over.
        std::string copy = bytes;
        std::memcpy(&copy[spoil.offset], &spoil.value, 4);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << copy;
        {
            IStorage* strict = nullptr;
            ASSERT_TRUE(FAILED(StgOpenStorage(path.c_str(), kRW, &strict))) << "a strict open refuses it";
        }
        CFileCacheStorage cache(1);
        ASSERT_EQ(CacheStart::Salvaged, cache.StartUp(path));
        int kept = 0;
        for (int f = 0; f < 12; ++f) {
            CRefPtr<CFolderCache> folder(cache.OpenFolderCache(folderOf(f)));
            ASSERT_TRUE(folder);
            for (int d = 0; d < 18; ++d) {
                TestRecord record;
                if (!folder->ReadDocument(name(d), &record)) continue;
                EXPECT_EQ(payload(f, d), record.m_payload);
                ++kept;
            }
        }
        // Unlike a torn directory sector, a wrong count destroys no data: the tables and the
        // records are still in the file, so all 216 must come back.
        EXPECT_EQ(12 * 18, kept);
    }
}

TEST(CacheFileStartUp, HeldByAnotherProcessRunsOnATemporaryCache) {
    orlix::test::TempDir dir("orlix-cache");
    const std::string path = (dir / "held.cache").string();
    {
        CFileCacheStorage first(1);
        ASSERT_EQ(CacheStart::Created, first.StartUp(path));
        CRefPtr<CFolderCache>(first.OpenFolderCache(u"/a"));
    }
    const std::string before = sha256(path);
    // Started after the first cache is closed, so the child inherits no open handle on the file.
    // It is declared before the second cache and so outlives it, keeping the file held for the
    // whole check.
    Holder child(path);
    ASSERT_TRUE(child.holding());
    CFileCacheStorage second(1);
    EXPECT_EQ(CacheStart::Temporary, second.StartUp(path));
    EXPECT_EQ(CacheProblem::InUse, second.Problem());
    EXPECT_TRUE(second.HasRoot());
    EXPECT_EQ(before, sha256(path));
}

TEST(CacheFileStartUp, TemporaryCacheLeavesNoFile) {
    orlix::test::TempDir dir("orlix-cache");
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards the
    // pointer serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    {
        CFileCacheStorage cache(1);
        ASSERT_EQ(CacheStart::Temporary, cache.StartUp(""));
        CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/x"));
        TestRecord record(u"a.pdf", std::vector<uint8_t>(9000, 7));
        EXPECT_TRUE(folder->WriteDocument(&record));
        // Checked while the cache is open and holds a record: the temporary file must not be
        // visible in the folder even then, not just after closing.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(CacheFileStartUp, MaximumSizeSetting) {
    // Zero and negative settings select the default of 100 * 1024 * 1024 bytes, while positive
    // values, even 1, are taken as they are.
    EXPECT_EQ(104857600, EffectiveCacheMaxSize(-1));
    EXPECT_EQ(104857600, EffectiveCacheMaxSize(0));
    EXPECT_EQ(1, EffectiveCacheMaxSize(1));
    EXPECT_EQ(5000000, EffectiveCacheMaxSize(5000000));
    // Constructing a cache only stores the limit. It has no root until it is started, and asking
    // for a folder before that gives null.
    CFileCacheStorage cache(7);
    EXPECT_EQ(7, cache.GetMaxSize());
    EXPECT_FALSE(cache.HasRoot());
    EXPECT_EQ(nullptr, cache.OpenFolderCache(u"/x")) << "no root, no folders";
}
