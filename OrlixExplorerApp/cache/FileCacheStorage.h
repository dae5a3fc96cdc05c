// The cache file: one compound file with a sub-storage per folder (see
// FolderCache.h). Created once by the application at start-up and shared
// with the document list's worker; the root and the map of open folders
// are used by the user-interface thread only, while the worker is stopped.
#pragma once

#include "FolderCache.h"
#include "StgStorageWraper.h"

#include "base/BaseObject.h"

#include <cstdint>
#include <map>
#include <string>

namespace FileCacheStorage {

// "CacheFileMaxSize" as the application uses it: absent (-1), 0 or negative
// give 100 MiB. Kept, never enforced.
constexpr int32_t kDefaultCacheMaxSize = 104857600;
constexpr int32_t EffectiveCacheMaxSize(int64_t setting) {
    return setting < 1 || setting > INT32_MAX ? kDefaultCacheMaxSize : static_cast<int32_t>(setting);
}

// How the start-up sequence ended.
enum class CacheStart {
    Temporary, // an anonymous file that lives as long as the program
    Opened,    // the existing cache file at the path
    Created,   // a new file where none was
    Salvaged,  // a damaged cache file of ours: what was sound in it is kept
    Replaced,  // an empty file was started anew
    None,      // not even a temporary file could be made
};

// Why a path that was set is not used (the cache then runs on a temporary
// file and its records go at exit); the user is told.
enum class CacheProblem {
    None,
    NotOurs,  // a file of another program, or damaged and without our mark: left as it is
    InUse,    // another running instance holds the file
    ReadOnly, // the file has no write permission
    Unusable, // a folder, a place that cannot be written, or any other failure
};

// Written on the root storage of every cache file we create: a compound
// file without it is somebody else's and is never written.
constexpr CLSID kCacheFileClass = {0x6F2C1B7E, 0x4A93, 0x4D6E, {0x9B, 0x1F, 0x3C, 0x8A, 0x5E, 0x27, 0xD4, 0x10}};

class CFileCacheStorage : public CBaseObject {
public:
    explicit CFileCacheStorage(int32_t maxSize);
    ~CFileCacheStorage() override;

    // Drops the open folders and the root, then makes a new root: an
    // anonymous temporary file, or a new file at path replacing what is
    // there (never while another process holds it). True when a root exists.
    bool Create(const std::string& path, bool temporary);
    // Drops the open folders and the root, then opens the compound file at
    // path exclusively. True when opened.
    bool Open(const std::string& path);

    // The application's start-up sequence for the setting "CacheFilePath":
    // empty -> temporary; nothing there -> created; an empty file -> started
    // anew; a cache file of ours opens, and is salvaged when damaged only if
    // it carries our mark. Anything else (another program's compound file,
    // sound or damaged, of any version or size, any other file, a folder, an
    // unwritable place, a file held elsewhere) is left byte for byte as it
    // is and a temporary file is used; Problem() then tells why.
    CacheStart StartUp(const std::string& path);
    CacheProblem Problem() const { return m_problem; }

    // A sound root storage is ours when it carries kCacheFileClass, or has
    // a null class and holds only folder storages as the cache names them
    // (files written before the mark existed; an empty one has nothing to
    // lose).
    static bool IsCacheRoot(StgStorageWraper::CStgStorage* root);

    // The folder's cache, found, opened or created; one reference for the
    // caller, or null.
    CFolderCache* OpenFolderCache(const std::u16string& folderPath);

    int32_t GetMaxSize() const { return m_maxSize; }
    bool HasRoot() const { return static_cast<bool>(m_root); }
    StgStorageWraper::CStgStorageFile* GetRoot() const { return m_root.get(); }

    // The key of a folder: its path with a trailing separator. Case is
    // kept: Linux file systems tell case apart.
    static std::u16string FolderKey(const std::u16string& folderPath);

private:
    void releaseAll();
    bool makeRoot(const std::string& path, DWORD mode, HRESULT* result);
    bool adopt();
    CacheStart temporary(CacheProblem problem);
    CacheStart openExisting(const std::string& path);
    CacheStart salvageMarked(const std::string& path);
    CFolderCache* search(const std::u16string& key, const std::u16string& base);

    CRefPtr<StgStorageWraper::CStgStorageFile> m_root;
    int32_t m_maxSize;
    CacheProblem m_problem = CacheProblem::None;
    std::map<std::u16string, CFolderCache*> m_folders; // one reference each
};

} // namespace FileCacheStorage
