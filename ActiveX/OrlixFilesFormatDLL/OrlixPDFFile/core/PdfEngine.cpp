/*
 * Starts and stops poppler's process-wide globalParams and applies settings from a small text
 * file. Startup creates the parameters if nobody else has, then has LoadConfig look in the home
 * folder and next in the program's folder, and passes the encoding and fonts on to poppler. The
 * antialias flags are only stored, for readers to fetch through Config. One mutex-guarded state
 * records whether the parameters are ours, and Shutdown frees them only then.
 */
#include "core/PdfEngine.h"

#include <Error.h>
#include <GlobalParams.h>
#include <goo/GooString.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <mutex>

namespace PdfEngine {
namespace {

constexpr off_t kMaxConfigBytes = 1 << 20;

// Function-local so that a module's static engine scope may start the
// engine before this file's own statics would be constructed.
struct SEngineState {
    std::mutex mutex;
    bool ownsParams = false;
    SPdfEngineConfig config;
};
SEngineState& State() {
    static SEngineState state;
    return state;
}

// Drops poppler's messages.
void SilentError(ErrorCategory, Goffset, const char*) {}

// Splits one line into tokens: whitespace separates, double quotes group,
// '#' outside quotes starts a comment.
std::vector<std::string> Tokenize(std::string_view line) {
    // Quotes group only at the start of a token, and '#' likewise counts only there, so a#b is one
    // token. The line fontFile "My Font" /f.ttf # x gives three tokens. An unclosed quote runs to
    // the end of the line.
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string token;
        if (line[i] == '"') {
            ++i;
            while (i < line.size() && line[i] != '"') token.push_back(line[i++]);
            ++i;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) token.push_back(line[i++]);
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Any other word leaves flag unchanged, so the setting keeps its former value.
bool ParseYesNo(const std::string& value, bool& flag) {
    if (value == "yes")
        flag = true;
    else if (value == "no")
        flag = false;
    else
        return false;
    return true;
}

bool ReadSmallRegularFile(const std::string& path, std::string& text) {
    // O_NONBLOCK keeps the open from hanging on a pipe. The type and size are then checked on the
    // descriptor, so they describe the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxConfigBytes;
    if (ok) {
        text.assign(static_cast<size_t>(st.st_size), '\0');
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        // If the file shrank after fstat, the unread zero bytes are cut off.
        text.resize(got);
    }
    ::close(fd);
    return ok;
}

std::string Join(const std::string& dir, const char* name) {
    // An empty folder means unknown and gives an empty path, which LoadConfig skips; joining would
    // have pointed at the root.
    if (dir.empty()) return {};
    return dir.back() == '/' ? dir + name : dir + "/" + name;
}

} // namespace

SPdfEngineConfig ParseConfig(std::string_view text) {
    SPdfEngineConfig config;
    size_t start = 0;
    while (start <= text.size()) {
        // Either character ends a line, so CR LF yields an extra empty line, which has no tokens
        // and is skipped.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::vector<std::string> t = Tokenize(text.substr(start, end - start));
        start = end + 1;
        if (t.empty()) continue;
        const std::string& key = t[0];
        // A key counts only with its exact number of tokens. Repeated settings overwrite earlier
        // ones, while font lines add up.
        if ((key == "antialias") && t.size() == 2) {
            ParseYesNo(t[1], config.fontAntialias);
        } else if (key == "vectorAntialias" && t.size() == 2) {
            ParseYesNo(t[1], config.vectorAntialias);
        } else if (key == "textEncoding" && t.size() == 2) {
            config.textEncoding = t[1];
        } else if ((key == "fontFile" || key == "displayFontT1" || key == "displayFontTT") && t.size() == 3) {
            config.fonts.emplace_back(t[1], t[2]);
        }
        // Everything else, print and launch commands included, is ignored.
    }
    return config;
}

SPdfEngineConfig LoadConfig(const std::string& homeDir, const std::string& programDir) {
    // The first readable file wins whole, even an empty one; the two are never merged.
    for (const std::string& dir : {homeDir, programDir}) {
        const std::string path = Join(dir, "temp");
        std::string text;
        if (!path.empty() && ReadSmallRegularFile(path, text)) {
            SPdfEngineConfig config = ParseConfig(text);
            config.sourceFile = path;
            return config;
        }
    }
    return {};
}

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    // An empty HOME is treated as unset.
    if (home && *home) return home;
    char buffer[4096];
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

std::string ProgramFolder() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length has to come from n.
    std::string path(buffer, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    // /usr/bin/app gives /usr/bin; for /app the slash is at 0 and is kept, giving the root folder.
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

void Startup() {
    SEngineState& s = State();
    std::scoped_lock lock(s.mutex);
    setErrorCallback(SilentError);
    // Parameters that already exist, ours or the host's, are left alone and no file is read.
    // Repeated calls are therefore cheap, and Open makes one each time.
    if (globalParams) return;
    globalParams = std::make_unique<GlobalParams>();
    s.ownsParams = true;
    globalParams->setErrQuiet(true);
    s.config = LoadConfig(HomeFolder(), ProgramFolder());
    if (!s.config.textEncoding.empty()) globalParams->setTextEncoding(s.config.textEncoding.c_str());
    for (const auto& [name, path] : s.config.fonts) {
        const GooString gname(name), gpath(path);
        globalParams->addFontFile(&gname, &gpath);
    }
}

// Documents should be closed first, since poppler reaches globalParams directly.
void Shutdown() {
    SEngineState& s = State();
    std::scoped_lock lock(s.mutex);
    if (s.ownsParams) globalParams.reset();
    s.ownsParams = false;
    s.config = {};
}

// A reference to the live settings, not a copy: they hold defaults until Startup loads a file, and
// Shutdown resets them.
const SPdfEngineConfig& Config() { return State().config; }

} // namespace PdfEngine
