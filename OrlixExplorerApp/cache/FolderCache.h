// One folder's sub-storage inside the cache file: the stream "InfoStream"
// holds the folder key, and one stream per document, named by the digest
// of the document's file name, holds its record. Every use of the
// sub-storage runs under the folder cache's own lock, so the worker and the
// user-interface thread never use it at the same time.
#pragma once

#include "FileCache.h"
#include "StgStorageWraper.h"

#include "base/BaseObject.h"

#include <mutex>
#include <string>

namespace FileCacheStorage {

class CFolderCache : public CBaseObject {
public:
    // Reads the key from "InfoStream"; when that stream cannot be opened
    // the folder cache holds no storage, has the empty path and answers
    // false to everything.
    explicit CFolderCache(StgStorageWraper::CStgStorage* storage);
    ~CFolderCache() override;

    std::u16string GetPath() const { return m_path; }
    bool IsUsable() const { return static_cast<bool>(m_storage); }

    // Replaces the document's stream with the record; a record that does
    // not save completely leaves no stream behind.
    bool WriteDocument(const IFileCache* record);
    // Loads the record stored for name; a stored record of another name
    // (a digest collision) is a miss.
    bool ReadDocument(const std::u16string& name, IFileCache* record);
    void DeleteDocument(const std::u16string& name);
    // Holds back the cache file's commits until released, when every change
    // since becomes part of the file in one step: the worker syncs once per
    // batch of records, not per record. False when nothing could be held.
    bool HoldCommits(bool hold);

    static std::u16string StreamName(const std::u16string& documentName);
    static constexpr char16_t kInfoStream[] = u"InfoStream";

private:
    CRefPtr<StgStorageWraper::CStgStorage> m_storage;
    std::u16string m_path;
    std::recursive_mutex m_lock;
};

} // namespace FileCacheStorage
