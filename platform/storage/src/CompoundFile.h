// The compound file itself: header, allocation tables, directory and stream
// data of one open file, kept in memory. No COM here; the storage and
// stream objects of StorageObjects.cpp wrap it.
//
// Changes are made copy-on-write: stream data goes at once into sectors the
// file's last committed state does not use, and commit() writes the changed
// tables and directory sectors to new places too, syncs, then rewrites the
// header. Sectors a commit frees are not handed out before its header is on
// the disk: the next commit's sync, or a commit that waits for the disk,
// puts it there. A process killed at any write, or a machine that stops at
// any point, therefore leaves a file that opens with every change committed
// before its last sync. A failed write rolls the in-memory state back to
// the committed one, so the next change tries again.
//
// One instance is shared by every storage and stream object opened from the
// same file; callers hold mutex() around every call.
#pragma once

#include "CompoundFormat.h"

#include <orlix/com.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orlix::storage {

// Why a file was refused at open; HRESULT plus a short reason for tests.
struct OpenResult {
    HRESULT hr = S_OK;
    const char* reason = "";
};

class CompoundFile {
    friend class Salvager; // CompoundOpen.cpp

public:
    // Both take ownership of fd (closed by the destructor, or on failure).
    // createNew expects an empty file; openExisting validates the whole
    // structure and refuses a damaged file.
    // durable: commits are synced to the disk (not for throw-away files).
    // salvage: a file that fails the check keeps every element that is
    // sound (see salvage()); result.reason then starts with "salvaged".
    static CompoundFile* createNew(int fd, bool durable, HRESULT& hr);
    static CompoundFile* openExisting(int fd, bool writable, bool salvage, OpenResult& result);
    ~CompoundFile();
    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

    std::recursive_mutex& mutex() { return m_mutex; }
    bool writable() const { return m_writable; }

    static constexpr uint32_t kRootId = 0;
    // Bumped when an entry is destroyed, so objects still open on it see
    // that they are stale.
    uint32_t generation(uint32_t id) const { return id < m_generation.size() ? m_generation[id] : 0; }
    bool isLive(uint32_t id, uint32_t gen) const;

    const format::DirEntry& entry(uint32_t id) const { return m_entries[id]; }
    std::u16string_view entryName(uint32_t id) const;
    uint64_t streamSize(uint32_t id) const { return m_entries[id].sizeLow; }

    // Directory. find answers kNoStream when absent. create replaces an
    // element of the same name (its contents are freed). Neither commits.
    uint32_t find(uint32_t storage, std::u16string_view name) const;
    std::vector<uint32_t> children(uint32_t storage) const;
    HRESULT create(uint32_t storage, std::u16string_view name, uint8_t type, uint32_t& id);
    HRESULT destroy(uint32_t storage, std::u16string_view name);
    HRESULT setClass(uint32_t id, const uint8_t clsid[16]);

    // Makes every change so far part of the file in one step; with
    // waitForDisk it is on the disk when this returns, else by the next
    // commit's sync at the latest.
    HRESULT commit(bool waitForDisk = false);
    // While held, the commits without waitForDisk (releases, DestroyElement,
    // SetClass) are held back and the next one that waits makes all of them
    // part of the file at once: one sync for a batch of changes.
    void holdCommits(bool hold) { m_holdCommits = hold; }
    bool salvaged() const { return m_salvaged; }

    // Stream data. Sizes stay below 4 GiB (version 3 keeps 32 bits).
    HRESULT read(uint32_t id, uint64_t offset, void* buffer, uint32_t length, uint32_t& done);
    HRESULT write(uint32_t id, uint64_t offset, const void* buffer, uint32_t length, uint32_t& done);
    HRESULT resize(uint32_t id, uint64_t newSize);

    // Names: 1..31 UTF-16 units without '/', '\\', ':' or '!'.
    static bool validName(std::u16string_view name);
    // The format's order: shorter names first, then unit by unit after
    // upper-casing.
    static int compareNames(std::u16string_view a, std::u16string_view b);

private:
    explicit CompoundFile(int fd, bool writable, bool durable);

    // Loading and validation (CompoundOpen.cpp).
    void resetState();
    OpenResult readHeader(uint64_t maxSectors);
    OpenResult load();
    bool claimSector(std::vector<uint8_t>& used, uint32_t s) const;
    OpenResult loadFat(std::vector<uint8_t>& used);
    OpenResult loadDirectory(std::vector<uint8_t>& used);
    OpenResult checkEntries(std::vector<uint8_t>& used);
    // Keeps every storage and stream whose entry and chain are sound, drops
    // the rest, and rebuilds the allocation tables from what is kept; the
    // old tables and directory stay untouched until the next commit writes
    // new ones beside them.
    OpenResult salvage();
    bool walkChain(uint32_t start, bool mini, std::vector<uint32_t>& chain, std::vector<uint8_t>* used) const;
    void checkTrees();
    // Back to the state on the disk after a failed write.
    void rollback();

    // Sectors and allocation tables.
    uint64_t sectorOffset(uint32_t sector) const { return (uint64_t(sector) + 1) << format::kSectorShift; }
    uint64_t miniOffset(uint32_t mini) const;
    bool preadFull(uint64_t offset, void* buffer, size_t length) const;
    bool pwriteFull(uint64_t offset, const void* buffer, size_t length);
    uint32_t allocSector();
    uint32_t allocMetaSector(uint32_t near);
    void reserveTwin(uint32_t near);
    uint32_t allocMiniSector();
    bool takeable(uint32_t s) const;
    void growFat();
    void growMiniFat();
    void setFat(uint32_t sector, uint32_t value);
    void setMiniFat(uint32_t sector, uint32_t value);
    std::vector<uint32_t> chainOf(uint32_t id) const;
    bool isMini(uint32_t id, uint64_t size) const { return id != kRootId && size < format::kMiniStreamCutoff; }
    void setChainLength(uint32_t id, std::vector<uint32_t>& chain, uint32_t count, bool mini);
    void ensureMiniContainer(uint32_t miniSectors);
    HRESULT transfer(uint32_t id, const std::vector<uint32_t>& chain, uint64_t offset, uint8_t* readInto,
                     const uint8_t* writeFrom, uint32_t length);
    HRESULT resizeKeeping(uint32_t id, uint64_t newSize, uint64_t zeroUpTo);

    // Directory: each storage's children form a red-black tree in the
    // format's name order, changed in place (only the entries on the
    // changed path are rewritten). m_up holds each entry's parent in its
    // tree (kNoStream at the top); it is not stored in the file.
    uint32_t allocEntry();
    void freeEntry(uint32_t id);
    void rebuildTree(uint32_t storage, std::vector<uint32_t> members);
    void collectSubtree(uint32_t id, std::vector<uint32_t>& out) const;
    void touchEntry(uint32_t id) {
        m_dirtyEntries.insert(id);
        m_pending = true;
    }
    void treeInsert(uint32_t storage, uint32_t z);
    void treeRemove(uint32_t storage, uint32_t z);
    void rotate(uint32_t storage, uint32_t x, bool left);
    void setLink(uint32_t id, bool left, uint32_t value);
    void setColor(uint32_t id, uint8_t color);
    void replaceInParent(uint32_t storage, uint32_t old, uint32_t now);
    void computeUp(uint32_t storage);

    // Relocates what changed, writes it, syncs, writes the header (and syncs
    // again with waitForDisk).
    HRESULT writeCommit(bool waitForDisk);
    // The last header is on the disk: what it freed may be taken again.
    HRESULT settle();
    void releaseSettling();
    uint32_t relocate(uint32_t old, uint32_t markAs);
    bool sync();
    void fail();

    int m_fd = -1;
    bool m_writable = false;
    bool m_durable = true;
    bool m_failed = false;  // the file could not be read back after a failed write
    bool m_pending = false; // changes not yet committed
    bool m_holdCommits = false;
    bool m_salvaged = false;
    bool m_headerUnsynced = false; // the last header written may not be on the disk yet
    std::recursive_mutex m_mutex;

    format::Header m_header{};
    std::vector<uint32_t> m_fat;
    std::vector<uint32_t> m_fatSectors;   // where each FAT sector lives
    std::vector<uint32_t> m_difatSectors; // where each DIFAT sector lives
    std::vector<uint32_t> m_miniFat;
    std::vector<uint32_t> m_miniFatChain;
    std::vector<uint32_t> m_miniStreamChain; // the root entry's sectors
    std::vector<format::DirEntry> m_entries;
    std::vector<uint32_t> m_dirChain;
    std::vector<uint32_t> m_generation;
    std::vector<uint32_t> m_up;
    std::set<uint32_t> m_rebuild; // storages whose trees another writer left unordered or unbalanced
    uint32_t m_fileSectors = 0;   // sectors the file covers after the header
    uint32_t m_highWater = 0;     // one past the highest sector ever allocated
    uint32_t m_freeHint = 0;
    uint32_t m_miniFreeHint = 0;
    uint32_t m_entryHint = 1;

    std::set<uint32_t> m_dirtyFat;
    std::set<uint32_t> m_dirtyMiniFat;
    std::set<uint32_t> m_dirtyEntries;
    int64_t m_dirtyDifatUpTo = -1; // DIFAT sectors 0..this are rewritten

    // Since the last commit: sectors freed (the file on disk may still use
    // them) and sectors taken (free to rewrite in place).
    enum : uint8_t { kClean = 0, kBusy = 1, kFresh = 2 };
    std::vector<uint8_t> m_mark;
    std::vector<uint32_t> m_marked;
    // Places tables and directory sectors left, kept for them (in memory
    // only: after an open every free sector serves both).
    std::vector<uint8_t> m_metaHole;
    std::set<uint32_t> m_metaHoles;
    std::vector<uint8_t> m_miniBusy;
    std::vector<uint32_t> m_miniMarked;
    // Freed by the last commit, kept busy until its header is on the disk.
    std::vector<uint32_t> m_settling;
    std::vector<uint32_t> m_miniSettling;
    uint8_t mark(uint32_t s) const { return s < m_mark.size() ? m_mark[s] : uint8_t(kClean); }
    void setMark(uint32_t s, uint8_t m);
};

} // namespace orlix::storage
