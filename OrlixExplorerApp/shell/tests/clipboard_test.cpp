// Clipboard and drag data, the paste path and the drop decision table.
#include "FileOperation.h"
#include "ClipboardWatcher.h"
#include "ShellClipboard.h"
#include "TestTree.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace OrlixShell;
using namespace OrlixShellTest;

namespace {

// lstat, so a dangling link still counts as existing.
bool Exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

TEST(ShellClipboard, UrisRoundTripEveryByteTable) {
    // Each path holds something that a careless encoder breaks: a space and a percent sign, bytes
    // that are not UTF-8, the URI delimiters # and ?, non-ASCII letters, a line break. The literal
    // is split after \x9f because the following e would be read as another hex digit.
    const QByteArray paths[] = {"/tmp/plain.pdf",
                                "/tmp/a b%c.txt",
                                "/tmp/\xff\xfe.bin",
                                "/tmp/#hash?.pdf",
                                "/t/Gr\xc3\xbc\xc3\x9f"
                                "e.djvu",
                                "/tmp/line\nbreak"};
    for (const QByteArray& path : paths) {
        SCOPED_TRACE(path.toStdString());
        const QByteArray uri = EncodeFileUri(path);
        // Three slashes: an empty host followed by an absolute path.
        EXPECT_TRUE(uri.startsWith("file:///"));
        EXPECT_FALSE(uri.contains(' '));
        // A raw line break would cut the entry in two in the line-based clipboard formats.
        EXPECT_FALSE(uri.contains('\n'));
        QByteArray back;
        ASSERT_TRUE(DecodeFileUri(uri, &back));
        EXPECT_EQ(back, path);
        // Qt reads the same URI to the same local file (valid UTF-8 cases).
        if (QString::fromUtf8(path).toUtf8() == path) {
            EXPECT_EQ(QUrl::fromEncoded(uri).toLocalFile(), QString::fromUtf8(path));
        }
    }
    QByteArray out;
    // An explicit localhost means this machine and is accepted; another scheme or another host is
    // refused.
    EXPECT_TRUE(DecodeFileUri("file://localhost/x%20y", &out));
    EXPECT_EQ(out, "/x y");
    EXPECT_FALSE(DecodeFileUri("http://host/x", &out));
    EXPECT_FALSE(DecodeFileUri("file://otherhost/x", &out));
    // %00 would decode to a zero byte, which no file name can contain and which would end the path
    // early in system calls.
    EXPECT_FALSE(DecodeFileUri("file:///x%00y", &out));
}

TEST(ShellClipboard, MimeDataForCutAndCopyTable) {
    const std::vector<QByteArray> paths{"/tmp/a b.pdf", "/tmp/\xff.pdf"};
    // The same two paths are offered as a cut and as a copy, in three formats, and then parsed
    // back to the original list.
    for (bool cut : {true, false}) {
        SCOPED_TRACE(cut ? "cut" : "copy");
        std::unique_ptr<QMimeData> data(CreateDropFiles(paths, cut));
        ASSERT_TRUE(data);
        // The uri-list ends every line with CR LF, while the GNOME format below starts with the
        // verb, uses bare line feeds and has none at the end.
        EXPECT_EQ(data->data(kMimeUriList), "file:///tmp/a%20b.pdf\r\nfile:///tmp/%FF.pdf\r\n");
        EXPECT_EQ(data->data(kMimeGnomeCopiedFiles),
                  QByteArray(cut ? "cut" : "copy") + "\nfile:///tmp/a%20b.pdf\nfile:///tmp/%FF.pdf");
        EXPECT_EQ(data->data(kMimeKdeCutSelection), cut ? "1" : "0");
        const SFileList parsed = ParseFilesMimeData(data.get());
        EXPECT_EQ(parsed.paths, paths);
        EXPECT_EQ(parsed.cut, cut);
        // The preferred effect is 2 for a cut and 1 for a copy.
        EXPECT_EQ(parsed.PreferredDropEffect(), cut ? 2u : 1u);
    }
    // With no paths there is nothing to offer, so the result is null instead of empty data.
    EXPECT_EQ(CreateDropFiles({}), nullptr);
    // A uri-list alone (another program's drag) is a copy.
    QMimeData plain;
    plain.setData(kMimeUriList, "# comment\r\nfile:///x/y.pdf\r\nhttp://h/z\r\n");
    const SFileList parsed = ParseFilesMimeData(&plain);
    // The comment line and the http entry are dropped; just the local file is left.
    EXPECT_EQ(parsed.paths, (std::vector<QByteArray>{"/x/y.pdf"}));
    EXPECT_FALSE(parsed.cut);
    // Nothing in a bare uri-list says cut or copy, so hasEffect stays false and the preferred
    // effect falls back to 1, copy.
    EXPECT_FALSE(parsed.hasEffect);
    EXPECT_EQ(parsed.PreferredDropEffect(), 1u);
    QMimeData kde;
    kde.setData(kMimeUriList, "file:///x/y.pdf\n");
    kde.setData(kMimeKdeCutSelection, "1");
    // The KDE flag alone is enough to mark a cut, and a uri-list with bare line feeds is read too.
    EXPECT_TRUE(ParseFilesMimeData(&kde).cut);
}

TEST(ShellClipboard, CutThenPasteMovesCopyThenPasteCopies) {
    CTempTree a, b, c;
    WriteFile(a / "doc.pdf", "pdf");
    WriteFile(a / "two.pdf", "two");
    // The engine has no user interface to ask, so the pastes that should succeed go to folders
    // where the name is still free.
    CFileOperationEngine engine(nullptr);
    QClipboard* cb = QGuiApplication::clipboard();
    ASSERT_TRUE(CopyFilesToClipboard({a / "doc.pdf"}, true));
    EXPECT_TRUE(PasteFilesFromClipboard(b.Root(), engine));
    EXPECT_FALSE(Exists(a / "doc.pdf"));
    EXPECT_EQ(ReadFile(b / "doc.pdf"), "pdf");
    // The clipboard is left as it was: a second paste finds nothing to move.
    EXPECT_EQ(ParseFilesMimeData(cb->mimeData()).paths, (std::vector<QByteArray>{a / "doc.pdf"}));
    // The clipboard still names doc.pdf in a, but the first paste moved it away, so this one has
    // no source and must fail without touching the copy in b.
    EXPECT_FALSE(PasteFilesFromClipboard(c.Root(), engine));
    EXPECT_EQ(ReadFile(b / "doc.pdf"), "pdf");

    ASSERT_TRUE(CopyFilesToClipboard({a / "two.pdf"}, false));
    EXPECT_TRUE(PasteFilesFromClipboard(c.Root(), engine));
    EXPECT_EQ(ReadFile(a / "two.pdf"), "two");
    EXPECT_EQ(ReadFile(c / "two.pdf"), "two");

    // A clipboard with only a uri-list pastes as a copy.
    auto* only = new QMimeData;
    only->setData(kMimeUriList, BuildUriList({a / "two.pdf"}));
    // The clipboard takes ownership of the data, so it must not be deleted here.
    cb->setMimeData(only);
    EXPECT_TRUE(PasteFilesFromClipboard(b.Root(), engine));
    EXPECT_TRUE(Exists(a / "two.pdf"));
    EXPECT_TRUE(Exists(b / "two.pdf"));

    // Not an existing folder: nothing happens.
    ASSERT_TRUE(CopyFilesToClipboard({a / "two.pdf"}, true));
    // The clipboard holds a cut, so a paste that went ahead would move two.pdf out of a. Its
    // presence after both calls shows that a missing target and a target that is a file are
    // refused before anything moves.
    EXPECT_FALSE(PasteFilesFromClipboard(b / "missing", engine));
    EXPECT_FALSE(PasteFilesFromClipboard(b / "two.pdf", engine));
    EXPECT_TRUE(Exists(a / "two.pdf"));
    EXPECT_FALSE(CopyFilesToClipboard({}, false));
}

TEST(ShellClipboard, WatcherCachesTheClipboardAndReportsClearedCuts) {
    QClipboard* cb = QGuiApplication::clipboard();
    // The clipboard is shared by the whole process, and an earlier test may have left files on it;
    // the watcher must start from an empty one.
    cb->clear();
    CClipboardWatcher watcher;
    std::vector<std::vector<QByteArray>> cleared;
    QObject::connect(&watcher, &CClipboardWatcher::CutCleared,
                     [&](const std::vector<QByteArray>& paths) { cleared.push_back(paths); });
    EXPECT_FALSE(watcher.HasFiles());
    ASSERT_TRUE(CopyFilesToClipboard({"/tmp/a.pdf"}, true));
    EXPECT_TRUE(watcher.HasFiles());
    EXPECT_EQ(watcher.CutPaths(), (std::vector<QByteArray>{"/tmp/a.pdf"}));
    EXPECT_TRUE(cleared.empty());
    // Cut a, then copy b: a is no longer cut.
    ASSERT_TRUE(CopyFilesToClipboard({"/tmp/b.pdf"}, false));
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0], (std::vector<QByteArray>{"/tmp/a.pdf"}));
    EXPECT_TRUE(watcher.CutPaths().empty());
    EXPECT_TRUE(watcher.HasFiles());
    // Text replaces the copied files. No cut was pending at that point, so CutCleared is not
    // emitted again and the count stays at 1.
    cb->setText(QStringLiteral("plain text"));
    EXPECT_FALSE(watcher.HasFiles());
    EXPECT_EQ(cleared.size(), 1u);
}

TEST(ShellClipboard, DropDecisionTable) {
    CTempTree t;
    MakeDir(t / "A");
    MakeDir(t / "A/sub");
    MakeDir(t / "B");
    WriteFile(t / "f.pdf", "x");
    // Kept so that the last line can restore the real value for the tests that follow in this
    // process.
    const QByteArray savedHome = qgetenv("HOME");
    ::setenv("HOME", (t / "A").constData(), 1); // A plays Home: protected
    const uint32_t both = kDropCopy | kDropMove;
    struct Row {
        const char* what;
        std::vector<QByteArray> sources;
        QByteArray target;
        bool targetIsFolder;
        uint32_t allowed;
        bool ctrl;
        // over is the effect expected while hovering, drop the one carried out on release with the
        // left button; both must agree, or the cursor would promise something else than what
        // happens.
        uint32_t over;
        uint32_t drop;
    };
    // Sources, target, targetIsFolder, allowed, ctrl, then the two expected effects. Moving a file
    // into the folder it is already in gives none, but copying it there is allowed. Dragging Home
    // with both effects allowed gives none instead of quietly turning into a copy; it is copied
    // when copy is the only effect offered.
    const Row rows[] = {
        {"plain drop moves", {t / "f.pdf"}, t / "B", true, both, false, kDropMove, kDropMove},
        {"ctrl copies", {t / "f.pdf"}, t / "B", true, both, true, kDropCopy, kDropCopy},
        {"copy-only source copies", {t / "f.pdf"}, t / "B", true, kDropCopy, false, kDropCopy, kDropCopy},
        {"onto a file item", {t / "f.pdf"}, t / "B/x.pdf", false, both, false, kDropNone, kDropNone},
        {"onto the root", {t / "f.pdf"}, "", true, both, false, kDropNone, kDropNone},
        {"folder onto itself", {t / "B"}, t / "B", true, both, true, kDropNone, kDropNone},
        {"folder into its child", {t / "A"}, t / "A/sub", true, both, true, kDropNone, kDropNone},
        {"move into own parent", {t / "f.pdf"}, t.Root(), true, both, false, kDropNone, kDropNone},
        {"copy into own parent", {t / "f.pdf"}, t.Root(), true, both, true, kDropCopy, kDropCopy},
        {"forced move of Home", {t / "A"}, t / "B", true, both, false, kDropNone, kDropNone},
        {"copy of Home", {t / "A"}, t / "B", true, kDropCopy, false, kDropCopy, kDropCopy},
        {"nothing dragged", {}, t / "B", true, both, false, kDropNone, kDropNone},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SDropQuery q{row.sources, row.target, row.targetIsFolder, row.allowed, row.ctrl};
        EXPECT_EQ(DecideDragOver(q), row.over);
        EXPECT_EQ(DecideDrop(q, false), row.drop);
    }
    // A drag that starts on Home offers copy alone, which is the situation of the "copy of Home"
    // row.
    EXPECT_EQ(AllowedDragEffects({t / "A"}), kDropCopy);
    EXPECT_EQ(AllowedDragEffects({t / "f.pdf"}), both);
    // Right-button drop: the menu decides; Cancel does nothing.
    SDropQuery q{{t / "f.pdf"}, t / "B", true, both, false};
    // Without the menu this query would move the file, as in the first row; with it, the choice
    // alone decides.
    EXPECT_EQ(DecideDrop(q, true, EDropMenuChoice::Copy), kDropCopy);
    EXPECT_EQ(DecideDrop(q, true, EDropMenuChoice::Move), kDropMove);
    EXPECT_EQ(DecideDrop(q, true, EDropMenuChoice::Cancel), kDropNone);
    ::setenv("HOME", savedHome.constData(), 1);
}

TEST(ShellClipboard, X11ClipboardInteroperatesWithXclip) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    // Missing tools fail the test instead of skipping it, so the gap is noticed.
    if (xvfb.isEmpty() || xclip.isEmpty())
        FAIL() << "xvfb-run or xclip is missing: install the Debian packages xvfb, xauth and xclip";
    CTempTree t;
    const QByteArray a = t / "a b%.pdf", b = t / "\xff.djvu";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This process normally runs on the offscreen platform; the probe needs xcb to reach the X
    // server that xvfb-run starts.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    p.setProcessEnvironment(env);
    const QString probe =
        QString::fromLocal8Bit(qgetenv("ORLIX_BINARY_DIR")) + QStringLiteral("/bin/shell_clipboard_x11_probe");
    // -a picks a free display number. The paths travel as hex because process arguments are
    // QStrings, which cannot carry the byte \xff unchanged.
    p.start(xvfb, {QStringLiteral("-a"), probe, QStringLiteral("cut"), QString::fromLocal8Bit(a.toHex()),
                   QString::fromLocal8Bit(b.toHex())});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Expected text built here, independently of the code under test.
    const QByteArray expected =
        "cut\nfile://" + QUrl::toPercentEncoding(QString::fromLatin1(a), "/") + "\nfile://" + t.Root() + "/%FF.djvu";
    // The first name must come out as a%20b%25.pdf. The second is spelled by hand as %FF because
    // that byte has no place in a QString.
    EXPECT_EQ(out, expected);

    // The other way: another program owns the clipboard, we read it.
    const QByteArray block = "cut\nfile://" + t.Root() + "/x%20y.pdf\nfile://" + t.Root() + "/%FE";
    // The same QProcess can be started again because the first run has finished.
    p.start(xvfb, {QStringLiteral("-a"), probe, QStringLiteral("read"), QString::fromLatin1(block.toHex())});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The probe prints the verb and then one path per line in hex, so %20 must have become a space
    // and %FE the single byte \xfe.
    EXPECT_EQ(p.readAllStandardOutput(), "cut\n" + (t / "x y.pdf").toHex() + "\n" + (t / "\xfe").toHex() + "\n");
}
