// The file-operation engine on real trees: a manifest taken before and
// after shows that nothing is lost.
#include "FileOperation.h"
#include "TestTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// The bytes 0xff and 0xfe never occur in valid UTF-8, so a path that is turned into text and back
// on the way would no longer name this file. The hyphen also ends the hex escape; a hex digit in
// its place would be read as part of it.
const QByteArray kBadName("\xff\xfe-bad.bin");

// A tree with every kind of item the engine must handle.
void FillTree(const QByteArray& root)
{
    // The links further down are traps for code that follows them: loop1 and loop2 point at each
    // other, so resolving either one fails with ELOOP, and sub/up leads back to the root, so a
    // walk through it would meet the same tree again.
    WriteFile(root + "/a.txt", "alpha\n");
    WriteFile(root + "/empty.dat", "");
    // 1048577 bytes, one more than a mebibyte, and the nested file below has 4097, one more than
    // 4096. A copy that handles only whole blocks would lose the last byte.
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
    // This has to come after the writes, since writing sets the time to now. A date far in the
    // past makes a copy that did not carry the time over easy to tell.
    for (const char* f : {"/a.txt", "/empty.dat", "/big.bin", "/sub/nested.txt", "/sub/deeper/x.md"})
        SetMTime(root + f, 1000000000);
}

// Takes the manifest by value, so the caller's own stays complete and can still be compared with
// the source. The result is what a copy of FillTree's tree should look like, as the pipe is
// skipped.
Manifest WithoutFifo(Manifest m)
{
    m.erase("x.pdf");
    return m;
}

// A rename keeps the inode number while a copy gets a new one, which is how the tests tell the two
// apart. The number means something only within one file system. A path that can't be read gives
// 0, because st starts zeroed.
ino_t Inode(const QByteArray& path)
{
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st.st_ino;
}

// Uses lstat, so a dangling link counts as existing and a link is never judged by its target.
bool Exists(const QByteArray& path)
{
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Turns a number of progress reports into a cancel at a repeatable point. With 2, the first report
// leaves 1 and the second leaves 0, and from then on IsCancelled is true; further reports take the
// count below zero, which still means cancelled. Starting with 0 cancels before any report.
class CCancelAfter : public IProgressSink {
public:
    explicit CCancelAfter(int calls) : m_left(calls) {}
    void Progress(uint64_t done, uint64_t total, const QByteArray&) override
    {
        lastDone = done;
        lastTotal = total;
        --m_left;
    }
    bool IsCancelled() override { return m_left <= 0; }
    uint64_t lastDone = 0, lastTotal = 0;

private:
    int m_left;
};

}  // namespace

TEST(FileOperation, CopyTreeKeepsContentsTimesAndLinksAndSkipsFifo)
{
    CTempTree t;
    MakeDir(t / "src");
    MakeDir(t / "dst");
    FillTree(t / "src");
    const Manifest before = TakeManifest(t / "src");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    // The source folder itself is placed in the target, so its items land in dst/src and not
    // directly in dst.
    const SOperationResult r = engine.Copy({t / "src"}, t / "dst");
    EXPECT_EQ(r.status, EOperationStatus::Failed);  // the FIFO was skipped and reported
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].path, t / "src/x.pdf");
    EXPECT_EQ(TakeManifest(t / "src"), before);
    EXPECT_EQ(TakeManifest(t / "dst/src"), WithoutFifo(before));
    EXPECT_TRUE(TempLeftovers(t.Root()).empty());
    struct stat st {};
    ASSERT_EQ(::lstat((t / "dst/src/big.bin").constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Adding entries to a folder changes its time, so the engine can only get this right by
    // setting the time after the last item is in.
    SetMTime(t / "src/sub", 1200000000);
    ASSERT_TRUE(engine.Copy({t / "src/sub"}, t / "dst").Ok());
    ASSERT_EQ(::lstat((t / "dst/sub").constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);  // a folder keeps its time after being filled
}

TEST(FileOperation, CopyKeepsModeWithoutSetIdBitsAndBothTimes)
{
    CTempTree t;
    WriteFile(t / "tool", "#!/bin/sh\n");
    ::chmod((t / "tool").constData(), 04755);
    // utimensat takes the access time first and the modification time second. The two values
    // differ so that a swap would show.
    timespec times[2] = {{1100000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (t / "tool").constData(), times, 0);
    MakeDir(t / "dst");
    CFileOperationEngine engine(nullptr);
    ASSERT_TRUE(engine.Copy({t / "tool"}, t / "dst").Ok());
    struct stat st {};
    ASSERT_EQ(::stat((t / "dst/tool").constData(), &st), 0);
    // The mask 07777 leaves the set-id and sticky bits in the comparison: 04755 must arrive as
    // 0755. With a mask of 0777 a set-user-ID bit that was kept would go unnoticed.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1100000000);  // the time of the source before it was read
}

TEST(FileOperation, ConflictAnswersTable)
{
    // One answer to a name conflict and the state it must leave. sourceKept says whether the
    // source file is still there afterwards; among the moves only the replaced one may lose it. A
    // skip still counts as Ok, a cancel does not.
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
    // The second base is normally a tmpfs of its own, where a move can't be a plain rename and has
    // to copy and then remove. Each answer must give the same outcome on both ways.
    for (const char* base : {"/tmp", "/dev/shm"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " into " + base);
            CTempTree src, dst(base);
            WriteFile(src / "f.txt", "new");
            WriteFile(dst / "f.txt", "old");
            CScriptedUi ui;
            ui.replaceAnswers = {row.answer};
            CFileOperationEngine engine(&ui);
            const SOperationResult r = row.move ? engine.Move({src / "f.txt"}, dst.Root())
                                                : engine.Copy({src / "f.txt"}, dst.Root());
            EXPECT_EQ(r.status, row.status);
            // One clash, one question: neither zero, which would mean an overwrite without asking,
            // nor a second one for the same file.
            EXPECT_EQ(ui.conflicts.size(), 1u);
            EXPECT_EQ(ReadFile(dst / "f.txt"), row.expectedTarget);
            EXPECT_EQ(Exists(src / "f.txt"), row.sourceKept);
            if (row.sourceKept) {
                EXPECT_EQ(ReadFile(src / "f.txt"), "new");
            }
            EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
        }
    }
}

TEST(FileOperation, CancelPartWayKeepsCompletedItemsAndLeavesTheRest)
{
    CTempTree src, dst;
    WriteFile(src / "1.txt", "one");
    WriteFile(src / "2.txt", "two");
    WriteFile(src / "3.txt", "three");
    WriteFile(dst / "2.txt", "old two");
    CScriptedUi ui;
    // Only 2.txt meets an existing name, so this answer falls between the first and the third
    // item.
    ui.replaceAnswers = {EConflictAnswer::Cancel};
    CFileOperationEngine engine(&ui);
    const SOperationResult r = engine.Move({src / "1.txt", src / "2.txt", src / "3.txt"}, dst.Root());
    EXPECT_EQ(r.status, EOperationStatus::Cancelled);
    // Counts finished items only: 1.txt was moved, 2.txt was given up at the question and 3.txt
    // was never begun. What was already moved is not moved back.
    EXPECT_EQ(r.done, 1);
    EXPECT_EQ(ReadFile(dst / "1.txt"), "one");
    EXPECT_EQ(ReadFile(dst / "2.txt"), "old two");
    EXPECT_EQ(ReadFile(src / "2.txt"), "two");
    EXPECT_EQ(ReadFile(src / "3.txt"), "three");
    EXPECT_FALSE(Exists(dst / "3.txt"));
}

TEST(FileOperation, ReplaceAllAppliesToTheRestWithoutAsking)
{
    CTempTree src, dst;
    for (const char* n : {"a", "b", "c"}) {
        WriteFile(src / n, "new");
        WriteFile(dst / n, "old");
    }
    CScriptedUi ui;
    // Makes the single answer below stand for the rest of the operation. All three names clash,
    // yet only the first may reach the UI.
    ui.applyToAll = true;
    ui.replaceAnswers = {EConflictAnswer::Replace};
    CFileOperationEngine engine(&ui);
    EXPECT_TRUE(engine.Copy({src / "a", src / "b", src / "c"}, dst.Root()).Ok());
    EXPECT_EQ(ui.conflicts.size(), 1u);
    for (const char* n : {"a", "b", "c"})
        EXPECT_EQ(ReadFile(dst / n), "new");
}

TEST(FileOperation, CancelDuringALongCopyDropsThePartialFile)
{
    CTempTree src, dst;
    WriteFile(src / "a-small.txt", "small");
    WriteFile(src / "b-large.bin", Pattern(5u << 20, 1));
    // The first report takes the count from 2 to 1 and the second to 0, so the cancel comes while
    // most of the 5 MiB are still to be written.
    CCancelAfter sink(2);  // the small file, then one chunk of the large one
    CFileOperationEngine engine(nullptr, &sink);
    const SOperationResult r = engine.Copy({src / "a-small.txt", src / "b-large.bin"}, dst.Root());
    EXPECT_EQ(r.status, EOperationStatus::Cancelled);
    EXPECT_EQ(ReadFile(dst / "a-small.txt"), "small");
    EXPECT_FALSE(Exists(dst / "b-large.bin"));
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
    // 5242880 bytes of the large file plus the 5 of "small". The total covers both files although
    // the copy stopped early, so it has to be worked out ahead and not grow with the bytes
    // written.
    EXPECT_EQ(sink.lastTotal, 5u * 1024 * 1024 + 5);
}

TEST(FileOperation, MoveWithinOneFileSystemIsARename)
{
    CTempTree t;
    MakeDir(t / "src");
    MakeDir(t / "dst");
    FillTree(t / "src");
    const Manifest before = TakeManifest(t / "src");
    // Both numbers have to be read before the move, as the old paths are gone afterwards.
    const ino_t inode = Inode(t / "src/big.bin");
    const ino_t fifo = Inode(t / "src/x.pdf");
    CFileOperationEngine engine(nullptr);
    // The pipe is no error here, unlike in a copy: a rename changes only the directory entry and
    // never has to read the contents.
    const SOperationResult r = engine.Move({t / "src/big.bin", t / "src/x.pdf", t / "src/sub"}, t / "dst");
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(Inode(t / "dst/big.bin"), inode);
    EXPECT_EQ(Inode(t / "dst/x.pdf"), fifo);  // renamed, never opened
    // The manifest expected at the new place, with paths relative to sub: "sub/deeper/x.md" loses
    // its first four characters and becomes "deeper/x.md". The entry for sub itself has no slash
    // after the name and drops out.
    Manifest sub;
    for (const auto& [rel, entry] : before)
        if (rel.startsWith("sub/"))
            sub[rel.mid(4)] = entry;
    EXPECT_EQ(TakeManifest(t / "dst/sub"), sub);
    EXPECT_FALSE(Exists(t / "src/sub"));
}

TEST(FileOperation, CrossDeviceMoveCopiesThenRemovesEachSource)
{
    CTempTree src, dst("/dev/shm");
    FillTree(src.Root());
    const Manifest before = TakeManifest(src.Root());
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    // Only top-level names are passed on; whatever has a slash in its path travels with its folder
    // and would otherwise be moved twice.
    std::vector<QByteArray> all;
    for (const auto& [rel, entry] : before)
        if (!rel.contains('/'))
            all.push_back(src / rel);
    const SOperationResult r = engine.Move(all, dst.Root());
    EXPECT_EQ(r.status, EOperationStatus::Failed);  // only the FIFO
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(TakeManifest(dst.Root()), WithoutFifo(before));
    Manifest left = TakeManifest(src.Root());
    // The pipe must be the only thing left. This also proves that sub and sub/deeper were removed
    // once they were empty, and that the links went too.
    EXPECT_EQ(left, (Manifest{{"x.pdf", "p"}}));
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}

TEST(FileOperation, CrossDeviceFolderMoveKeepsAFolderThatStillHoldsASkippedItem)
{
    CTempTree src, dst("/dev/shm");
    MakeDir(src / "docs");
    WriteFile(src / "docs/a.pdf", "pdf");
    ::mkfifo((src / "docs/pipe.pdf").constData(), 0644);
    CFileOperationEngine engine(nullptr);
    // The two items part ways: a.pdf is copied and its source removed, while the pipe stays. The
    // source folder must then stay as well, since removing it would take the pipe with it.
    EXPECT_EQ(engine.Move({src / "docs"}, dst.Root()).status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(dst / "docs/a.pdf"), "pdf");
    EXPECT_FALSE(Exists(src / "docs/a.pdf"));
    EXPECT_TRUE(Exists(src / "docs/pipe.pdf"));
}

TEST(FileOperation, FolderOntoFolderMergesAfterOneConfirmation)
{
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
        // Folder clashes and file clashes draw on separate answers. Replace for a folder means
        // merging into it, so old.txt, which only the target has, must survive; the clash of
        // both.txt inside is then asked as a question of its own.
        ui.mergeAnswers = {EConflictAnswer::Replace};
        ui.replaceAnswers = {EConflictAnswer::Skip};
        CFileOperationEngine engine(&ui);
        // Still Ok, although the skipped file keeps the source folder alive: a skip is the user's
        // choice and not a failure.
        EXPECT_TRUE(engine.Move({src / "d"}, dst.Root()).Ok());
        EXPECT_EQ(ReadFile(dst / "d/new.txt"), "new");
        EXPECT_EQ(ReadFile(dst / "d/old.txt"), "old");
        EXPECT_EQ(ReadFile(dst / "d/both.txt"), "from target");
        EXPECT_EQ(ReadFile(src / "d/both.txt"), "from source");  // skipped: still in place
        EXPECT_FALSE(Exists(src / "d/new.txt"));
        // One question for the folder and one for both.txt; new.txt has no counterpart and raises
        // none.
        EXPECT_EQ(ui.conflicts.size(), 2u);
    }
}

TEST(FileOperation, FileOntoFolderAndFolderOntoFileAreErrors)
{
    CTempTree src, dst;
    WriteFile(src / "x", "file");
    MakeDir(src / "y");
    MakeDir(dst / "x");
    WriteFile(dst / "y", "target file");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    EXPECT_EQ(engine.Copy({src / "x", src / "y"}, dst.Root()).status, EOperationStatus::Failed);
    EXPECT_EQ(ui.errors.size(), 2u);
    // A file and a folder can't replace each other, so there is nothing to ask: both clashes are
    // reported as errors straight away.
    EXPECT_TRUE(ui.conflicts.empty());
    EXPECT_EQ(ReadFile(dst / "y"), "target file");
    // The same clash as a move: the source may only go once its target is in place, so after the
    // failure it must still be there.
    EXPECT_EQ(engine.Move({src / "x"}, dst.Root()).status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(src / "x"), "file");
}

TEST(FileOperation, WriteFailureInTheMiddleLosesNothing)
{
    // A child process with a file-size limit: the large copy fails part-way
    // with EFBIG (SIGXFSZ ignored), as a full disk would.
    CTempTree src, dst("/dev/shm");
    WriteFile(src / "1-small.txt", "small");
    WriteFile(src / "2-large.bin", Pattern(3u << 20, 9));
    WriteFile(src / "3-after.txt", "after");
    WriteFile(src / "4-replace.bin", Pattern(2u << 20, 4));
    WriteFile(dst / "4-replace.bin", "the old target");
    const Manifest before = TakeManifest(src.Root());
    // The limit set below holds for a whole process and its hard part can't be raised again
    // without privilege. In a child it leaves the other tests alone.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Soft and hard limit are both 1 MiB. The files of 3 and 2 MiB run into it part-way, while
        // the two small ones pass.
        struct rlimit lim {1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        ::signal(SIGXFSZ, SIG_IGN);
        CScriptedUi ui;
        ui.replaceAnswers = {EConflictAnswer::Replace};
        CFileOperationEngine engine(&ui);
        const SOperationResult r = engine.Move(
            {src / "1-small.txt", src / "2-large.bin", src / "3-after.txt", src / "4-replace.bin"}, dst.Root());
        // The size is checked first, so errors[0] is read only when it exists. The two errors
        // belong to 2-large.bin and 4-replace.bin. The verdict travels in the exit code, as a
        // failed expectation in the child would not reach the parent; _exit also runs no
        // destructors, so the child does not tear down the trees the parent still has to look at.
        const bool efbig = ui.errors.size() == 2 && ui.errors[0].error == EFBIG;
        ::_exit(r.status == EOperationStatus::Failed && efbig ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The exit code means something only if the child ended by itself and was not killed by a
    // signal, so this is asserted before it is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Every original file is complete on one side or the other.
    Manifest now = TakeManifest(src.Root());
    // Adds the target's files to what is left in the source. 1-small.txt is found only in the
    // target and comes from there. 4-replace.bin is on both sides with different contents, and the
    // old target must not hide the source; its entry is taken from the target only if the source
    // is gone. A partial 2-large.bin in the target would overwrite the good entry and fail the
    // comparison.
    for (const auto& [rel, entry] : TakeManifest(dst.Root()))
        if (rel != "4-replace.bin" || !now.count(rel))
            now[rel] = entry;
    EXPECT_EQ(now, before);
    EXPECT_FALSE(Exists(src / "1-small.txt"));
    EXPECT_TRUE(Exists(src / "2-large.bin"));
    EXPECT_FALSE(Exists(src / "3-after.txt"));
    // The replacement failed half-way, so the old file must still be whole. That works only if the
    // new contents are complete before they take the name.
    EXPECT_EQ(ReadFile(dst / "4-replace.bin"), "the old target");
    EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
}

TEST(FileOperation, RenameNeverReplacesAndChecksTheName)
{
    CTempTree t;
    WriteFile(t / "a.txt", "a");
    WriteFile(t / "b.txt", "b");
    MakeDir(t / "dir");
    CFileOperationEngine engine(nullptr);
    // A name that is taken gives Failed, also for a folder renamed onto a file. Refused, further
    // down, is for names that are not acceptable at all, whatever the folder holds.
    EXPECT_EQ(engine.Rename(t / "a.txt", "b.txt").status, EOperationStatus::Failed);
    EXPECT_EQ(engine.Rename(t / "dir", "b.txt").status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(t / "a.txt"), "a");
    EXPECT_EQ(ReadFile(t / "b.txt"), "b");
    // The last name is built with an explicit length of 3, as the constructor would otherwise stop
    // at the NUL and pass a plain "a". The 256 bytes are one more than Linux file systems commonly
    // allow for a name.
    const QByteArray refused[] = {"../x", "a/b", "", ".", "..", QByteArray(256, 'n'), QByteArray("a\0b", 3)};
    for (const QByteArray& name : refused) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(engine.Rename(t / "a.txt", name).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.NewFolder(t.Root(), name).status, EOperationStatus::Refused);
    }
    EXPECT_EQ(ReadFile(t / "a.txt"), "a");
    EXPECT_FALSE(Exists(t / "x"));
    // 255 bytes is the longest name that must pass, the counterpart to the 256 refused above.
    const QByteArray longest(255, 'n');
    EXPECT_TRUE(engine.Rename(t / "a.txt", longest).Ok());
    EXPECT_EQ(ReadFile(t / longest), "a");
    // A name is a string of bytes: it need not be valid UTF-8 to be accepted.
    EXPECT_TRUE(engine.Rename(t / longest, kBadName).Ok());
    EXPECT_EQ(ReadFile(t / kBadName), "a");
}

TEST(FileOperation, NewFolderNeverReplaces)
{
    CTempTree t;
    WriteFile(t / "taken", "data");
    CFileOperationEngine engine(nullptr);
    const SOperationResult r = engine.NewFolder(t.Root(), "New Folder");
    ASSERT_TRUE(r.Ok());
    // The result carries the full path of the new folder, so a caller does not have to put it
    // together again.
    EXPECT_EQ(r.targets.at(0), t / "New Folder");
    // An existing folder of that name is a failure too; it is neither taken over nor given a
    // numbered name.
    EXPECT_EQ(engine.NewFolder(t.Root(), "New Folder").status, EOperationStatus::Failed);
    EXPECT_EQ(engine.NewFolder(t.Root(), "taken").status, EOperationStatus::Failed);
    EXPECT_EQ(ReadFile(t / "taken"), "data");
}

TEST(FileOperation, AFolderNeverGoesIntoItself)
{
    CTempTree t;
    MakeDir(t / "A");
    MakeDir(t / "A/sub");
    WriteFile(t / "A/sub/f", "f");
    ::symlink((t / "A/sub").constData(), (t / "via-link").constData());
    const Manifest before = TakeManifest(t.Root());
    CFileOperationEngine engine(nullptr);
    // The link lies outside A but leads into A/sub, so comparing the paths as text would let it
    // through. The target has to be resolved before the check.
    for (const QByteArray& dest : {t / "A", t / "A/sub", t / "via-link"}) {
        SCOPED_TRACE(dest.toStdString());
        EXPECT_EQ(engine.Copy({t / "A"}, dest).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Move({t / "A"}, dest).status, EOperationStatus::Refused);
    }
    // Nothing may have been created before the refusal, or the copy would begin to include its own
    // output.
    EXPECT_EQ(TakeManifest(t.Root()), before);
}

TEST(FileOperation, SameFolderCopyMakesCopyNamesAndMoveIsANoOp)
{
    CTempTree t;
    WriteFile(t / "report.pdf", "pdf");
    MakeDir(t / "folder.d");
    CFileOperationEngine engine(nullptr);
    // An unchanged inode after the move shows that the file was left alone and not copied over
    // itself.
    const ino_t inode = Inode(t / "report.pdf");
    EXPECT_TRUE(engine.Move({t / "report.pdf"}, t.Root()).Ok());
    EXPECT_EQ(Inode(t / "report.pdf"), inode);
    // The same copy twice: the first takes "(copy)", the second finds that name in use and goes on
    // to "(copy 2)".
    EXPECT_TRUE(engine.Copy({t / "report.pdf"}, t.Root()).Ok());
    EXPECT_TRUE(engine.Copy({t / "report.pdf"}, t.Root()).Ok());
    EXPECT_TRUE(engine.Copy({t / "folder.d"}, t.Root()).Ok());
    EXPECT_EQ(ReadFile(t / "report (copy).pdf"), "pdf");
    EXPECT_EQ(ReadFile(t / "report (copy 2).pdf"), "pdf");
    // For a folder the suffix goes after the whole name, as ".d" is no extension there; for a file
    // it goes in front of the extension.
    EXPECT_TRUE(Exists(t / "folder.d (copy)"));
    // A leading dot starts a hidden name and not an extension, so the suffix goes to the end. The
    // number 1 is not written out, while 3 gives "(copy 3)".
    EXPECT_EQ(CopyNameFor(".bashrc", 1, false), ".bashrc (copy)");
    EXPECT_EQ(CopyNameFor("noext", 3, false), "noext (copy 3)");
}

TEST(FileOperation, ProtectedItemsAreNeverMovedRenamedOrDeleted)
{
    CTempTree t;
    MakeDir(t / "home");
    MakeDir(t / "dst");
    // HOME belongs to the whole process, so it is kept here and put back at the end for the tests
    // that follow.
    const QByteArray savedHome = qgetenv("HOME");
    ::setenv("HOME", (t / "home").constData(), 1);
    CScriptedUi ui;
    // The UI would agree to any deletion, so only the engine's own refusal can protect these
    // paths. The root and /proc are the real ones of the machine.
    ui.confirmDelete = true;
    CFileOperationEngine engine(&ui, nullptr, CTrash(t / "trash"));
    for (const QByteArray& p : {t / "home", QByteArray("/"), QByteArray("/proc")}) {
        SCOPED_TRACE(p.toStdString());
        EXPECT_EQ(engine.Move({p}, t / "dst").status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Rename(p, "renamed").status, EOperationStatus::Refused);
        EXPECT_EQ(engine.Delete({p}).status, EOperationStatus::Refused);
        EXPECT_EQ(engine.DeletePermanently({p}).status, EOperationStatus::Refused);
    }
    // The refusal comes before the question: a user is never asked to confirm something that will
    // not be done.
    EXPECT_EQ(ui.deleteAsked, 0);
    EXPECT_TRUE(Exists(t / "home"));
    EXPECT_TRUE(engine.Copy({t / "home"}, t / "dst").Ok());  // copying is fine
    ::setenv("HOME", savedHome.constData(), 1);
}

TEST(FileOperation, PermanentDeleteNeedsAnExplicitYesAndNeverFollowsLinks)
{
    CTempTree t, outside;
    WriteFile(outside / "keep.txt", "keep");
    MakeDir(t / "d");
    ::symlink(outside.Root().constData(), (t / "d/link-out").constData());
    ::mkfifo((t / "d/pipe").constData(), 0644);
    WriteFile(t / "d/" + kBadName, "x");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui);
    // Without a yes from the UI the answer counts as no, and the whole tree must still be there,
    // the pipe included.
    EXPECT_EQ(engine.DeletePermanently({t / "d"}).status, EOperationStatus::Cancelled);
    EXPECT_EQ(ui.deleteAsked, 1);
    EXPECT_TRUE(Exists(t / "d/pipe"));
    ui.confirmDelete = true;
    EXPECT_TRUE(engine.DeletePermanently({t / "d"}).Ok());
    EXPECT_FALSE(Exists(t / "d"));
    // The link to this folder was removed as a link. Had the delete gone through it, this file
    // would be lost.
    EXPECT_EQ(ReadFile(outside / "keep.txt"), "keep");
}

TEST(FileOperation, PathsLongerThanTheOldLimitWork)
{
    CTempTree t;
    QByteArray deep = t.Root();
    // Four levels of 91 characters, slash included, add 364 to the root, so the path is longer
    // than 300 while each name stays well below the limit of 255 bytes.
    for (int i = 0; i < 4; ++i) {
        deep += "/" + QByteArray(90, static_cast<char>('a' + i));
        MakeDir(deep);
    }
    ASSERT_GT(deep.size(), 300);
    WriteFile(t / "doc.pdf", "pdf");
    MakeDir(t / "folder");
    WriteFile(t / "folder/in.txt", "in");
    CFileOperationEngine engine(nullptr);
    EXPECT_TRUE(engine.Copy({t / "doc.pdf", t / "folder"}, deep).Ok());
    EXPECT_EQ(ReadFile(deep + "/doc.pdf"), "pdf");
    EXPECT_EQ(ReadFile(deep + "/folder/in.txt"), "in");
    // Renaming and moving out are tried as well, so that the long path is used as a source and not
    // only as a target.
    EXPECT_TRUE(engine.Rename(deep + "/doc.pdf", "renamed.pdf").Ok());
    EXPECT_TRUE(engine.Move({deep + "/renamed.pdf"}, t.Root()).Ok());
    EXPECT_EQ(ReadFile(t / "renamed.pdf"), "pdf");
}

TEST(FileOperation, SymlinksAreCopiedAsLinksNeverFollowed)
{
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
        EXPECT_EQ(TakeManifest(dst / "src"), TakeManifest(t / "src"));
        // The folder behind the link must still hold its one file: a copy that wrote through the
        // link would have added to it.
        EXPECT_EQ(TakeManifest(outside.Root()).size(), 1u);
        ASSERT_TRUE(engine.Copy({t / "src/to-outside"}, dst.Root()).Ok());  // a top-level link too
        // The entry records the link's own target text, which must be copied as it stands and not
        // replaced by what it leads to.
        EXPECT_EQ(TakeManifest(dst.Root()).at("to-outside"), "l " + outside.Root());
    }
}

TEST(FileOperation, ANameThatAppearsDuringTheCopyIsNeverOverwrittenWithoutAnAnswer)
{
    // Another program creates the target while the copy runs.
    class CIntruder : public IProgressSink {
    public:
        explicit CIntruder(QByteArray path) : m_path(std::move(path)) {}
        // Runs inside the engine's own progress call, so the file turns up after the copy has
        // begun. Only the first report writes it; a later one would otherwise bring it back over
        // the engine's result.
        void Progress(uint64_t, uint64_t, const QByteArray&) override
        {
            if (!m_done)
                WriteFile(m_path, "written by someone else");
            m_done = true;
        }
        bool IsCancelled() override { return false; }

    private:
        QByteArray m_path;
        bool m_done = false;
    };
    for (EConflictAnswer answer : {EConflictAnswer::Skip, EConflictAnswer::Replace, EConflictAnswer::Cancel}) {
        CTempTree src, dst("/dev/shm");  // across devices: a real copy
        WriteFile(src / "big.bin", Pattern(3u << 20, 2));
        CIntruder intruder(dst / "big.bin");
        CScriptedUi ui;
        ui.replaceAnswers = {answer};
        CFileOperationEngine engine(&ui, &intruder);
        const SOperationResult r = engine.Move({src / "big.bin"}, dst.Root());
        // The name was free when the move started, so this question can only come from noticing
        // the new file when the finished copy is about to take its name.
        ASSERT_EQ(ui.conflicts.size(), 1u);
        if (answer == EConflictAnswer::Replace) {
            EXPECT_TRUE(r.Ok());
            EXPECT_EQ(ReadFile(dst / "big.bin"), Pattern(3u << 20, 2));
        } else {
            // Skip and Cancel must leave the same files behind: the stranger's file in the target
            // and the complete source, even though the data had already been copied.
            EXPECT_EQ(ReadFile(dst / "big.bin"), "written by someone else");
            EXPECT_EQ(ReadFile(src / "big.bin"), Pattern(3u << 20, 2));
        }
        EXPECT_TRUE(TempLeftovers(dst.Root()).empty());
    }
}
