// Deleting to the freedesktop trash, read back by our own checks and by gio.
#include "FileOperation.h"
#include "TestTree.h"
#include "Trash.h"
#include "ShellItemId.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// Moves files to the trash and checks the outcome twice: directly, through the files and info
// folders, and through gio, which must list and restore what was put there. The helpers read the
// Path line of an info file, run gio in a private session bus and undo its escaping. Trash and
// data folders lie in temporary trees, so the user's own trash stays out of it. The last tests
// cover places without a usable trash, where the engine has to ask before deleting for good.
// Existence is tested with lstat, so a dangling link still counts as present.
bool Exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// Returns the value still percent-encoded, so callers compare it with EncodePath output. Without a
// Path line the result is empty.
QByteArray InfoPathValue(const QByteArray& infoFile) {
    for (const QByteArray& line : ReadFile(infoFile).split('\n'))
        if (line.startsWith("Path=")) return line.mid(5);
    return {};
}

// Runs gio inside its own session bus (gio's trash backend needs one).
bool RunGio(const QStringList& args, const QByteArray& dataHome, QByteArray* out) {
    // A missing tool gives the same false as a failed run, and the output is then left as it was.
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("gio")).isEmpty())
        return false;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child process only, so gio looks at the test's trash while this process keeps
    // its own environment.
    env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromLocal8Bit(dataHome));
    p.setProcessEnvironment(env);
    // The "--" ends the options of dbus-run-session, so the options that follow belong to gio.
    p.start(QStringLiteral("dbus-run-session"), QStringList{QStringLiteral("--"), QStringLiteral("gio")} + args);
    if (!p.waitForFinished(30000)) return false;
    *out = p.readAllStandardOutput();
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// gio prints bytes outside ASCII of a listed path as "\\xNN".
QByteArray UnescapeGio(const QByteArray& text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An escape takes four characters, so the last of them, at i + 3, must still lie inside
        // the text. A shorter tail is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size() + 0 && text[i + 1] == 'x') {
            bool ok = false;
            const int byte = text.mid(i + 2, 2).toInt(&ok, 16);
            // A pair that is not a hexadecimal number leaves the backslash to be copied as plain
            // text. For "\\xD0" the pair gives 208, one byte is added, and i moves on by 3 here
            // and by 1 in the loop.
            if (ok) {
                out += static_cast<char>(byte);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

TEST(Trash, InfoFileEncodingTable) {
    struct Row {
        QByteArray path, encoded;
    };
    // Letters, digits, "-._~" and the slash stay; other bytes become a percent sign and two
    // capital hex digits, so a space is %20 and the two bytes of "ü" are %C3%BC. The percent sign
    // itself must be encoded, or decoding would be ambiguous. One literal is split because the "e"
    // after \x9f would otherwise be read as a further hex digit.
    const Row rows[] = {
        {"/tmp/a b%c.txt", "/tmp/a%20b%25c.txt"},
        {"/x/\xff\xfe.bin", "/x/%FF%FE.bin"},
        {"/x/Gr\xc3\xbc\xc3\x9f"
         "e#?&=+.pdf",
         "/x/Gr%C3%BC%C3%9Fe%23%3F%26%3D%2B.pdf"},
        {"/keep-._~/A9", "/keep-._~/A9"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(CTrash::EncodePath(row.path), row.encoded);
        EXPECT_EQ(CTrash::DecodePath(row.encoded), row.path);
    }
    const QByteArray text = CTrash::InfoFileText("/a b", 0);
    // Only the text up to the date is compared, because the date printed for time 0 can depend on
    // the time zone.
    EXPECT_TRUE(text.startsWith("[Trash Info]\nPath=/a%20b\nDeletionDate="));
    // A date of the form YYYY-MM-DDThh:mm:ss has 10 + 1 + 8 = 19 characters.
    EXPECT_EQ(CTrash::FormatDeletionDate(0).size(), 19);
}

TEST(Trash, DeleteMovesToTheHomeTrashAndGioRestoresIt) {
    CTempTree t;
    const QByteArray data = t / "data";
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", data.constData(), 1);
    MakeDir(t / "w");
    const QByteArray spaced = t / "w/a b%c.txt";
    const QByteArray bad = t / "w/\xff-bad.bin";
    WriteFile(spaced, "spaces and percent");
    WriteFile(bad, "bytes");
    MakeDir(t / "w/folder");
    WriteFile(t / "w/folder/in.txt", "inside");
    CScriptedUi ui;
    // Built without an explicit trash, so the engine has to find the home trash through
    // XDG_DATA_HOME, which still points into the tree here.
    CFileOperationEngine engine(&ui);
    const SOperationResult r = engine.Delete({spaced, bad, t / "w/folder"});
    ::setenv("XDG_DATA_HOME", saved.constData(), 1);
    // The variable has been put back by now, so leaving the test early at this check does not pass
    // the test's folder on to later tests.
    ASSERT_TRUE(r.Ok());
    EXPECT_EQ(ui.deleteAsked, 0);
    EXPECT_FALSE(Exists(spaced));
    EXPECT_EQ(ReadFile(data + "/Trash/files/a b%c.txt"), "spaces and percent");
    EXPECT_EQ(ReadFile(data + "/Trash/files/folder/in.txt"), "inside");
    // In the home trash the info file records the absolute path, here with its space and percent
    // sign encoded.
    EXPECT_EQ(InfoPathValue(data + "/Trash/info/a b%c.txt.trashinfo"), CTrash::EncodePath(spaced));
    EXPECT_EQ(InfoPathValue(data + "/Trash/info/\xff-bad.bin.trashinfo"), CTrash::EncodePath(bad));

    // The same name again gets a new trash name; the first stays.
    WriteFile(spaced, "second");
    // The name is taken, so a number goes in before the extension and the file keeps its type: "a
    // b%c.txt" becomes "a b%c.2.txt".
    EXPECT_TRUE(CTrash(data + "/Trash").MoveToTrash(spaced).status == CTrash::EStatus::Trashed);
    EXPECT_EQ(ReadFile(data + "/Trash/files/a b%c.2.txt"), "second");
    EXPECT_EQ(ReadFile(data + "/Trash/files/a b%c.txt"), "spaces and percent");

    QByteArray list;
    if (!RunGio({QStringLiteral("trash"), QStringLiteral("--list")}, data, &list))
        FAIL() << "gio cannot read the trash here: install the Debian packages libglib2.0-bin, gvfs and dbus-daemon";
    QByteArray uri, folderUri;
    int listed = 0;
    for (const QByteArray& line : list.split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        // Each line holds the trash address, a tab and the original path. The two files trashed
        // from this path both match, and with the folder that makes the three entries expected
        // below. The ending of the address tells the first from the one numbered 2.
        if (cols.size() == 2 && cols[1] == spaced) {
            ++listed;
            if (cols[0].endsWith("a%20b%25c.txt")) uri = cols[0];
        }
        if (cols.size() == 2 && cols[1] == t / "w/folder") {
            ++listed;
            folderUri = cols[0];
        }
    }
    EXPECT_EQ(listed, 3) << list.toStdString();
    ASSERT_FALSE(uri.isEmpty()) << list.toStdString();
    QByteArray ignored;
    // The original path is free again, because the second file there was trashed as well.
    ASSERT_TRUE(RunGio({QStringLiteral("trash"), QStringLiteral("--restore"), QString::fromUtf8(uri)}, data, &ignored));
    EXPECT_EQ(ReadFile(spaced), "spaces and percent");
    ASSERT_TRUE(
        RunGio({QStringLiteral("trash"), QStringLiteral("--restore"), QString::fromUtf8(folderUri)}, data, &ignored));
    EXPECT_EQ(ReadFile(t / "w/folder/in.txt"), "inside");
    // Restoring must remove the info file too, or the trash would still describe an item it no
    // longer holds.
    EXPECT_FALSE(Exists(data + "/Trash/info/folder.trashinfo"));
}

TEST(Trash, ItemsTrashedByGioAndByUsNeverCollide) {
    CTempTree t;
    const QByteArray data = t / "data";
    MakeDir(t / "w");
    WriteFile(t / "w/same.txt", "by gio");
    QByteArray out;
    if (!RunGio({QStringLiteral("trash"), QString::fromLocal8Bit(t / "w/same.txt")}, data, &out))
        FAIL() << "gio cannot use the trash here: install the Debian packages libglib2.0-bin, gvfs and dbus-daemon";
    WriteFile(t / "w/same.txt", "by us");
    const CTrash::SResult r = CTrash(data + "/Trash").MoveToTrash(t / "w/same.txt");
    ASSERT_EQ(r.status, CTrash::EStatus::Trashed);
    // gio has already taken the plain name, so ours must differ; the two reads below show that
    // neither file replaced the other.
    EXPECT_NE(r.trashedAs, data + "/Trash/files/same.txt");
    EXPECT_EQ(ReadFile(data + "/Trash/files/same.txt"), "by gio");
    EXPECT_EQ(ReadFile(r.trashedAs), "by us");
    ASSERT_TRUE(RunGio({QStringLiteral("trash"), QStringLiteral("--list")}, data, &out));
    // Both entries carry the same original path even though their names in the trash differ.
    EXPECT_EQ(out.count(t / "w/same.txt"), 2) << out.toStdString();
}

TEST(Trash, VolumeTrashOnAnotherFileSystemUsesARelativePath) {
    // The trees are declared before the mount and so outlive it: locals are destroyed in reverse
    // order.
    CTempTree home, vol, images;
    CDiskMount mount(vol.Root(), images / "volume.img");
    if (!mount.Ok()) GTEST_SKIP() << mount.Error().toStdString();
    const QByteArray file = vol / "on volume.txt";
    WriteFile(file, "volume");
    CTrash trash(home / "data/Trash");
    const CTrash::SResult r = trash.MoveToTrash(file);
    ASSERT_EQ(r.status, CTrash::EStatus::Trashed);
    // A file on another file system goes to a trash folder at the top of that volume, named after
    // the user id, and not to the home trash given above.
    const QByteArray dir = vol / ".Trash-" + QByteArray::number(::getuid());
    const QByteArray name = r.trashedAs.mid(r.trashedAs.lastIndexOf('/') + 1);
    EXPECT_EQ(r.trashedAs, dir + "/files/" + name);
    EXPECT_EQ(ReadFile(r.trashedAs), "volume");
    const QByteArray info = dir + "/info/" + name + ".trashinfo";
    // The path is relative to the top of the volume, "on%20volume.txt" here, so it stays right
    // when the volume is mounted elsewhere.
    EXPECT_EQ(InfoPathValue(info), CTrash::EncodePath("on volume.txt"));
}

// We trash exactly where gio does: on a disk volume mounted in a scratch
// folder (its .Trash-<uid>, which gio lists), never on a memory file system
// mounted there (gio refuses it as the system's own; a trash made there
// would be listed by nobody).
TEST(Trash, VolumesAreTrashedOnExactlyWhereGioTrashes) {
    CTempTree t;
    const QByteArray data = t / "data";
    MakeDir(t / "disk");
    MakeDir(t / "memory");
    CDiskMount disk(t / "disk", t / "disk.img");
    CTestMount memory(t / "memory", "size=1m");
    // Both mounts are needed for the comparison; where the machine does not permit them the test
    // is skipped, not failed.
    if (!disk.Ok() || !memory.Ok()) GTEST_SKIP() << disk.Error().toStdString() << memory.Error().toStdString();
    const QByteArray uid = QByteArray::number(::getuid());
    for (const char* volume : {"disk", "memory"}) {
        SCOPED_TRACE(volume);
        const QByteArray root = t / volume;
        WriteFile(root + "/by-gio.txt", "gio");
        WriteFile(root + "/by-us.txt", "us");
        QByteArray out;
        const bool gioTrashed = RunGio({QStringLiteral("trash"), QString::fromUtf8(root + "/by-gio.txt")}, data, &out);
        const CTrash::SResult ours = CTrash(data + "/Trash").MoveToTrash(root + "/by-us.txt");
        EXPECT_EQ(ours.status == CTrash::EStatus::Trashed, gioTrashed);
        // Agreeing with gio is not enough, since both could refuse everywhere; the outcome for
        // each volume is therefore fixed here too. The QByteArray makes this a comparison of text,
        // not of pointers.
        EXPECT_EQ(ours.status, volume == QByteArray("disk") ? CTrash::EStatus::Trashed : CTrash::EStatus::NoTrash);
        if (!gioTrashed) {
            // A refusal must leave no trace: the file keeps its contents and no trash folder
            // appears on the volume.
            EXPECT_EQ(ReadFile(root + "/by-us.txt"), "us");
            EXPECT_FALSE(Exists(root + "/.Trash-" + uid));
            continue;
        }
        ASSERT_TRUE(RunGio({QStringLiteral("trash"), QStringLiteral("--list")}, data, &out))
            << "gio cannot read the trash: install the Debian packages libglib2.0-bin, gvfs and dbus-daemon";
        // The tab in front ties the match to the start of the path column.
        EXPECT_TRUE(out.contains("\t" + root + "/by-us.txt")) << out.toStdString();
        EXPECT_TRUE(out.contains("\t" + root + "/by-gio.txt")) << out.toStdString();
    }
}

TEST(Trash, ItemsOnSystemMemoryMountsAreOnlyDeletedAfterAskingWithNoAsTheDefault) {
    CTempTree shm("/dev/shm"), home;
    const QByteArray file = shm / "scratch.txt";
    WriteFile(file, "keep me");
    CTrash trash(home / "data/Trash");
    EXPECT_EQ(trash.MoveToTrash(file).status, CTrash::EStatus::NoTrash);
    CScriptedUi ui; // answers No, the default
    CFileOperationEngine engine(&ui, nullptr, trash);
    SOperationResult r = engine.Delete({file});
    EXPECT_EQ(ui.deleteAsked, 1);
    // The question has to say that there is no trash, since a yes here means deleting for good.
    EXPECT_TRUE(ui.lastDeleteNoTrash);
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(ReadFile(file), "keep me");
    // Keeping the file must not have put a copy into a trash on the memory file system either.
    EXPECT_FALSE(Exists("/dev/shm/.Trash-" + QByteArray::number(::getuid()) + "/files/scratch.txt"));
    // With a yes the same engine removes the file itself, which shows that the first outcome came
    // from the answer alone.
    ui.confirmDelete = true;
    r = engine.Delete({file});
    EXPECT_TRUE(r.Ok());
    EXPECT_FALSE(Exists(file));
}

TEST(Trash, ALongNameGetsAShortenedTrashNameAndGioRestoresTheOriginal) {
    CTempTree t;
    const QByteArray data = t / "data";
    MakeDir(t / "w");
    // 255 bytes each: two Cyrillic names (125 letters, one more byte and the
    // extension) that differ only near the end, and one in ASCII.
    QByteArray stem;
    // 124 letters of two bytes make 248; one more letter brings 250, and "x.pdf" or "y.pdf" fills
    // up to 255. The two names differ in one byte before the extension, which is just the part
    // that shortening is likely to cut.
    for (int i = 0; i < 124; ++i) stem += "\xd0\x96";
    const QByteArray names[] = {QByteArray(250, 'a') + "x.pdf", stem + "\xd0\xafx.pdf", stem + "\xd0\xafy.pdf"};
    CTrash trash(data + "/Trash");
    QByteArray trashed[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(names[i].size(), 255);
        WriteFile(t / "w/" + names[i], "long " + QByteArray::number(i));
        const CTrash::SResult r = trash.MoveToTrash(t / "w/" + names[i]);
        ASSERT_EQ(r.status, CTrash::EStatus::Trashed) << r.error;
        trashed[i] = r.trashedAs;
        const QByteArray name = PathFileName(r.trashedAs);
        // ".trashinfo" adds 10 bytes to the name, and the info file must fit into 255 as well, so
        // at most 245 are left for the name in the trash.
        EXPECT_LE(name.size() + 10, 255);
        EXPECT_TRUE(name.endsWith(".pdf"));
        // Half a letter would be invalid UTF-8 and show up as an escape in the displayed name.
        EXPECT_FALSE(DisplayBytes(name).contains(QStringLiteral("\\x"))); // cut between two letters
        // Only the name in the trash is shortened; the info file keeps the full original path,
        // which restoring depends on.
        EXPECT_EQ(InfoPathValue(data + "/Trash/info/" + name + ".trashinfo"), CTrash::EncodePath(t / "w/" + names[i]));
        EXPECT_FALSE(Exists(t / "w/" + names[i]));
    }
    // The two long names may shorten to the same text, so they still need distinct names in the
    // trash; the contents read next prove that neither was overwritten.
    EXPECT_NE(trashed[1], trashed[2]);
    EXPECT_EQ(ReadFile(trashed[1]), "long 1");
    EXPECT_EQ(ReadFile(trashed[2]), "long 2");

    // gio lists all three under their original paths and restores one.
    // (gio's restore writes bytes outside ASCII of the original path as
    // "\\xNN" text, so it is tried on the ASCII name.)
    QByteArray list;
    if (!RunGio({QStringLiteral("trash"), QStringLiteral("--list")}, data, &list))
        FAIL() << "gio cannot read the trash (packages libglib2.0-bin, gvfs, dbus)";
    QByteArray uri;
    int listed = 0;
    for (const QByteArray& line : list.split('\n')) {
        const QList<QByteArray> cols = line.split('\t');
        for (int i = 0; i < 3; ++i) {
            // The Cyrillic paths arrive as escapes and match only after being turned back into
            // bytes.
            if (cols.size() == 2 && UnescapeGio(cols[1]) == t / "w/" + names[i]) {
                ++listed;
                if (i == 0) uri = cols[0];
            }
        }
    }
    EXPECT_EQ(listed, 3);
    ASSERT_FALSE(uri.isEmpty()) << list.toStdString();
    QByteArray ignored;
    ASSERT_TRUE(RunGio({QStringLiteral("trash"), QStringLiteral("--restore"), QString::fromUtf8(uri)}, data, &ignored));
    EXPECT_EQ(ReadFile(t / "w/" + names[0]), "long 0");
    // Restoring moves the file out of the trash, so nothing may remain under its shortened name.
    EXPECT_FALSE(Exists(trashed[0]));
}

TEST(Trash, WithoutAUsableTrashDeleteAsksAndDefaultsToKeeping) {
    CTempTree t;
    MakeDir(t / "data");
    // A plain file sits where the trash folder should be, so the folder cannot be created and the
    // engine has no trash to use.
    WriteFile(t / "data/Trash", "not a folder");
    WriteFile(t / "f.txt", "keep me");
    CScriptedUi ui;
    CFileOperationEngine engine(&ui, nullptr, CTrash(t / "data/Trash"));
    SOperationResult r = engine.Delete({t / "f.txt"});
    EXPECT_EQ(ui.deleteAsked, 1);
    EXPECT_TRUE(ui.lastDeleteNoTrash);
    // A declined question counts the item as skipped, and the file stays as it was.
    EXPECT_EQ(r.skipped, 1);
    EXPECT_EQ(ReadFile(t / "f.txt"), "keep me");
    ui.confirmDelete = true;
    r = engine.Delete({t / "f.txt"});
    EXPECT_TRUE(r.Ok());
    EXPECT_FALSE(Exists(t / "f.txt"));
}
