/*
 * Stores and fetches document records as streams of one folder's storage. The constructor takes
 * hold of the storage only once the key stream has opened, and the other methods test for that
 * storage before doing anything. Document methods hash the name into a stream name, and the record
 * then saves or loads itself through the raw stream.
 */
#include "FolderCache.h"

#include "Digest.h"

#include <orlix/storage.h>

namespace FileCacheStorage {

using StgStorageWraper::CStgStorage;
using StgStorageWraper::CStgStream;

CFolderCache::CFolderCache(CStgStorage* storage) {
    if (!storage) return;
    CRefPtr<CStgStream> info(storage->OpenStream(kInfoStream));
    if (!info) return;
    // A key that cannot be read gives an empty path, which never equals a folder key, since those
    // end in a slash; CFileCacheStorage::search then steps past this storage.
    m_path = info->ReadCountedText(false);
    m_storage = CRefPtr<CStgStorage>::share(storage);
}

CFolderCache::~CFolderCache() = default;

// Document names keep their case: Report.pdf and report.pdf are two files.
std::u16string CFolderCache::StreamName(const std::u16string& documentName) { return HashTextToName(documentName); }

bool CFolderCache::WriteDocument(const IFileCache* record) {
    std::scoped_lock lock(m_lock);
    if (!m_storage || !record) return false;
    const std::u16string name = StreamName(record->GetName());
    if (name.empty()) return false;
    // Creating replaces the older record at once, so a failed save leaves neither the old nor the
    // new one.
    CRefPtr<CStgStream> stream(m_storage->CreateStream(STGM_SHARE_EXCLUSIVE | STGM_READWRITE, name));
    if (!stream) return false;
    if (record->Save(stream->GetStream())) return true;
    // A partial record would match its digest forever; the next visit
    // rebuilds it instead.
    stream.reset();
    m_storage->GetStorage()->DestroyElement(name.c_str());
    return false;
}

bool CFolderCache::ReadDocument(const std::u16string& name, IFileCache* record) {
    std::scoped_lock lock(m_lock);
    if (!m_storage || !record) return false;
    const std::u16string streamName = StreamName(name);
    if (streamName.empty()) return false;
    CRefPtr<CStgStream> stream(m_storage->OpenStream(streamName));
    if (!stream) return false;
    if (!record->Load(stream->GetStream())) return false;
    // The record has been loaded by now, so after a false result its contents may belong to
    // another document.
    return record->GetName() == name;
}

void CFolderCache::DeleteDocument(const std::u16string& name) {
    std::scoped_lock lock(m_lock);
    if (!m_storage) return;
    const std::u16string streamName = StreamName(name);
    // The result is ignored: deleting a document that has no record passes silently.
    if (!streamName.empty()) m_storage->GetStorage()->DestroyElement(streamName.c_str());
}

bool CFolderCache::HoldCommits(bool hold) {
    std::scoped_lock lock(m_lock);
    return m_storage && SUCCEEDED(orlix::storage::HoldCommits(m_storage->GetStorage(), hold));
}

} // namespace FileCacheStorage
