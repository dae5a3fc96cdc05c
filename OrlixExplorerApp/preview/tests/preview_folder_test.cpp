// The private temporary folders: one per instance inside the user's base,
// stale ones removed only when their process is gone, and a planted base
// replaced by a fresh private one.
#include "PreviewFolder.h"
#include "QtFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using orlix::test::readFile;
using orlix::test::writeFile;

// Field 22 of /proc/<pid>/stat, read independently of the code under test.
QByteArray startTimeOf(qint64 pid) {
    // The second field of the stat line is the command name in parentheses, which may itself hold
    // spaces or brackets. Splitting from two characters past the last ')' keeps such a name from
    // shifting the later fields.
    const QByteArray line = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The split begins at field 3, so field 22 has index 22 - 3 = 19. A line with fewer fields
    // gives an empty array.
    return fields.size() > 19 ? fields[19] : QByteArray();
}

QCoreApplication& app() {
    // QCoreApplication keeps references to argc and argv for its whole life, so both must be
    // static like the instance itself.
    static int argc = 1;
    static char name[] = "preview_folder_test";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv); // never destroyed
    return *instance;
}

// Points XDG_RUNTIME_DIR at a temporary directory, from which the code under test derives its base
// folder. The base is deliberately not created here: one test lets the folder class make it, one
// makes it by hand, one puts a symbolic link in its place.
class PrivateFolder : public testing::Test {
protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(dir.isValid());
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
        base = QDir(dir.path()).filePath("orlixexplorer");
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", saved); }
    orlix::test::QtTempDir dir;
    QByteArray saved;
    QString base;
};

TEST_F(PrivateFolder, EachInstanceHasItsOwnFolderInsideThePrivateBase) {
    EXPECT_EQ(CPreviewFolder::BasePath(), base);
    QString pathA, pathB;
    {
        // Both instances live until the end of this block, and their destructors are what the
        // checks after it rely on. Two calls of DefaultPath in one process must already give
        // different paths.
        CPreviewFolder a(CPreviewFolder::DefaultPath());
        CPreviewFolder b(CPreviewFolder::DefaultPath());
        pathA = a.Path();
        pathB = b.Path();
        ASSERT_FALSE(pathA.isEmpty());
        EXPECT_NE(pathA, pathB);
        for (const QString& p : {base, pathA, pathB}) {
            // lstat does not follow links, so a symbolic link in place of any of the three folders
            // would fail the directory check.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0) << p.toStdString();
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0700u) << p.toStdString();
        }
        EXPECT_EQ(QFileInfo(pathA).absolutePath(), base);
        EXPECT_EQ(QFileInfo(pathB).absolutePath(), base);
        // The same source goes into both folders, so the two copies differ by folder alone and
        // Clear can be seen to act on one of them.
        ASSERT_TRUE(a.Prepare() && b.Prepare());
        writeFile(QDir(dir.path()).filePath("doc.tif"), "pages=1\n");
        const QString copyA = a.CopyIn(QFile::encodeName(QDir(dir.path()).filePath("doc.tif")));
        const QString copyB = b.CopyIn(QFile::encodeName(QDir(dir.path()).filePath("doc.tif")));
        ASSERT_FALSE(copyA.isEmpty());
        ASSERT_FALSE(copyB.isEmpty());
        // Clearing one instance's folder leaves the other's copy alone.
        b.Clear();
        EXPECT_TRUE(QFileInfo::exists(copyA));
        EXPECT_FALSE(QFileInfo::exists(copyB));
        // A later instance of the same process keeps the folders of the
        // running ones.
        CPreviewFolder c(CPreviewFolder::DefaultPath());
        EXPECT_TRUE(QFileInfo::exists(copyA));
        EXPECT_TRUE(QFileInfo::exists(pathB));
    }
    // The destructors have removed the instance folders, while the base stays because other
    // instances may share it.
    EXPECT_FALSE(QFileInfo::exists(pathA));
    EXPECT_FALSE(QFileInfo::exists(pathB));
    EXPECT_TRUE(QFileInfo::exists(base));
}

// Every copy goes, whatever its name, and nothing outside the folder.
TEST_F(PrivateFolder, ClearRemovesTheCopiesOfEveryName) {
    CPreviewFolder folder(CPreviewFolder::DefaultPath());
    ASSERT_TRUE(folder.Prepare());
    const QString outside = QDir(dir.path()).filePath("keep.pdf");
    writeFile(outside, "%PDF-1.4\n");
    QStringList copies;
    // Names with one, two or three leading dots: a listing without QDir::Hidden would skip them
    // and leave the copies behind.
    for (const char* name : {".secret report.pdf", "..double.pdf", ".pdf", "plain.pdf", "...", ".hidden"}) {
        const QString source = QDir(dir.path()).filePath(name);
        writeFile(source, "%PDF-1.4\n");
        const QString copy = folder.CopyIn(QFile::encodeName(source));
        ASSERT_FALSE(copy.isEmpty()) << name;
        ASSERT_TRUE(QFileInfo::exists(copy)) << name;
        copies << copy;
    }
    // The link lies inside the folder but points at keep.pdf outside it. Clear has to remove the
    // link itself and not touch its target.
    ASSERT_TRUE(QFile::link(outside, QDir(folder.Path()).filePath(".link")));
    folder.Clear();
    // Hidden brings in the dot names and System the special files and broken links, so nothing
    // left behind can escape the check. Joining the names makes a failure print what remained.
    const QStringList left =
        QDir(folder.Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_EQ(left.join(" | ").toStdString(), "");
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(folder.Path()));
}

TEST_F(PrivateFolder, FoldersOfGoneProcessesAreRemovedAndLiveOnesKept) {
    // No CPreviewFolder is created in this test, so the base has to be made by hand, with the mode
    // 0700 set explicitly because mkpath is subject to the umask.
    ASSERT_TRUE(QDir().mkpath(base));
    ::chmod(QFile::encodeName(base).constData(), 0700);
    // A process that has ended: its pid and start time name no process now.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // _exit skips the exit handlers and buffered output that the child inherited from the test
    // process.
    if (child == 0) ::_exit(0);
    // An ended child keeps its /proc entry until waitpid collects it, so its start time can still
    // be read here. After waitpid the pid no longer names it.
    const QByteArray childStart = startTimeOf(child); // may be read before it is reaped
    int status = 0;
    ::waitpid(child, &status, 0);
    // A process that runs through the test.
    QProcess sleeper;
    sleeper.start("sleep", {"60"});
    ASSERT_TRUE(sleeper.waitForStarted()) << "sleep (coreutils) is needed";
    const QByteArray sleeperStart = startTimeOf(sleeper.processId());
    // The "kept" case below needs the true start time; with an empty one the folder's name would
    // not match the running process.
    ASSERT_FALSE(sleeperStart.isEmpty());

    // Folder names carry the pid, the start time of that process and a suffix. A folder is kept
    // when both pid and start time match a running process, and a name outside this pattern is
    // left alone.
    const struct {
        QString name;
        bool kept;
    } cases[] = {
        {QStringLiteral("instance-%1-%2-aaaaaa")
             .arg(child)
             .arg(QString::fromLatin1(childStart.isEmpty() ? "1" : childStart)),
         false},
        {QStringLiteral("instance-%1-%2-bbbbbb").arg(sleeper.processId()).arg(QString::fromLatin1(sleeperStart)), true},
        // The pid of a live process but another start time: a reused pid.
        {QStringLiteral("instance-%1-1-cccccc").arg(sleeper.processId()), false},
        {QStringLiteral("instance-%1-%2-dddddd").arg(::getpid()).arg(QString::fromLatin1(startTimeOf(::getpid()))),
         true},
        {QStringLiteral("not-ours"), true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(QDir(base).mkdir(c.name));
        ::chmod(QFile::encodeName(QDir(base).filePath(c.name)).constData(), 0700);
        // A file in each folder makes sure that removal copes with folders that are not empty.
        writeFile(QDir(QDir(base).filePath(c.name)).filePath("copy.pdf"), "x");
    }
    CPreviewFolder::RemoveStaleFolders(base);
    for (const auto& c : cases)
        EXPECT_EQ(QFileInfo::exists(QDir(base).filePath(c.name)), c.kept) << c.name.toStdString();
    // Ends the 60-second sleep now and waits for it, so that the QProcess is not destroyed while
    // its process runs.
    sleeper.kill();
    sleeper.waitForFinished();
}

TEST_F(PrivateFolder, APlantedBaseIsNotUsedAndPreviewsGoOnInAFreshOne) {
    const QString elsewhere = QDir(dir.path()).filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    writeFile(QDir(elsewhere).filePath("victim.tif"), "keep");
    // The base is now a link to a directory of the same user, so ownership alone would not give it
    // away.
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(base).constData()), 0);
    QString path, fresh;
    {
        CPreviewFolder folder(CPreviewFolder::DefaultPath());
        path = folder.Path();
        ASSERT_FALSE(path.isEmpty());
        fresh = QFileInfo(path).absolutePath();
        // This is a plain text prefix test, so it also rules out a sibling such as the base path
        // followed by "-1000-x". Together with the name checked below, the fresh base must lie
        // outside the runtime directory.
        EXPECT_FALSE(path.startsWith(base));
        EXPECT_FALSE(path.startsWith(elsewhere));
        EXPECT_TRUE(QFileInfo(fresh).fileName().startsWith(QStringLiteral("orlixexplorer-%1-").arg(::getuid())));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(fresh).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());
        ASSERT_TRUE(folder.Prepare());
        // Here victim.tif is only the source of a copy, which shows that the fresh folder is
        // usable; its own content must be unchanged at the end.
        EXPECT_FALSE(folder.CopyIn(QFile::encodeName(QDir(elsewhere).filePath("victim.tif"))).isEmpty());
    }
    // The instance folder and the fresh base go at exit; the link's target stays.
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(readFile(QDir(elsewhere).filePath("victim.tif")), QByteArray("keep"));
    EXPECT_TRUE(QFileInfo(base).isSymLink());
}

} // namespace
