// The file-operation engine on real trees: a manifest taken before and
// after shows that nothing is lost.
#include "FileOperation.h"
#include "ShellItemId.h"
#include "ShellManager.h"
#include "TestSupport.h"
#include "TestTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/mount.h>
#include <cstring>
#include <functional>
#include <memory>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// The bytes 0xff and 0xfe never occur in valid UTF-8, so a path that took a detour through decoded
// text would come back changed and miss the file. The hyphen also ends the second hex escape; a
// letter such as "b" there would be read as part of it.
const QByteArray kBadName("\xff\xfe-bad.bin");

// A tree with every kind of item the engine must handle.
void FillTree(const QByteArray& root) {
    // The root must already exist. Results of the link and FIFO calls below are not checked here,
    // so a failure in them shows up only later, when a manifest or a lookup does not match.
    WriteFile(root + "/a.txt", "alpha\n");
    WriteFile(root + "/empty.dat", "");
    // 1048577 bytes, one more than 1 MiB, so a copy in power-of-two blocks has to handle a last
    // block of a single byte. The 4097 bytes of the nested file do the same around 4096.
    WriteFile(root + "/big.bin", Pattern((1 << 20) + 1, 3));
    WriteFile(root + "/name with space %.txt", "percent");
    WriteFile(root + "/" + kBadName, "not utf-8");
    MakeDir(root + "/sub");
    MakeDir(root + "/sub/deeper");
    WriteFile(root + "/sub/nested.txt", Pattern(4097, 5));
    WriteFile(root + "/sub/deeper/x.md", "# x");
    ::symlink("a.txt", (root + "/link-rel").constData());
    ::symlink("loop2", (root + "/loop1").constData());
    ::symlink("loop1", (root + "/loop2").constData());
    ::symlink("..", (root + "/sub/up").constData());
    ::mkfifo((root + "/x.pdf").constData(), 0644);
    // The times are set last because writing to a file moves its modification time to now. A fixed
    // time far in the past makes a copy that forgot to carry the time over easy to tell from a
    // correct one.
    for (const char* f : {"/a.txt", "/empty.dat", "/big.bin", "/sub/nested.txt", "/sub/deeper/x.md"})
        SetMTime(root + f, 1000000000);
}

// The manifest is taken by value, so the caller's own copy still holds the FIFO and can be
// compared with the source afterwards. Keys are relative to the root of the tree, so only a FIFO
// at the top level is dropped.
Manifest WithoutFifo(Manifest m) {
    m.erase("x.pdf");
    return m;
}

// Uses lstat, so a symlink gives its own inode and not that of its target. The zeroed struct makes
// a path that cannot be read give 0; two missing paths would therefore compare as equal.
ino_t Inode(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st.st_ino;
}

// Uses lstat, so a dangling or looping link counts as present, which a plain stat would deny. Any
// failure of the call, not just a missing name, gives false.
bool Exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Counts down once per progress report and asks for a cancel when the count is used up. With 2,
// the first report leaves 1 and the second leaves 0, so the cancel is seen at the next question
// after the second report. It also keeps the last figures reported, for checks on the totals.
class CCancelAfter : public IProgressSink {
public:
    explicit CCancelAfter(int calls) : m_left(calls) {}
    void Progress(uint64_t done, uint64_t total, const QByteArray&) override {
        lastDone = done;
        lastTotal = total;
        --m_left;
    }
    // Compares with <= because the count keeps falling if further reports arrive after the cancel;
    // a test for exactly 0 would then take the cancel back.
    bool IsCancelled() override { return m_left <= 0; }
    uint64_t lastDone = 0, lastTotal = 0;

private:
    int m_left;
};

} // namespace

// One item that cannot be copied must not stop the others: the result is Failed, yet the rest of
// the tree arrives. The FIFO is reported once, by its full path, and the source manifest must be
// the same after the copy as before.
TEST(FileOperation, CopyTreeKeepsContentsTimesAndLinksAndSkipsFifo) {
    CTempTree t;
    MakeDir(t / "src");
    MakeDir(t / "dst");
    FillTree(t / "src");
    const Manifest before = TakeManifest(t / "src");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    const SOperationResult r = engine.Copy({t / "src"}, t / "dst");
    EXPECT_EQ(r.status, EOperationStatus::Failed); // the FIFO was skipped and reported
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].path, t / "src/x.pdf");
    EXPECT_EQ(TakeManifest(t / "src"), before);
    // The whole source minus the FIFO must be there, with links compared as links. The loop of
    // loop1 and loop2 and the link to the parent folder would send a copy that followed links
    // round in circles or into an error.
    EXPECT_EQ(TakeManifest(t / "dst/src"), WithoutFifo(before));
    EXPECT_TRUE(TempLeftovers(t.Root()).empty());
    struct stat st {};
    ASSERT_EQ(::lstat((t / "dst/src/big.bin").constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Creating entries in a folder updates its modification time, so the engine has to set the
    // time of the copy after the contents are written. Set earlier, it would read as the time of
    // the test run and not 1200000000.
    SetMTime(t / "src/sub", 1200000000);
    ASSERT_TRUE(engine.Copy({t / "src/sub"}, t / "dst").Ok());
    ASSERT_EQ(::lstat((t / "dst/sub").constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000); // a folder keeps its time after being filled
}

// The engine has no user interface here, which is allowed as long as nothing needs an answer. The
// mode, the access time and the modification time are each read back from the copy.
TEST(FileOperation, CopyKeepsModeWithoutSetIdBitsAndBothTimes) {
    CTempTree t;
    WriteFile(t / "tool", "#!/bin/sh\n");
    ::chmod((t / "tool").constData(), 04755);
    // The first entry is the access time and the second the modification time. They differ, so
    // swapping the two in the copy would be noticed.
    timespec times[2] = {{1100000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (t / "tool").constData(), times, 0);
    MakeDir(t / "dst");
    CFileOperationEngine engine(nullptr);
    ASSERT_TRUE(engine.Copy({t / "tool"}, t / "dst").Ok());
    struct stat st {};
    ASSERT_EQ(::stat((t / "dst/tool").constData(), &st), 0);
    // The source has mode 04755. The copy must lose the set-user-ID bit, 04000, and keep the
    // permission bits 0755; the mask 07777 is wide enough to show a set-ID or sticky bit that was
    // left on.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1100000000); // the time of the source before it was read
}

// Every answer is tried for copy and for move. Skipping is a choice of the user and still ends as
// Ok, while Cancel ends as Cancelled; in both cases source and target keep their contents. Only a
// move answered with Replace takes the source away.
TEST(FileOperation, ConflictAnswersTable) {
    struct Row {
        const char* name;
        EConflictAnswer answer;
        bool move;
        QByteArray expectedTarget;
        bool sourceKept;
        EOperationStatus status;
    };
    const Row rows[] = {
        {"copy replace", EConflictAnswer::Replace, false, "new", true, EOperationStatus::Ok},
        {"copy skip", EConflictAnswer::Skip, false, "old", true, EOperationStatus::Ok},
        {"copy cancel", EConflictAnswer::Cancel, false, "old", true, EOperationStatus::Cancelled},
        {"move replace", EConflictAnswer::Replace, true, "new", false, EOperationStatus::Ok},
        {"move skip", EConflictAnswer::Skip, true, "old", true, EOperationStatus::Ok},
        {"move cancel", EConflictAnswer::Cancel, true, "old", true, EOperationStatus::Cancelled},
    };
    // The second pass puts the target on /dev/shm, normally a file system of its own, where a move
    // cannot be a plain rename. Both ways of moving have to give the same results for the same
    // answers.
    for (const char* base : {"/tmp", "/dev/shm"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " into " + base);
            CTempTree src, dst(base);
            WriteFile(src / "f.txt", "new");
            WriteFile(dst / "f.txt", "old");
            CScriptedUi ui;
            ui.replaceAnswers = {row.answer};
            CFileOperationEngine engine(&ui);
            const SOperationResult r =
                row.move ? engine.Move({src / "f.txt"}, dst.Root()) : engine.Copy({src / "f.txt"}, dst.Root());
            EXPECT_EQ(r.status, row.status);
            EXPECT_EQ(ui.conflicts.size(), 1u);
            EXPECT_EQ(ReadFile(dst / "f.txt"), row.expectedTarget);
            EXPECT_EQ(Exists(src / "f.txt"), row.sourceKept);
            // That the source still exists does not show that it is whole, so its contents are
            // read too. After a successful move there is nothing left to read.
            if (row.sourceKept) {
                EXPECT_EQ(ReadFile(src / "f.txt"), "new");
            }
            EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
        }
    }
}

// The items are handled in the order given: 1.txt is moved, 2.txt meets a target and gets the
// Cancel, and 3.txt is not reached. So done is 1, and the finished move is not undone.
TEST(FileOperation, CancelPartWayKeepsCompletedItemsAndLeavesTheRest) {
    CTempTree src, dst;
    WriteFile(src / "1.txt", "one");
    WriteFile(src / "2.txt", "two");
    WriteFile(src / "3.txt", "three");
    WriteFile(dst / "2.txt", "old two");
    CScriptedUi ui;
    ui.replaceAnswers = {EConflictAnswer::Cancel};
    CFileOperationEngine engine(&ui);
    const SOperationResult r = engine.Move({src / "1.txt", src / "2.txt", src / "3.txt"}, dst.Root());
    EXPECT_EQ(r.status, EOperationStatus::Cancelled);
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(ReadFile(dst / "1.txt"), "one");
    EXPECT_EQ(ReadFile(dst / "2.txt"), "old two");
    EXPECT_EQ(ReadFile(src / "2.txt"), "two");
    EXPECT_EQ(ReadFile(src / "3.txt"), "three");
    EXPECT_FALSE(Exists(dst / "3.txt"));
}

TEST(FileOperation, ReplaceAllAppliesToTheRestWithoutAsking) {
    CTempTree src, dst;
    for (const char* n : {"a", "b", "c"}) {
        WriteFile(src / n, "new");
        WriteFile(dst / n, "old");
    }
    CScriptedUi ui;
    // With this flag the one scripted answer stands for the whole batch. All three names collide,
    // but only the first may lead to a question, so one recorded conflict and three replaced files
    // are expected.
    ui.applyToAll = true;
    ui.replaceAnswers = {EConflictAnswer::Replace};
    CFileOperationEngine engine(&ui);
    EXPECT_TRUE(engine.Copy({src / "a", src / "b", src / "c"}, dst.Root()).Ok());
    EXPECT_EQ(ui.conflicts.size(), 1u);
    for (const char* n : {"a", "b", "c"}) EXPECT_EQ(ReadFile(dst / n), "new");
}

TEST(FileOperation, CancelDuringALongCopyDropsThePartialFile) {
    CTempTree src, dst;
    WriteFile(src / "a-small.txt", "small");
    // 5 MiB has to be more than one chunk, so that the cancel falls inside this file and not after
    // its end.
    WriteFile(src / "b-large.bin", Pattern(5u << 20, 1));
    CCancelAfter sink(2); // the small file, then one chunk of the large one
    CFileOperationEngine engine(nullptr, &sink);
    const SOperationResult r = engine.Copy({src / "a-small.txt", src / "b-large.bin"}, dst.Root());
    EXPECT_EQ(r.status, EOperationStatus::Cancelled);
    EXPECT_EQ(ReadFile(dst / "a-small.txt"), "small");
    // Neither the final name nor a temporary part may remain from the interrupted file, while the
    // small file finished before the cancel stays.
    EXPECT_FALSE(Exists(dst / "b-large.bin"));
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
    // The total covers the whole batch and not the current file: 5242880 bytes of the large file
    // plus the 5 bytes of "small" make 5242885.
    EXPECT_EQ(sink.lastTotal, 5u * 1024 * 1024 + 5);
}

TEST(FileOperation, MoveWithinOneFileSystemIsARename) {
    CTempTree t;
    MakeDir(t / "src");
    MakeDir(t / "dst");
    FillTree(t / "src");
    const Manifest before = TakeManifest(t / "src");
    // A rename keeps the inode number, while a copy followed by a delete would give a new one. The
    // numbers have to be taken now, since the source paths are gone after the move.
    const ino_t inode = Inode(t / "src/big.bin");
    const ino_t fifo = Inode(t / "src/x.pdf");
    CFileOperationEngine engine(nullptr);
    const SOperationResult r = engine.Move({t / "src/big.bin", t / "src/x.pdf", t / "src/sub"}, t / "dst");
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(Inode(t / "dst/big.bin"), inode);
    EXPECT_EQ(Inode(t / "dst/x.pdf"), fifo); // renamed, never opened
    // Builds the manifest expected for the moved folder by cutting the four characters "sub/" off
    // each key: "sub/deeper/x.md" becomes "deeper/x.md". The key "sub" itself has no slash and is
    // left out, as a manifest is relative to its root.
    Manifest sub;
    for (const auto& [rel, entry] : before)
        if (rel.startsWith("sub/")) sub[rel.mid(4)] = entry;
    EXPECT_EQ(TakeManifest(t / "dst/sub"), sub);
    EXPECT_FALSE(Exists(t / "src/sub"));
}

TEST(FileOperation, CrossDeviceMoveCopiesThenRemovesEachSource) {
    CTempTree src, dst("/dev/shm");
    FillTree(src.Root());
    const Manifest before = TakeManifest(src.Root());
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    // Only names without a slash are passed. The manifest also lists nested items, and asking for
    // those as well would move them a second time, apart from their folder.
    std::vector<QByteArray> all;
    for (const auto& [rel, entry] : before)
        if (!rel.contains('/')) all.push_back(src / rel);
    const SOperationResult r = engine.Move(all, dst.Root());
    EXPECT_EQ(r.status, EOperationStatus::Failed); // only the FIFO
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(TakeManifest(dst.Root()), WithoutFifo(before));
    Manifest left = TakeManifest(src.Root());
    // Each item that reached the target must be gone from the source, and the FIFO, which was not
    // copied, must be the one thing left. Removing it along with the rest would lose it.
    EXPECT_EQ(left, (Manifest{{"x.pdf", "p"}}));
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}

// Across devices a move is a copy followed by a removal of what was copied. The folder docs cannot
// go because the FIFO is still in it: a.pdf ends up only in the target, the FIFO only in the
// source, and the result is Failed.
TEST(FileOperation, CrossDeviceFolderMoveKeepsAFolderThatStillHoldsASkippedItem) {
    CTempTree src, dst("/dev/shm");
    MakeDir(src / "docs");
    WriteFile(src / "docs/a.pdf", "pdf");
    ::mkfifo((src / "docs/pipe.pdf").constData(), 0644);
    CFileOperationEngine engine(nullptr);
    EXPECT_EQ(engine.Move({src / "docs"}, dst.Root()).status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(dst / "docs/a.pdf"), "pdf");
    EXPECT_FALSE(Exists(src / "docs/a.pdf"));
    EXPECT_TRUE(Exists(src / "docs/pipe.pdf"));
}

// Merging is confirmed once for the folder, and files that collide inside it are asked about on
// their own. Replace as the answer for the folder means merge, not wipe: old.txt, which exists
// only in the target, has to survive.
TEST(FileOperation, FolderOntoFolderMergesAfterOneConfirmation) {
    for (const char* base : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(base);
        CTempTree src, dst(base);
        MakeDir(src / "d");
        WriteFile(src / "d/new.txt", "new");
        WriteFile(src / "d/both.txt", "from source");
        MakeDir(dst / "d");
        WriteFile(dst / "d/old.txt", "old");
        WriteFile(dst / "d/both.txt", "from target");
        CScriptedUi ui;
        ui.mergeAnswers = {EConflictAnswer::Replace};
        ui.replaceAnswers = {EConflictAnswer::Skip};
        CFileOperationEngine engine(&ui);
        EXPECT_TRUE(engine.Move({src / "d"}, dst.Root()).Ok());
        EXPECT_EQ(ReadFile(dst / "d/new.txt"), "new");
        EXPECT_EQ(ReadFile(dst / "d/old.txt"), "old");
        EXPECT_EQ(ReadFile(dst / "d/both.txt"), "from target");
        EXPECT_EQ(ReadFile(src / "d/both.txt"), "from source"); // skipped: still in place
        EXPECT_FALSE(Exists(src / "d/new.txt"));
        // One question for the folder d and one for both.txt. new.txt has no counterpart in the
        // target and causes none.
        EXPECT_EQ(ui.conflicts.size(), 2u);
    }
}

// A file and a folder cannot replace one another, so such a pair is reported as an error and no
// question is asked. Each of the two pairs gives its own error, and nothing on either side
// changes, for a move as for a copy.
TEST(FileOperation, FileOntoFolderAndFolderOntoFileAreErrors) {
    CTempTree src, dst;
    WriteFile(src / "x", "file");
    MakeDir(src / "y");
    MakeDir(dst / "x");
    WriteFile(dst / "y", "target file");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    EXPECT_EQ(engine.Copy({src / "x", src / "y"}, dst.Root()).status, EOperationStatus::Failed);
    EXPECT_EQ(ui.errors.size(), 2u);
    EXPECT_TRUE(ui.conflicts.empty());
    EXPECT_EQ(ReadFile(dst / "y"), "target file");
    EXPECT_EQ(engine.Move({src / "x"}, dst.Root()).status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(src / "x"), "file");
}

TEST(FileOperation, WriteFailureInTheMiddleLosesNothing) {
    // A child process with a file-size limit: the large copy fails part-way
    // with EFBIG (SIGXFSZ ignored), as a full disk would.
    CTempTree src, dst("/dev/shm");
    WriteFile(src / "1-small.txt", "small");
    WriteFile(src / "2-large.bin", Pattern(3u << 20, 9));
    WriteFile(src / "3-after.txt", "after");
    // At 2 MiB this file is above the limit of 1 MiB as well, so its replacement also fails
    // part-way. The old target must still be there afterwards, which rules out truncating or
    // removing it before the new contents are complete.
    WriteFile(src / "4-replace.bin", Pattern(2u << 20, 4));
    WriteFile(dst / "4-replace.bin", "the old target");
    const Manifest before = TakeManifest(src.Root());
    // The size limit applies to a whole process, and an unprivileged one cannot raise its hard
    // limit again. Setting it in a child keeps it away from the tests that run later.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit lim {
            1 << 20, 1 << 20
        };
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::signal(SIGXFSZ, SIG_IGN);
        // Checks made by the test library in the child would not reach the parent, so the outcome
        // is folded into the exit status. Leaving by _exit and not by returning keeps the child
        // from running the destructors of src and dst and the remaining tests.
        CScriptedUi ui;
        ui.replaceAnswers = {EConflictAnswer::Replace};
        CFileOperationEngine engine(&ui);
        const SOperationResult r = engine.Move(
            {src / "1-small.txt", src / "2-large.bin", src / "3-after.txt", src / "4-replace.bin"}, dst.Root());
        // Two errors are expected, for the files of 3 MiB and 2 MiB. The two small files fit under
        // the limit and must be moved even though a failure comes between them.
        const bool efbig = ui.errors.size() == 2 && ui.errors[0].error == EFBIG;
        ::_exit(r.status == EOperationStatus::Failed && efbig ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Every original file is complete on one side or the other.
    Manifest now = TakeManifest(src.Root());
    // Joins both sides into one manifest. It starts with 2-large.bin and 4-replace.bin, still in
    // the source, and gains the two small files from the target. The target's 4-replace.bin is the
    // old one and is passed over while the source has its own; had the source lost it, the old
    // contents would enter here and the comparison would fail.
    for (const auto& [rel, entry] : TakeManifest(dst.Root()))
        if (rel != "4-replace.bin" || !now.count(rel)) now[rel] = entry;
    EXPECT_EQ(now, before);
    EXPECT_FALSE(Exists(src / "1-small.txt"));
    EXPECT_TRUE(Exists(src / "2-large.bin"));
    EXPECT_FALSE(Exists(src / "3-after.txt"));
    EXPECT_EQ(ReadFile(dst / "4-replace.bin"), "the old target");
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}

// Two kinds of no are told apart: a valid name that is already taken gives Failed, while a name
// that cannot be used at all gives Refused. The first holds for a folder renamed onto a file too.
TEST(FileOperation, RenameNeverReplacesAndChecksTheName) {
    CTempTree t;
    WriteFile(t / "a.txt", "a");
    WriteFile(t / "b.txt", "b");
    MakeDir(t / "dir");
    CFileOperationEngine engine(nullptr);
    EXPECT_EQ(engine.Rename(t / "a.txt", "b.txt").status, EOperationStatus::Failed);
    EXPECT_EQ(engine.Rename(t / "dir", "b.txt").status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(t / "a.txt"), "a");
    EXPECT_EQ(ReadFile(t / "b.txt"), "b");
    // The last two entries are a name of 256 bytes, one above the usual limit of 255, and a name
    // with a zero byte inside. The latter needs its length given, or the constructor would stop at
    // the zero and make it "a".
    const QByteArray refused[] = {"../x", "a/b", "", ".", "..", QByteArray(256, 'n'), QByteArray("a\0b", 3)};
    for (const QByteArray& name : refused) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(engine.Rename(t / "a.txt", name).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.NewFolder(t.Root(), name).status, EOperationStatus::Refused);
    }
    EXPECT_EQ(ReadFile(t / "a.txt"), "a");
    EXPECT_FALSE(Exists(t / "x"));
    // The longest name allowed must pass, so that the limit is not one too low. The rename after
    // it shows that a name need not be valid UTF-8 to be accepted.
    const QByteArray longest(255, 'n');
    EXPECT_TRUE(engine.Rename(t / "a.txt", longest).Ok());
    EXPECT_EQ(ReadFile(t / longest), "a");
    EXPECT_TRUE(engine.Rename(t / longest, kBadName).Ok());
    EXPECT_EQ(ReadFile(t / kBadName), "a");
}

// An existing folder of the same name is a failure as well, not a quiet success, so a caller can
// rely on Ok meaning that the folder in targets is new.
TEST(FileOperation, NewFolderNeverReplaces) {
    CTempTree t;
    WriteFile(t / "taken", "data");
    CFileOperationEngine engine(nullptr);
    const SOperationResult r = engine.NewFolder(t.Root(), "New Folder");
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.targets.at(0), t / "New Folder");
    EXPECT_EQ(engine.NewFolder(t.Root(), "New Folder").status, EOperationStatus::Failed);
    EXPECT_EQ(engine.NewFolder(t.Root(), "taken").status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(t / "taken"), "data");
}

TEST(FileOperation, AFolderNeverGoesIntoItself) {
    CTempTree t;
    MakeDir(t / "A");
    MakeDir(t / "A/sub");
    WriteFile(t / "A/sub/f", "f");
    ::symlink((t / "A/sub").constData(), (t / "via-link").constData());
    const Manifest before = TakeManifest(t.Root());
    CFileOperationEngine engine(nullptr);
    // The three destinations are the folder itself, a folder below it, and a link elsewhere that
    // leads below it. The last one does not look nested by its path, so it is caught only when the
    // link is resolved before comparing.
    for (const QByteArray& dest : {t / "A", t / "A/sub", t / "via-link"}) {
        SCOPED_TRACE(dest.toStdString());
        EXPECT_EQ(engine.Copy({t / "A"}, dest).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Move({t / "A"}, dest).status, EOperationStatus::Refused);
    }
    EXPECT_EQ(TakeManifest(t.Root()), before);
}

// A move into the folder where the item already is succeeds and changes nothing, which the
// unchanged inode shows. A copy there cannot use the same name and gets a new one instead of
// asking about a conflict.
TEST(FileOperation, SameFolderCopyMakesCopyNamesAndMoveIsANoOp) {
    CTempTree t;
    WriteFile(t / "report.pdf", "pdf");
    MakeDir(t / "folder.d");
    CFileOperationEngine engine(nullptr);
    const ino_t inode = Inode(t / "report.pdf");
    EXPECT_TRUE(engine.Move({t / "report.pdf"}, t.Root()).Ok());
    EXPECT_EQ(Inode(t / "report.pdf"), inode);
    EXPECT_TRUE(engine.Copy({t / "report.pdf"}, t.Root()).Ok());
    EXPECT_TRUE(engine.Copy({t / "report.pdf"}, t.Root()).Ok());
    EXPECT_TRUE(engine.Copy({t / "folder.d"}, t.Root()).Ok());
    // The mark goes before the extension, and the number starts with the second copy: first
    // "(copy)", then "(copy 2)". The dot in the name of a folder does not start an extension, so
    // folder.d becomes "folder.d (copy)".
    EXPECT_EQ(ReadFile(t / "report (copy).pdf"), "pdf");
    EXPECT_EQ(ReadFile(t / "report (copy 2).pdf"), "pdf");
    EXPECT_TRUE(Exists(t / "folder.d (copy)"));
    // A leading dot does not start an extension either, so the mark goes at the end of .bashrc.
    // The number 1 is not written out, while 3 gives "(copy 3)".
    EXPECT_EQ(CopyNameFor(".bashrc", 1, false), ".bashrc (copy)");
    EXPECT_EQ(CopyNameFor("noext", 3, false), "noext (copy 3)");
}

TEST(FileOperation, ProtectedItemsAreNeverMovedRenamedOrDeleted) {
    CTempTree t;
    MakeDir(t / "home");
    MakeDir(t / "dst");
    // The home folder is protected by what HOME says, so the test points it at a temporary folder
    // and puts the old value back at the end. The variable belongs to the whole process, and later
    // tests would see the change.
    const QByteArray savedHome = qgetenv("HOME");
    ::setenv("HOME", (t / "home").constData(), 1);
    CScriptedUi ui;
    // The scripted answer is Yes, so that a refusal below can only come from the protection and
    // not from a declined question.
    ui.confirmDelete = true;
    CFileOperationEngine engine(&ui, nullptr, CTrash(t / "trash"));
    for (const QByteArray& p : {t / "home", QByteArray("/"), QByteArray("/proc")}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_EQ(engine.Move({p}, t / "dst").status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Rename(p, "renamed").status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Delete({p}).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.DeletePermanently({p}).status, EOperationStatus::Refused);
    }
    // The refusal comes before any question; a user should not be asked to confirm something that
    // will not be done.
    EXPECT_EQ(ui.deleteAsked, 0);
    EXPECT_TRUE(Exists(t / "home"));
    EXPECT_TRUE(engine.Copy({t / "home"}, t / "dst").Ok()); // copying is fine
    ::setenv("HOME", savedHome.constData(), 1);
}

// The scripted answer is No unless a test changes it, and the first call must then end as
// Cancelled with everything in place. The second call, after a Yes, removes the link and the FIFO
// as names in the folder; the file behind the link must still be there.
TEST(FileOperation, PermanentDeleteNeedsAnExplicitYesAndNeverFollowsLinks) {
    CTempTree t, outside;
    WriteFile(outside / "keep.txt", "keep");
    MakeDir(t / "d");
    ::symlink(outside.Root().constData(), (t / "d/link-out").constData());
    ::mkfifo((t / "d/pipe").constData(), 0644);
    WriteFile(t / "d/" + kBadName, "x");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    EXPECT_EQ(engine.DeletePermanently({t / "d"}).status, EOperationStatus::Cancelled);
    EXPECT_EQ(ui.deleteAsked, 1);
    EXPECT_TRUE(Exists(t / "d/pipe"));
    ui.confirmDelete = true;
    EXPECT_TRUE(engine.DeletePermanently({t / "d"}).Ok());
    EXPECT_FALSE(Exists(t / "d"));
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
}

TEST(FileOperation, PathsLongerThanTheOldLimitWork) {
    CTempTree t;
    QByteArray deep = t.Root();
    for (int i = 0; i < 4; ++i) {
        // Each level adds a slash and 90 letters, 91 bytes, so four levels add 364 to the root
        // path. Each single name stays well below the limit for names; only the whole path is
        // long.
        deep += "/" + QByteArray(90, static_cast<char>('a' + i));
        MakeDir(deep);
    }
    ASSERT_GT(deep.size(), 300);
    WriteFile(t / "doc.pdf", "pdf");
    MakeDir(t / "folder");
    WriteFile(t / "folder/in.txt", "in");
    CFileOperationEngine engine(nullptr);
    // Copy, rename and move are all run on the deep folder, with a file and a folder, so that the
    // long path is used as a source and as a destination.
    EXPECT_TRUE(engine.Copy({t / "doc.pdf", t / "folder"}, deep).Ok());
    EXPECT_EQ(ReadFile(deep + "/doc.pdf"), "pdf");
    EXPECT_EQ(ReadFile(deep + "/folder/in.txt"), "in");
    EXPECT_TRUE(engine.Rename(deep + "/doc.pdf", "renamed.pdf").Ok());
    EXPECT_TRUE(engine.Move({deep + "/renamed.pdf"}, t.Root()).Ok());
    EXPECT_EQ(ReadFile(t / "renamed.pdf"), "pdf");
}

TEST(FileOperation, SymlinksAreCopiedAsLinksNeverFollowed) {
    CTempTree t, outside;
    WriteFile(outside / "secret.txt", "outside");
    MakeDir(t / "src");
    ::symlink(outside.Root().constData(), (t / "src/to-outside").constData());
    ::symlink("/nonexistent/target", (t / "src/dangling").constData());
    ::symlink("self", (t / "src/self").constData());
    MakeDir(t / "dst");
    for (const char* base : {"/tmp", "/dev/shm"}) {
        SCOPED_TRACE(base);
        CTempTree dst(base);
        CFileOperationEngine engine(nullptr);
        ASSERT_TRUE(engine.Copy({t / "src"}, dst.Root()).Ok());
        // Compares what the links say and not where they lead. The dangling link and the link to
        // itself cannot be opened, so the copy succeeds only if links are read as links.
        EXPECT_EQ(TakeManifest(dst / "src"), TakeManifest(t / "src"));
        EXPECT_EQ(TakeManifest(outside.Root()).size(), 1u);
        ASSERT_TRUE(engine.Copy({t / "src/to-outside"}, dst.Root()).Ok()); // a top-level link too
        // The manifest entry of a link is "l " and its target text. Had the link been followed,
        // to-outside would be a real folder here, with secret.txt in it.
        EXPECT_EQ(TakeManifest(dst.Root()).at("to-outside"), "l " + outside.Root());
    }
}

TEST(FileOperation, ANameThatAppearsDuringTheCopyIsNeverOverwrittenWithoutAnAnswer) {
    // Another program creates the target while the copy runs.
    class CIntruder : public IProgressSink {
    public:
        explicit CIntruder(QByteArray path) : m_path(std::move(path)) {}
        // The file is written at the first report only, when the engine has already begun a copy
        // to a name that was free. Writing again at a later report could overwrite the finished
        // copy and spoil the check after Replace.
        void Progress(uint64_t, uint64_t, const QByteArray&) override {
            if (!m_done) WriteFile(m_path, "written by someone else");
            m_done = true;
        }
        bool IsCancelled() override { return false; }

    private:
        QByteArray m_path;
        bool m_done = false;
    };
    for (EConflictAnswer answer : {EConflictAnswer::Skip, EConflictAnswer::Replace, EConflictAnswer::Cancel}) {
        CTempTree src, dst("/dev/shm"); // across devices: a real copy
        // 3 MiB gives the copy time to report progress before it is complete, so the foreign file
        // appears between the start and the moment the copy takes its final name.
        WriteFile(src / "big.bin", Pattern(3u << 20, 2));
        CIntruder intruder(dst / "big.bin");
        CScriptedUi ui;
        ui.replaceAnswers = {answer};
        CFileOperationEngine engine(&ui, &intruder);
        const SOperationResult r = engine.Move({src / "big.bin"}, dst.Root());
        // The target was free at the start, so this one question can only come from finding the
        // name taken at the end. Putting the copy in place must therefore fail on an existing name
        // instead of replacing it silently.
        ASSERT_EQ(ui.conflicts.size(), 1u);
        if (answer == EConflictAnswer::Replace) {
            EXPECT_TRUE(r.Ok());
            EXPECT_EQ(ReadFile(dst / "big.bin"), Pattern(3u << 20, 2));
        } else {
            // Skip and Cancel leave both files whole: the foreign one under the target name and
            // the original in the source, which a move may remove only once its copy is in place.
            EXPECT_EQ(ReadFile(dst / "big.bin"), "written by someone else");
            EXPECT_EQ(ReadFile(src / "big.bin"), Pattern(3u << 20, 2));
        }
        EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
    }
}

namespace {

// Runs a command line of a real tool; the test fails naming the package when it is missing.
void RunTool(const std::string& command) {
    ASSERT_EQ(orlix::test::run(command).exitCode, 0) << command << " (coreutils)";
}

// Paths become part of a shell command line, where a space or a special character would otherwise
// split or change the command.
std::string Quoted(const QByteArray& path) { return orlix::test::quote(path.toStdString()); }

// The word struct is needed in the return type because stat is also the name of a function. A path
// that cannot be read gives a struct of zeros.
struct stat StatOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

// A process id that no longer runs.
pid_t DeadPid() {
    // The child ends at once and the wait collects it. Without the wait it would stay as a zombie,
    // whose id still counts as existing. The id holds as dead only until the system gives it out
    // again.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace

TEST(FileOperation, AKillMidCopyLeavesNoPartFile) {
    struct Row {
        const char* base;
        bool move;
        const char* item;
    };
    // Moves are listed for /dev/shm only: within one file system a move is a rename, with no
    // blocks between which it could be killed. One item has a free target name and the other an
    // existing target to replace.
    const Row rows[] = {{"/tmp", false, "large.bin"},
                        {"/tmp", false, "replaced.bin"},
                        {"/dev/shm", false, "large.bin"},
                        {"/dev/shm", true, "large.bin"},
                        {"/dev/shm", true, "replaced.bin"}};
    for (const Row& row : rows) {
        {
            const bool move = row.move;
            const char* base = row.base;
            SCOPED_TRACE(std::string(base) + (move ? " move " : " copy ") + row.item);
            CTempTree src, dst(base);
            // 8 MiB here and 4 MiB for the other file leave data to copy after the second block,
            // so the kill falls in the middle.
            WriteFile(src / "large.bin", Pattern(8u << 20, 7));
            WriteFile(dst / "replaced.bin", "old");
            WriteFile(src / "replaced.bin", Pattern(4u << 20, 8));
            const Manifest before = TakeManifest(src.Root());
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // Killed after the second block of the file.
                class CKiller : public IProgressSink {
                public:
                    void Progress(uint64_t, uint64_t, const QByteArray&) override {
                        // SIGKILL cannot be caught, so no destructor or signal handler of the
                        // child can tidy up. A clean target folder then has to come from the way
                        // the part is written, not from code that runs afterwards.
                        if (++m_calls == 2) ::raise(SIGKILL);
                    }
                    bool IsCancelled() override { return false; }

                private:
                    int m_calls = 0;
                } killer;
                CScriptedUi ui;
                ui.replaceAnswers = {EConflictAnswer::Replace};
                CFileOperationEngine engine(&ui, &killer);
                if (move)
                    engine.Move({src / row.item}, dst.Root());
                else
                    engine.Copy({src / row.item}, dst.Root());
                ::_exit(3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            // A child that got through the whole operation would leave with status 3. That means
            // the kill never happened, and the checks below would prove nothing.
            ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
            EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
            EXPECT_FALSE(Exists(dst / "large.bin"));
            EXPECT_EQ(TakeManifest(src.Root()), before);
            // The old target keeps its name and contents until the new file is complete. Had it
            // been opened for writing directly, it would now be cut short.
            EXPECT_EQ(ReadFile(dst / "replaced.bin"), "old");
        }
    }
}

// Only parts this machine wrote are judged by their process: a shared
// folder may hold another machine's copy in progress under any process id.
TEST(FileOperation, PartsOfDeadProcessesOfThisMachineGoAtTheNextCopyIntoTheFolder) {
    CTempTree src, dst;
    WriteFile(src / "a.txt", "a");
    const QByteArray dead = QByteArray::number(DeadPid());
    // Picks a mark that is sure to differ from that of this machine: if ours happens to be the
    // first constant, the other one is used.
    const QByteArray otherMachine = MachineMark() == "0123456789ab" ? "ba9876543210" : "0123456789ab";
    struct Row {
        QByteArray name;
        bool cleared;
    };
    // A part is cleared only if it names this machine and a process that is gone, as in the first
    // row. Each other row breaks one condition: a running process, another machine, no machine, or
    // text where the process id should be.
    const Row rows[] = {
        {TemporaryPartName(DeadPid(), "1f"), true},
        {TemporaryPartName(::getppid(), "2f"), false}, // its process still runs
        {".orlix-" + dead + "-3f." + otherMachine + ".part", false},
        {".orlix-" + dead + "-4f.part", false}, // no machine named: nobody knows whose
        {".orlix-notapid." + MachineMark() + ".part", false},
    };
    // The parts must be in place before the copy starts, since it is the copy into this folder
    // that clears them. A part that is not cleared must not disturb the copy either.
    for (const Row& row : rows) WriteFile(dst / row.name, "part");
    CFileOperationEngine engine(nullptr);
    ASSERT_TRUE(engine.Copy({src / "a.txt"}, dst.Root()).Ok());
    for (const Row& row : rows) EXPECT_EQ(Exists(dst / row.name), !row.cleared) << row.name.toStdString();
    EXPECT_EQ(ReadFile(dst / "a.txt"), "a");
}

TEST(FileOperation, SparseFilesKeepTheirHoles) {
    CTempTree src;
    const QByteArray file = src / "sparse.img";
    // Builds data, hole, data, hole: 4 KiB at the start, 4 KiB at 65536 * 4096 = 256 MiB, then an
    // end moved out to 512 MiB. No data follows the last hole, so a copy that only writes the data
    // pieces would end up too short.
    RunTool("dd if=/dev/urandom of=" + Quoted(file) + " bs=4096 count=1 status=none");
    RunTool("dd if=/dev/urandom of=" + Quoted(file) + " bs=4096 count=1 seek=65536 conv=notrunc status=none");
    RunTool("truncate -s 512M " + Quoted(file));
    CTempTree refDir;
    const QByteArray reference = refDir / "reference.img"; // for cmp, made by cp
    // A move takes the source away, so a second file is needed to compare with and to rebuild the
    // source from. Its timestamps are kept, so the figures in srcSt stay right for the rows that
    // follow.
    RunTool("cp --sparse=always --preserve=timestamps " + Quoted(file) + " " + Quoted(reference));
    const struct stat srcSt = StatOf(file);
    ASSERT_EQ(srcSt.st_size, 512 << 20);
    ASSERT_LT(srcSt.st_blocks, 2048); // the source really is sparse (< 1 MB on disk)
    struct Row {
        const char* base;
        bool move;
    };
    for (const Row& row : {Row{"/tmp", false}, Row{"/dev/shm", false}, Row{"/dev/shm", true}}) {
        SCOPED_TRACE(std::string(row.base) + (row.move ? " move" : " copy"));
        CTempTree dst(row.base);
        CScriptedUi ui;
        // The count is far too high to run out, so this sink does not cancel; it is here for its
        // record of the last figures.
        CCancelAfter sink(1 << 30);
        CFileOperationEngine engine(&ui, &sink);
        const SOperationResult r = row.move ? engine.Move({file}, dst.Root()) : engine.Copy({file}, dst.Root());
        EXPECT_EQ(Exists(file), !row.move);
        ASSERT_TRUE(r.Ok());
        // Contents compared by cmp, the times and sizes by stat.
        const QByteArray copy = dst / "sparse.img";
        RunTool("cmp " + Quoted(reference) + " " + Quoted(copy));
        if (row.move) // for the next row
            RunTool("cp --sparse=always --preserve=timestamps " + Quoted(reference) + " " + Quoted(file));
        const struct stat dstSt = StatOf(copy);
        EXPECT_EQ(dstSt.st_size, srcSt.st_size);
        EXPECT_EQ(dstSt.st_mtim.tv_sec, srcSt.st_mtim.tv_sec);
        // The 64 extra blocks, 32 KiB, leave room for file systems that allocate differently. A
        // copy with its holes filled in would take about 512 MiB / 512 = 1048576 blocks, far above
        // that.
        EXPECT_LE(dstSt.st_blocks, srcSt.st_blocks + 64) << "allocated 512-byte blocks";
        EXPECT_EQ(sink.lastDone, sink.lastTotal); // holes count as done
    }
}

TEST(FileOperation, MovingOrDeletingATreeWithAMountedVolumeInsideIsRefusedFirst) {
    CTempTree src, dst("/dev/shm");
    MakeDir(src / "tree");
    MakeDir(src / "tree/vol");
    WriteFile(src / "tree/before.txt", "outside the volume");
    // Mounting needs privileges, so the test is skipped where it is not allowed. The file written
    // after this line lies on the volume, the one written before it beside the volume.
    CTestMount mount(src / "tree/vol", "size=4m");
    if (!mount.Ok()) GTEST_SKIP() << mount.Error().toStdString();
    WriteFile(src / "tree/vol/on-volume.txt", "on the volume");
    const Manifest before = TakeManifest(src.Root());
    CScriptedUi ui;
    ui.confirmDelete = true;
    CFileOperationEngine engine(&ui, nullptr, CTrash(src / "trash"));
    // A second destination, meant to lie on the file system of the source. There a move would be a
    // rename, while to /dev/shm it would be a copy and a removal; both must be refused.
    CTempTree sameFs;
    const QString expected = "\"" + QString::fromUtf8(src / "tree") + "\": The folder holds the mounted volume \"" +
                             QString::fromUtf8(src / "tree/vol") + "\"; it cannot be moved or deleted.";
    const std::function<SOperationResult()> operations[] = {
        [&] { return engine.Move({src / "tree"}, dst.Root()); },
        [&] { return engine.Move({src / "tree"}, sameFs.Root()); },
        [&] { return engine.Delete({src / "tree"}); },
        [&] { return engine.DeletePermanently({src / "tree"}); },
    };
    for (size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE(i);
        ui.shown.clear();
        EXPECT_EQ(operations[i]().status, EOperationStatus::Refused);
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0], expected);
        // Checked after every operation: a refusal halfway would show as files missing from the
        // source or already present in a destination.
        EXPECT_EQ(TakeManifest(src.Root()), before);
        EXPECT_TRUE(TakeManifest(dst.Root()).empty());
        EXPECT_TRUE(TakeManifest(sameFs.Root()).empty());
    }
    EXPECT_EQ(ui.deleteAsked, 0);
    EXPECT_TRUE(engine.Copy({src / "tree"}, dst.Root()).Ok()); // copying takes nothing away
    EXPECT_EQ(ReadFile(src / "tree/vol/on-volume.txt"), "on the volume");
}

TEST(FileOperation, ACopyLargerThanTheFreeSpaceIsRefusedBeforeItStarts) {
    CTempTree src, dst;
    CTestMount mount(dst.Root(), "size=1m");
    if (!mount.Ok()) GTEST_SKIP() << mount.Error().toStdString();
    // This file would fit on the volume of 1 MiB, but the batch is judged as a whole. It must not
    // be copied ahead of a refusal caused by the large one.
    WriteFile(src / "small.txt", "fits");
    WriteFile(src / "large.bin", Pattern(4u << 20, 1));
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        CScriptedUi ui;
        CFileOperationEngine engine(&ui);
        const SOperationResult r = move ? engine.Move({src / "small.txt", src / "large.bin"}, dst.Root())
                                        : engine.Copy({src / "small.txt", src / "large.bin"}, dst.Root());
        EXPECT_EQ(r.status, EOperationStatus::Refused);
        ASSERT_EQ(ui.shown.size(), 1u);
        // 4 MiB plus the 4 bytes of "fits" are 4194308 bytes. Divided by 1048576 that is shown as
        // 4.0 MB; with units of a million it would read 4.2.
        EXPECT_EQ(ui.shown[0], "\"" + QString::fromUtf8(dst.Root()) +
                                   "\": There is not enough free space: 4.0 MB is needed, 1.0 MB is free.");
        EXPECT_TRUE(TakeManifest(dst.Root()).empty());
        EXPECT_TRUE(Exists(src / "large.bin"));
        EXPECT_TRUE(Exists(src / "small.txt"));
    }
    CFileOperationEngine engine(nullptr);
    EXPECT_TRUE(engine.Copy({src / "small.txt"}, dst.Root()).Ok());
    EXPECT_EQ(ReadFile(dst / "small.txt"), "fits");
}

TEST(FileOperation, ABatchWithAMissingSourceDoesTheRestAndReportsIt) {
    struct Row {
        const char* name;
        int operation; // 0 copy, 1 move, 2 delete, 3 delete permanently
    };
    for (const Row& row : {Row{"copy", 0}, Row{"move", 1}, Row{"delete", 2}, Row{"delete permanently", 3}}) {
        SCOPED_TRACE(row.name);
        CTempTree src, dst;
        WriteFile(src / "a.txt", "a");
        WriteFile(src / "c.txt", "c");
        CScriptedUi ui;
        // Needed for the permanent delete, which without a Yes would end as Cancelled before it
        // met the missing item.
        ui.confirmDelete = true;
        CFileOperationEngine engine(&ui, nullptr, CTrash(dst / "trash"));
        // The missing item is in the middle, so a done count of 2 shows that the batch went on
        // past it.
        const std::vector<QByteArray> items{src / "a.txt", src / "b-gone.txt", src / "c.txt"};
        const SOperationResult r = row.operation == 0   ? engine.Copy(items, dst.Root())
                                   : row.operation == 1 ? engine.Move(items, dst.Root())
                                   : row.operation == 2 ? engine.Delete(items)
                                                        : engine.DeletePermanently(items);
        EXPECT_EQ(r.status, EOperationStatus::Failed);
        EXPECT_EQ(r.done, 2);
        ASSERT_EQ(ui.errors.size(), 1u);
        EXPECT_EQ(ShownText(ui.errors[0]),
                  "\"" + QString::fromUtf8(src / "b-gone.txt") + "\": The item no longer exists.");
        if (row.operation >= 2) {
            EXPECT_FALSE(Exists(src / "a.txt"));
            EXPECT_FALSE(Exists(src / "c.txt"));
            // Only the ordinary delete puts items in the trash, where the contents lie in the
            // subfolder "files"; after a permanent delete there is nothing to look for.
            if (row.operation == 2) {
                EXPECT_EQ(ReadFile(dst / "trash/files/c.txt"), "c");
            }
        } else {
            EXPECT_EQ(ReadFile(dst / "a.txt"), "a");
            EXPECT_EQ(ReadFile(dst / "c.txt"), "c");
        }
    }
}

TEST(FileOperation, RefusalsAndFailedRenamesShowOneMessageWithTheItemAndTheReason) {
    CTempTree t;
    MakeDir(t / "A");
    MakeDir(t / "A/sub");
    WriteFile(t / "a.txt", "a");
    WriteFile(t / "b.txt", "b");
    MakeDir(t / "locked");
    WriteFile(t / "locked/in.txt", "in");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    const QString A = QString::fromUtf8(t / "A"), a = QString::fromUtf8(t / "a.txt");
    const QString b = QString::fromUtf8(t / "b.txt");
    struct Row {
        std::function<SOperationResult()> run;
        QString message;
    };
    const Row rows[] = {
        {[&] { return engine.Copy({t / "A"}, t / "A/sub"); },
         "\"" + A + "\": A folder cannot be copied or moved into itself."},
        {[&] { return engine.Move({t / "A"}, t / "A"); },
         "\"" + A + "\": A folder cannot be copied or moved into itself."},
        // A collision names the item that is there.
        {[&] { return engine.Rename(t / "a.txt", "b.txt"); }, "\"" + b + "\": An item with this name already exists."},
        {[&] { return engine.Rename(t / "a.txt", "a/b"); }, "\"" + a + "\": A name cannot contain \"/\"."},
        {[&] { return engine.Rename(t / "a.txt", ""); }, "\"" + a + "\": A name cannot be empty."},
        {[&] { return engine.NewFolder(t.Root(), "a.txt"); }, "\"" + a + "\": An item with this name already exists."},
    };
    // Each row must give exactly one message. The list is emptied first, because the same user
    // interface serves all rows and would still hold the text of the one before.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        ui.shown.clear();
        EXPECT_FALSE(row.run().Ok());
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0], row.message);
    }
    // Permission denied: a read-only mount when we may mount (root passes
    // permission bits), the folder's mode otherwise.
    ui.shown.clear();
    QString reason;
    // Declared after t and outside the branch, so the mount object lives through the rename below
    // and is destroyed before the tree it is mounted in.
    std::unique_ptr<CTestMount> readOnly;
    if (::geteuid() == 0) {
        readOnly = std::make_unique<CTestMount>(t / "locked", "size=1m");
        ASSERT_TRUE(readOnly->Ok()) << readOnly->Error().toStdString();
        // The new mount hides the in.txt written earlier, so the file is made again on it. This
        // has to happen before the remount, after which nothing can be written.
        WriteFile(t / "locked/in.txt", "in");
        ASSERT_EQ(::mount(nullptr, (t / "locked").constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        reason = QString::fromLocal8Bit(std::strerror(EROFS));
    } else {
        ::chmod((t / "locked").constData(), 0555);
        reason = QString::fromLocal8Bit(std::strerror(EACCES));
    }
    EXPECT_EQ(engine.Rename(t / "locked/in.txt", "out.txt").status, EOperationStatus::Failed);
    ASSERT_EQ(ui.shown.size(), 1u);
    // Here the message names the item to be renamed and adds the system's own text for the error.
    // That differs from a collision, where the item in the way is named.
    EXPECT_EQ(ui.shown[0], "\"" + QString::fromUtf8(t / "locked/in.txt") + "\": " + reason);
    ::chmod((t / "locked").constData(), 0755);
}

TEST(FileOperation, AConflictTellsTheOperationAndBothSizesAndTimes) {
    CTempTree src, dst;
    WriteFile(src / "f.txt", "newer and longer");
    WriteFile(dst / "f.txt", "old");
    SetMTime(src / "f.txt", 1300000000);
    SetMTime(dst / "f.txt", 1200000000);
    for (const bool move : {false, true}) {
        // No answer is scripted, only the question is examined. The second pass relies on the
        // first having left both files as they were, since it expects the same sizes and times.
        CScriptedUi ui;
        CFileOperationEngine engine(&ui);
        move ? engine.Move({src / "f.txt"}, dst.Root()) : engine.Copy({src / "f.txt"}, dst.Root());
        ASSERT_EQ(ui.conflicts.size(), 1u);
        const SConflict& c = ui.conflicts[0];
        EXPECT_EQ(c.move, move);
        // "newer and longer" is 16 bytes and "old" is 3. All four figures differ, so mixing up
        // source and target or size and time would show.
        EXPECT_EQ(c.sourceSize, 16);
        EXPECT_EQ(c.targetSize, 3);
        EXPECT_EQ(c.sourceTime, 1300000000);
        EXPECT_EQ(c.targetTime, 1200000000);
    }
}

// A folder seen at a second path through a bind mount, or reached through
// a symlinked ancestor, is still itself: copying or moving it there is
// refused before anything is written.
TEST(FileOperation, AFolderNeverGoesIntoItselfThroughABindMountOrALinkedAncestor) {
    CTempTree t;
    MakeDir(t / "A");
    MakeDir(t / "A/sub");
    WriteFile(t / "A/sub/f.txt", "f");
    MakeDir(t / "other");
    ::symlink((t / "A").constData(), (t / "other/linked").constData());
    MakeDir(t / "view");
    // A bind mount shows the same folder, with the same device and inode numbers, under a second
    // path. Resolving links does not lead from view back to A, so comparing resolved paths alone
    // would miss it.
    const bool bound = ::mount((t / "A").constData(), (t / "view").constData(), nullptr, MS_BIND, nullptr) == 0;
    // The reason is saved at once, since later system calls may change errno. It is used only at
    // the end, in the message of the skipped test.
    const std::string whyNot = bound ? "" : std::string("bind mount refused: ") + std::strerror(errno);
    struct Row {
        QByteArray source, destination;
        bool needsMount;
    };
    const Row rows[] = {
        {t / "A", t / "other/linked/sub", false}, // a symlinked ancestor
        {t / "A", t / "view/sub", true},          // the same folder through the bind mount
        {t / "A", t / "view", true},
        {t / "view", t / "A/sub", true},
    };
    Manifest before = TakeManifest(t / "A");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.destination.toStdString());
        // The row with the linked ancestor needs no mount and runs in any case.
        if (row.needsMount && !bound) continue;
        CScriptedUi ui;
        CFileOperationEngine engine(&ui);
        EXPECT_EQ(engine.Copy({row.source}, row.destination).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Move({row.source}, row.destination).status, EOperationStatus::Refused);
        // One message from the copy and one from the move.
        ASSERT_EQ(ui.shown.size(), 2u);
        EXPECT_TRUE(ui.shown[0].endsWith(QStringLiteral("A folder cannot be copied or moved into itself.")));
        EXPECT_EQ(TakeManifest(t / "A"), before);
    }
    // A copy beside it still works.
    CFileOperationEngine engine(nullptr);
    EXPECT_TRUE(engine.Copy({t / "A"}, t / "other").Ok());
    EXPECT_EQ(TakeManifest(t / "other/A"), before);
    // The view has to go before the temporary tree is removed, as it is a second way into A. A
    // detaching unmount takes effect even if something still uses the mount.
    if (bound) ::umount2((t / "view").constData(), MNT_DETACH);
    if (!bound) GTEST_SKIP() << whyNot << "; the symlink case ran";
}

// An edited name keeps the raw bytes the user did not touch.
TEST(FileOperation, RenamingAnEscapedNameKeepsTheBytesNotEdited) {
    struct Row {
        QByteArray before;
        QString edited;
        QByteArray after;
    };
    // A byte that is not valid UTF-8 is shown as an escape of four characters, and an escape left
    // alone turns back into its byte. In the fourth row \xe8 matches no byte of the old name, so
    // it stays as four typed characters. In the last row the valid "é" is shown as a letter and
    // only the lone 0xe9 as an escape.
    const Row rows[] = {
        {"a\xe9.txt", QStringLiteral("a\\xe9-2.txt"), "a\xe9-2.txt"},
        {"a\xe9.txt", QStringLiteral("b\\xe9.txt"), "b\xe9.txt"},
        {"\xff\xfe report.pdf", QStringLiteral("\\xff\\xfe report (old).pdf"), "\xff\xfe report (old).pdf"},
        {"x\xe9y.txt", QStringLiteral("x\\xe8y.txt"), "x\\xe8y.txt"}, // an escape edited: taken as typed
        {"x\xe9y.txt", QStringLiteral("xy.txt"), "xy.txt"},
        {"caf\xc3\xa9 \xe9.md", QStringLiteral("caf\u00e9 \\xe9 2.md"), "caf\xc3\xa9 \xe9 2.md"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.edited.toStdString());
        CTempTree t;
        WriteFile(t / row.before, "kept");
        WriteFile(t / "other.txt", "other");
        // Everything in the folder except the file to be renamed. After the rename, taking out the
        // new name must leave exactly this, so an old name left behind or a second file would be
        // found.
        const Manifest others = [&] {
            Manifest m = TakeManifest(t.Root());
            m.erase(row.before);
            return m;
        }();
        CFileOperationEngine engine(nullptr);
        EXPECT_TRUE(engine.Rename(t / row.before, NameFromDisplay(row.edited, row.before)).Ok());
        EXPECT_EQ(ReadFile(t / row.after), "kept");
        Manifest now = TakeManifest(t.Root());
        EXPECT_EQ(now.erase(row.after), 1u);
        EXPECT_EQ(now, others);
    }
}

// Deleting on a memory file system mounted anywhere asks before deleting
// permanently, as on /dev/shm: a trash there would be one desktop tools
// never list.
TEST(FileOperation, DeleteOnAMemoryFileSystemMountedAnywhereAsksFirst) {
    CTempTree t, home;
    MakeDir(t / "mem");
    CTestMount mount(t / "mem", "size=1m");
    if (!mount.Ok()) GTEST_SKIP() << mount.Error().toStdString();
    WriteFile(t / "mem/notes.txt", "notes");
    MakeDir(t / "mem/folder");
    WriteFile(t / "mem/folder/inner.txt", "inner");
    const Manifest before = TakeManifest(t / "mem");
    CScriptedUi ui; // No, the default
    CFileOperationEngine engine(&ui, nullptr, CTrash(home / "data/Trash"));
    // Two items lead to one question, which also says that there is no trash to fall back on.
    // After a No both items count as skipped and are still there.
    SOperationResult r = engine.Delete({t / "mem/notes.txt", t / "mem/folder"});
    EXPECT_EQ(ui.deleteAsked, 1);
    EXPECT_TRUE(ui.lastDeleteNoTrash);
    EXPECT_EQ(r.skipped, 2);
    EXPECT_EQ(TakeManifest(t / "mem"), before); // no hidden .Trash-0 either
    ui.confirmDelete = true;
    // The same call after a Yes removes the items for good.
    r = engine.Delete({t / "mem/notes.txt", t / "mem/folder"});
    EXPECT_TRUE(r.Ok());
    EXPECT_TRUE(TakeManifest(t / "mem").empty());
}

// A destination that cannot be written is refused once, as read-only,
// whatever the size of the copy; nothing is asked item by item.
TEST(FileOperation, AReadOnlyDestinationIsRefusedOnceAsReadOnly) {
    CTempTree src, dst;
    CTestMount mount(dst.Root(), "size=1m");
    if (!mount.Ok()) GTEST_SKIP() << mount.Error().toStdString();
    WriteFile(dst / "there.txt", "there");
    // The remount comes after there.txt is written, as nothing can be added later. The target then
    // has contents whose manifest shows whether anything was touched.
    ASSERT_EQ(::mount(nullptr, dst.Root().constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    for (int i = 0; i < 5; ++i) WriteFile(src / ("small" + QByteArray::number(i) + ".txt"), "small");
    // 4 MiB would not fit on the volume of 1 MiB either. The message must still speak of a
    // read-only destination, so that check has to come before the one for free space.
    WriteFile(src / "large.bin", Pattern(4u << 20, 7));
    const Manifest srcBefore = TakeManifest(src.Root());
    const Manifest dstBefore = TakeManifest(dst.Root());
    struct Row {
        const char* name;
        std::vector<QByteArray> sources;
        bool move;
    };
    const Row rows[] = {
        {"small files", {src / "small0.txt", src / "small1.txt", src / "small2.txt", src / "small3.txt"}, false},
        {"large file", {src / "large.bin"}, false},
        {"move", {src / "small4.txt", src / "large.bin"}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CScriptedUi ui;
        CFileOperationEngine engine(&ui);
        const SOperationResult r =
            row.move ? engine.Move(row.sources, dst.Root()) : engine.Copy(row.sources, dst.Root());
        EXPECT_EQ(r.status, EOperationStatus::Refused);
        // The refusal concerns the destination as a whole and is shown once, so a batch of four
        // files must not leave four errors for single items.
        EXPECT_TRUE(ui.errors.empty());
        ASSERT_EQ(ui.shown.size(), 1u);
        EXPECT_EQ(ui.shown[0], "\"" + QString::fromUtf8(dst.Root()) + "\": The destination is read-only.");
        EXPECT_EQ(TakeManifest(src.Root()), srcBefore);
        EXPECT_EQ(TakeManifest(dst.Root()), dstBefore);
    }
}

// A relative link that led somewhere and leads nowhere once copied or moved
// is named in the summary; links that still lead somewhere are not.
TEST(FileOperation, ARelativeLinkThatDanglesInItsNewPlaceIsNamedInTheSummary) {
    CTempTree t, dst;
    MakeDir(t / "docs");
    WriteFile(t / "docs/a.pdf", "a");
    ::symlink("a.pdf", (t / "docs/rel").constData());
    ::symlink("../docs/a.pdf", (t / "docs/up").constData());
    ::symlink((t / "docs/a.pdf").constData(), (t / "docs/abs").constData());
    ::symlink("missing.pdf", (t / "docs/broken").constData());
    ::symlink("a.pdf", (t / "docs/moved").constData());
    const Manifest docs = TakeManifest(t / "docs");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    // The folder with its links: the relative ones still lead to their targets.
    SOperationResult r = engine.Copy({t / "docs"}, dst.Root());
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(TakeManifest(dst / "docs"), docs);
    EXPECT_TRUE(r.danglingLinks.empty());
    EXPECT_TRUE(OperationSummary(r).isEmpty());
    // The links alone into another folder.
    MakeDir(dst / "alone");
    // In the folder alone, rel looks for alone/a.pdf, which is not there, and is reported. up
    // leads to ../docs/a.pdf, which exists thanks to the copy made above. abs still reaches the
    // original, and broken led nowhere before, so its state has not changed.
    r = engine.Copy({t / "docs/rel", t / "docs/up", t / "docs/abs", t / "docs/broken"}, dst / "alone");
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.danglingLinks, (std::vector<QByteArray>{dst / "alone/rel"}));
    EXPECT_EQ(TakeManifest(dst / "alone").at("rel"), "l a.pdf"); // the link itself is copied as it is
    EXPECT_EQ(OperationSummary(r), "The link \"" + QString::fromUtf8(dst / "alone/rel") +
                                       "\" points to nothing in its new place: its target is relative to where it "
                                       "was.");
    r = engine.Move({t / "docs/moved"}, dst / "alone");
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(r.danglingLinks, (std::vector<QByteArray>{dst / "alone/moved"}));
    // Many: the first ten are named.
    MakeDir(t / "many");
    // The links in many point one level up to this file. Copied to dst/many they look for it in
    // dst, where it does not exist, so all twelve dangle.
    WriteFile(t / "only-here.txt", "here");
    std::vector<QByteArray> links;
    for (int i = 0; i < 12; ++i) {
        links.push_back(t / ("many/l" + QByteArray::number(i)));
        ::symlink("../only-here.txt", links.back().constData());
    }
    MakeDir(dst / "many");
    r = engine.Copy(links, dst / "many");
    EXPECT_EQ(r.danglingLinks.size(), 12u);
    const QString summary = OperationSummary(r);
    EXPECT_TRUE(summary.startsWith(QStringLiteral("12 links point to nothing in their new place")));
    // A heading, ten names and a closing line make 12 lines with 11 breaks between them; 12 links
    // less the ten named leave the 2 of the closing line.
    EXPECT_EQ(summary.count('\n'), 11);
    EXPECT_TRUE(summary.endsWith(QStringLiteral("... and 2 more.")));
    // The manager shows the summary once the operation is over.
    COrlixShellManager manager;
    manager.SetOperationUi(&ui);
    MakeDir(dst / "by-manager");
    ASSERT_TRUE(manager.CopyOrMove(false, nullptr, {t / "docs/rel"}, dst / "by-manager").Ok());
    // The same user interface served the engine calls above, and those left no summary in it. The
    // single entry therefore comes from the manager.
    ASSERT_EQ(ui.summaries.size(), 1u);
    EXPECT_TRUE(ui.summaries[0].contains(QString::fromUtf8(dst / "by-manager/rel")));
}
