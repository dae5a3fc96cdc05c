// Behaviour of our compound files through IStorage/IStream: sizes on the
// format's boundaries, nesting, replacing, shrinking, growing across the
// mini-stream cutoff, destroying, and reopening between steps.
#include "StorageTestUtil.h"
#include "TestSupport.h"

#include <cstring>
#include <set>
#include <sys/stat.h>

using namespace storage_test;

namespace {

// One below, on and above the 64-byte mini sector, the 512-byte sector and the 4096-byte cutoff,
// with 0 and 1 as the smallest. The last size takes 6145 sectors, more than 48 FAT sectors of 128
// entries can describe.
constexpr size_t kSizes[] = {0, 1, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 3 * 1024 * 1024 + 17};

std::u16string sizeName(size_t size) { return u16("s" + std::to_string(size)); }

// Hands the storage back through a parameter because ASSERT needs a function returning void. On
// failure just this helper ends, and the caller goes on with root as it is.
void createFile(const std::string& path, StoragePtr& root) {
    ASSERT_EQ(S_OK, StgCreateStorageEx(path.c_str(), kCreate, root.out()));
}

void openFile(const std::string& path, StoragePtr& root) {
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), kOpenRW, root.out())) << path;
}

// An existing stream of that name is replaced. The stream object is released on return, so a later
// open of the same name does not meet it.
void putStream(IStorage* storage, const std::u16string& name, const std::vector<uint8_t>& data) {
    StreamPtr stream;
    ASSERT_EQ(S_OK, storage->CreateStream(name.c_str(), kCreate, 0, 0, stream.out()));
    ASSERT_TRUE(writeAll(stream.get(), data));
}

std::vector<uint8_t> getStream(IStorage* storage, const std::u16string& name) {
    StreamPtr stream;
    // The two marker bytes keep a stream that fails to open from passing for an empty one, which
    // matters where size 0 is expected.
    if (storage->OpenStream(name.c_str(), nullptr, kOpenRead, 0, stream.out()) != S_OK) return {0xDE, 0xAD};
    return readAll(stream.get());
}

uint64_t fileSize(const std::string& path) {
    // Zeroed first, so a failed stat gives a size of 0.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<uint64_t>(st.st_size);
}

} // namespace

TEST(CompoundFile, StreamsOfBoundarySizesReadBackAfterReopen) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "sizes.cfb").string();
    {
        StoragePtr root;
        createFile(path, root);
        for (size_t size : kSizes) putStream(root.get(), sizeName(size), pattern(size));
    }
    StoragePtr root;
    openFile(path, root);
    for (size_t size : kSizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(pattern(size), getStream(root.get(), sizeName(size)));
        StreamPtr stream;
        ASSERT_EQ(S_OK, root->OpenStream(sizeName(size).c_str(), nullptr, kOpenRead, 0, stream.out()));
        STATSTG st{};
        ASSERT_EQ(S_OK, stream->Stat(&st, STATFLAG_DEFAULT));
        EXPECT_EQ(size, st.cbSize.QuadPart);
        EXPECT_EQ(sizeName(size), std::u16string(st.pwcsName));
        // With STATFLAG_DEFAULT the name is allocated for the caller, who has to free it.
        CoTaskMemFree(st.pwcsName);
    }
    EXPECT_EQ(0u, fileSize(path) % 512) << "whole sectors only";
}

TEST(CompoundFile, WritesInSmallPiecesAcrossTheCutoff) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "pieces.cfb").string();
    const std::vector<uint8_t> data = pattern(9000);
    {
        StoragePtr root;
        createFile(path, root);
        StreamPtr stream;
        ASSERT_EQ(S_OK, root->CreateStream(u"p", kCreate, 0, 0, stream.out()));
        // 37 divides none of the format's sizes, so pieces straddle the boundaries. The piece at
        // 4070 reaches to 4107 and crosses the cutoff in mid-write, when the data has to move out
        // of the mini stream. The last of the 244 pieces has 9 bytes.
        for (size_t pos = 0; pos < data.size(); pos += 37) {
            ULONG n = 0;
            const ULONG len = static_cast<ULONG>(std::min<size_t>(37, data.size() - pos));
            ASSERT_EQ(S_OK, stream->Write(data.data() + pos, len, &n));
            ASSERT_EQ(len, n);
        }
        EXPECT_EQ(data, readAll(stream.get()));
    }
    StoragePtr root;
    openFile(path, root);
    EXPECT_EQ(data, getStream(root.get(), u"p"));
}

TEST(CompoundFile, NestedStoragesKeepTheirStreams) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "nested.cfb").string();
    {
        StoragePtr root;
        createFile(path, root);
        StoragePtr level;
        ASSERT_EQ(S_OK, root->CreateStorage(u"a", kCreate, 0, 0, level.out()));
        for (int depth = 0; depth < 6; ++depth) {
            // Sizes go from 100 to 5100 in steps of 1000, so depths 0 to 3 stay below the cutoff
            // and depths 4 and 5 lie above it.
            putStream(level.get(), u16("data" + std::to_string(depth)), pattern(100 + depth * 1000));
            StoragePtr next;
            ASSERT_EQ(S_OK, level->CreateStorage(u"inner", kCreate, 0, 0, next.out()));
            // level moves on to the inner storage and lets go of the outer one, so the next round
            // works in a storage whose parent object the test no longer holds.
            level.moveFrom(next);
        }
    }
    StoragePtr root;
    openFile(path, root);
    StoragePtr level;
    ASSERT_EQ(S_OK, root->OpenStorage(u"a", nullptr, kOpenRW, nullptr, 0, level.out()));
    for (int depth = 0; depth < 6; ++depth) {
        EXPECT_EQ(pattern(100 + depth * 1000), getStream(level.get(), u16("data" + std::to_string(depth))));
        StoragePtr next;
        ASSERT_EQ(S_OK, level->OpenStorage(u"inner", nullptr, kOpenRW, nullptr, 0, next.out()));
        level.moveFrom(next);
    }
}

// One stream through its life, the file reopened between the steps.
TEST(CompoundFile, ReplaceShrinkGrowDestroyWithReopen) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "life.cfb").string();
    {
        StoragePtr root;
        createFile(path, root);
        putStream(root.get(), u"s", pattern(5000));
        // No step touches this stream. It is read after each one, so a step that frees or
        // overwrites sectors of another stream is noticed.
        putStream(root.get(), u"other", pattern(700));
    }
    // expect is the whole content of "s" after the step. The steps build on each other and their
    // order matters: 5000 bytes become 100, then 10000, then 3, then 6000.
    struct Step {
        const char* what;
        void (*apply)(IStorage*);
        std::vector<uint8_t> expect;
    };
    std::vector<uint8_t> grown = pattern(100);
    // The tail starts at another point of the pattern than byte 100 would, so the joint between
    // old and new data shows in the comparison.
    const std::vector<uint8_t> tail = pattern(9900, 7);
    grown.insert(grown.end(), tail.begin(), tail.end());
    const Step steps[] = {
        {"shrink below the cutoff",
         [](IStorage* root) {
             StreamPtr s;
             ASSERT_EQ(S_OK, root->OpenStream(u"s", nullptr, kOpenRW, 0, s.out()));
             // From 5000 to 100 bytes the stream crosses the cutoff downwards; its first 100 bytes
             // have to survive the move into the mini stream.
             ULARGE_INTEGER size{100};
             ASSERT_EQ(S_OK, s->SetSize(size));
         },
         pattern(100)},
        {"grow across the cutoff by writing at the end",
         [](IStorage* root) {
             StreamPtr s;
             ASSERT_EQ(S_OK, root->OpenStream(u"s", nullptr, kOpenRW, 0, s.out()));
             LARGE_INTEGER end{};
             ASSERT_EQ(S_OK, s->Seek(end, STREAM_SEEK_END, nullptr));
             ASSERT_TRUE(writeAll(s.get(), pattern(9900, 7)));
         },
         grown},
        {"replace by creating again", [](IStorage* root) { putStream(root, u"s", pattern(3)); }, pattern(3)},
        {"grow by SetSize zero-fills",
         [](IStorage* root) {
             StreamPtr s;
             ASSERT_EQ(S_OK, root->OpenStream(u"s", nullptr, kOpenRW, 0, s.out()));
             // Bytes 3 to 5999 must read as zero. Sectors freed by the earlier 10000-byte version
             // may be handed out again, and their old content must not show through.
             ULARGE_INTEGER size{6000};
             ASSERT_EQ(S_OK, s->SetSize(size));
         },
         [] {
             std::vector<uint8_t> v = pattern(3);
             v.resize(6000, 0);
             return v;
         }()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            StoragePtr root;
            openFile(path, root);
            // Runs in a block of its own so that the file is closed before the check, which then
            // reads what reached the disk.
            step.apply(root.get());
        }
        StoragePtr root;
        openFile(path, root);
        EXPECT_EQ(step.expect, getStream(root.get(), u"s"));
        EXPECT_EQ(pattern(700), getStream(root.get(), u"other"));
    }
    {
        StoragePtr root;
        openFile(path, root);
        EXPECT_EQ(S_OK, root->DestroyElement(u"s"));
        // The second call shows that the name is gone at once, without a reopen.
        EXPECT_EQ(STG_E_FILENOTFOUND, root->DestroyElement(u"s"));
    }
    StoragePtr root;
    openFile(path, root);
    StreamPtr gone;
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStream(u"s", nullptr, kOpenRead, 0, gone.out()));
    EXPECT_EQ(pattern(700), getStream(root.get(), u"other"));
}

TEST(CompoundFile, FreedSectorsAreReused) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "reuse.cfb").string();
    StoragePtr root;
    createFile(path, root);
    for (int round = 0; round < 5; ++round) {
        StoragePtr folder;
        ASSERT_EQ(S_OK, root->CreateStorage(u"folder", kCreate, 0, 0, folder.out()));
        for (int i = 0; i < 20; ++i) {
            // 20000 bytes take 40 sectors and 300 bytes take 5 mini sectors, so a round fills 800
            // regular sectors besides the mini stream.
            putStream(folder.get(), u16("big" + std::to_string(i)), pattern(20000));
            putStream(folder.get(), u16("small" + std::to_string(i)), pattern(300));
        }
        // Released first, so that no object is left on the folder when it is destroyed.
        folder.reset();
        const uint64_t size = fileSize(path);
        ASSERT_EQ(S_OK, root->DestroyElement(u"folder"));
        if (round > 0) {
            EXPECT_EQ(size, fileSize(path)) << "round " << round;
        }
    }
}

TEST(CompoundFile, ElementNamesFollowTheFormat) {
    orlix::test::TempDir dir("orlix-stg");
    StoragePtr root;
    createFile((dir / "names.cfb").string(), root);
    putStream(root.get(), u"InfoStream", pattern(10));
    // The format compares names without case.
    EXPECT_EQ(pattern(10), getStream(root.get(), u"INFOSTREAM"));
    StreamPtr s;
    // Without the flag that allows replacing, an existing name is refused, even when it differs in
    // case.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, root->CreateStream(u"infostream", kOpenRW, 0, 0, s.out()));
    // A directory entry has room for 32 UTF-16 units including the terminating zero, so 31
    // characters are the most that fit.
    const std::u16string longest(31, u'x'), tooLong(32, u'x');
    EXPECT_EQ(S_OK, root->CreateStream(longest.c_str(), kCreate, 0, 0, s.out()));
    for (const char16_t* bad : {tooLong.c_str(), u"", u"a/b", u"a\\b", u"a:b", u"a!b"}) {
        EXPECT_EQ(STG_E_INVALIDNAME, root->CreateStream(bad, kCreate, 0, 0, s.out()));
        // s held the stream with the longest name before the loop, so this also shows that a
        // refused call does not leave the old object in place.
        EXPECT_FALSE(s);
    }
    StoragePtr sub;
    EXPECT_EQ(STG_E_FILENOTFOUND, root->OpenStorage(u"InfoStream", nullptr, kOpenRW, nullptr, 0, sub.out()))
        << "a stream is not a storage";
}

TEST(CompoundFile, EnumElementsListsEveryChild) {
    orlix::test::TempDir dir("orlix-stg");
    StoragePtr root;
    createFile((dir / "enum.cfb").string(), root);
    std::set<std::u16string> names;
    for (int i = 0; i < 50; ++i) {
        // 7919 and 1000 share no factor, so the 50 names are all different. They come out of
        // order, as e0, e919, e838, e757, so the directory tree is not built from sorted input.
        const std::u16string name = u16("e" + std::to_string(i * 7919 % 1000));
        names.insert(name);
        // Every third element is a storage, 17 in all, and the other 33 are streams, the sizes of
        // which run from 1 to 49 bytes.
        if (i % 3 == 0) {
            StoragePtr sub;
            ASSERT_EQ(S_OK, root->CreateStorage(name.c_str(), kCreate, 0, 0, sub.out()));
        } else {
            putStream(root.get(), name, pattern(i));
        }
    }
    Ptr<IEnumSTATSTG> list;
    ASSERT_EQ(S_OK, root->EnumElements(0, nullptr, 0, list.out()));
    std::set<std::u16string> seen;
    STATSTG st{};
    ULONG n = 0;
    // Asks for one element at a time; at the end Next returns something other than S_OK. Each name
    // is freed before st is filled again.
    while (list->Next(1, &st, &n) == S_OK && n == 1) {
        seen.insert(st.pwcsName);
        CoTaskMemFree(st.pwcsName);
    }
    // Compared as sets, because the order of the listing is not part of what is tested.
    EXPECT_EQ(names, seen);
}

TEST(CompoundFile, ObjectsOnADestroyedElementAreReverted) {
    orlix::test::TempDir dir("orlix-stg");
    StoragePtr root;
    createFile((dir / "revert.cfb").string(), root);
    StoragePtr sub;
    ASSERT_EQ(S_OK, root->CreateStorage(u"sub", kCreate, 0, 0, sub.out()));
    StreamPtr s;
    ASSERT_EQ(S_OK, sub->CreateStream(u"x", kCreate, 0, 0, s.out()));
    // Both sub and the stream inside it are still held here. Destroying a storage has to revert
    // the objects further down as well, not just those on the element itself.
    ASSERT_EQ(S_OK, root->DestroyElement(u"sub"));
    ULONG n = 0;
    uint8_t byte = 1;
    EXPECT_EQ(STG_E_REVERTED, s->Write(&byte, 1, &n));
    StreamPtr t;
    EXPECT_EQ(STG_E_REVERTED, sub->CreateStream(u"y", kCreate, 0, 0, t.out()));
    // The freed entries serve new elements, which the stale objects do not see.
    putStream(root.get(), u"new", pattern(10));
    // An object that went by its entry's number alone could now read bytes of "new".
    EXPECT_EQ(STG_E_REVERTED, s->Read(&byte, 1, &n));
}

TEST(CompoundFile, CopyToAndSeek) {
    orlix::test::TempDir dir("orlix-stg");
    StoragePtr root;
    createFile((dir / "copy.cfb").string(), root);
    putStream(root.get(), u"from", pattern(150000));
    StreamPtr from, to;
    ASSERT_EQ(S_OK, root->OpenStream(u"from", nullptr, kOpenRW, 0, from.out()));
    ASSERT_EQ(S_OK, root->CreateStream(u"to", kCreate, 0, 0, to.out()));
    LARGE_INTEGER pos{1000};
    ULARGE_INTEGER now{};
    ASSERT_EQ(S_OK, from->Seek(pos, STREAM_SEEK_SET, &now));
    EXPECT_EQ(1000u, now.QuadPart);
    ULARGE_INTEGER want{100000}, got{}, put{};
    // Copies from the current position, so bytes 1000 to 100999 arrive in "to".
    ASSERT_EQ(S_OK, from->CopyTo(to.get(), want, &got, &put));
    EXPECT_EQ(100000u, got.QuadPart);
    EXPECT_EQ(100000u, put.QuadPart);
    EXPECT_EQ(pattern(100000, 1000), readAll(to.get()));
    LARGE_INTEGER back{-1};
    LARGE_INTEGER zero{};
    // Back to the start first: after the copy the position is 101000, from where a step of -1
    // would be valid.
    ASSERT_EQ(S_OK, from->Seek(zero, STREAM_SEEK_SET, nullptr));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, from->Seek(back, STREAM_SEEK_CUR, nullptr));
}

TEST(CompoundFile, ReadOnlyOpenRefusesChanges) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "ro.cfb").string();
    {
        StoragePtr root;
        createFile(path, root);
        putStream(root.get(), u"a", pattern(10));
    }
    StoragePtr root;
    // Access is fixed at open: creating and destroying through root must fail, and so must writing
    // through a stream opened from it.
    ASSERT_EQ(S_OK, StgOpenStorage(path.c_str(), kOpenRead, root.out()));
    StreamPtr s;
    EXPECT_EQ(STG_E_ACCESSDENIED, root->CreateStream(u"b", kCreate, 0, 0, s.out()));
    EXPECT_EQ(STG_E_ACCESSDENIED, root->DestroyElement(u"a"));
    ASSERT_EQ(S_OK, root->OpenStream(u"a", nullptr, kOpenRead, 0, s.out()));
    ULONG n = 0;
    EXPECT_EQ(STG_E_ACCESSDENIED, s->Write("x", 1, &n));
}

TEST(CompoundFile, NewFilesArePrivate) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "mode.cfb").string();
    StoragePtr root;
    createFile(path, root);
    struct stat st {};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    StoragePtr again;
    // root still has the file open, yet the answer names the existing file and not the lock:
    // without STGM_CREATE an existing path is refused as such.
    EXPECT_EQ(STG_E_FILEALREADYEXISTS, StgCreateStorageEx((dir / "mode.cfb").string().c_str(),
                                                          STGM_SHARE_EXCLUSIVE | STGM_READWRITE, again.out()));
}

// More than 109 FAT sectors: the rest of their locations live in DIFAT
// sectors.
TEST(CompoundFile, LargeFileNeedsDifat) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "difat.cfb").string();
    // Each stream takes 2049 sectors, eight of them 16392. The 109 FAT sectors listed in the
    // header describe 109 * 128 = 13952, so the file cannot do without DIFAT sectors.
    const size_t chunk = 1024 * 1024 + 5;
    {
        StoragePtr root;
        createFile(path, root);
        for (int i = 0; i < 8; ++i) putStream(root.get(), u16("big" + std::to_string(i)), pattern(chunk, i));
    }
    const std::vector<uint8_t> bytes = fileBytes(path);
    ASSERT_GE(bytes.size(), 512u);
    uint32_t fatSectors = 0, difatSectors = 0;
    // The header keeps the number of FAT sectors at offset 44 and the number of DIFAT sectors at
    // 72.
    std::memcpy(&fatSectors, &bytes[44], 4);
    std::memcpy(&difatSectors, &bytes[72], 4);
    EXPECT_GT(fatSectors, 109u);
    EXPECT_GE(difatSectors, 1u);
    StoragePtr root;
    openFile(path, root);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(pattern(chunk, i), getStream(root.get(), u16("big" + std::to_string(i))));
    // Shrinking and destroying keep a sound file.
    ASSERT_EQ(S_OK, root->DestroyElement(u"big3"));
    putStream(root.get(), u"small", pattern(10));
    // The open below would meet our own lock if the old root were still held.
    root.reset();
    openFile(path, root);
    EXPECT_EQ(pattern(10), getStream(root.get(), u"small"));
    EXPECT_EQ(pattern(chunk, 7), getStream(root.get(), u"big7"));
}

TEST(CompoundFile, CloneSharesTheStreamWithItsOwnPosition) {
    orlix::test::TempDir dir("orlix-stg");
    StoragePtr root;
    createFile((dir / "clone.cfb").string(), root);
    putStream(root.get(), u"c", pattern(6000));
    StreamPtr s, copy;
    ASSERT_EQ(S_OK, root->OpenStream(u"c", nullptr, kOpenRW, 0, s.out()));
    ASSERT_EQ(S_OK, s->Seek(LARGE_INTEGER{5000}, STREAM_SEEK_SET, nullptr));
    // The clone starts at the position of s, 5000, and moves on its own from there: its read takes
    // it to 5010 while s stays, so both reads return the same ten bytes.
    ASSERT_EQ(S_OK, s->Clone(copy.out()));
    uint8_t a[10], b[10];
    ULONG n = 0;
    ASSERT_EQ(S_OK, copy->Read(a, 10, &n));
    ASSERT_EQ(10u, n);
    ASSERT_EQ(S_OK, s->Read(b, 10, &n));
    EXPECT_EQ(0, std::memcmp(a, b, 10));
    EXPECT_EQ(pattern(10, 5000), std::vector<uint8_t>(a, a + 10));
    ASSERT_TRUE(writeAll(copy.get(), std::vector<uint8_t>(5, 0xEE))); // at 5010
    std::vector<uint8_t> expect = pattern(6000);
    std::fill(expect.begin() + 5010, expect.begin() + 5015, 0xEE);
    // The write went through copy, and s has to see it: position is separate, content is shared.
    EXPECT_EQ(expect, readAll(s.get()));
}
