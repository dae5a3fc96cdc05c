// Helpers every test suite shares: a scratch folder that removes itself,
// running a command and reading its output, the source and build folders,
// and requiring an outside tool so that a missing one fails the test and
// names the Debian package that brings it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace orlix::test {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orlix-test");
    // Made in `base` rather than the temporary directory (a test that needs
    // the folder on the home's file system, say).
    TempDir(const std::string& prefix, const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int exitCode = -1;  // -1 when the command could not be started or ended by a signal
    std::string output; // standard output only
};

// Runs `command` through /bin/sh and collects its standard output.
CommandResult run(const std::string& command);

// Wraps a path in single quotes for /bin/sh.
std::string quote(const std::string& path);

// The source tree and the build tree, from ORLIX_SOURCE_DIR / ORLIX_BINARY_DIR
// (set by ctest) or, when a test is started by hand, the folders it was built from.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// True when `tool` (a name on PATH or an absolute path) can be run.
bool haveTool(const std::string& tool);

// Success when the tool is there; otherwise a failure that names the package.
::testing::AssertionResult toolInstalled(const std::string& tool, const std::string& package);

// A minimal PDF file of the objects (numbered from 1, the first one the
// catalog) with its cross-reference table, for hand-made test documents.
std::string pdfFromObjects(const std::vector<std::string>& objects);

// False under AddressSanitizer, whose shadow memory dominates a process's peak.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPeakMemoryMeasurable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kPeakMemoryMeasurable = false;
#else
inline constexpr bool kPeakMemoryMeasurable = true;
#endif
#else
inline constexpr bool kPeakMemoryMeasurable = true;
#endif

// The files mapped into this process now (shared libraries among them).
std::set<std::string> mappedFiles();

struct ChildOutcome {
    int exitCode = -1;     // what the body returned; -1 when the child died by a signal
    double cpuSeconds = 0; // processor time, which a loaded machine does not stretch
    long maxRssKiB = 0;    // the child's peak resident memory
};

// Runs body in a forked child, so that its peak memory is its own and a
// crash or an abort ends only the child.
ChildOutcome runInChild(const std::function<int()>& body);

} // namespace orlix::test

// Ends the current test with a failure naming the package when a tool is missing.
#define ORLIX_REQUIRE_TOOL(tool, package) ASSERT_TRUE(::orlix::test::toolInstalled(tool, package))
