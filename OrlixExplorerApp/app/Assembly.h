// Puts the panes into the main frame and connects them: the folders pane
// selects what the documents list shows, the list drives the preview
// loader, and the "before" notifications of both detach the preview.
#pragma once

class CMainFrame;
class COrlixExplorerApp;

void AssembleFrame(CMainFrame& frame, COrlixExplorerApp& app);
