// The PDF engine's process-wide state: one set of global parameters for as
// long as the module is loaded, the engine's diagnostics silenced, and the
// few settings read from the configuration file "temp" (first in $HOME,
// else the current folder, then beside the host program).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct SPdfEngineConfig {
    bool fontAntialias = true;
    bool vectorAntialias = true;
    std::string textEncoding;                               // empty: the engine's default
    std::vector<std::pair<std::string, std::string>> fonts; // font name, file path
    std::string sourceFile;                                 // the file read, empty when none
};

namespace PdfEngine {

// Parses configuration text in the engine's key/value format. Only the
// keys this build acts on are kept; print and launch commands have no key.
SPdfEngineConfig ParseConfig(std::string_view text);

// Reads "temp" from homeDir, else from programDir; only regular files of at
// most 1 MiB count. Empty folders are skipped.
SPdfEngineConfig LoadConfig(const std::string& homeDir, const std::string& programDir);

// $HOME (the current folder when unset) and the folder of this executable.
std::string HomeFolder();
std::string ProgramFolder();

// Creates the global parameters unless somebody already has, silences the
// engine and reads the configuration. Safe to call more than once.
void Startup();
// Deletes the global parameters this module created.
void Shutdown();
// The configuration read at start-up (defaults before Startup).
const SPdfEngineConfig& Config();

} // namespace PdfEngine

// Holds the engine for the lifetime of a module or a test program.
class CPdfEngineScope {
public:
    CPdfEngineScope() { PdfEngine::Startup(); }
    ~CPdfEngineScope() { PdfEngine::Shutdown(); }
    CPdfEngineScope(const CPdfEngineScope&) = delete;
    CPdfEngineScope& operator=(const CPdfEngineScope&) = delete;
};
