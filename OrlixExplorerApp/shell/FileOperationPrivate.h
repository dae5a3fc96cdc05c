#pragma once
// State of one running operation, shared by the engine's source files.
#include "FileOperation.h"

#include <optional>
#include <set>
#include <sys/types.h>
#include <utility>

namespace OrlixShell {

struct CFileOperationEngine::SRun {
    bool cancelled = false;
    bool failed = false;
    std::optional<EConflictAnswer> replaceAll;
    std::optional<EConflictAnswer> mergeAll;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    std::vector<SOperationError> errors;
    bool move = false;
    // Relative links that point to nothing where they were placed.
    std::vector<QByteArray> dangling;
    // Folders already cleared of temporary files left by dead processes (dev, ino).
    std::set<std::pair<dev_t, ino_t>> swept;
};

// Regular files below a path, without following links: their sizes, and
// what they take on the disk (holes not counted).
struct STreeSize {
    uint64_t bytes = 0;
    uint64_t allocated = 0;
};
STreeSize MeasureTree(const QByteArray& path, int maxDepth);

} // namespace OrlixShell
