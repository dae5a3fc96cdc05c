// The document cache as the documents list sees it: records of the shown
// folder, and a background worker that builds the missing ones. The list
// puts names on the request queue (through GetDocument); the worker hashes
// each file, rebuilds its record when the digest changed or none exists,
// stores it in the folder cache and puts the name on the done queue, which
// the list drains on a timer.
//
// Threads: every public method runs on the user-interface thread; Run runs
// on the worker thread. The user-interface thread never waits for a
// document: a folder change only bumps the visit number and empties the
// queues. The worker checks the number between the 1 MiB reads of the
// digest and before it stores a record, so the old folder's work is
// dropped; a render that is already running finishes in the background and
// its result is thrown away. Every call into the cache file (both threads)
// runs under one lock, held for single record reads and writes only.
// StopWorker (and the destructor) end the thread and wait for it.
#pragma once

#include "DocumentRecord.h"
#include "LockedStringQueue.h"

#include "base/BaseObject.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace FileCacheStorage {

class CFileCacheStorage;
class CFolderCache;

class CBaseThread {
public:
    virtual ~CBaseThread() = default;
    virtual unsigned Run() = 0;

protected:
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

class COrlixCacheStorage : public CBaseThread {
public:
    COrlixCacheStorage();
    ~COrlixCacheStorage() override;

    // Ends the worker thread and waits for it (shut-down and tests only).
    void StopWorker();
    // Lets the worker take the current folder's queue (starting the thread,
    // below normal priority, the first time) and clears the recheck flag.
    void StartWorker();
    void SetCacheFile(CFileCacheStorage* file);
    // Drops the old folder's work, clears both queues and opens the folder's
    // cache; the worker pauses until StartWorker. Never waits for a document.
    // folderBytes: the folder's own path bytes, when the caller has them.
    void SetFolder(const std::u16string& folderPath, const std::string& folderBytes = {});
    // While set, GetDocument also queues names that have a record, so each is
    // checked once against its file.
    void SetRecheck(bool recheck) { m_recheck = recheck; }

    // The stored record of a document of the current folder (the caller
    // releases it), or null. A miss queues the name once per folder visit;
    // names whose format has no reader are never queued. nameBytes: the
    // file's own name bytes, which the worker opens it by (a name that is
    // not valid UTF-8 does not survive the display name). regularFile: whether
    // it is a regular file, when the caller knows (else the file is looked
    // at); only regular files are queued.
    COrlixDocumentCache* GetDocument(const std::u16string& name, const std::string& nameBytes = {},
                                     std::optional<bool> regularFile = std::nullopt);
    // Queues a document again, for a file that changed on disk.
    void Requeue(const std::u16string& name, const std::string& nameBytes = {});

    CLockedStringQueue& RequestQueue() { return m_requests; }
    CLockedStringQueue& DoneQueue() { return m_done; }
    // True while the worker may take documents of the current folder.
    bool IsRunning() const { return m_running && !m_paused; }
    CFolderCache* FolderCache() const { return m_folder.get(); }
    // Documents whose work was dropped because the folder changed (tests).
    int DroppedCount() const { return m_dropped; }
    // Pauses the worker took after real work (tests).
    int PauseCount() const { return m_pauses; }
    // The name the worker is working on, empty when idle (tests).
    std::u16string CurrentName() const;

    unsigned Run() override;

    // Removes the empty alias folders that killed runs left in $TMPDIR
    // (done by the constructor, at each start).
    static void RemoveAbandonedAliasFolders();

private:
    enum class Outcome { Done, Unchanged, Failed, Dropped };
    // One document: hash, compare, build, store.
    Outcome ProcessDocument(const std::u16string& name, CFolderCache* folder, uint64_t visit);
    bool Stale(uint64_t visit) const { return !m_running || m_visit != visit; }
    void Wait(std::chrono::milliseconds timeout);
    // The file's path from the folder's and the name's own bytes (under
    // m_storageLock).
    std::string PathOf(const CFolderCache* folder, const std::u16string& name) const;
    void KeepNameBytes(const std::u16string& name, const std::string& nameBytes);
    std::string AliasFor(const std::u16string& name);
    bool EnsureFolder();

    CRefPtr<CFileCacheStorage> m_file;
    CRefPtr<CFolderCache> m_folder;
    CLockedStringQueue m_requests;
    CLockedStringQueue m_done;
    bool m_recheck = false;
    // Names queued during this folder visit (user-interface thread only).
    std::unordered_set<std::u16string> m_requested;

    // Guards m_file, m_folder (their replacement and every call into them)
    // and m_current.
    mutable std::mutex m_storageLock;
    std::atomic<uint64_t> m_visit{0};
    std::atomic<bool> m_paused{true};
    std::atomic<int> m_dropped{0};
    std::atomic<int> m_pauses{0};
    std::u16string m_current;
    // Own bytes of names and of the folder, where they differ from the
    // UTF-8 of the text (guarded by m_storageLock, reset with the folder).
    std::unordered_map<std::u16string, std::string> m_nameBytes;
    std::string m_folderBytes;
    std::u16string m_folderPath; // user-interface thread only
    std::string m_aliasFolder;   // worker thread only, and the destructor
    int m_aliasLock = -1;        // a lock on m_aliasFolder while this worker lives
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
};

} // namespace FileCacheStorage
