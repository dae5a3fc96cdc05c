/*
 * Gives tests scratch folders, shell commands, forked children and hand-built PDF text. Failures
 * are mostly reported as values: a command or child that could not be started keeps the exit code
 * -1 its result began with, while a scratch folder that cannot be made throws. The tool check
 * builds on the command runner and the quoting, so a tool name reaches the shell as one word.
 */
#include "TestSupport.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace orlix::test {

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::string& prefix, const std::filesystem::path& base) {
    std::string pattern = (base / (prefix + ".XXXXXX")).string();
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    m_path = pattern;
}

// Each folder gets its owner permissions back before the iterator steps into it, since entries
// cannot be unlinked from a folder without write permission. The error_code overloads keep a
// failed cleanup from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave folders without write permission behind.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

CommandResult run(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string quote(const std::string& path) {
    std::string out = "'";
    // A quote inside the text closes the string, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

namespace {
std::filesystem::path fromEnvironment(const char* name, const char* builtIn) {
    // A variable that is set but empty counts as unset.
    if (const char* value = std::getenv(name); value && *value) return value;
    return builtIn;
}
} // namespace

std::filesystem::path sourceDir() { return fromEnvironment("ORLIX_SOURCE_DIR", ORLIX_TEST_SOURCE_DIR); }
std::filesystem::path binaryDir() { return fromEnvironment("ORLIX_BINARY_DIR", ORLIX_TEST_BINARY_DIR); }

bool haveTool(const std::string& tool) {
    // A name with a slash is checked as a path, without a PATH search.
    if (tool.find('/') != std::string::npos) return ::access(tool.c_str(), X_OK) == 0;
    return run("command -v " + quote(tool) + " >/dev/null 2>&1").exitCode == 0;
}

::testing::AssertionResult toolInstalled(const std::string& tool, const std::string& package) {
    if (haveTool(tool)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << tool << " is missing: install the Debian package " << package
                                         << " (scripts/test.sh installs it)";
}

std::string pdfFromObjects(const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        // Offsets count bytes from the start of the file; the first object lies at 9, the length
        // of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t o : offsets) {
        char line[32];
        // Each entry must be exactly 20 bytes, because PDF readers find entry n by multiplying.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

ChildOutcome runInChild(const std::function<int()>& body) {
    ChildOutcome outcome;
    const pid_t child = fork();
    if (child < 0) return outcome;
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed twice. Only the low 8 bits of the result survive, so 256 arrives
    // as 0.
    if (child == 0) _exit(body());
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, not a total over earlier ones.
    if (wait4(child, &status, 0, &usage) != child) return outcome;
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    outcome.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    outcome.maxRssKiB = usage.ru_maxrss;
    return outcome;
}

// Lines without a slash, such as [heap], are skipped, and the several segments of one library
// collapse into one entry.
std::set<std::string> mappedFiles() {
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
        if (const auto slash = line.find('/'); slash != std::string::npos) files.insert(line.substr(slash));
    return files;
}

} // namespace orlix::test
