#pragma once
// State of one running operation, shared by the engine's source files.
#include "FileOperation.h"

#include <optional>

namespace OrlixShell {

struct CFileOperationEngine::SRun {
    bool cancelled = false;
    bool failed = false;
    std::optional<EConflictAnswer> replaceAll;
    std::optional<EConflictAnswer> mergeAll;
    uint64_t bytesDone = 0;
    uint64_t bytesTotal = 0;
    std::vector<SOperationError> errors;
};

// Sum of regular-file sizes below the paths, without following links.
uint64_t MeasureTree(const std::vector<QByteArray>& paths, int maxDepth);

}  // namespace OrlixShell
