// The document cache as the documents list sees it: records of the shown
// folder, and a background worker that builds the missing ones. The list
// puts names on the request queue (through GetDocument); the worker hashes
// each file, rebuilds its record when the digest changed or none exists,
// stores it in the folder cache and puts the name on the done queue, which
// the list drains on a timer.
//
// Threads: every public method runs on the user-interface thread; Run runs
// on the worker thread, created per folder and stopped (waited for without
// a time limit) before the folder or the cache file changes. The worker
// checks its running flag between the stages of a document, so a stop
// waits for at most one stage.
#pragma once

#include "DocumentRecord.h"
#include "LockedStringQueue.h"

#include "base/BaseObject.h"

#include <atomic>
#include <mutex>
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

    void StopWorker();
    // Starts the worker (below normal priority) unless it runs already, and
    // clears the recheck flag.
    void StartWorker();
    void SetCacheFile(CFileCacheStorage* file);
    // Stops the worker, clears both queues and opens the folder's cache.
    // folderBytes: the folder's own path bytes, when the caller has them.
    void SetFolder(const std::u16string& folderPath, const std::string& folderBytes = {});
    // While set, GetDocument also queues names that have a record, so each is
    // checked once against its file.
    void SetRecheck(bool recheck) { m_recheck = recheck; }

    // The stored record of a document of the current folder (the caller
    // releases it), or null. A miss queues the name once per folder visit;
    // names whose format has no reader are never queued. nameBytes: the
    // file's own name bytes, which the worker opens it by (a name that is
    // not valid UTF-8 does not survive the display name).
    COrlixDocumentCache* GetDocument(const std::u16string& name, const std::string& nameBytes = {});
    // Queues a document again, for a file that changed on disk.
    void Requeue(const std::u16string& name, const std::string& nameBytes = {});

    CLockedStringQueue& RequestQueue() { return m_requests; }
    CLockedStringQueue& DoneQueue() { return m_done; }
    bool IsRunning() const { return m_running; }
    CFolderCache* FolderCache() const { return m_folder.get(); }

    unsigned Run() override;

private:
    // One document: hash, compare, build, store. False when the worker was
    // stopped in the middle.
    bool ProcessDocument(const std::u16string& name);
    // The file's path from the folder's and the name's own bytes.
    std::string PathOf(const std::u16string& name);
    void KeepNameBytes(const std::u16string& name, const std::string& nameBytes);
    std::string AliasFor(const std::u16string& name);

    CRefPtr<CFileCacheStorage> m_file;
    CRefPtr<CFolderCache> m_folder;
    CLockedStringQueue m_requests;
    CLockedStringQueue m_done;
    bool m_recheck = false;
    // Names queued during this folder visit (user-interface thread only).
    std::unordered_set<std::u16string> m_requested;
    // Own bytes of names and of the folder, where they differ from the
    // UTF-8 of the text; written by the user-interface thread, read by the
    // worker (the folder's only while it is stopped).
    std::mutex m_bytesLock;
    std::unordered_map<std::u16string, std::string> m_nameBytes;
    std::string m_folderBytes;
    std::string m_aliasFolder; // worker thread only, and the destructor
};

} // namespace FileCacheStorage
