#include "AttachDocumentsList.h"
#include "AttachFolders.h"
#include "AttachPreview.h"
#include "ExplorerApp.h"
#include "MainFrame.h"

#include <QApplication>

// Each pane's library provides one Attach function that installs its
// widgets into the frame and connects them; they are called in this order.
int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    COrlixExplorerApp app;
    app.SetAssembler([](CMainFrame& frame, COrlixExplorerApp& explorer) {
        // Attach calls go here, one per pane library.
        AttachFolders(frame, explorer);
        AttachDocumentsList(frame, explorer, &FrameShellManager(frame));
        AttachPreview(frame, explorer);
    });
    if (!app.InitInstance()) return 1;
    const int code = app.Run();
    app.ExitInstance();
    return code;
}
