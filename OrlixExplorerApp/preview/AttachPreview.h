// Installs the "Preview" and "Content" panes into the main frame and makes
// the preview loader, owned by the frame. The documents list drives the
// loader through its slots (see CPreviewLoader).
#pragma once

class CMainFrame;
class COrlixExplorerApp;
class CPreviewLoader;
class CDocPreviewView;
class CDocContentView;

CPreviewLoader* AttachPreview(CMainFrame& frame, COrlixExplorerApp& app);
// The installed loader and panes, or null before AttachPreview.
CPreviewLoader* FindPreviewLoader(CMainFrame& frame);
