// Command identifiers of the frame, its ribbon, accelerators and panes. The
// numbers are the contract between the frame and the panes.
#pragma once

namespace Cmd {
enum : int {
    ThumbnailSizeSlider = 6,
    AddressGo = 8,
    FileFilter = 9,
    ToggleFolders = 133,
    TogglePreview = 134,
    ToggleContent = 135,
    AppLookFirst = 210,
    AppLookLast = 218,
    ViewDetails = 32776,
    ViewList = 32777,
    ViewIcons = 32778,
    ViewTiles = 32779,
    ViewThumbnails = 32780,
    Refresh = 32781,
    Back = 32782,
    Forward = 32783,
    Up = 32784,
    Properties = 32790,
    Rename = 32791,
    SortByName = 32792,
    SortBySize = 32793,
    SortByDate = 32794,
    NewFolder = 32795,
    CopyTo = 32796,
    MoveTo = 32797,
    FolderProperties = 32798,
    HistoryFirst = 40000,
    HistoryLast = 40021,
    EditCopy = 57634,
    EditCut = 57635,
    EditPaste = 57637,
    EditDelete = 57632,
    EditSelectAll = 57642,
    EditUndo = 57643,
    AppAbout = 57664,
    NextPane = 57680,
    PreviousPane = 57681,
    ViewStatusBar = 59393,
};
} // namespace Cmd

// Private notifications between the panes and the frame.
namespace Msg {
enum : int {
    TreeBeforeRename = 0x1400,
    TreeAfterRename = 0x1401,
    TreeBeforeDelete = 0x1402,
    ListBeforeDelete = 0x1403,
    ListAfterDelete = 0x1404,
    ListOpenFolder = 0x1410,
    ListBeforeRename = 0x1411,
    ListAfterRename = 0x1412,
    GoToPage = 0x1500,
};
} // namespace Msg
