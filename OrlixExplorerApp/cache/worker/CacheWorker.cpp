#include "CacheWorker.h"

#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "FileFormats.h"
#include "orlix/com.h"

#include <QCryptographicHash>
#include <QString>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace FileCacheStorage {
namespace {

using namespace std::chrono_literals;

constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kHashLimit = 1ull << 32; // as HashFileContents

std::string toPath(const std::u16string& folderKey, const std::u16string& name) {
    return QString::fromStdU16String(folderKey + name).toStdString();
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool HashFileContentsUntil(const std::string& path, Digest& digest, const std::function<bool()>& stopped) {
    // O_NONBLOCK keeps a FIFO with a document's name from blocking us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0 || size >= kHashLimit) return false;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(size, kChunk)));
    QCryptographicHash md5(QCryptographicHash::Md5);
    uint64_t done = 0;
    while (done < size) {
        if (stopped && stopped()) return false;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // unreadable, or cut short while we read
        md5.addData(QByteArrayView(buffer.data(), n));
        done += static_cast<uint64_t>(n);
    }
    const QByteArray result = md5.result();
    std::copy(result.begin(), result.end(), digest.begin());
    return true;
}

COrlixCacheStorage::COrlixCacheStorage() = default;

COrlixCacheStorage::~COrlixCacheStorage() { StopWorker(); }

void COrlixCacheStorage::StopWorker() {
    m_paused = true;
    {
        std::scoped_lock lock(m_wakeLock);
        m_running = false;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void COrlixCacheStorage::StartWorker() {
    m_recheck = false;
    m_paused = false;
    if (!m_running) {
        if (m_thread.joinable()) m_thread.join(); // ended by StopWorker already
        m_running = true;
        m_thread = std::thread([this] {
            // Below normal priority: thumbnails must never slow the window down.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 5);
            Run();
        });
    }
    m_wake.notify_all();
}

void COrlixCacheStorage::SetCacheFile(CFileCacheStorage* file) {
    CRefPtr<CFolderCache> old;
    {
        std::scoped_lock lock(m_storageLock);
        ++m_visit;
        m_paused = true;
        m_requests.Clear();
        m_done.Clear();
        old = std::move(m_folder);
        m_file = CRefPtr<CFileCacheStorage>::share(file);
    }
    m_requested.clear();
}

void COrlixCacheStorage::SetFolder(const std::u16string& folderPath) {
    CRefPtr<CFolderCache> old;
    {
        std::scoped_lock lock(m_storageLock);
        ++m_visit;
        m_paused = true;
        m_requests.Clear();
        m_done.Clear();
        old = std::move(m_folder);
        if (m_file) m_folder = CRefPtr<CFolderCache>(m_file->OpenFolderCache(folderPath));
    }
    m_requested.clear();
}

std::u16string COrlixCacheStorage::CurrentName() const {
    std::scoped_lock lock(m_storageLock);
    return m_current;
}

COrlixDocumentCache* COrlixCacheStorage::GetDocument(const std::u16string& name) {
    if (!m_folder) return nullptr;
    const int code = FileFormats::GetFileFormatCode(name);
    if (code < 1 || code > 11) return nullptr;
    auto* record = new COrlixDocumentCache;
    bool found = false;
    {
        std::scoped_lock lock(m_storageLock);
        found = m_folder->ReadDocument(name, record);
    }
    if (found) {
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

void COrlixCacheStorage::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_wakeLock);
    m_wake.wait_for(lock, timeout, [this] { return !m_running; });
}

unsigned COrlixCacheStorage::Run() {
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    while (m_running) {
        CRefPtr<CFolderCache> folder;
        uint64_t visit = 0;
        std::u16string name;
        {
            std::scoped_lock lock(m_storageLock);
            visit = m_visit;
            if (!m_paused && m_folder && m_requests.PopFront(name)) {
                folder = CRefPtr<CFolderCache>::share(m_folder.get());
                m_current = name;
            }
        }
        if (!folder) {
            Wait(50ms);
            continue;
        }
        if (ProcessDocument(name, folder.get(), visit) == Outcome::Dropped) ++m_dropped;
        {
            std::scoped_lock lock(m_storageLock);
            m_current.clear();
        }
        Wait(10ms);
    }
    if (com) CoUninitialize();
    return 0;
}

COrlixCacheStorage::Outcome COrlixCacheStorage::ProcessDocument(const std::u16string& name, CFolderCache* folder,
                                                                 uint64_t visit) {
    const std::string path = toPath(folder->GetPath(), name);
    const auto stopped = [this, visit] { return Stale(visit); };
    CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
    bool stored = false;
    {
        std::scoped_lock lock(m_storageLock);
        if (Stale(visit)) return Outcome::Dropped;
        stored = folder->ReadDocument(name, record.get());
    }
    Digest digest{};
    HashFileContentsUntil(path, digest, stopped); // stays all zero when the file cannot be hashed
    if (Stale(visit)) return Outcome::Dropped;
    if (stored && digest == record->GetDigest()) return Outcome::Unchanged;
    record = CRefPtr<COrlixDocumentCache>(new COrlixDocumentCache);
    const bool built = record->BuildDocumentRecord(path, &digest);
    if (built) record->EncodeThumbnail(); // before the lock: readers of the cache never wait for it
    std::scoped_lock lock(m_storageLock);
    if (Stale(visit)) return Outcome::Dropped; // the folder changed while we rendered
    if (stored) folder->DeleteDocument(name);
    if (!built || !folder->WriteDocument(record.get())) {
        // A changed file that no longer builds loses its old record: its row
        // is rewritten and shows it unreadable instead of the old pages.
        if (stored) m_done.Push(name);
        return Outcome::Failed;
    }
    m_done.Push(name);
    return Outcome::Done;
}

} // namespace FileCacheStorage
