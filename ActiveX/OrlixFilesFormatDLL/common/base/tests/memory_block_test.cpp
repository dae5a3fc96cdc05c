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
    orlix::test::TempDir dir{"orlix-block"};
    std::string path = (dir / "block").string();
    explicit TempFile(const std::string& contents) {
        std::ofstream out(path, std::ios::binary);
        out << contents;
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
    EXPECT_FALSE(CMemoryBlock(nullptr, 5).IsValid());
}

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
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(file.path, 1));
    ASSERT_TRUE(block->IsValid());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->GetData()), block->GetSize()), "read only contents");
}

TEST(MemoryBlock, FileTruncatedWhileMappedReadsZerosInsteadOfCrashing) {
    const long page = ::sysconf(_SC_PAGESIZE);
    TempFile file(std::string(size_t(page) * 4, 'x'));
    CRefPtr<CMappedFileMemoryBlock> block(new CMappedFileMemoryBlock(file.path));
    ASSERT_TRUE(block->IsValid());
    ASSERT_EQ(::truncate(file.path.c_str(), page), 0);
    // Pages past the new end would raise SIGBUS; they read as zeros instead.
    CByteStream stream(block.get());
    stream.Seek(uint32_t(page) * 3 + 10);
    EXPECT_EQ(stream.ReadU32LE(), 0u);
    EXPECT_EQ(block->GetData()[0], 'x');
}

TEST(BaseObject, TwoThreadsReleasingTheLastTwoReferencesDeleteOnce) {
    static std::atomic<int> deletions{0};
    struct Counted : CBaseObject {
        ~Counted() override { deletions.fetch_add(1); }
    };
    for (int round = 0; round < 2000; ++round) {
        auto* object = new Counted;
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
