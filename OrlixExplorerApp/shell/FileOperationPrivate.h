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
    // Folders already cleared of temporary files left by dead processes (dev, ino).
    std::set<std::pair<dev_t, ino_t>> swept;
};

// Sum of regular-file sizes below the paths, without following links.
uint64_t MeasureTree(const std::vector<QByteArray>& paths, int maxDepth);
// Bytes the files below the paths take on their disks (holes not counted).
uint64_t MeasureTreeAllocated(const std::vector<QByteArray>& paths, int maxDepth);


}  // namespace OrlixShell
