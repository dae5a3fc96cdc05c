// The class registry: a small hierarchical key store kept in one file
// ($ORLIX_CLASSES, else ~/.local/share/Brennwick/classes.reg). Keys are
// backslash-separated paths compared without case, each with an optional
// default value and named string values. Writers take an flock on
// "<file>.lock", rewrite the whole file into a temporary and rename it into
// place, so readers never see half a file and parallel writers lose nothing.
// A damaged file reads as empty.
#pragma once

#include "orlix/com.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::com::registry {

class KeyStore {
public:
    // Replaces the content; false (and the store left empty) when the text is
    // not a well-formed key file.
    bool parse(std::string_view text);
    std::string serialize() const;

    // Creates the key and its missing ancestors.
    void createKey(std::string_view path);
    void setDefault(std::string_view path, std::string_view value);
    void setValue(std::string_view path, std::string_view name, std::string_view value);
    // Removes the key and every key below it.
    void deleteTree(std::string_view path);

    bool hasKey(std::string_view path) const;
    std::optional<std::string> getDefault(std::string_view path) const;
    std::optional<std::string> getValue(std::string_view path, std::string_view name) const;
    // Names of the direct sub-keys, in the spelling they were created with.
    std::vector<std::string> subkeys(std::string_view path) const;
    std::size_t keyCount() const { return m_keys.size(); }

private:
    struct Key {
        std::string path;
        std::optional<std::string> defaultValue;
        std::map<std::string, std::pair<std::string, std::string>> values; // folded name -> (name, value)
    };
    Key& key(std::string_view path);
    const Key* find(std::string_view path) const;

    std::map<std::string, Key> m_keys; // folded path -> key
};

// The file this process uses.
std::string classesFile();

// Reads the file; missing or damaged reads as empty.
KeyStore load(const std::string& file);

// Applies one edit under the file's lock and replaces the file. S_OK, or
// E_ACCESSDENIED / E_FAIL when the file cannot be locked or written.
HRESULT update(const std::string& file, const std::function<void(KeyStore&)>& edit);

} // namespace orlix::com::registry
