#include "CacheWorker.h"

#include "Digest.h"
#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "FileFormats.h"
#include "orlix/com.h"

#include <QString>

#include <chrono>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FileCacheStorage {
namespace {

using namespace std::chrono_literals;

std::string toPath(const std::u16string& folderKey, const std::u16string& name) {
    return QString::fromStdU16String(folderKey + name).toStdString();
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

COrlixCacheStorage::COrlixCacheStorage() = default;

COrlixCacheStorage::~COrlixCacheStorage() { StopWorker(); }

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

void COrlixCacheStorage::SetFolder(const std::u16string& folderPath) {
    StopWorker();
    m_requests.Clear();
    m_done.Clear();
    m_requested.clear();
    m_folder.reset();
    if (m_file) m_folder = CRefPtr<CFolderCache>(m_file->OpenFolderCache(folderPath));
}

COrlixDocumentCache* COrlixCacheStorage::GetDocument(const std::u16string& name) {
    if (!m_folder) return nullptr;
    const int code = FileFormats::GetFileFormatCode(name);
    if (code < 1 || code > 11) return nullptr;
    auto* record = new COrlixDocumentCache;
    if (m_folder->ReadDocument(name, record)) {
        if (m_recheck && m_requested.insert(name).second) m_requests.PushUnique(name);
        return record;
    }
    record->Release();
    if (m_requested.insert(name).second && isRegularFile(toPath(m_folder->GetPath(), name))) m_requests.PushUnique(name);
    return nullptr;
}

void COrlixCacheStorage::Requeue(const std::u16string& name) {
    if (m_folder) m_requests.PushUnique(name);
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
    const std::string path = toPath(m_folder->GetPath(), name);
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
    const bool built = record->BuildDocumentRecord(path, stored ? &digest : nullptr);
    if (!m_running) return false;
    if (built && m_folder->WriteDocument(record.get())) m_done.Push(name);
    return true;
}

} // namespace FileCacheStorage
