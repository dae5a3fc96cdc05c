#include "FileCacheStorage.h"

#include "Digest.h"

#include <orlix/storage.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>
#include <unistd.h>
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
    return makeRoot(temporary ? std::string() : path, temporary ? STGM_DELETEONRELEASE | STGM_CREATE : STGM_CREATE,
                    nullptr);
}

bool CFileCacheStorage::makeRoot(const std::string& path, DWORD mode, HRESULT* result) {
    releaseAll();
    m_root = CRefPtr<CStgStorageFile>(CStgStorageFile::Create(path, mode | kExclusiveRW, result));
    if (m_root && FAILED(m_root->GetStorage()->SetClass(kCacheFileClass))) m_root.reset();
    return HasRoot();
}

namespace {

bool hasClass(IStorage* storage, const CLSID& clsid) {
    STATSTG st{};
    return SUCCEEDED(storage->Stat(&st, STATFLAG_NONAME)) && st.clsid == clsid;
}

bool hasMark(IStorage* storage) { return hasClass(storage, kCacheFileClass); }

// "%s_%03d" names of folders whose digests collided, or the plain digest.
bool isFolderName(const char16_t* name) {
    static constexpr std::u16string_view kAlphabet =
        u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
    const std::u16string_view n(name);
    if (n.size() != 22 && n.size() != 26) return false;
    for (size_t i = 0; i < 22; ++i)
        if (kAlphabet.find(n[i]) == std::u16string_view::npos) return false;
    if (n.size() == 22) return true;
    return n[22] == u'_' && std::all_of(n.begin() + 23, n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

CacheProblem problemOf(HRESULT hr) {
    switch (hr) {
    case STG_E_LOCKVIOLATION:
        return CacheProblem::InUse;
    case STG_E_DOCFILECORRUPT:
    case STG_E_INVALIDHEADER:
        return CacheProblem::NotOurs;
    default:
        return CacheProblem::Unusable;
    }
}

} // namespace

bool CFileCacheStorage::IsCacheRoot(CStgStorage* root) {
    if (!root || !root->GetStorage()) return false;
    IStorage* storage = root->GetStorage();
    if (hasMark(storage)) return true;
    if (!hasClass(storage, CLSID{})) return false;
    IEnumSTATSTG* list = nullptr;
    if (FAILED(storage->EnumElements(0, nullptr, 0, &list)) || !list) return false;
    bool ours = true;
    STATSTG st{};
    ULONG n = 0;
    while (ours && list->Next(1, &st, &n) == S_OK && n == 1) {
        ours = st.type == STGTY_STORAGE && st.pwcsName && isFolderName(st.pwcsName);
        if (ours) {
            // Read access only: the root may have been opened for a look.
            IStorage* folder = nullptr;
            ours = SUCCEEDED(storage->OpenStorage(st.pwcsName, nullptr, STGM_SHARE_EXCLUSIVE | STGM_READ, nullptr, 0,
                                                  &folder)) &&
                   folder;
            if (folder) {
                CStgStorage holder(folder);
                folder->Release();
                ours = static_cast<bool>(CRefPtr<CStgStream>(holder.OpenStream(CFolderCache::kInfoStream)));
            }
        }
        CoTaskMemFree(st.pwcsName);
    }
    list->Release();
    return ours;
}

// Keeps the open root when it is a cache file, marking it when the mark is
// missing; otherwise lets go of it without writing anything.
bool CFileCacheStorage::adopt() {
    if (!IsCacheRoot(m_root.get())) {
        releaseAll();
        return false;
    }
    if (!hasMark(m_root->GetStorage()) && FAILED(m_root->GetStorage()->SetClass(kCacheFileClass))) {
        releaseAll();
        return false;
    }
    return true;
}

bool CFileCacheStorage::Open(const std::string& path) {
    releaseAll();
    if (!path.empty()) m_root = CRefPtr<CStgStorageFile>(CStgStorageFile::Open(path, kExclusiveRW));
    return HasRoot();
}

CacheStart CFileCacheStorage::temporary(CacheProblem problem) {
    const bool made = makeRoot(std::string(), STGM_DELETEONRELEASE | STGM_CREATE, nullptr);
    m_problem = problem;
    return made ? CacheStart::Temporary : CacheStart::None;
}

CacheStart CFileCacheStorage::StartUp(const std::string& path) {
    releaseAll();
    m_problem = CacheProblem::None;
    if (path.empty()) return temporary(CacheProblem::None);
    HRESULT hr = S_OK;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return temporary(CacheProblem::Unusable);
        // Without STGM_CREATE: a file that appeared meanwhile is not replaced.
        if (makeRoot(path, 0, &hr)) return CacheStart::Created;
        return hr == STG_E_FILEALREADYEXISTS ? openExisting(path) : temporary(CacheProblem::Unusable);
    }
    if (!S_ISREG(st.st_mode)) return temporary(CacheProblem::Unusable);
    // Write permission is asked of the file itself: a user who made it
    // read-only does not want it written, even by root.
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) return temporary(CacheProblem::ReadOnly);
    // Creating takes the file's lock before truncating, so an empty file
    // that another running instance has just made survives.
    if (st.st_size == 0) {
        if (makeRoot(path, STGM_CREATE, &hr)) return CacheStart::Replaced;
        return temporary(problemOf(hr) == CacheProblem::InUse ? CacheProblem::InUse : CacheProblem::Unusable);
    }
    return openExisting(path);
}

// A look without write access first: a file that is not ours is never
// opened for writing, so nothing of it can change.
CacheStart CFileCacheStorage::openExisting(const std::string& path) {
    HRESULT hr = S_OK;
    CRefPtr<CStgStorageFile> probe(CStgStorageFile::Open(path, STGM_SHARE_EXCLUSIVE | STGM_READ, &hr));
    if (!probe) return hr == STG_E_DOCFILECORRUPT ? salvageMarked(path) : temporary(problemOf(hr));
    const bool ours = IsCacheRoot(probe.get());
    probe.reset();
    if (!ours) return temporary(CacheProblem::NotOurs);
    m_root = CRefPtr<CStgStorageFile>(CStgStorageFile::Open(path, kExclusiveRW, &hr));
    if (!m_root) return temporary(problemOf(hr));
    return adopt() ? CacheStart::Opened : temporary(CacheProblem::NotOurs);
}

// A damaged file is salvaged only when its root still carries our mark:
// whatever salvage leaves of anybody else's file (an empty root, say)
// proves nothing about whose it was.
CacheStart CFileCacheStorage::salvageMarked(const std::string& path) {
    HRESULT hr = S_OK;
    CRefPtr<CStgStorageFile> probe(CStgStorageFile::OpenSalvaging(path, STGM_SHARE_EXCLUSIVE | STGM_READ, &hr));
    const bool marked = probe && hasMark(probe->GetStorage());
    probe.reset();
    if (!marked) return temporary(hr == STG_E_LOCKVIOLATION ? CacheProblem::InUse : CacheProblem::NotOurs);
    m_root = CRefPtr<CStgStorageFile>(CStgStorageFile::OpenSalvaging(path, kExclusiveRW, &hr));
    if (!m_root) return temporary(problemOf(hr));
    if (!hasMark(m_root->GetStorage())) return temporary(CacheProblem::NotOurs);
    // Marking commits the salvaged state: new tables beside the old.
    if (FAILED(m_root->GetStorage()->SetClass(kCacheFileClass))) return temporary(CacheProblem::Unusable);
    return CacheStart::Salvaged;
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
