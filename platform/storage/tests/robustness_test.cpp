// Exclusive opening, temporary files that leave nothing behind, and damaged
// files that are refused at open.
#include "StorageTestUtil.h"
#include "TestSupport.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace storage_test;

namespace {

// A child process that holds the file open until the pipe closes.
class Holder {
public:
    // Forks a child that opens the file and reports over one pipe, then waits on the other. The
    // parent reads that report before returning, so holding() is settled once the constructor is
    // done. If a pipe or the fork fails, m_holding stays false.
    explicit Holder(const std::string& path) {
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            IStorage* root = nullptr;
            // The child does not release root, so the file stays open until the process ends.
            const char ok = StgOpenStorage(path.c_str(), kOpenRW, &root) == S_OK ? 'y' : 'n';
            (void)!::write(ready[1], &ok, 1);
            // Blocks until the parent closes its end of the pipe. The child has closed its own
            // copy of that write end above; with it still open, this read would never see end of
            // file.
            char byte;
            (void)!::read(release[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        // Stays 'n' if the child dies before reporting: the parent has closed its own write end,
        // so the read then returns 0 instead of hanging.
        char ok = 'n';
        (void)!::read(ready[0], &ok, 1);
        ::close(ready[0]);
        m_holding = ok == 'y';
    }
    // Closing the pipe comes first because that lets the child exit; waiting first would hang.
    // Once waitpid returns, the child and its hold on the file are gone.
    ~Holder() {
        if (m_release >= 0) ::close(m_release);
        if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

private:
    // -1 means no child, and the destructor then skips the wait: waitpid(-1) would wait for any
    // child of the process.
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_holding = false;
};

// 300 and 70 bytes fall below the 4096-byte cutoff and go to the mini stream, while 5000 and 6000
// bytes take 10 and 12 sectors of their own. The damage cases look elements up by these names.
void makeSample(const std::string& path) {
    StoragePtr root;
    ASSERT_EQ(S_OK, StgCreateStorageEx(path.c_str(), kCreate, root.out()));
    StreamPtr s;
    ASSERT_EQ(S_OK, root->CreateStream(u"mini", kCreate, 0, 0, s.out()));
    ASSERT_TRUE(writeAll(s.get(), pattern(300)));
    ASSERT_EQ(S_OK, root->CreateStream(u"big1", kCreate, 0, 0, s.out()));
    ASSERT_TRUE(writeAll(s.get(), pattern(5000)));
    ASSERT_EQ(S_OK, root->CreateStream(u"big2", kCreate, 0, 0, s.out()));
    ASSERT_TRUE(writeAll(s.get(), pattern(6000)));
    StoragePtr sub;
    ASSERT_EQ(S_OK, root->CreateStorage(u"sub", kCreate, 0, 0, sub.out()));
    ASSERT_EQ(S_OK, sub->CreateStream(u"x", kCreate, 0, 0, s.out()));
    ASSERT_TRUE(writeAll(s.get(), pattern(70)));
}

// Byte-level view of a small file for planting faults: offsets as the
// format defines them.
struct Bytes {
    std::vector<uint8_t> b;
    // Copies in host byte order, which matches the file's little-endian numbers on a little-endian
    // machine. The offset is not checked, so four bytes must exist there.
    uint32_t u32(size_t at) const {
        uint32_t v = 0;
        std::memcpy(&v, &b[at], 4);
        return v;
    }
    void put(size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); }
    // The header fills the first 512 bytes, so sector 0 starts at 512 and sector 3 at 2048.
    size_t sector(uint32_t s) const { return (size_t(s) + 1) * 512; }
    // Offset 76 holds the number of the first FAT sector. With 128 entries of four bytes in it,
    // this holds for sectors 0 to 127; the entry of sector 5 lies 20 bytes in.
    size_t fat(uint32_t s) const { return sector(u32(76)) + 4 * size_t(s); }
    // Offset 48 holds the first directory sector. Entries take 128 bytes, so id 2 lies 256 bytes
    // in, and ids above 3 would need the chain, which is not followed here.
    size_t entry(uint32_t id) const { return sector(u32(48)) + 128 * size_t(id); }
    uint32_t find(const std::u16string& name) const {
        for (uint32_t id = 0; id < 4; ++id) {
            std::u16string n;
            for (size_t i = 0; i < name.size(); ++i)
                n += char16_t(b[entry(id) + 2 * i] | b[entry(id) + 2 * i + 1] << 8);
            // The check behind the name keeps a longer name with the same beginning from matching.
            if (n == name && b[entry(id) + 2 * name.size()] == 0) return id;
        }
        return 0;
    }
};

} // namespace

TEST(CompoundFileLocking, SecondProcessCannotOpenOrReplaceAHeldFile) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string path = (dir / "held.cfb").string();
    makeSample(path);
    const std::vector<uint8_t> before = fileBytes(path);
    {
        Holder child(path);
        // Without a held file the refusals below would prove nothing, so the test stops here.
        ASSERT_TRUE(child.holding());
        StoragePtr root;
        EXPECT_EQ(STG_E_LOCKVIOLATION, StgOpenStorage(path.c_str(), kOpenRW, root.out()));
        // Creating has to take the lock before it truncates; the byte comparison below catches the
        // opposite order.
        EXPECT_EQ(STG_E_LOCKVIOLATION, StgCreateStorageEx(path.c_str(), kCreate, root.out()));
        EXPECT_FALSE(root);
        EXPECT_EQ(before, fileBytes(path)) << "a held file is never truncated";
    }
    StoragePtr root;
    EXPECT_EQ(S_OK, StgOpenStorage(path.c_str(), kOpenRW, root.out())) << "free again once the child is gone";
    StoragePtr second;
    // root still holds the file here. A lock owned by the whole process, like a plain fcntl record
    // lock, would let this second open through.
    EXPECT_EQ(STG_E_LOCKVIOLATION, StgOpenStorage(path.c_str(), kOpenRW, second.out())) << "also within one process";
}

TEST(CompoundFileLocking, TemporaryFilesLeaveNothingBehind) {
    orlix::test::TempDir dir("orlix-stg");
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // serves just to tell an unset variable from a set one.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    auto empty = [&] { return std::filesystem::is_empty(dir.path()); };
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgCreateStorageEx(nullptr, kCreate | STGM_DELETEONRELEASE, root.out()));
        StreamPtr s;
        ASSERT_EQ(S_OK, root->CreateStream(u"a", kCreate, 0, 0, s.out()));
        ASSERT_TRUE(writeAll(s.get(), pattern(10000)));
        EXPECT_EQ(pattern(10000), readAll(s.get()));
        // Checked while root is still open, so a file removed on release would fail here.
        EXPECT_TRUE(empty()) << "unlinked at creation";
    }
    EXPECT_TRUE(empty());
    // A process killed while it holds its temporary file leaves nothing.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t pid = ::fork();
    if (pid == 0) {
        IStorage* root = nullptr;
        StgCreateStorageEx(nullptr, kCreate | STGM_DELETEONRELEASE, &root);
        (void)!::write(ready[1], "x", 1);
        // The child stays here until SIGKILL, which cannot be caught, so no destructor or exit
        // handler gets to clean up.
        for (;;) ::pause();
    }
    char byte;
    // Waits until the child is past its create call; a kill before that would test nothing.
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_TRUE(empty());
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST(CompoundFileLocking, NonFilesAreRefused) {
    orlix::test::TempDir dir("orlix-stg");
    StoragePtr root;
    EXPECT_TRUE(FAILED(StgOpenStorage(dir.path().c_str(), kOpenRW, root.out())));
    EXPECT_TRUE(FAILED(StgCreateStorageEx(dir.path().c_str(), kCreate, root.out())));
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    EXPECT_TRUE(FAILED(StgOpenStorage(fifo.c_str(), kOpenRW, root.out())));
    EXPECT_TRUE(FAILED(StgCreateStorageEx(fifo.c_str(), kCreate, root.out())));
    EXPECT_EQ(STG_E_FILENOTFOUND, StgOpenStorage((dir / "missing").string().c_str(), kOpenRW, root.out()));
    EXPECT_FALSE(root);
}

TEST(CompoundFileDamage, DamagedFilesAreRefusedAtOpen) {
    orlix::test::TempDir dir("orlix-stg");
    const std::string good = (dir / "good.cfb").string();
    makeSample(good);
    // The undamaged bytes stay constant and each case edits its own copy, so faults do not add up.
    const Bytes sample{fileBytes(good)};
    {
        StoragePtr root;
        ASSERT_EQ(S_OK, StgOpenStorage(good.c_str(), kOpenRead, root.out()));
    }
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Each case breaks one rule in an otherwise good image. For the sizes: big1 has 5000 bytes in
    // 10 sectors, while 9000 would need 18 and 4096 just 8. Names are counted in bytes of UTF-16,
    // so a length of 9 cannot occur.
    const Case cases[] = {
        {"signature", [](Bytes& f) { f.b[0] ^= 1; }},
        {"empty", [](Bytes& f) { f.b.clear(); }},
        {"header only", [](Bytes& f) { f.b.resize(512); }},
        {"truncated inside the data", [](Bytes& f) { f.b.resize(f.b.size() - 4096); }},
        {"version 4 with small sectors", [](Bytes& f) { f.b[26] = 4; }},
        {"FAT sector count huge", [](Bytes& f) { f.put(44, 0xFFFFFFF0u); }},
        {"FAT sector outside the file", [](Bytes& f) { f.put(76, 0x00FFFFFFu); }},
        {"directory start outside the file", [](Bytes& f) { f.put(48, 0x7FFFFFFFu); }},
        {"directory chain loops", [](Bytes& f) { f.put(f.fat(f.u32(48)), f.u32(48)); }},
        {"stream chain loops",
         [](Bytes& f) {
             const uint32_t start = f.u32(f.entry(f.find(u"big1")) + 116);
             // Relies on the chain running through neighbouring sectors: start leads to start + 1,
             // which now leads back to start, and the walk meets no end mark.
             f.put(f.fat(start + 1), start);
         }},
        {"two streams share sectors",
         [](Bytes& f) { f.put(f.entry(f.find(u"big2")) + 116, f.u32(f.entry(f.find(u"big1")) + 116)); }},
        {"stream chain points at the FAT", [](Bytes& f) { f.put(f.entry(f.find(u"big1")) + 116, f.u32(76)); }},
        {"stream larger than its chain", [](Bytes& f) { f.put(f.entry(f.find(u"big1")) + 120, 9000); }},
        {"stream shorter than its chain", [](Bytes& f) { f.put(f.entry(f.find(u"big1")) + 120, 4096); }},
        {"mini stream outside the mini stream", [](Bytes& f) { f.put(f.entry(f.find(u"mini")) + 116, 0x1000); }},
        {"tree loops back to itself",
         [](Bytes& f) {
             const uint32_t child = f.u32(f.entry(0) + 76);
             // Offset 68 is the left sibling, so the top entry of the root's tree becomes its own
             // child and a plain descent would not end.
             f.put(f.entry(child) + 68, child);
         }},
        {"tree points past the directory", [](Bytes& f) { f.put(f.entry(0) + 76, 5000); }},
        {"storage child is the root", [](Bytes& f) { f.put(f.entry(f.find(u"sub")) + 76, 0); }},
        {"entry of unknown type", [](Bytes& f) { f.b[f.entry(f.find(u"mini")) + 66] = 7; }},
        {"name length odd", [](Bytes& f) { f.b[f.entry(f.find(u"mini")) + 64] = 9; }},
        {"root is a stream", [](Bytes& f) { f.b[f.entry(0) + 66] = 2; }},
        {"mini FAT count disagrees", [](Bytes& f) { f.put(64, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = sample;
        c.damage(damaged);
        const std::string path = (dir / "damaged.cfb").string();
        writeFile(path, damaged.b);
        StoragePtr root;
        // Opened for writing, so an open that repaired or touched the file before refusing it
        // would show in the comparison below.
        const HRESULT hr = StgOpenStorage(path.c_str(), kOpenRW, root.out());
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_FALSE(root);
        EXPECT_EQ(damaged.b, fileBytes(path)) << "a refused file is left as it was";
    }
}
