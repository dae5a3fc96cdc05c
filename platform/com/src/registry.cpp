/*
 * Keeps the class registry as a sorted map from folded path to key and moves it between memory and
 * disk. Edits go through key, which normalises the path and creates what is missing; look-ups go
 * through find, which creates nothing. update ties the parts together: it takes the lock, loads
 * and parses the file, applies the caller's edit, serialises the store to a temporary file and
 * renames that over the old one. load takes no lock, because the rename swaps complete files.
 */
#include "orlix/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orlix::com::registry {

namespace {

constexpr std::string_view kMagic = "ORLIX-CLASSES 1";
// A class file is small; anything larger is not ours.
constexpr std::size_t kMaxFileSize = 64u << 20;
// Key paths are short in practice; longer or deeper ones mark a damaged file
// (creating every ancestor of a huge path would cost quadratic memory).
constexpr std::size_t kMaxPathLength = 4096;
// Counted in path components, so parse accepts at most 63 separators.
constexpr std::size_t kMaxDepth = 64;

// Changes A to Z alone and keeps the length, which subkeys relies on when it cuts a folded
// prefix's length off the original spelling.
std::string fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Paths are stored without leading, trailing or doubled separators.
std::string normalise(std::string_view path) {
    // For example, "\A\\B\" becomes "A\B".
    std::string out;
    for (char c : path) {
        if (c == '\\' && (out.empty() || out.back() == '\\')) continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

// Names and values are written percent-escaped so that each entry stays on
// one line and '=' separates name from value.
std::string escape(std::string_view s) {
    // Brackets and '@' are escaped too, so that no name can pass for a key header or the "@"
    // default entry; "a=b" becomes "a%3Db". The loop variable is unsigned so that bytes from 0x80
    // up are not taken for control characters.
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x20 || c == '%' || c == '=' || c == '[' || c == ']' || c == '@' || c == 0x7F) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool unescape(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must follow: "%3D" passes with size 3 at i = 0, while "%3" is refused.
        if (i + 2 >= s.size()) return false;
        const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

} // namespace

// For "A\B\C" the loop visits "A", "A\B" and "A\B\C"; on the last round end is npos and substr
// takes the whole path. The returned reference stays valid while other keys are added, since map
// nodes do not move.
KeyStore::Key& KeyStore::key(std::string_view path) {
    const std::string norm = normalise(path);
    // Ancestors too, so every key's parent exists.
    Key* last = nullptr;
    for (std::size_t end = 0; end != std::string::npos;) {
        end = norm.find('\\', end + 1);
        const std::string prefix = norm.substr(0, end);
        auto [it, inserted] = m_keys.try_emplace(fold(prefix));
        // An existing key keeps the spelling it was first created with.
        if (inserted) it->second.path = prefix;
        last = &it->second;
    }
    return *last;
}

const KeyStore::Key* KeyStore::find(std::string_view path) const {
    auto it = m_keys.find(fold(normalise(path)));
    return it == m_keys.end() ? nullptr : &it->second;
}

void KeyStore::createKey(std::string_view path) { key(path); }

void KeyStore::setDefault(std::string_view path, std::string_view value) {
    key(path).defaultValue = std::string(value);
}

void KeyStore::setValue(std::string_view path, std::string_view name, std::string_view value) {
    // An empty name stands for the default value, as in getValue.
    if (name.empty()) return setDefault(path, value);
    key(path).values[fold(name)] = {std::string(name), std::string(value)};
}

void KeyStore::deleteTree(std::string_view path) {
    const std::string folded = fold(normalise(path));
    if (folded.empty()) return;
    // The separator spares siblings: deleting "app" must leave "app.1". That key also sorts
    // between "app" and "app\clsid", so the key itself is erased apart from the range below it.
    const std::string prefix = folded + '\\';
    m_keys.erase(folded);
    for (auto it = m_keys.lower_bound(prefix); it != m_keys.end() && it->first.starts_with(prefix);)
        it = m_keys.erase(it);
}

bool KeyStore::hasKey(std::string_view path) const { return find(path) != nullptr; }

std::optional<std::string> KeyStore::getDefault(std::string_view path) const {
    const Key* k = find(path);
    return k ? k->defaultValue : std::nullopt;
}

std::optional<std::string> KeyStore::getValue(std::string_view path, std::string_view name) const {
    if (name.empty()) return getDefault(path);
    const Key* k = find(path);
    if (!k) return std::nullopt;
    auto it = k->values.find(fold(name));
    if (it == k->values.end()) return std::nullopt;
    return it->second.second;
}

std::vector<std::string> KeyStore::subkeys(std::string_view path) const {
    std::vector<std::string> out;
    const std::string folded = fold(normalise(path));
    const std::string prefix = folded.empty() ? std::string() : folded + '\\';
    // Descendants share the prefix and lie together in the sorted map; a further separator in rest
    // marks one deeper than a direct child. An empty path lists the top level.
    for (auto it = m_keys.lower_bound(prefix); it != m_keys.end() && it->first.starts_with(prefix); ++it) {
        const std::string_view rest = std::string_view(it->second.path).substr(prefix.size());
        if (!rest.empty() && rest.find('\\') == std::string_view::npos) out.emplace_back(rest);
    }
    return out;
}

std::string KeyStore::serialize() const {
    std::string out(kMagic);
    out += '\n';
    for (const auto& [folded, k] : m_keys) {
        out += '[' + escape(k.path) + "]\n";
        if (k.defaultValue) out += "@=" + escape(*k.defaultValue) + '\n';
        for (const auto& [f, nv] : k.values) out += escape(nv.first) + '=' + escape(nv.second) + '\n';
    }
    return out;
}

bool KeyStore::parse(std::string_view text) {
    m_keys.clear();
    // Drops the keys read so far, so that a damaged file leaves no partial registry.
    auto fail = [this] {
        m_keys.clear();
        return false;
    };
    std::size_t pos = 0;
    auto nextLine = [&](std::string_view& line) {
        if (pos >= text.size()) return false;
        const std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) return false; // every line ends with a newline
        line = text.substr(pos, end - pos);
        pos = end + 1;
        return true;
    };
    std::string_view line;
    if (!nextLine(line) || line != kMagic) return fail();
    Key* current = nullptr;
    std::string a, b;
    while (pos < text.size()) {
        if (!nextLine(line)) return fail();
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            if (!unescape(line.substr(1, line.size() - 2), a)) return fail();
            const std::string path = normalise(a);
            if (path.empty() || path.size() > kMaxPathLength ||
                std::size_t(std::count(path.begin(), path.end(), '\\')) >= kMaxDepth)
                return fail();
            current = &key(a);
            continue;
        }
        // The first '=' splits the entry, as serialize escapes those inside names and values. An
        // entry before the first key header has no owner and fails.
        const std::size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) return fail();
        if (!unescape(line.substr(eq + 1), b)) return fail();
        // Compared before unescaping: a value really named "@" is stored as "%40" and takes the
        // other branch.
        if (line.substr(0, eq) == "@") {
            current->defaultValue = b;
        } else {
            if (!unescape(line.substr(0, eq), a) || a.empty()) return fail();
            current->values[fold(a)] = {a, b};
        }
    }
    return true;
}

// An empty variable counts as unset; without HOME the path is relative to the working directory.
std::string classesFile() {
    if (const char* env = std::getenv("ORLIX_CLASSES"); env && *env) return env;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/Brennwick/classes.reg";
}

KeyStore load(const std::string& file) {
    KeyStore store;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return store;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::size_t(st.st_size) <= kMaxFileSize) {
        std::string text(std::size_t(st.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += std::size_t(n);
        }
        text.resize(got);
        store.parse(text);
    }
    ::close(fd);
    return store;
}

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// Holds the writers' lock for one update.
class FileLock {
public:
    // Blocks until the lock is free, retrying when a signal interrupts. Closing the descriptor
    // releases the lock; a failed open or lock shows as held() returning false.
    explicit FileLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (m_fd >= 0) {
            int rc;
            while ((rc = ::flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {}
            if (rc != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    int m_fd;
};

} // namespace

// edit must not call update on the same file: flock treats the second open as another holder, so
// the call would wait for itself.
HRESULT update(const std::string& file, const std::function<void(KeyStore&)>& edit) {
    std::error_code ec;
    const std::filesystem::path target(file);
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
    // The lock needs its own file because rename replaces the data file, and a lock on the
    // replaced one would not stop new writers.
    FileLock lock(file + ".lock");
    if (!lock.held()) return E_ACCESSDENIED;
    // Loaded after locking, so that the edit builds on the previous writer's result.
    KeyStore store = load(file);
    edit(store);
    // Placed beside the target because rename works only within one file system.
    const std::string temp = file + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return E_ACCESSDENIED;
    const bool written = writeAll(fd, store.serialize());
    const bool closed = ::close(fd) == 0;
    // close is checked too, as some file systems report write errors there. A failure up to here
    // leaves the old file in place.
    if (!written || !closed || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return E_FAIL;
    }
    return S_OK;
}

} // namespace orlix::com::registry
