#include "CacheWorker.h"

#include "FileCacheStorage.h"
#include "FolderCache.h"
#include "Digest.h"
#include "FileFormats.h"
#include "orlix/com_thread.h"

#include <QString>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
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

constexpr char kAliasPrefix[] = "orlix-names-";

// Records per commit of the cache file, and the longest a batch stays open.
constexpr int kBatchRecords = 32;
constexpr auto kBatchTime = 1s;

std::string temporaryRoot() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

} // namespace

COrlixCacheStorage::COrlixCacheStorage() { RemoveAbandonedAliasFolders(); }

COrlixCacheStorage::~COrlixCacheStorage() {
    StopWorker();
    if (!m_aliasFolder.empty()) ::rmdir(m_aliasFolder.c_str());
    if (m_aliasLock >= 0) ::close(m_aliasLock);
}

// A run that was killed leaves its alias folder behind. Each live worker
// holds a lock on its own, so a folder whose lock can be taken is
// abandoned; only empty ones of this user are removed, and a symbolic
// link is never followed.
void COrlixCacheStorage::RemoveAbandonedAliasFolders() {
    DIR* root = ::opendir(temporaryRoot().c_str());
    if (!root) return;
    while (const dirent* entry = ::readdir(root)) {
        if (std::strncmp(entry->d_name, kAliasPrefix, sizeof kAliasPrefix - 1) != 0) continue;
        const int fd = ::openat(::dirfd(root), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(::dirfd(root), entry->d_name, AT_REMOVEDIR); // fails unless empty
        ::close(fd);
    }
    ::closedir(root);
}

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
            ::pthread_setname_np(::pthread_self(), "orlix-cache");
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
        m_folderPath.clear();
        m_file = CRefPtr<CFileCacheStorage>::share(file);
    }
    m_requested.clear();
}

void COrlixCacheStorage::SetFolder(const std::u16string& folderPath, const std::string& folderBytes) {
    CRefPtr<CFolderCache> old;
    {
        std::scoped_lock lock(m_storageLock);
        ++m_visit;
        m_nameBytes.clear();
        m_folderBytes = folderBytes;
        if (!m_folderBytes.empty() && m_folderBytes.back() != '/') m_folderBytes.push_back('/');
        m_paused = true;
        m_requests.Clear();
        m_done.Clear();
        old = std::move(m_folder);
        m_folderPath = folderPath;
        if (m_file) m_folder = CRefPtr<CFolderCache>(m_file->OpenFolderCache(folderPath));
    }
    m_requested.clear();
}

std::u16string COrlixCacheStorage::CurrentName() const {
    std::scoped_lock lock(m_storageLock);
    return m_current;
}

void COrlixCacheStorage::KeepNameBytes(const std::u16string& name, const std::string& nameBytes) {
    if (nameBytes.empty() || nameBytes == utf8(name)) return;
    std::scoped_lock lock(m_storageLock);
    m_nameBytes[name] = nameBytes;
}

std::string COrlixCacheStorage::PathOf(const CFolderCache* folder, const std::u16string& name) const {
    const auto own = m_nameBytes.find(name);
    return (m_folderBytes.empty() ? utf8(folder->GetPath()) : m_folderBytes) +
           (own != m_nameBytes.end() ? own->second : utf8(name));
}

// A private folder (mode 0700) for links to paths that are not UTF-8,
// made on first use.
std::string COrlixCacheStorage::AliasFor(const std::u16string& name) {
    if (m_aliasFolder.empty()) {
        std::string pattern = temporaryRoot() + "/" + kAliasPrefix + "XXXXXX";
        if (!::mkdtemp(pattern.data())) return {};
        m_aliasFolder = pattern;
        // Held while this worker lives: the folder is not abandoned.
        m_aliasLock = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_aliasLock >= 0) ::flock(m_aliasLock, LOCK_EX | LOCK_NB);
    }
    const std::string text = utf8(name);
    const size_t dot = text.rfind('.');
    return m_aliasFolder + "/document" + (dot == std::string::npos ? std::string() : text.substr(dot));
}

// A folder whose sub-storage could not be made (a write failed, on a full
// disk say) is tried again at the next record asked for.
bool COrlixCacheStorage::EnsureFolder() {
    if (m_folder) return true;
    std::scoped_lock lock(m_storageLock);
    if (m_file && !m_folderPath.empty()) m_folder = CRefPtr<CFolderCache>(m_file->OpenFolderCache(m_folderPath));
    return static_cast<bool>(m_folder);
}

COrlixDocumentCache* COrlixCacheStorage::GetDocument(const std::u16string& name, const std::string& nameBytes,
                                                     std::optional<bool> regularFile) {
    const int code = FileFormats::GetFileFormatCode(name);
    if (code < 1 || code > 11) return nullptr;
    if (!EnsureFolder()) return nullptr;
    auto* record = new COrlixDocumentCache;
    bool found = false;
    {
        std::scoped_lock lock(m_storageLock);
        found = m_folder->ReadDocument(name, record);
    }
    if (found) {
        if (m_recheck && m_requested.insert(name).second) {
            KeepNameBytes(name, nameBytes);
            m_requests.PushUnique(name);
        }
        return record;
    }
    record->Release();
    if (m_requested.insert(name).second) {
        KeepNameBytes(name, nameBytes);
        // The caller's word spares a look at the file, which may wait on a
        // slow share.
        if (!regularFile) {
            std::string path;
            {
                std::scoped_lock lock(m_storageLock);
                path = PathOf(m_folder.get(), name);
            }
            regularFile = isRegularFile(path);
        }
        if (*regularFile) m_requests.PushUnique(name);
    }
    return nullptr;
}

void COrlixCacheStorage::Requeue(const std::u16string& name, const std::string& nameBytes) {
    if (!EnsureFolder()) return;
    KeepNameBytes(name, nameBytes);
    m_requests.PushUnique(name);
}

void COrlixCacheStorage::Wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_wakeLock);
    m_wake.wait_for(lock, timeout, [this] { return !m_running; });
}

unsigned COrlixCacheStorage::Run() {
    const orlix::com::ComScope com;
    // Records are committed in batches, each with one sync: a sync per
    // record cost more than encoding the thumbnail. A batch ends when the
    // queue runs dry, the folder changes, a record fails, or it is big or
    // old enough; a process killed before that loses only the batch's
    // records, which the next visit builds again.
    CRefPtr<CFolderCache> held;
    int heldRecords = 0;
    auto heldSince = std::chrono::steady_clock::now();
    const auto release = [&] {
        if (!held) return;
        held->HoldCommits(false);
        held.reset();
        heldRecords = 0;
    };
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
            release();
            Wait(50ms);
            continue;
        }
        if (held.get() != folder.get()) {
            release();
            if (folder->HoldCommits(true)) {
                held = CRefPtr<CFolderCache>::share(folder.get());
                heldSince = std::chrono::steady_clock::now();
            }
        }
        const Outcome outcome = ProcessDocument(name, folder.get(), visit);
        if (outcome == Outcome::Dropped) ++m_dropped;
        if (outcome == Outcome::Done || outcome == Outcome::Failed) ++heldRecords;
        if (outcome == Outcome::Failed || heldRecords >= kBatchRecords ||
            std::chrono::steady_clock::now() - heldSince >= kBatchTime)
            release();
        {
            std::scoped_lock lock(m_storageLock);
            m_current.clear();
        }
        // The pause leaves the machine to the user after a reader ran; a
        // document found unchanged cost only its digest, and a revisit of a
        // large folder would otherwise spend most of its time asleep.
        if (outcome == Outcome::Done || outcome == Outcome::Failed) {
            ++m_pauses;
            Wait(10ms);
        }
    }
    release();
    return 0;
}

COrlixCacheStorage::Outcome COrlixCacheStorage::ProcessDocument(const std::u16string& name, CFolderCache* folder,
                                                                uint64_t visit) {
    const auto stopped = [this, visit] { return Stale(visit); };
    CRefPtr<COrlixDocumentCache> record(new COrlixDocumentCache);
    bool stored = false;
    std::string path;
    {
        std::scoped_lock lock(m_storageLock);
        if (Stale(visit)) return Outcome::Dropped;
        path = PathOf(folder, name);
        stored = folder->ReadDocument(name, record.get());
    }
    Digest digest{};
    HashFileContents(path, digest, stopped); // stays all zero when the file cannot be hashed
    if (Stale(visit)) return Outcome::Dropped;
    if (stored && digest == record->GetDigest()) return Outcome::Unchanged;
    record = CRefPtr<COrlixDocumentCache>(new COrlixDocumentCache);
    // Readers take paths as UTF-16 text: a path that is not UTF-8 reaches
    // them through a link of a plain name (keeping the extension, which
    // picks the reader); the record keeps the document's own name.
    bool built = false;
    if (QString::fromStdString(path).toStdString() == path) {
        built = record->BuildDocumentRecord(path, &digest);
    } else {
        const std::string alias = AliasFor(name);
        if (!alias.empty() && ::symlink(path.c_str(), alias.c_str()) == 0) {
            built = record->BuildDocumentRecord(alias, &digest);
            ::unlink(alias.c_str());
            record->SetName(name);
        }
    }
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
