#include "FileCacheStorage.h"

#include "Digest.h"

#include <orlix/storage.h>

#include <cstdio>
#include <sys/stat.h>

namespace FileCacheStorage {

using StgStorageWraper::CStgStorage;
using StgStorageWraper::CStgStorageFile;
using StgStorageWraper::CStgStream;

namespace {

constexpr DWORD kExclusiveRW = STGM_SHARE_EXCLUSIVE | STGM_READWRITE;
// Collision names are "%s_%03d"; past this many the search gives up, which
// keeps every name well within the format's 31 units.
constexpr int kMaxCandidates = 1000;

std::u16string candidateName(const std::u16string& base, int counter) {
    if (counter < 0) return base;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%03d", counter);
    std::u16string name = base;
    for (const char* p = suffix; *p; ++p) name.push_back(static_cast<char16_t>(*p));
    return name;
}

} // namespace

CFileCacheStorage::CFileCacheStorage(int32_t maxSize) : m_maxSize(maxSize) {}

CFileCacheStorage::~CFileCacheStorage() { releaseAll(); }

void CFileCacheStorage::releaseAll() {
    for (auto& [name, folder] : m_folders) folder->Release();
    m_folders.clear();
    m_root.reset();
}

bool CFileCacheStorage::Create(const std::string& path, bool temporary) {
    releaseAll();
    if (temporary)
        m_root = CRefPtr<CStgStorageFile>(
            CStgStorageFile::Create(std::string(), STGM_DELETEONRELEASE | STGM_CREATE | kExclusiveRW));
    else
        m_root = CRefPtr<CStgStorageFile>(CStgStorageFile::Create(path, STGM_CREATE | kExclusiveRW));
    return HasRoot();
}

bool CFileCacheStorage::Open(const std::string& path) {
    releaseAll();
    if (!path.empty()) m_root = CRefPtr<CStgStorageFile>(CStgStorageFile::Open(path, kExclusiveRW));
    return HasRoot();
}

CacheStart CFileCacheStorage::StartUp(const std::string& path) {
    auto temporary = [this] { return Create(std::string(), true) ? CacheStart::Temporary : CacheStart::None; };
    if (path.empty()) return temporary();
    if (Open(path)) return CacheStart::Opened;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT && Create(path, false)) return CacheStart::Created;
        return temporary();
    }
    if (!S_ISREG(st.st_mode)) return temporary();
    // Only an empty file or one of ours that is damaged is started anew; any
    // other file at the path is somebody's data and is never overwritten.
    // Create takes the file's lock before truncating, so a cache file that
    // another running instance holds survives too.
    const bool ours = st.st_size == 0 || StgIsStorageFile(path.c_str()) == S_OK;
    if (ours && Create(path, false)) return CacheStart::Replaced;
    return temporary();
}

std::u16string CFileCacheStorage::FolderKey(const std::u16string& folderPath) {
    std::u16string key = folderPath;
    if (key.empty() || key.back() != u'/') key.push_back(u'/');
    return key;
}

CFolderCache* CFileCacheStorage::OpenFolderCache(const std::u16string& folderPath) {
    if (!m_root || folderPath.empty()) return nullptr;
    const std::u16string key = FolderKey(folderPath);
    const std::u16string base = HashTextToName(key);
    if (base.empty()) return nullptr;
    return search(key, base);
}

// Looks through base, base_000, base_001, ... among the open folders and
// in the file. An element that is not this folder's (another key, no
// readable "InfoStream", a stream, a storage that does not open) is stepped
// past and left as it is; the folder is created under the first name
// nothing uses. An open folder is never opened a second time.
CFolderCache* CFileCacheStorage::search(const std::u16string& key, const std::u16string& base) {
    for (int counter = -1; counter < kMaxCandidates; ++counter) {
        const std::u16string candidate = candidateName(base, counter);
        if (const auto open = m_folders.find(candidate); open != m_folders.end()) {
            if (open->second->GetPath() != key) continue;
            open->second->AddRef();
            return open->second;
        }
        HRESULT hr = S_OK;
        CRefPtr<CStgStorage> storage(m_root->OpenStorage(candidate, &hr));
        CRefPtr<CFolderCache> folder;
        if (storage) {
            folder = CRefPtr<CFolderCache>(new CFolderCache(storage.get()));
            if (folder->GetPath() != key) continue;
        } else {
            if (hr != STG_E_FILENOTFOUND) continue;
            CRefPtr<CStgStream> taken(m_root->OpenStream(candidate));
            if (taken) continue; // a stream holds the name
            storage = CRefPtr<CStgStorage>(m_root->CreateStorage(candidate));
            if (!storage) return nullptr;
            CRefPtr<CStgStream> info(storage->CreateStream(kExclusiveRW, CFolderCache::kInfoStream));
            if (!info || !info->WriteCountedText(key, false)) {
                info.reset();
                storage.reset();
                m_root->GetStorage()->DestroyElement(candidate.c_str());
                return nullptr;
            }
            info.reset();
            folder = CRefPtr<CFolderCache>(new CFolderCache(storage.get()));
            if (folder->GetPath() != key) return nullptr;
        }
        folder->AddRef(); // the map's own reference
        m_folders.emplace(candidate, folder.get());
        return folder.detach();
    }
    return nullptr;
}

} // namespace FileCacheStorage
