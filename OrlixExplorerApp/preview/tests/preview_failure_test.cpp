// Why a document could not be previewed, in one line, for files made by the
// real tools (ghostscript, qpdf) and broken on purpose; and the reason shown
// in the assembled preview pane.
#include "AttachPreview.h"
#include "DocPreviewView.h"
#include "ExplorerApp.h"
#include "FileFormats.h"
#include "MainFrame.h"
#include "PreviewFailure.h"
#include "PreviewLoader.h"
#include "QtFiles.h"
#include "TestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

namespace {

// COM on the test thread: the panes create readers.
QApplication& app() {
    static const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    (void)com;
    return orlix::test::guiApplication();
}

using orlix::test::writeFile;

// Runs a tool; a missing tool fails the test with its Debian package.
void run(const QString& tool, const QStringList& args, const char* package) {
    ASSERT_FALSE(QStandardPaths::findExecutable(tool).isEmpty())
        << tool.toStdString() << " is missing: install " << package;
    QProcess p;
    p.start(tool, args);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << tool.toStdString() << ": " << p.readAllStandardError().toStdString();
}

// A two-page PDF made by ghostscript.
void makePdf(const QString& dir, const QString& pdf) {
    const QString ps = QDir(dir).filePath("two.ps");
    writeFile(ps, "%!PS\n/Helvetica findfont 24 scalefont setfont\n72 700 moveto (One) show showpage\n"
                  "72 700 moveto (Two) show showpage\n");
    run("gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite", "-sOutputFile=" + pdf, ps}, "ghostscript");
}

TEST(PreviewFailure, SaysWhyInOneLine) {
    app();
    orlix::test::QtTempDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString good = dir.filePath("good.pdf");
    makePdf(dir.path(), good);
    run("qpdf", {"--encrypt", "user", "owner", "256", "--", good, dir.filePath("locked.pdf")}, "qpdf");
    QFile source(good);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    writeFile(dir.filePath("cut.pdf"), bytes.left(bytes.size() / 3));
    writeFile(dir.filePath("notes.pdf"), "These are plain notes, not a PDF.\n");
    writeFile(dir.filePath("empty.djvu"), "");
    writeFile(dir.filePath("photo.png"), "GIF89a not a png");
    writeFile(dir.filePath("script.sh"), "#!/bin/sh\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("pipe.pdf")).constData(), 0600), 0);

    // Which extensions have a reader is the registry's business; here it is fixed.
    const auto hasReader = [](const std::u16string& path) {
        const QString p = QString::fromStdU16String(path);
        return p.endsWith(".pdf") || p.endsWith(".djvu") || p.endsWith(".png");
    };
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing.pdf", "No such file or directory"},
        {"pipe.pdf", "This is not a regular file."},
        {"script.sh", "No reader is installed for this type of file."},
        {"empty.djvu", "The file is empty."},
        {"notes.pdf", "This file is not a PDF document."},
        {"photo.png", "This file is not a PNG document."},
        {"locked.pdf", "The document is protected by a password."},
        {"cut.pdf", "The document is damaged or cannot be read."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DescribePreviewFailure(QFile::encodeName(dir.filePath(c.name)), hasReader), c.reason) << c.name;
    EXPECT_EQ(DescribePreviewFailure(QFile::encodeName(dir.path()), hasReader), "");
    EXPECT_EQ(DescribePreviewFailure("", hasReader), "");
}

TEST(PreviewFailure, ThePaneShowsTheReasonAndTheNextDocumentReplacesIt) {
    app();
    orlix::test::QtTempDir dir;
    ASSERT_TRUE(dir.isValid());
    IOrlixFile* probe = nullptr;
    FileFormats::CreateFileReader(u"probe.pdf", &probe);
    ASSERT_NE(probe, nullptr) << "the PDF reader module is not registered in ORLIX_CLASSES";
    probe->Release();
    const QString good = dir.filePath("good.pdf");
    makePdf(dir.path(), good);
    const QString notes = dir.filePath("notes.pdf");
    writeFile(notes, "plain notes\n");

    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path()));
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    static auto* explorer = new COrlixExplorerApp; // never destroyed, like the QApplication
    auto frame = std::make_unique<CMainFrame>(settings);
    CPreviewLoader* loader = AttachPreview(*frame, *explorer);
    auto* pane = qobject_cast<CDocPreviewView*>(frame->dock(CMainFrame::PreviewPane)->widget());
    ASSERT_TRUE(loader && pane);
    frame->show();
    QSignalSpy loaded(loader, &CPreviewLoader::previewLoaded);

    // The reason is found off the window's thread and shown when known.
    loader->OnFocusDocument(notes);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane->Message().isEmpty(); }, 10000));
    EXPECT_EQ(pane->Message(), "This file is not a PDF document.");
    EXPECT_EQ(pane->PageCount(), -1);
    loader->OnFocusDocument(good);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(pane->Message(), "");
    EXPECT_EQ(pane->PageCount(), 2);
    // Moving onto a folder empties the pane, message included, also when
    // the reason comes after the move.
    loader->OnFocusDocument(notes);
    ASSERT_TRUE(loaded.wait(10000));
    loader->OnFocusFolder();
    EXPECT_EQ(pane->Message(), "");
    QTest::qWait(300);
    EXPECT_EQ(pane->Message(), "");
    frame.reset();
    qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace
