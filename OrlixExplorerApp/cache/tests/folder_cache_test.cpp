// Folder sub-storages inside the cache file: keys, collision names, skipped
// elements, and the document streams.
#include "Digest.h"
#include "FileCacheStorage.h"
#include "TestSupport.h"

#include <orlix/storage.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

using namespace FileCacheStorage;
using namespace StgStorageWraper;

namespace {

constexpr DWORD kRW = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;

// The smallest record that can make the round trip: a name and a body, written and read back in
// the same order. The fields are public so that tests can compare what was loaded.
class TestRecord : public IFileCache {
public:
    TestRecord(std::u16string name = {}, std::u16string body = {}, bool failSave = false)
        : m_name(std::move(name)), m_body(std::move(body)), m_failSave(failSave) {}
    std::u16string GetName() const override { return m_name; }
    // With failSave set, both texts are written in full before false is returned. The stream then
    // looks complete, and only the return value tells the caller to discard it.
    bool Save(IStream* stream) const override {
        CStgStream holder(stream);
        if (!holder.WriteCountedText(m_name, true) || !holder.WriteCountedText(m_body, true)) return false;
        return !m_failSave;
    }
    // Reads in the order and with the flag that Save used. It replaces m_name too, so after
    // loading the record carries the stored name, not the one asked for.
    bool Load(IStream* stream) override {
        CStgStream holder(stream);
        m_name = holder.ReadCountedText(true);
        m_body = holder.ReadCountedText(true);
        return true;
    }
    std::u16string m_name, m_body;
    bool m_failSave;
};

// The hash is taken over the folder key, not the raw path, so a path with and without its trailing
// separator gives the same element name.
std::u16string baseOf(const std::u16string& folder) { return HashTextToName(CFileCacheStorage::FolderKey(folder)); }

// Plants a folder sub-storage by hand, as another folder whose key hashed
// alike would have left it.
void plantFolder(CFileCacheStorage& cache, const std::u16string& element, const std::u16string& key) {
    CRefPtr<CStgStorage> sub(cache.GetRoot()->CreateStorage(element));
    // A failed ASSERT leaves only this helper. The calling test goes on and fails at its own
    // checks.
    ASSERT_TRUE(sub);
    CRefPtr<CStgStream> info(sub->CreateStream(kRW, CFolderCache::kInfoStream));
    ASSERT_TRUE(info && info->WriteCountedText(key, false));
}

// Looks for a root element with exactly this name and kind. A listing that cannot be started also
// answers false, so a false result alone does not prove that the element is absent.
bool hasElement(CFileCacheStorage& cache, const std::u16string& name, DWORD type) {
    IEnumSTATSTG* list = nullptr;
    if (cache.GetRoot()->GetStorage()->EnumElements(0, nullptr, 0, &list) != S_OK) return false;
    bool found = false;
    STATSTG st{};
    ULONG n = 0;
    while (list->Next(1, &st, &n) == S_OK && n == 1) {
        // The loop runs on after a match, and each returned name is freed in its own round because
        // the enumerator hands ownership of it to the caller.
        found |= name == st.pwcsName && st.type == type;
        CoTaskMemFree(st.pwcsName);
    }
    list->Release();
    return found;
}

} // namespace

TEST(FolderCache, KeysKeepCaseAndGainATrailingSeparator) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    CRefPtr<CFolderCache> a(cache.OpenFolderCache(u"/d/Docs"));
    CRefPtr<CFolderCache> b(cache.OpenFolderCache(u"/d/Docs/"));
    CRefPtr<CFolderCache> c(cache.OpenFolderCache(u"/d/docs"));
    ASSERT_TRUE(a && b && c);
    // The same object is expected, not just an equal one: both spellings lead to one key, and an
    // open folder is handed out again.
    EXPECT_EQ(a.get(), b.get()) << "/d/Docs and /d/Docs/ share";
    EXPECT_NE(a.get(), c.get()) << "case tells folders apart";
    EXPECT_EQ(u"/d/Docs/", a->GetPath());
    EXPECT_EQ(u"/d/docs/", c->GetPath());
    EXPECT_TRUE(hasElement(cache, baseOf(u"/d/Docs"), STGTY_STORAGE));
    // An empty path names no folder and gives null instead of a cache for some default place.
    EXPECT_EQ(nullptr, cache.OpenFolderCache(u""));
}

TEST(FolderCache, FoundAgainAfterReopeningTheFile) {
    orlix::test::TempDir dir("orlix-folder");
    const std::string path = (dir / "c.cache").string();
    {
        // The inner scope ends the first cache before the file is started again. The folder is
        // declared later and so released first, while its cache still exists.
        CFileCacheStorage cache(1);
        ASSERT_EQ(CacheStart::Created, cache.StartUp(path));
        CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/home/u/Papers"));
        TestRecord record(u"Report.pdf", u"three pages");
        EXPECT_TRUE(folder->WriteDocument(&record));
        // The two names differ only in case. Each must keep its own stream, or the second write
        // would replace the first and "three pages" would be lost below.
        TestRecord lower(u"report.pdf", u"five pages");
        EXPECT_TRUE(folder->WriteDocument(&lower));
    }
    CFileCacheStorage cache(1);
    // Opened instead of Created shows that the existing file was accepted, so the records read
    // below come from disk and not from memory.
    ASSERT_EQ(CacheStart::Opened, cache.StartUp(path));
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/home/u/Papers/"));
    ASSERT_TRUE(folder);
    TestRecord upper, lower;
    ASSERT_TRUE(folder->ReadDocument(u"Report.pdf", &upper));
    ASSERT_TRUE(folder->ReadDocument(u"report.pdf", &lower));
    EXPECT_EQ(u"three pages", upper.m_body);
    EXPECT_EQ(u"five pages", lower.m_body);
    TestRecord none;
    EXPECT_FALSE(folder->ReadDocument(u"never.pdf", &none));
}

TEST(FolderCache, CollidingKeysTakeNumberedNames) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    const std::u16string base = baseOf(u"/a");
    // Two real paths with the same hash cannot be had in practice, so the name that "/a" would
    // take is occupied by a storage whose InfoStream holds a different key.
    plantFolder(cache, base, u"/somewhere/else/");
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/a"));
    ASSERT_TRUE(folder);
    EXPECT_EQ(u"/a/", folder->GetPath());
    // The stored key does not match "/a/", so the base name is passed over and the first numbered
    // name, base + "_000", is used.
    EXPECT_TRUE(hasElement(cache, base + u"_000", STGTY_STORAGE));
    // The planted folder is untouched and opens as its own.
    CRefPtr<CStgStorage> planted(cache.GetRoot()->OpenStorage(base));
    ASSERT_TRUE(planted);
    // The path comes from the planted InfoStream, so this also proves that the foreign key was not
    // overwritten.
    EXPECT_EQ(u"/somewhere/else/", CRefPtr<CFolderCache>(new CFolderCache(planted.get()))->GetPath());
    // Found again through the map.
    CRefPtr<CFolderCache> again(cache.OpenFolderCache(u"/a/"));
    EXPECT_EQ(folder.get(), again.get());
}

// Elements under a candidate name that are not a folder of ours are passed
// over and kept as they are.
TEST(FolderCache, UnusableCandidatesAreSkippedAndKept) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas below can capture nothing and get the cache and
        // the base name as arguments.
        void (*plant)(CFileCacheStorage&, const std::u16string& base);
        DWORD keptType;
    };
    const Case cases[] = {
        {"a stream holds the name",
         [](CFileCacheStorage& c, const std::u16string& base) {
             CRefPtr<CStgStream> s(c.GetRoot()->CreateStream(kRW, base));
             s->WriteCountedText(u"mine", false);
         },
         STGTY_STREAM},
        {"a storage without InfoStream",
         [](CFileCacheStorage& c, const std::u16string& base) {
             CRefPtr<CStgStorage> s(c.GetRoot()->CreateStorage(base));
             CRefPtr<CStgStream>(s->CreateStream(kRW, u"other"))->WriteCountedText(u"x", false);
         },
         STGTY_STORAGE},
        {"a storage whose InfoStream was destroyed",
         [](CFileCacheStorage& c, const std::u16string& base) {
             // The key planted is the right one for this folder. Once its InfoStream is gone, the
             // storage can no longer prove whose it is and must not be taken over.
             plantFolder(c, base, u"/f/");
             CRefPtr<CStgStorage> s(c.GetRoot()->OpenStorage(base));
             s->GetStorage()->DestroyElement(CFolderCache::kInfoStream);
         },
         STGTY_STORAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new cache. With a shared one, the "_000" folder made by the first case
        // would be found by the later ones and hide a failure.
        CFileCacheStorage cache(1);
        ASSERT_TRUE(cache.Create("", true));
        const std::u16string base = baseOf(u"/f");
        c.plant(cache, base);
        CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/f"));
        ASSERT_TRUE(folder);
        EXPECT_EQ(u"/f/", folder->GetPath());
        // The kind is compared along with the name, so a stream that had been replaced by a
        // storage of the same name would fail here.
        EXPECT_TRUE(hasElement(cache, base, c.keptType)) << "the old element is unchanged";
        EXPECT_TRUE(hasElement(cache, base + u"_000", STGTY_STORAGE));
    }
}

TEST(FolderCache, DocumentStreams) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/docs"));
    ASSERT_TRUE(folder);
    // Writing twice leaves one stream with the second record.
    TestRecord first(u"a.pdf", u"first"), second(u"a.pdf", u"second");
    ASSERT_TRUE(folder->WriteDocument(&first));
    ASSERT_TRUE(folder->WriteDocument(&second));
    TestRecord loaded;
    ASSERT_TRUE(folder->ReadDocument(u"a.pdf", &loaded));
    EXPECT_EQ(u"second", loaded.m_body);
    CRefPtr<CStgStorage> sub(cache.GetRoot()->OpenStorage(baseOf(u"/docs")));
    IEnumSTATSTG* list = nullptr;
    ASSERT_EQ(S_OK, sub->GetStorage()->EnumElements(0, nullptr, 0, &list));
    // There is room for four entries although two are expected, so a leftover stream would show up
    // as a count of three. Next reports through n how many it really filled in.
    STATSTG st[4] = {};
    ULONG n = 0;
    list->Next(4, st, &n);
    list->Release();
    EXPECT_EQ(2u, n) << "InfoStream and one document";
    // Only the first n entries were filled, and their names belong to the caller even after the
    // enumerator is released.
    for (ULONG i = 0; i < n; ++i) CoTaskMemFree(st[i].pwcsName);

    folder->DeleteDocument(u"a.pdf");
    EXPECT_FALSE(folder->ReadDocument(u"a.pdf", &loaded));
    folder->DeleteDocument(u"never.pdf"); // nothing to delete, nothing happens
}

TEST(FolderCache, ARecordThatDoesNotSaveLeavesNoStream) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/docs"));
    TestRecord good(u"a.pdf", u"kept");
    ASSERT_TRUE(folder->WriteDocument(&good));
    // This record writes its whole name and body and only then reports failure, so the stream has
    // to be removed because of the result, not because of its content.
    TestRecord broken(u"a.pdf", u"partial", true);
    EXPECT_FALSE(folder->WriteDocument(&broken));
    TestRecord loaded;
    // The earlier good record is gone as well: a failed save does not bring back the previous
    // version. Callers must treat this as a miss and build the record again.
    EXPECT_FALSE(folder->ReadDocument(u"a.pdf", &loaded)) << "rebuilt on the next visit";
}

TEST(FolderCache, ARecordOfAnotherNameIsAMiss) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    CRefPtr<CFolderCache> folder(cache.OpenFolderCache(u"/docs"));
    // A record "a.pdf" stored under the stream name of b.pdf.
    CRefPtr<CStgStorage> sub(cache.GetRoot()->OpenStorage(baseOf(u"/docs")));
    // StreamName gives the element where b.pdf is looked up, so the lookup finds a stream and only
    // the name stored inside it is wrong.
    CRefPtr<CStgStream> s(sub->CreateStream(kRW, CFolderCache::StreamName(u"b.pdf")));
    TestRecord planted(u"a.pdf", u"body");
    ASSERT_TRUE(planted.Save(s->GetStream()));
    // The stream was created for exclusive use. Were it still open, the read below could fail for
    // that reason and the name check would go untested.
    s.reset();
    TestRecord loaded;
    EXPECT_FALSE(folder->ReadDocument(u"b.pdf", &loaded));
}

TEST(FolderCache, FolderWithoutInfoStreamAnswersFalse) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    CRefPtr<CStgStorage> bare(cache.GetRoot()->CreateStorage(u"bare"));
    // The folder object can be built over any storage. Without an InfoStream it has no path and is
    // not usable, and reading, writing and deleting must all cope with that.
    CRefPtr<CFolderCache> folder(new CFolderCache(bare.get()));
    EXPECT_FALSE(folder->IsUsable());
    EXPECT_EQ(u"", folder->GetPath());
    TestRecord r(u"a.pdf", u"x");
    EXPECT_FALSE(folder->WriteDocument(&r));
    EXPECT_FALSE(folder->ReadDocument(u"a.pdf", &r));
    folder->DeleteDocument(u"a.pdf");
}

TEST(FolderCache, RecreatingTheFileDropsOpenFolders) {
    orlix::test::TempDir dir("orlix-folder");
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create((dir / "a.cache").string(), false));
    CRefPtr<CFolderCache> held(cache.OpenFolderCache(u"/x"));
    TestRecord r(u"a.pdf", u"x");
    ASSERT_TRUE(held->WriteDocument(&r));
    // The same cache object moves to a second file while the caller still holds a folder of the
    // first.
    ASSERT_TRUE(cache.Create((dir / "b.cache").string(), false));
    CRefPtr<CFolderCache> fresh(cache.OpenFolderCache(u"/x"));
    ASSERT_TRUE(fresh);
    // The held reference keeps the old object alive, so its address cannot be reused and different
    // pointers really mean different folders.
    EXPECT_NE(held.get(), fresh.get());
    TestRecord loaded;
    EXPECT_FALSE(fresh->ReadDocument(u"a.pdf", &loaded)) << "the new file is empty";
    // Dropping a folder from the cache gives up only the cache's own hold on it. The caller's
    // reference keeps the old storage readable.
    EXPECT_TRUE(held->ReadDocument(u"a.pdf", &loaded)) << "the caller's reference still works on the old file";
}

// The worker writes into one folder while the list reads another: both
// share the one file underneath.
TEST(FolderCache, TwoThreadsOnTwoFoldersOfOneFile) {
    CFileCacheStorage cache(1);
    ASSERT_TRUE(cache.Create("", true));
    CRefPtr<CFolderCache> a(cache.OpenFolderCache(u"/a"));
    CRefPtr<CFolderCache> b(cache.OpenFolderCache(u"/b"));
    // Each thread has its own folder, names and result flag, so the file underneath is the only
    // thing they share. Results go into the flag, and the main thread does the asserting.
    auto work = [](CFolderCache* folder, char16_t tag, bool* ok) {
        for (int i = 0; i < 150; ++i) {
            // The digit is i % 10 and the letter counts the tens, so the 150 names are all
            // different: i = 0 gives x0a and i = 149 gives x9o.
            const std::u16string name = std::u16string(1, tag) + char16_t(u'0' + i % 10) + char16_t(u'a' + i / 10);
            // Bodies grow from 0 to 2980 characters, so empty, small and larger streams are all
            // written while the other thread is at work.
            TestRecord record(name, std::u16string(size_t(i * 20), tag));
            TestRecord loaded;
            *ok &=
                folder->WriteDocument(&record) && folder->ReadDocument(name, &loaded) && loaded.m_body == record.m_body;
        }
    };
    // The flags need no lock: each is written by one thread and read only after both joins. The
    // joins also keep a and b alive for as long as the raw pointers are in use.
    bool okA = true, okB = true;
    std::thread ta(work, a.get(), u'x', &okA), tb(work, b.get(), u'y', &okB);
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}
