// Puts files on the X11 clipboard through the shell services and prints
// what xclip reads back as x-special/gnome-copied-files. Run under xvfb-run.
// Arguments: "cut" or "copy", then hex-encoded paths.
#include "ShellClipboard.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    std::vector<QByteArray> paths;
    for (int i = 2; i < argc; ++i)
        paths.push_back(QByteArray::fromHex(argv[i]));
    if (!OrlixShell::CopyFilesToClipboard(paths, QByteArray(argv[1]) == "cut"))
        return 3;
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
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                              QStringLiteral("clipboard"), QStringLiteral("-t"),
                                              QStringLiteral("x-special/gnome-copied-files")});
    });
    const int loop = app.exec();
    return loop ? loop : rc;
}
