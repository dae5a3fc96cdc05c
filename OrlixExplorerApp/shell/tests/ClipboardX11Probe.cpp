// Runs under xvfb-run against the real X11 clipboard.
// "cut|copy HEX..."  puts the paths on the clipboard through the shell
//                    services and prints what xclip reads back as
//                    x-special/gnome-copied-files;
// "read HEXDATA"     lets xclip own the clipboard with that block and
//                    prints what the shell services parse: "cut" or "copy",
//                    then one hex path per line.
#include "ShellClipboard.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <cstdio>

namespace {

int WriteMode(QGuiApplication& app, int argc, char** argv) {
    std::vector<QByteArray> paths;
    for (int i = 2; i < argc; ++i) paths.push_back(QByteArray::fromHex(argv[i]));
    if (!OrlixShell::CopyFilesToClipboard(paths, QByteArray(argv[1]) == "cut")) return 3;
    QProcess xclip;
    int rc = 4;
    QObject::connect(&xclip, &QProcess::finished, &app, [&](int code) {
        const QByteArray out = xclip.readAllStandardOutput();
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        rc = code;
        app.quit();
    });
    QTimer::singleShot(20000, &app, [&] { app.exit(5); });
    // Started once the event loop runs, so that we can answer xclip's request.
    QTimer::singleShot(0, &app, [&] {
        xclip.start(QStringLiteral("xclip"),
                    {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                     QStringLiteral("-t"), QStringLiteral("x-special/gnome-copied-files")});
    });
    const int loop = app.exec();
    return loop ? loop : rc;
}

int ReadMode(const QByteArray& block) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-i"), QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("x-special/gnome-copied-files")});
    xclip.write(block);
    xclip.closeWriteChannel();
    if (!xclip.waitForFinished(10000)) // xclip forks a server and returns
        return 6;
    QClipboard* cb = QGuiApplication::clipboard();
    QElapsedTimer waited;
    waited.start();
    while (!cb->mimeData()->hasFormat(QString::fromLatin1(OrlixShell::kMimeGnomeCopiedFiles)) &&
           waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const OrlixShell::SFileList list = OrlixShell::ParseFilesMimeData(cb->mimeData());
    std::printf("%s\n", list.cut ? "cut" : "copy");
    for (const QByteArray& path : list.paths) std::printf("%s\n", path.toHex().constData());
    return list.hasEffect ? 0 : 7;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 3) return 2;
    if (QByteArray(argv[1]) == "read") return ReadMode(QByteArray::fromHex(argv[2]));
    return WriteMode(app, argc, argv);
}
