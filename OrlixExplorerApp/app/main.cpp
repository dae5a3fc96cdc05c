#include "ExplorerApp.h"

int main(int argc, char** argv) {
    COrlixExplorerApp app(argc, argv);
    if (!app.InitInstance()) return 1;
    const int code = app.Run();
    app.ExitInstance();
    return code;
}
