// Helpers every test suite shares: a scratch folder that removes itself,
// running a command and reading its output, the source and build folders,
// and requiring an outside tool so that a missing one fails the test and
// names the Debian package that brings it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace orlix::test {

// A fresh folder under the temporary directory, removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orlix-test");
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
    int exitCode = -1; // -1 when the command could not be started or ended by a signal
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

} // namespace orlix::test

// Ends the current test with a failure naming the package when a tool is missing.
#define ORLIX_REQUIRE_TOOL(tool, package) ASSERT_TRUE(::orlix::test::toolInstalled(tool, package))
