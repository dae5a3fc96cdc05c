#include "CacheWorker.h"

#include "Digest.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "FileFormats.h"
#include "orlix/com.h"

#include <QString>

#include <chrono>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FileCacheStorage {
namespace {

using namespace std::chrono_literals;

std::string utf8(const std::u16string& text) { return QString::fromStdU16String(text).toStdString(); }

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

COrlixCacheStorage::COrlixCacheStorage() = default;

COrlixCacheStorage::~COrlixCacheStorage() {
    StopWorker();
    if (!m_aliasFolder.empty()) ::rmdir(m_aliasFolder.c_str());
}

// A private folder (mode 0700) for the links, made on first use.
std::string COrlixCacheStorage::AliasFor(const std::u16string& name) {
    if (m_aliasFolder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orlix-names-XXXXXX";
        if (!::mkdtemp(pattern.data())) return {};
        m_aliasFolder = pattern;
    }
    const std::string text = utf8(name);
    const size_t dot = text.rfind('.');
    return m_aliasFolder + "/document" + (dot == std::string::npos ? std::string() : text.substr(dot));
}

void COrlixCacheStorage::StopWorker() {
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
}

void COrlixCacheStorage::StartWorker() {
    m_recheck = false;
    if (m_running) return;
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    m_thread = std::thread([this] {
        // Below normal priority: thumbnails must never slow the window down.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
        Run();
    });
}

void COrlixCacheStorage::SetCacheFile(CFileCacheStorage* file) {
    StopWorker();
    m_requests.Clear();
    m_done.Clear();
    m_requested.clear();
    m_folder.reset();
    m_file = CRefPtr<CFileCacheStorage>::share(file);
}

void COrlixCacheStorage::SetFolder(const std::u16string& folderPath, const std::string& folderBytes) {
    StopWorker();
    m_requests.Clear();
    m_done.Clear();
    m_requested.clear();
    m_folder.reset();
    {
        std::scoped_lock lock(m_bytesLock);
        m_nameBytes.clear();
        m_folderBytes = folderBytes;
        if (!m_folderBytes.empty() && m_folderBytes.back() != '/') m_folderBytes.push_back('/');
    }
    if (m_file) m_folder = CRefPtr<CFolderCache>(m_file->OpenFolderCache(folderPath));
}

void COrlixCacheStorage::KeepNameBytes(const std::u16string& name, const std::string& nameBytes) {
    if (nameBytes.empty() || nameBytes == utf8(name)) return;
    std::scoped_lock lock(m_bytesLock);
    m_nameBytes[name] = nameBytes;
}

std::string COrlixCacheStorage::PathOf(const std::u16string& name) {
    std::scoped_lock lock(m_bytesLock);
    std::string path = m_folderBytes.empty() ? utf8(m_folder->GetPath()) : m_folderBytes;
    const auto own = m_nameBytes.find(name);
    return path + (own != m_nameBytes.end() ? own->second : utf8(name));
}

COrlixDocumentCache* COrlixCacheStorage::GetDocument(const std::u16string& name, const std::string& nameBytes) {
    if (!m_folder) return nullptr;
    const int code = FileFormats::GetFileFormatCode(name);
    if (code < 1 || code > 11) return nullptr;
    auto* record = new COrlixDocumentCache;
    if (m_folder->ReadDocument(name, record)) {
        if (m_recheck && m_requested.insert(name).second) {
            KeepNameBytes(name, nameBytes);
            m_requests.PushUnique(name);
        }
        return record;
    }
    record->Release();
    if (m_requested.insert(name).second) {
        KeepNameBytes(name, nameBytes);
        if (isRegularFile(PathOf(name))) m_requests.PushUnique(name);
    }
    return nullptr;
}

void COrlixCacheStorage::Requeue(const std::u16string& name, const std::string& nameBytes) {
    if (!m_folder) return;
    KeepNameBytes(name, nameBytes);
    m_requests.PushUnique(name);
}

unsigned COrlixCacheStorage::Run() {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    while (m_running) {
        if (!m_folder) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        std::u16string name;
        if (!m_requests.PopFront(name)) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        if (!ProcessDocument(name)) break;
        std::this_thread::sleep_for(10ms);
    }
    if (com) CoUninitialize();
    return 0;
}

bool COrlixCacheStorage::ProcessDocument(const std::u16string& name) {
    const std::string path = PathOf(name);
    CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
    Digest digest{};
    const bool stored = m_folder->ReadDocument(name, record.get());
    if (stored) {
        HashFileContents(path, digest); // stays all zero when the file cannot be hashed
        if (!m_running) return false;
        if (digest == record->GetDigest()) return true;
        m_folder->DeleteDocument(name);
        record = CRefPtr<COrlixDocumentCache>(new COrlixDocumentCache);
    }
    // Readers take paths as UTF-16 text: a path that is not UTF-8 reaches
    // them through a link of a plain name (keeping the extension, which
    // picks the reader); the record keeps the document's own name.
    bool built = false;
    if (QString::fromStdString(path).toStdString() == path) {
        built = record->BuildDocumentRecord(path, stored ? &digest : nullptr);
    } else {
        if (!stored) HashFileContents(path, digest);
        const std::string alias = AliasFor(name);
        if (!alias.empty() && ::symlink(path.c_str(), alias.c_str()) == 0) {
            built = record->BuildDocumentRecord(alias, &digest);
            ::unlink(alias.c_str());
            record->SetName(name);
        }
    }
    if (!m_running) return false;
    if (built && m_folder->WriteDocument(record.get())) m_done.Push(name);
    return true;
}

} // namespace FileCacheStorage
