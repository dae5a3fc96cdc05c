// Reading the tree's folders off the window's thread: a folder's own
// attributes and its sub-folders with the facts each tree item shows, so
// that a slow or hung share never blocks the window. A read is started
// from the window's thread, runs on a pool thread of the tree, and its
// result is handed back on the window's thread.
#pragma once

#include "ShellFolder.h"
#include "ShellManager.h"

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace FolderReads {

// One sub-folder as the tree shows it.
struct SChild {
    OrlixShell::CShellItemId relative;
    OrlixShell::SShellSortKey key;
    bool hasSubFolder = true;
    bool canDelete = false; // asked by the command states, which must not touch the disk
    bool attributesRead = false;
};

struct SResult {
    bool exists = true;       // the folder itself still answers
    bool hasSubFolder = true; // its expand button
    bool attributesRead = false;
    bool listed = false;               // children were asked for and read
    OrlixShell::ShellFolderPtr folder; // the folder the children belong to
    std::vector<SChild> children;
    OrlixShell::CShellItemId located; // for a path to locate
};

// What to read: the item's parent folder and its identifier there (a null
// parent means the desktop, given as desktop), whether to list it.
struct SRequest {
    OrlixShell::ShellFolderPtr parent;
    OrlixShell::CShellItemId relative;
    OrlixShell::ShellFolderPtr desktop;
    uint32_t enumFlags = 0;
    bool list = false;
    QByteArray locate; // instead: the identifier of the folder at this path
};

// Runs on a pool thread.
SResult Read(const SRequest& request);

// One read in flight; the window's thread may wait a moment for it.
struct SJob {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    bool taken = false; // the result was applied while waited for
    SResult result;
};

// Starts the read; deliver runs on context's thread when it is done,
// unless the result was taken by a wait.
std::shared_ptr<SJob> Start(SRequest request, QObject* context,
                            std::function<void(const std::shared_ptr<SJob>&)> deliver);

// Waits for the job until the deadline; true (and the job marked taken)
// when it finished in time.
bool WaitUntil(SJob& job, std::chrono::steady_clock::time_point deadline);

} // namespace FolderReads
