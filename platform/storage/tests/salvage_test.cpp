// Damaged files opened by salvage keep at least the streams that olefile
// (an independent, lenient reader) still reads whole from the same bytes;
// once committed, the salvaged file reads in olefile's strict mode.
#include "StorageTestUtil.h"
#include "TestSupport.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <filesystem>
#include <map>

using namespace storage_test;

namespace {

// Three folders of 40 streams each, mini and regular, every byte telling
// its stream and offset apart.
std::vector<uint8_t> content(int folder, int index) {
    // Sizes run from 90 to 9089 bytes, on both sides of the 4096-byte cutoff. Stream 2 of folder 1
    // gets 90 + 2841 = 2931 bytes, stream 4 of folder 0 gets 90 + 4924 = 5014.
    const size_t size = 90 + size_t((index * 1231 + folder * 379) % 9000);
    std::vector<uint8_t> bytes(size);
    // The sum wraps at 256. Byte 3 of stream 2 in folder 1 is 93 + 14 + 101 = 208. The first byte
    // differs between any two of the 120 streams, so data from the wrong stream is noticed.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + index * 7 + folder * 101);
    return bytes;
}
std::string folderName(int f) { return "folder" + std::to_string(f); }
std::string streamName(int i) { return "stream" + std::to_string(i); }

// Writes streams from up to, but not including, to in each folder. A folder that does not open is
// created, so the same function fills a new file and later extends it. A failed ASSERT leaves just
// this function; the caller carries on.
void writeStreams(IStorage* root, int from, int to) {
    for (int f = 0; f < 3; ++f) {
        StoragePtr folder;
        if (root->OpenStorage(u16(folderName(f)).c_str(), nullptr, kOpenRW, nullptr, 0, folder.out()) != S_OK) {
            ASSERT_EQ(S_OK, root->CreateStorage(u16(folderName(f)).c_str(), kCreate, 0, 0, folder.out()));
        }
        for (int i = from; i < to; ++i) {
            StreamPtr s;
            ASSERT_EQ(S_OK, folder->CreateStream(u16(streamName(i)).c_str(), kCreate, 0, 0, s.out()));
            ASSERT_TRUE(writeAll(s.get(), content(f, i)));
        }
    }
}

struct Layout {
    std::vector<uint8_t> bytes;
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, &bytes[at], 4);
        return v;
    }
    size_t sector(uint32_t s) const { return 512 + size_t(s) * 512; }
    // Only the header's 109 slots: the sample stays below them.
    uint32_t fatSector(size_t k) const { return u32(76 + 4 * k); }
    // A FAT sector holds 128 entries. For sector 300 the entry is in FAT sector 300 / 128 = 2 at
    // index 44, which is 176 bytes in.
    uint32_t next(uint32_t s) const { return u32(sector(fatSector(s / 128)) + (s % 128) * 4); }
    std::vector<uint32_t> dirChain() const {
        std::vector<uint32_t> chain;
        // The end-of-chain mark is far larger than any sector number here, so the size test ends
        // the walk. The cap of 1000 ends it if the chain loops.
        for (uint32_t s = u32(48); s < bytes.size() / 512 && chain.size() < 1000; s = next(s)) chain.push_back(s);
        return chain;
    }
};

// How many of the streams olefile reads whole; it is given every chance
// (no defect is fatal but the ones it cannot read past).
int olefileReads(const std::string& path, const orlix::test::TempDir& dir) {
    const std::string out = (dir / "olefile-dump").string();
    // Dumps from an earlier case would otherwise be counted again.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string script = (dir / "dump.py").string();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // script before Python runs it. A file olefile cannot open yields no dumps and so counts as 0
    // whole streams.
    std::ofstream(script) << "import os, sys, olefile\n"
                             "try:\n"
                             "    ole = olefile.OleFileIO(sys.argv[1])\n"
                             "except Exception:\n"
                             "    sys.exit(0)\n"
                             "for entry in ole.listdir(streams=True, storages=False):\n"
                             "    try:\n"
                             "        data = ole.openstream(entry).read()\n"
                             "    except Exception:\n"
                             "        continue\n"
                             "    open(os.path.join(sys.argv[2], '__'.join(entry)), 'wb').write(data)\n";
    orlix::test::run("/usr/bin/python3 " + orlix::test::quote(script) + " " + orlix::test::quote(path) + " " +
                     orlix::test::quote(out) + " 2>/dev/null");
    int whole = 0;
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 40; ++i) {
            // Matches the script's joining of path parts with two underscores, as in
            // folder1__stream5.
            const std::string file = out + "/" + folderName(f) + "__" + streamName(i);
            if (std::filesystem::exists(file) && fileBytes(file) == content(f, i)) ++whole;
        }
    return whole;
}

// Counts by the same measure as olefileReads, so the two numbers can be compared. A folder or
// stream that is missing, does not open or reads back differently is left out of the count and
// does not fail the test.
int countWhole(IStorage* root) {
    int whole = 0;
    for (int f = 0; f < 3; ++f) {
        StoragePtr folder;
        if (root->OpenStorage(u16(folderName(f)).c_str(), nullptr, kOpenRead, nullptr, 0, folder.out()) != S_OK)
            continue;
        for (int i = 0; i < 40; ++i) {
            StreamPtr s;
            if (folder->OpenStream(u16(streamName(i)).c_str(), nullptr, kOpenRead, 0, s.out()) != S_OK) continue;
            if (readAll(s.get()) == content(f, i)) ++whole;
        }
    }
    return whole;
}

// For damaged files: it expects the open to report that salvage was needed. A failed open counts
// as 0, which the caller's check for more than 0 turns into a failure.
int salvagedReads(const std::string& path) {
    StoragePtr root;
    bool salvaged = false;
    if (orlix::storage::OpenStorageSalvaging(path.c_str(), kOpenRead, root.out(), &salvaged) != S_OK) return 0;
    EXPECT_TRUE(salvaged);
    return countWhole(root.get());
}

int salvagedReadsStrict(const std::string& path) {
    StoragePtr root;
    // -1 instead of 0 keeps a refused open apart from a file without whole streams; it can never
    // equal a count from salvagedReads.
    if (StgOpenStorage(path.c_str(), kOpenRead, root.out()) != S_OK) return -1;
    return countWhole(root.get());
}

} // namespace

TEST(CompoundFileSalvage, KeepsAtLeastWhatOlefileReads) {
    ORLIX_REQUIRE_TOOL("/usr/bin/python3", "python3-olefile");
    orlix::test::TempDir dir("orlix-stg");
    const std::string older = (dir / "older.cfb").string();
    const std::string good = (dir / "good.cfb").string();
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgCreateStorageEx(good.c_str(), kCreate, root.out()));
        writeStreams(root.get(), 0, 20);
    }
    // Taken between the two writing rounds, with the file closed: older has 60 streams, good goes
    // on to 120. It supplies the outdated FAT sector further down.
    std::filesystem::copy_file(good, older);
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgOpenStorage(good.c_str(), kOpenRW, root.out()));
        writeStreams(root.get(), 20, 40);
    }
    const Layout sample{fileBytes(good)};
    const Layout old{fileBytes(older)};
    // Shows that olefile and the script work. If they did not, they would read 0 streams
    // everywhere and the comparison with our count would pass without meaning.
    ASSERT_EQ(120, olefileReads(good, dir));
    {
        StoragePtr strict;
        ASSERT_EQ(S_OK, StgOpenStorage(good.c_str(), kOpenRead, strict.out())) << "the sample is sound";
    }
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // The first case removes 40960 - 100 bytes, so the file no longer ends on a sector boundary:
    // 100 bytes of a torn sector remain.
    const Case cases[] = {
        {"the last 40 KB cut off", [](std::vector<uint8_t>& b) { b.resize(b.size() - 40 * 1024 + 100); }},
        {"a directory sector torn",
         [&](std::vector<uint8_t>& b) {
             const std::vector<uint32_t> chain = sample.dirChain();
             ASSERT_GT(chain.size(), 8u);
             // Overwrites the second half of a sector from the middle of the chain, which is two
             // of its four entries.
             std::memset(&b[sample.sector(chain[chain.size() / 2]) + 256], 0xA5, 256);
         }},
        {"a FAT sector from an older state",
         [&](std::vector<uint8_t>& b) {
             // A FAT sector present in both states, that the directory's
             // chain does not run through.
             const size_t k = 3;
             ASSERT_GT(sample.u32(44), k);
             ASSERT_GT(old.u32(44), k);
             // FAT sector 3 describes sectors 384 to 511, whose entries fall back to the state
             // with 60 streams. Each layout looks up its own position, since the sector may lie
             // elsewhere in the two files.
             std::memcpy(&b[sample.sector(sample.fatSector(k))], &old.bytes[old.sector(old.fatSector(k))], 512);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = sample.bytes;
        c.damage(bytes);
        const std::string path = (dir / "damaged.cfb").string();
        writeFile(path, bytes);
        {
            StoragePtr strict;
            EXPECT_TRUE(FAILED(StgOpenStorage(path.c_str(), kOpenRead, strict.out()))) << "a strict open refuses it";
        }
        const int theirs = olefileReads(path, dir);
        const int ours = salvagedReads(path);
        EXPECT_GE(ours, theirs);
        // Needed besides the comparison, which would also hold if both readers got nothing.
        EXPECT_GT(ours, 0);
        EXPECT_EQ(bytes, fileBytes(path)) << "salvage writes nothing before a change";
        std::printf("[ salvage  ] %s: olefile %d, ours %d of 120\n", c.what, theirs, ours);
        // Committed, the salvaged file is sound for us and for olefile.
        {
            StoragePtr root;
            bool salvaged = false;
            ASSERT_EQ(S_OK, orlix::storage::OpenStorageSalvaging(path.c_str(), kOpenRW, root.out(), &salvaged));
            // Nothing was changed through root, yet the commit has to write a sound file. The
            // block ends here so that root is released before the strict open.
            ASSERT_EQ(S_OK, root->Commit(0));
        }
        StoragePtr strict;
        EXPECT_EQ(S_OK, StgOpenStorage(path.c_str(), kOpenRead, strict.out()));
        strict.reset();
        // The commit may neither lose a stream that salvage could read nor alter its bytes.
        EXPECT_EQ(ours, salvagedReadsStrict(path));
        const std::string out = (dir / "strict-out").string();
        std::filesystem::create_directories(out);
        const std::string checker = (orlix::test::sourceDir() / "platform/storage/tests/cfb_check.py").string();
        EXPECT_EQ(0, orlix::test::run("/usr/bin/python3 " + orlix::test::quote(checker) + " " +
                                      orlix::test::quote(path) + " " + orlix::test::quote(out) + " >/dev/null 2>&1")
                         .exitCode);
    }
}
