#pragma once
// Installs the "Folders" pane into the main frame: the pane answers the
// history commands first and the edit commands while it has the focus, the
// ribbon's Back and Forward buttons drop down its history menus, a folder
// the frame asks for (typed path, start folder) is looked up and selected,
// and every selected folder shows in the address bar and the title.
#include "FolderView.h"

class CMainFrame;
class COrlixExplorerApp;

namespace OrlixShell {
class COrlixShellManager;
}

// The shell manager the frame's panes share; made on first use, owned by
// the frame.
OrlixShell::COrlixShellManager& FrameShellManager(CMainFrame& frame);
// The installed pane, or null before AttachFolders.
CFolderView* FindFolderView(CMainFrame& frame);
CFolderView* AttachFolders(CMainFrame& frame, COrlixExplorerApp& app);
