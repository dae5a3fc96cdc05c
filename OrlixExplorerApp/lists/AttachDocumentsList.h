// Installs the documents list into the main frame: the list shows the
// folder the folders pane (or a typed path) asks for, follows the frame's
// view, filter and thumbnail-size controls, reports its counts in the
// status bar, and saves its settings when the frame closes.
#pragma once

class CMainFrame;
class COrlixExplorerApp;
class COrlixDocumentsShellListCtrl;

namespace OrlixShell {
class COrlixShellManager;
}

// manager: the shell manager the frame's panes share (its change hub, its
// dialogs); null makes one for the list alone, owned by the list.
COrlixDocumentsShellListCtrl* AttachDocumentsList(CMainFrame& frame, COrlixExplorerApp& app,
                                                  OrlixShell::COrlixShellManager* manager = nullptr);
