#include "Assembly.h"
#include "ExplorerApp.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>

#include <cstdlib>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    // An installed program uses the registry of its own modules unless told
    // otherwise; from the build tree ORLIX_CLASSES names build/classes.reg.
    if (qEnvironmentVariableIsEmpty("ORLIX_CLASSES")) {
        const QString registry =
            QDir(QApplication::applicationDirPath()).filePath(QStringLiteral(ORLIX_REGISTRY_FROM_BIN));
        if (QFileInfo::exists(registry))
            ::setenv("ORLIX_CLASSES", QFile::encodeName(QDir::cleanPath(registry)).constData(), 1);
    }
    QApplication::setWindowIcon(
        QIcon::fromTheme(QStringLiteral("orlixexplorer"), QIcon(QStringLiteral(":/orlixexplorer/orlixexplorer.svg"))));
    QApplication::setDesktopFileName(QStringLiteral("orlixexplorer"));
    COrlixExplorerApp app;
    app.SetAssembler(AssembleFrame);
    if (!app.InitInstance()) return 1;
    const int code = app.Run();
    app.ExitInstance();
    return code;
}
