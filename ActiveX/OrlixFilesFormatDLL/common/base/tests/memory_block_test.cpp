/*
 * Exercises the memory blocks on real files and the reference count they inherit. TempFile writes
 * a file that a test then maps, truncates or drops from memory, comparing what the block shows
 * with what was written. ResidentKiB asks the kernel how much of a mapping is in memory, which the
 * block itself cannot tell. The last test needs no file: it races two threads on the final
 * releases of one object.
 */
#include "base/ByteStream.h"
#include "base/MemoryBlock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace MemoryWork;

struct TempFile {
    // dir must come before path, since members are initialised in this order and path is built
    // from dir.
    orlix::test::TempDir dir{"orlix-block"};
    std::string path = (dir / "block").string();
    explicit TempFile(const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
        // The contents must reach the file before a test maps it, as the block takes its size when
        // constructed.
        EXPECT_TRUE(out.flush()) << path;
    }
};

TEST(MemoryBlock, HeapBlockOfZeroIsInvalidAndOthersAreZeroed) {
    CRefPtr<CHeapMemoryBlock> empty(new CHeapMemoryBlock(0));
    EXPECT_FALSE(empty->IsValid());
    CRefPtr<CHeapMemoryBlock> block(new CHeapMemoryBlock(64));
    ASSERT_TRUE(block->IsValid());
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(block->GetData()[i], 0);
    CMemoryBlock view(block->GetData() + 8, 16);
    EXPECT_TRUE(view.IsValid());
    EXPECT_EQ(view.GetSize(), 16u);
    // A null pointer makes the view invalid whatever size is given.
    EXPECT_FALSE(CMemoryBlock(nullptr, 5).IsValid());
}

// The directory and the device may open without error; it is the regular-file check that rejects
// them.
TEST(MemoryBlock, MappedFileValidity) {
    TempFile empty("");
    TempFile text("hello");
    struct Case {
        const char* name;
        std::string path;
        bool valid;
    } cases[] = {
        {"empty file", empty.path, false}, {"missing file", "/nonexistent/orlix", false},
        {"directory", "/tmp", false},      {"device", "/dev/zero", false},
        {"regular file", text.path, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(c.path, 0));
        EXPECT_EQ(bool(block->IsValid()), c.valid);
    }
}

TEST(MemoryBlock, ReadOnlyFileMapsEvenWhenWritableIsAsked) {
    TempFile file("read only contents");
    ::chmod(file.path.c_str(), 0444);
    // The file is opened for reading whatever the second argument says, so mode 0444 is no
    // obstacle.
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(file.path, 1));
    ASSERT_TRUE(block->IsValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->GetData()), block->GetSize()), "read only contents");
}

TEST(MemoryBlock, FileTruncatedWhileMappedReadsZerosInsteadOfCrashing) {
    const long page = ::sysconf(_SC_PAGESIZE);
    TempFile file(std::string(size_t(page) * 4, 'x'));
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(file.path));
    ASSERT_TRUE(block->IsValid());
    // Cutting the file from four pages to one leaves the mapping four pages long, with three of
    // them no longer backed by the file.
    ASSERT_EQ(::truncate(file.path.c_str(), page), 0);
    // Pages past the new end would raise SIGBUS; they read as zeros instead.
    CByteStream stream(block.get());
    // With 4096-byte pages this is offset 12298, inside the last page. Page 0 is still backed and
    // must keep its contents.
    stream.Seek(uint32_t(page) * 3 + 10);
    EXPECT_EQ(stream.ReadU32LE(), 0u);
    EXPECT_EQ(block->GetData()[0], 'x');
}

// Resident KiB of the mapping that holds address, from /proc/self/smaps.
long ResidentKiB(const void* address) {
    // The result is -1 when smaps cannot be opened or no Rss line is found for the address, so
    // callers can tell failure from 0 KiB.
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps) return -1;
    const auto at = reinterpret_cast<uintptr_t>(address);
    char line[512];
    bool inside = false;
    long rss = -1;
    while (std::fgets(line, sizeof line, smaps)) {
        unsigned long from = 0, to = 0;
        // Only a mapping's first line has an address range.
        if (std::sscanf(line, "%lx-%lx", &from, &to) == 2) {
            // Remembers whether the lines that follow, up to the next address range, describe the
            // wanted mapping.
            inside = at >= from && at < to;
            continue;
        }
        if (inside && std::sscanf(line, "Rss: %ld kB", &rss) == 1) break;
    }
    std::fclose(smaps);
    return rss;
}

TEST(MemoryBlock, ReleasedPagesLeaveMemoryAndReadBackTheFile) {
    const long page = ::sysconf(_SC_PAGESIZE);
    const size_t pages = 64;
    // The extra 100 bytes give the mapping a partial last page, number 64.
    std::string contents(size_t(page) * pages + 100, '\0');
    // i * 7 alone repeats every 256 bytes and would make all pages equal; adding the page number
    // lets a wrongly restored page show.
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = char(i * 7 + i / size_t(page));
    TempFile file(contents);
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(file.path));
    ASSERT_TRUE(block->IsValid());
    const auto readAll = [&] {
        return std::string(reinterpret_cast<const char*>(block->GetData()), block->GetSize()) == contents;
    };
    const struct {
        uint64_t offset, length;
        // An upper bound. With 4096-byte pages the second case allows 24 KiB, for page 0 and pages
        // 60 to 64; the third allows 32 KiB, for pages 0 to 7.
        long atMostKiB; // resident afterwards
    } cases[] = {
        // Whole file, a middle run with partial pages at both ends, ranges
        // past the end and empty ones.
        {0, contents.size(), 0},
        // Pages 1 to 59 go; the first, and 60 to 64 (the last one partial), stay.
        {uint64_t(page) / 2, uint64_t(page) * 60, 6 * page / 1024},
        {uint64_t(page) * 8, uint64_t(1) << 40, 8 * page / 1024},
        {contents.size() + 1, 100, long(contents.size()) / 1024 + 4},
        {0, 0, long(contents.size()) / 1024 + 4},
    };
    for (const auto& c : cases) {
        // Comparing the contents touches every page, so each case starts with the file read in.
        ASSERT_TRUE(readAll());
        block->ReleasePages(c.offset, c.length);
        const long resident = ResidentKiB(block->GetData());
        ASSERT_GE(resident, 0);
        EXPECT_LE(resident, c.atMostKiB) << c.offset << "+" << c.length;
        EXPECT_TRUE(readAll()) << c.offset << "+" << c.length;
    }
}

TEST(BaseObject, TwoThreadsReleasingTheLastTwoReferencesDeleteOnce) {
    static std::atomic<int> deletions{0};
    struct Counted : CBaseObject {
        ~Counted() override { deletions.fetch_add(1); }
    };
    // Many rounds make it likelier that the two releases overlap; the barrier lets both threads go
    // together.
    for (int round = 0; round < 2000; ++round) {
        auto* object = new Counted;
        // The object starts with one reference, so this makes two, one for each thread.
        object->AddRef();
        std::barrier sync(2);
        std::thread a([&] {
            sync.arrive_and_wait();
            object->Release();
        });
        std::thread b([&] {
            sync.arrive_and_wait();
            object->Release();
        });
        a.join();
        b.join();
    }
    EXPECT_EQ(deletions.load(), 2000);
}

} // namespace
