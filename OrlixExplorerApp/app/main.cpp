#include "Assembly.h"
#include "ExplorerApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    COrlixExplorerApp app;
    app.SetAssembler(AssembleFrame);
    if (!app.InitInstance()) return 1;
    const int code = app.Run();
    app.ExitInstance();
    return code;
}
