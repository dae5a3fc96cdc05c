// Creating a new compound file, and loading an existing one with a full
// check of its structure: a file that passes never makes a later walk leave
// its tables, reach a sector twice or loop.
#include "CompoundFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace orlix::storage {

using namespace format;

namespace {

DirEntry blankEntry() {
    DirEntry e{};
    e.left = e.right = e.child = kNoStream;
    return e;
}

OpenResult refuse(const char* reason) { return {STG_E_DOCFILECORRUPT, reason}; }

} // namespace

CompoundFile* CompoundFile::createNew(int fd, bool durable, HRESULT& hr) {
    auto* file = new (std::nothrow) CompoundFile(fd, true, durable);
    if (!file) {
        ::close(fd);
        hr = STG_E_INSUFFICIENTMEMORY;
        return nullptr;
    }
    Header& h = file->m_header;
    std::memcpy(h.signature, kSignature, sizeof kSignature);
    h.minorVersion = 0x003E;
    h.majorVersion = 3;
    h.byteOrder = 0xFFFE;
    h.sectorShift = kSectorShift;
    h.miniSectorShift = kMiniSectorShift;
    h.miniStreamCutoff = kMiniStreamCutoff;
    h.firstMiniFatSector = kEndOfChain;
    h.firstDifatSector = kEndOfChain;
    h.fatSectorCount = 1;
    h.firstDirSector = 1;
    // Sector 0 holds the FAT, sector 1 the directory.
    file->m_fat.assign(kEntriesPerFatSector, kFreeSect);
    file->m_fat[0] = kFatSect;
    file->m_fat[1] = kEndOfChain;
    file->m_fatSectors = {0};
    for (uint32_t i = 0; i < kHeaderDifatSlots; ++i) h.difat[i] = kFreeSect;
    h.difat[0] = 0;
    file->m_dirChain = {1};
    file->m_entries.assign(kDirEntriesPerSector, blankEntry());
    DirEntry& root = file->m_entries[0];
    static constexpr char16_t kRootName[] = u"Root Entry";
    std::memcpy(root.name, kRootName, sizeof kRootName);
    root.nameBytes = sizeof kRootName;
    root.type = kRoot;
    root.color = kBlack;
    root.startSector = kEndOfChain;
    file->m_generation.assign(file->m_entries.size(), 1);
    file->m_up.assign(file->m_entries.size(), kNoStream);
    file->m_highWater = 2;
    file->m_fileSectors = 2;
    file->m_freeHint = 2;
    // The whole first state in one write: a file cut short is empty.
    std::vector<uint8_t> image(3 * kSectorSize);
    std::memcpy(image.data(), &h, kSectorSize);
    std::memcpy(image.data() + kSectorSize, file->m_fat.data(), kSectorSize);
    std::memcpy(image.data() + 2 * kSectorSize, file->m_entries.data(), kSectorSize);
    if (!file->pwriteFull(0, image.data(), image.size()) || !file->sync()) {
        hr = STG_E_WRITEFAULT;
        delete file;
        return nullptr;
    }
    hr = S_OK;
    return file;
}

CompoundFile* CompoundFile::openExisting(int fd, bool writable, bool salvage, OpenResult& result) {
    auto* file = new (std::nothrow) CompoundFile(fd, writable, true);
    if (!file) {
        ::close(fd);
        result = {STG_E_INSUFFICIENTMEMORY, "out of memory"};
        return nullptr;
    }
    try {
        result = file->load();
        if (FAILED(result.hr) && salvage && result.hr != STG_E_INVALIDHEADER && result.hr != STG_E_READFAULT) {
            file->resetState();
            result = file->salvage();
        }
    } catch (const std::bad_alloc&) {
        result = {STG_E_INSUFFICIENTMEMORY, "out of memory"};
    }
    if (FAILED(result.hr)) {
        delete file;
        return nullptr;
    }
    return file;
}

void CompoundFile::resetState() {
    m_failed = false;
    m_pending = false;
    m_salvaged = false;
    m_header = Header{};
    m_fat.clear();
    m_fatSectors.clear();
    m_difatSectors.clear();
    m_miniFat.clear();
    m_miniFatChain.clear();
    m_miniStreamChain.clear();
    m_entries.clear();
    m_dirChain.clear();
    m_generation.clear();
    m_up.clear();
    m_rebuild.clear();
    m_fileSectors = m_highWater = 0;
    m_freeHint = m_miniFreeHint = 0;
    m_entryHint = 1;
    m_dirtyFat.clear();
    m_dirtyMiniFat.clear();
    m_dirtyEntries.clear();
    m_dirtyDifatUpTo = -1;
    m_mark.clear();
    m_marked.clear();
    m_miniBusy.clear();
    m_miniMarked.clear();
    m_settling.clear();
    m_miniSettling.clear();
    m_metaHole.clear();
    m_metaHoles.clear();
}

// Follows a chain from start in the FAT (or the mini FAT) to its end. Every
// sector must exist and, when a usage map is given, be unused so far.
bool CompoundFile::walkChain(uint32_t start, bool mini, std::vector<uint32_t>& chain,
                             std::vector<uint8_t>* used) const {
    const std::vector<uint32_t>& table = mini ? m_miniFat : m_fat;
    const uint64_t limit =
        mini ? (uint64_t(m_entries[kRootId].sizeLow) + kMiniSectorSize - 1) / kMiniSectorSize : m_fileSectors;
    chain.clear();
    uint32_t s = start;
    while (s != kEndOfChain) {
        if (s >= table.size() || s >= limit || chain.size() >= table.size()) return false;
        if (used) {
            if ((*used)[s]) return false;
            (*used)[s] = 1;
        }
        chain.push_back(s);
        s = table[s];
    }
    return true;
}

// The file's size in sectors (at most maxSectors) and a header of the
// version and geometry we write.
OpenResult CompoundFile::readHeader(uint64_t maxSectors) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return {STG_E_INVALIDHEADER, "not a regular file"};
    if (st.st_size < off_t(2 * kSectorSize)) return {STG_E_INVALIDHEADER, "too short"};
    const uint64_t sectors = (uint64_t(st.st_size) - kSectorSize + kSectorSize - 1) / kSectorSize;
    if (sectors > maxSectors) return refuse("file too large");
    m_fileSectors = static_cast<uint32_t>(sectors);
    Header& h = m_header;
    if (!preadFull(0, &h, sizeof h)) return {STG_E_READFAULT, "read error"};
    if (std::memcmp(h.signature, kSignature, sizeof kSignature) != 0) return {STG_E_INVALIDHEADER, "no signature"};
    if (h.byteOrder != 0xFFFE || h.majorVersion != 3 || h.sectorShift != kSectorShift ||
        h.miniSectorShift != kMiniSectorShift || h.miniStreamCutoff != kMiniStreamCutoff)
        return {STG_E_INVALIDHEADER, "unsupported version or geometry"};
    return {};
}

OpenResult CompoundFile::load() {
    if (const OpenResult header = readHeader(kMaxRegSect); FAILED(header.hr)) return header;
    const Header& h = m_header;
    if (h.fatSectorCount == 0 || h.fatSectorCount > m_fileSectors) return refuse("FAT sector count");
    if (h.difatSectorCount > m_fileSectors || h.miniFatSectorCount > m_fileSectors) return refuse("table counts");
    // Which sector is taken by what; no sector may be reached twice.
    std::vector<uint8_t> used(uint64_t(h.fatSectorCount) * kEntriesPerFatSector, 0);
    if (const OpenResult r = loadFat(used); FAILED(r.hr)) return r;
    if (const OpenResult r = loadDirectory(used); FAILED(r.hr)) return r;
    if (const OpenResult r = checkEntries(used); FAILED(r.hr)) return r;
    // Unreachable entries that are not marked unused are left alone: only
    // unused entries are ever handed out again.
    m_highWater = m_fileSectors;
    checkTrees();
    return {};
}

bool CompoundFile::claimSector(std::vector<uint8_t>& used, uint32_t s) const {
    if (s >= m_fileSectors || s >= used.size() || used[s]) return false;
    used[s] = 1;
    return true;
}

// FAT locations: 109 in the header, the rest in the DIFAT chain.
OpenResult CompoundFile::loadFat(std::vector<uint8_t>& used) {
    const Header& h = m_header;
    for (uint32_t i = 0; i < h.fatSectorCount && i < kHeaderDifatSlots; ++i) m_fatSectors.push_back(h.difat[i]);
    uint32_t difat = h.firstDifatSector;
    while (m_fatSectors.size() < h.fatSectorCount) {
        if (!claimSector(used, difat)) return refuse("DIFAT chain");
        m_difatSectors.push_back(difat);
        uint32_t slots[kEntriesPerFatSector];
        if (!preadFull(sectorOffset(difat), slots, sizeof slots)) return {STG_E_READFAULT, "read error"};
        for (uint32_t i = 0; i < kEntriesPerDifatSector && m_fatSectors.size() < h.fatSectorCount; ++i)
            m_fatSectors.push_back(slots[i]);
        difat = slots[kEntriesPerDifatSector];
    }
    m_fat.resize(m_fatSectors.size() * size_t(kEntriesPerFatSector));
    for (size_t k = 0; k < m_fatSectors.size(); ++k) {
        if (!claimSector(used, m_fatSectors[k])) return refuse("FAT sector location");
        if (!preadFull(sectorOffset(m_fatSectors[k]), &m_fat[k * kEntriesPerFatSector], kSectorSize))
            return {STG_E_READFAULT, "read error"};
    }
    // Some writers leave these marks out; ours keeps them so that the
    // sectors are never handed out again.
    for (uint32_t s : m_fatSectors) m_fat[s] = kFatSect;
    for (uint32_t s : m_difatSectors) m_fat[s] = kDifSect;
    return {};
}

// The directory's sectors and entries, then the mini FAT.
OpenResult CompoundFile::loadDirectory(std::vector<uint8_t>& used) {
    const Header& h = m_header;
    if (!walkChain(h.firstDirSector, false, m_dirChain, &used) || m_dirChain.empty()) return refuse("directory chain");
    m_entries.resize(m_dirChain.size() * kDirEntriesPerSector);
    for (size_t k = 0; k < m_dirChain.size(); ++k)
        if (!preadFull(sectorOffset(m_dirChain[k]), &m_entries[k * kDirEntriesPerSector], kSectorSize))
            return {STG_E_READFAULT, "read error"};
    m_generation.assign(m_entries.size(), 1);

    if (h.miniFatSectorCount == 0 && (h.firstMiniFatSector == kEndOfChain || h.firstMiniFatSector == kFreeSect)) {
        m_miniFatChain.clear();
    } else if (!walkChain(h.firstMiniFatSector, false, m_miniFatChain, &used) ||
               m_miniFatChain.size() != h.miniFatSectorCount) {
        return refuse("mini FAT chain");
    }
    m_miniFat.resize(m_miniFatChain.size() * size_t(kEntriesPerFatSector));
    for (size_t k = 0; k < m_miniFatChain.size(); ++k)
        if (!preadFull(sectorOffset(m_miniFatChain[k]), &m_miniFat[k * kEntriesPerFatSector], kSectorSize))
            return {STG_E_READFAULT, "read error"};
    return {};
}

// The root and its mini stream, then the tree, iteratively: every
// reachable entry once, right types, and a stream's chain exactly as long
// as its size asks for.
OpenResult CompoundFile::checkEntries(std::vector<uint8_t>& used) {
    DirEntry& root = m_entries[kRootId];
    if (root.type != kRoot) return refuse("no root entry");
    if (root.sizeLow == 0) {
        m_miniStreamChain.clear();
    } else if (!walkChain(root.startSector, false, m_miniStreamChain, &used) ||
               m_miniStreamChain.size() != (uint64_t(root.sizeLow) + kSectorSize - 1) / kSectorSize) {
        return refuse("mini stream chain");
    }
    std::vector<uint8_t> seen(m_entries.size(), 0);
    std::vector<uint8_t> miniUsed(m_miniFat.size(), 0);
    std::vector<uint32_t> pending;
    std::vector<uint32_t> chain;
    seen[kRootId] = 1;
    if (root.child != kNoStream) pending.push_back(root.child);
    while (!pending.empty()) {
        const uint32_t id = pending.back();
        pending.pop_back();
        if (id >= m_entries.size() || seen[id]) return refuse("directory tree");
        seen[id] = 1;
        DirEntry& e = m_entries[id];
        if (e.type != kStorage && e.type != kStream) return refuse("entry type");
        if (e.nameBytes < 4 || e.nameBytes > 64 || e.nameBytes % 2 != 0) return refuse("entry name");
        for (uint32_t link : {e.left, e.right})
            if (link != kNoStream) pending.push_back(link);
        if (e.type == kStorage) {
            if (e.child != kNoStream) pending.push_back(e.child);
            continue;
        }
        if (e.sizeLow == 0) continue;
        const bool mini = e.sizeLow < kMiniStreamCutoff;
        const uint32_t unit = mini ? kMiniSectorSize : kSectorSize;
        if (!walkChain(e.startSector, mini, chain, mini ? &miniUsed : &used) ||
            chain.size() != (uint64_t(e.sizeLow) + unit - 1) / unit)
            return refuse("stream chain");
    }
    return {};
}

// Works out each entry's parent in its tree, and which storages another
// writer left with a tree that is not a red-black tree in our name order:
// those are searched one by one and rebuilt at their first change.
void CompoundFile::checkTrees() {
    m_up.assign(m_entries.size(), kNoStream);
    m_rebuild.clear();
    std::vector<uint32_t> storages{kRootId};
    for (size_t i = 0; i < storages.size() && storages.size() <= m_entries.size(); ++i) {
        const uint32_t storage = storages[i];
        const std::vector<uint32_t> members = children(storage);
        bool sound = true;
        for (size_t k = 0; k < members.size(); ++k) {
            if (k > 0 && compareNames(entryName(members[k - 1]), entryName(members[k])) >= 0) sound = false;
            if (m_entries[members[k]].type == kStorage) storages.push_back(members[k]);
        }
        int64_t leafBlack = -1;
        std::vector<std::pair<uint32_t, uint32_t>> stack{{m_entries[storage].child, 0}};
        while (!stack.empty() && stack.size() <= m_entries.size() + 1) {
            const auto [id, blacks] = stack.back();
            stack.pop_back();
            if (id == kNoStream || id >= m_entries.size()) {
                if (leafBlack < 0)
                    leafBlack = blacks;
                else if (leafBlack != blacks)
                    sound = false;
                continue;
            }
            const DirEntry& e = m_entries[id];
            if (e.color > kBlack) sound = false;
            for (uint32_t c : {e.left, e.right}) {
                if (c != kNoStream && c < m_entries.size()) {
                    m_up[c] = id;
                    if (e.color == kRed && m_entries[c].color == kRed) sound = false;
                }
                stack.push_back({c, blacks + (e.color == kBlack ? 1u : 0u)});
            }
        }
        if (!sound) m_rebuild.insert(storage);
    }
}

// Salvage: what a strict open refused is read leniently. Chains are
// followed only while they stay inside the file and never cross each
// other; an entry is kept when its kind and name are sound and, for a
// stream, its whole chain is. Every sector of the old file that nothing
// kept uses stays untouched until the first commit has written the new
// tables and directory past its end.
class Salvager {
public:
    explicit Salvager(CompoundFile& file) : m_f(file), m_fileSectors(file.m_fileSectors), m_h(file.m_header) {}

    OpenResult run() {
        readOldFat();
        if (const OpenResult r = readDirectory(); FAILED(r.hr)) return r;
        walkTrees();
        claimDirectorySectors();
        keepWholeSectorStreams();
        readMiniTables();
        keepMiniStreams();
        keepLiveTree();
        rebuildTables();
        placeTables();
        finish();
        return {S_OK, "salvaged"};
    }

private:
    using Entry = std::pair<uint32_t, uint32_t>; // entry, its storage

    void readOldFat();
    std::vector<uint32_t> follow(uint32_t start, uint32_t limit, bool throughTables = false);
    void claim(const std::vector<uint32_t>& chain) {
        for (uint32_t s : chain) m_claimed[s] = 1;
    }
    OpenResult readDirectory();
    uint32_t physical(uint32_t id) const;
    bool sound(uint32_t id) const;
    void walkTrees();
    void claimDirectorySectors();
    void keepWholeSectorStreams();
    void readMiniTables();
    void keepMiniStreams();
    void keepLiveTree();
    void rebuildTables();
    uint32_t take();
    void addFatSector();
    void addDifatSector();
    void placeTables();
    void finish();

    CompoundFile& m_f;
    const uint32_t m_fileSectors;
    const Header& m_h;
    std::vector<uint8_t> m_seenSector; // table sectors of the old file
    std::vector<uint8_t> m_claimed;    // sectors a kept chain uses
    // Sectors where a stream of the directory starts: no other chain runs
    // through one (a stale FAT entry is more likely than a wrong start).
    std::vector<uint8_t> m_startsHere;
    std::vector<uint32_t> m_oldFat, m_dirChain, m_miniFatChain, m_oldMiniFat, m_container;
    size_t m_loopStart = 0;
    std::vector<Entry> m_candidates, m_walkOrder;
    std::vector<uint8_t> m_keep, m_live;
    std::vector<std::vector<uint32_t>> m_kept; // each storage's kept children
    uint64_t m_miniBytes = 0;
};

// The old FAT as far as its locations are sound; entries of FAT sectors
// that cannot be read stay free, so chains through them end there. The
// header's count is one field a torn or flipped write can spoil: the FAT
// is read at least as far as the file needs, from every location the
// header and DIFAT name, so a count too small cuts no chain short.
void Salvager::readOldFat() {
    const uint32_t needed = (m_fileSectors + kEntriesPerFatSector - 1) / kEntriesPerFatSector;
    const uint32_t fatCount =
        std::min<uint32_t>(std::max(m_h.fatSectorCount, needed), m_fileSectors / kEntriesPerFatSector + 1);
    m_seenSector.assign(m_fileSectors, 0);
    std::vector<uint32_t> oldFatSectors;
    for (uint32_t i = 0; i < fatCount && i < kHeaderDifatSlots; ++i) oldFatSectors.push_back(m_h.difat[i]);
    uint32_t difat = m_h.firstDifatSector;
    while (oldFatSectors.size() < fatCount && difat < m_fileSectors && !m_seenSector[difat]) {
        m_seenSector[difat] = 1;
        uint32_t slots[kEntriesPerFatSector];
        if (!m_f.preadFull(m_f.sectorOffset(difat), slots, sizeof slots)) break;
        for (uint32_t i = 0; i < kEntriesPerDifatSector && oldFatSectors.size() < fatCount; ++i)
            oldFatSectors.push_back(slots[i]);
        difat = slots[kEntriesPerDifatSector];
    }
    m_oldFat.assign(size_t(fatCount) * kEntriesPerFatSector, kFreeSect);
    for (size_t k = 0; k < oldFatSectors.size(); ++k) {
        const uint32_t at = oldFatSectors[k];
        if (at >= m_fileSectors || m_seenSector[at]) continue;
        m_seenSector[at] = 1;
        if (!m_f.preadFull(m_f.sectorOffset(at), &m_oldFat[k * kEntriesPerFatSector], kSectorSize))
            std::fill_n(m_oldFat.begin() + k * kEntriesPerFatSector, kEntriesPerFatSector, kFreeSect);
    }
    m_claimed.assign(m_fileSectors, 0);
    m_startsHere.assign(m_fileSectors, 0);
}

// Follows a chain in the old FAT as far as it stays sound. (The
// directory's chain may run through table sectors: what it reads there is
// refused entry by entry, and what lies past them is kept.)
std::vector<uint32_t> Salvager::follow(uint32_t start, uint32_t limit, bool throughTables) {
    std::vector<uint32_t> chain;
    for (uint32_t s = start;
         s < m_fileSectors && s < m_oldFat.size() && !m_claimed[s] && (throughTables || !m_seenSector[s]) &&
         chain.size() < limit && (chain.empty() || !m_startsHere[s]);
         s = m_oldFat[s]) {
        chain.push_back(s);
        m_claimed[s] = 2; // provisional
        if (m_oldFat[s] == kEndOfChain) break;
    }
    for (uint32_t s : chain) m_claimed[s] = 0;
    return chain;
}

OpenResult Salvager::readDirectory() {
    m_dirChain = follow(m_h.firstDirSector, m_fileSectors, true);
    if (m_dirChain.empty()) return refuse("no directory");
    std::vector<DirEntry>& entries = m_f.m_entries;
    entries.resize(m_dirChain.size() * kDirEntriesPerSector);
    for (size_t k = 0; k < m_dirChain.size(); ++k)
        if (!m_f.preadFull(m_f.sectorOffset(m_dirChain[k]), &entries[k * kDirEntriesPerSector], kSectorSize))
            return {STG_E_READFAULT, "read error"};
    if (entries[CompoundFile::kRootId].type != kRoot) return refuse("no root entry");
    // A directory chain that runs back into itself is read on around the
    // loop, as a reader that keeps following it would: an entry number
    // past the sectors read names an entry of the loop.
    m_loopStart = m_dirChain.size();
    if (const uint32_t next = m_oldFat[m_dirChain.back()]; next < m_fileSectors)
        m_loopStart = std::find(m_dirChain.begin(), m_dirChain.end(), next) - m_dirChain.begin();
    return {};
}

uint32_t Salvager::physical(uint32_t id) const {
    if (id < m_f.m_entries.size()) return id;
    if (id == kNoStream || m_loopStart >= m_dirChain.size()) return kNoStream;
    const size_t sector = id / kDirEntriesPerSector, loop = m_dirChain.size() - m_loopStart;
    return static_cast<uint32_t>((m_loopStart + (sector - m_loopStart) % loop) * kDirEntriesPerSector +
                                 id % kDirEntriesPerSector);
}

bool Salvager::sound(uint32_t id) const {
    const DirEntry& e = m_f.m_entries[id];
    return (e.type == kStorage || e.type == kStream) && e.nameBytes >= 4 && e.nameBytes <= 64 && e.nameBytes % 2 == 0 &&
           CompoundFile::validName(m_f.entryName(id));
}

// The trees alone first, in the order readers walk them (an entry's left
// branch, the entry, its right branch, then its own children), so that an
// entry two trees point at belongs where they would put it. An entry is
// taken once; an unsound one ends its branch.
void Salvager::walkTrees() {
    const std::vector<DirEntry>& entries = m_f.m_entries;
    std::vector<uint8_t> seen(entries.size(), 0);
    seen[CompoundFile::kRootId] = 1;
    struct Visit {
        uint32_t id, storage;
        int phase;
    };
    std::vector<Visit> visits{{physical(entries[CompoundFile::kRootId].child), CompoundFile::kRootId, 0}};
    while (!visits.empty()) {
        const Visit v = visits.back();
        visits.pop_back();
        const DirEntry& e = entries[v.id < entries.size() ? v.id : 0];
        if (v.phase == 0) {
            if (v.id >= entries.size() || seen[v.id]) continue;
            seen[v.id] = 1;
            if (!sound(v.id)) continue; // its links are as doubtful as the rest of it
            visits.push_back({v.id, v.storage, 1});
            visits.push_back({physical(e.left), v.storage, 0});
        } else if (v.phase == 1) {
            m_candidates.push_back({v.id, v.storage});
            visits.push_back({v.id, v.storage, 2});
            visits.push_back({physical(e.right), v.storage, 0});
        } else if (e.type == kStorage) {
            visits.push_back({physical(e.child), v.id, 0});
        }
    }
    m_walkOrder = m_candidates;
}

// A stale link may lead the directory chain through sectors that are not
// the directory's: only sectors holding an entry of the trees are taken as
// directory sectors.
void Salvager::claimDirectorySectors() {
    std::vector<uint8_t> dirUsed(m_dirChain.size(), 0);
    dirUsed[0] = 1;
    for (const auto& [id, storage] : m_candidates) dirUsed[id / kDirEntriesPerSector] = 1;
    for (size_t k = 0; k < m_dirChain.size(); ++k)
        if (dirUsed[k] && !m_seenSector[m_dirChain[k]]) m_claimed[m_dirChain[k]] = 1;
}

// Streams in whole sectors next. Where two entries want one sector, the
// one earlier in the directory wins: a stale link spoils the directory
// chain only from where it is.
void Salvager::keepWholeSectorStreams() {
    const std::vector<DirEntry>& entries = m_f.m_entries;
    std::sort(m_candidates.begin(), m_candidates.end());
    m_keep.assign(entries.size(), 0);
    m_keep[CompoundFile::kRootId] = 1;
    for (const auto& [id, storage] : m_candidates) {
        const DirEntry& e = entries[id];
        if (e.type == kStream && e.sizeLow >= kMiniStreamCutoff && e.startSector < m_fileSectors)
            m_startsHere[e.startSector] = 1;
    }
    for (const auto& [id, storage] : m_candidates) {
        const DirEntry& e = entries[id];
        if (e.type == kStorage || e.sizeLow == 0) {
            m_keep[id] = 1;
            continue;
        }
        if (e.sizeLow < kMiniStreamCutoff) continue;
        const uint64_t need = (uint64_t(e.sizeLow) + kSectorSize - 1) / kSectorSize;
        if (need > m_fileSectors) continue;
        const std::vector<uint32_t> chain = follow(e.startSector, static_cast<uint32_t>(need));
        if (!chain.empty() && chain.size() == need && m_oldFat[chain.back()] == kEndOfChain) {
            claim(chain);
            m_keep[id] = 1;
        }
    }
}

// Then the mini FAT and the mini stream, as far as they do not run into
// what is kept. The mini FAT's chain ends where the FAT ends it; the
// header's count of its sectors may be as wrong as any other field.
void Salvager::readMiniTables() {
    const DirEntry& root = m_f.m_entries[CompoundFile::kRootId];
    m_miniFatChain = m_h.firstMiniFatSector >= m_fileSectors ? std::vector<uint32_t>{}
                                                             : follow(m_h.firstMiniFatSector, m_fileSectors);
    claim(m_miniFatChain);
    m_oldMiniFat.assign(m_miniFatChain.size() * size_t(kEntriesPerFatSector), kFreeSect);
    for (size_t k = 0; k < m_miniFatChain.size(); ++k)
        m_f.preadFull(m_f.sectorOffset(m_miniFatChain[k]), &m_oldMiniFat[k * kEntriesPerFatSector], kSectorSize);
    if (root.sizeLow > 0) m_container = follow(root.startSector, (root.sizeLow + kSectorSize - 1) / kSectorSize);
    // The mini stream as far as both its chain and the mini FAT reach.
    m_miniBytes = std::min<uint64_t>(
        {root.sizeLow, uint64_t(m_container.size()) * kSectorSize, uint64_t(m_oldMiniFat.size()) * kMiniSectorSize});
    m_container.resize((m_miniBytes + kSectorSize - 1) / kSectorSize);
    claim(m_container);
}

void Salvager::keepMiniStreams() {
    const uint32_t miniSectors = static_cast<uint32_t>(m_miniBytes / kMiniSectorSize);
    std::vector<uint8_t> miniClaimed(miniSectors, 0);
    for (const auto& [id, storage] : m_candidates) {
        const DirEntry& e = m_f.m_entries[id];
        if (e.type != kStream || e.sizeLow == 0 || e.sizeLow >= kMiniStreamCutoff) continue;
        const uint32_t need = (e.sizeLow + kMiniSectorSize - 1) / kMiniSectorSize; // below the cutoff
        std::vector<uint32_t> chain;
        for (uint32_t s = e.startSector; s < miniSectors && !miniClaimed[s] && chain.size() < need;
             s = m_oldMiniFat[s]) {
            chain.push_back(s);
            miniClaimed[s] = 2;
            if (m_oldMiniFat[s] == kEndOfChain) break;
        }
        for (uint32_t s : chain) miniClaimed[s] = 0;
        if (!chain.empty() && chain.size() == need && m_oldMiniFat[chain.back()] == kEndOfChain) {
            for (uint32_t s : chain) miniClaimed[s] = 1;
            m_keep[id] = 1;
        }
    }
}

// A storage that was dropped takes its kept children with it. Of two
// elements of one name the one earlier in the directory stays; two
// storages of one name (an older copy of a directory sector reached
// through a stale link) give their children to the first.
void Salvager::keepLiveTree() {
    const std::vector<DirEntry>& entries = m_f.m_entries;
    m_kept.assign(entries.size(), {});
    for (const auto& [id, storage] : m_walkOrder)
        if (m_keep[id]) m_kept[storage].push_back(id);
    m_live.assign(entries.size(), 0);
    m_live[CompoundFile::kRootId] = 1;
    std::vector<uint32_t> walk{CompoundFile::kRootId};
    const auto byName = [this](uint32_t a, uint32_t b) {
        return CompoundFile::compareNames(m_f.entryName(a), m_f.entryName(b));
    };
    while (!walk.empty()) {
        const uint32_t s = walk.back();
        walk.pop_back();
        std::vector<uint32_t> members = std::move(m_kept[s]);
        std::stable_sort(members.begin(), members.end(), [&](uint32_t a, uint32_t b) { return byName(a, b) < 0; });
        std::vector<uint32_t> unique;
        for (uint32_t c : members) {
            if (m_live[c]) continue;
            if (!unique.empty() && byName(unique.back(), c) == 0) {
                const uint32_t first = unique.back();
                if (entries[first].type == kStorage && entries[c].type == kStorage && c != first)
                    m_kept[first].insert(m_kept[first].end(), m_kept[c].begin(), m_kept[c].end());
                continue;
            }
            unique.push_back(c);
            m_live[c] = 1;
        }
        for (uint32_t c : unique)
            if (entries[c].type == kStorage) walk.push_back(c);
        m_kept[s] = std::move(unique);
    }
}

// New tables: free everywhere except the kept chains; every other sector
// of the old file is busy until the first commit.
void Salvager::rebuildTables() {
    std::vector<DirEntry>& entries = m_f.m_entries;
    m_f.m_fat.assign(size_t(m_fileSectors + kEntriesPerFatSector - 1) / kEntriesPerFatSector * kEntriesPerFatSector,
                     kFreeSect);
    m_f.m_mark.assign(m_f.m_fat.size(), CompoundFile::kClean);
    m_f.m_miniFat.assign(m_oldMiniFat.size(), kFreeSect);
    for (uint32_t id = 1; id < entries.size(); ++id) {
        DirEntry& e = entries[id];
        if (!m_live[id]) {
            e = blankEntry();
            continue;
        }
        if (e.type != kStream || e.sizeLow == 0) continue;
        const bool mini = e.sizeLow < kMiniStreamCutoff;
        const std::vector<uint32_t>& table = mini ? m_oldMiniFat : m_oldFat;
        const uint32_t unit = mini ? kMiniSectorSize : kSectorSize;
        const uint64_t need = (uint64_t(e.sizeLow) + unit - 1) / unit;
        uint32_t s = e.startSector;
        for (uint64_t i = 0; i < need; ++i) {
            const uint32_t next = i + 1 < need ? table[s] : kEndOfChain;
            (mini ? m_f.m_miniFat : m_f.m_fat)[s] = next;
            s = next;
        }
    }
    for (size_t i = 0; i < m_container.size(); ++i)
        m_f.m_fat[m_container[i]] = i + 1 < m_container.size() ? m_container[i + 1] : kEndOfChain;
    m_f.m_miniStreamChain = m_container;
    DirEntry& root = entries[CompoundFile::kRootId];
    root.sizeLow = static_cast<uint32_t>(m_miniBytes);
    root.sizeHigh = 0;
    root.startSector = m_container.empty() ? kEndOfChain : m_container.front();
    for (uint32_t s = 0; s < m_fileSectors; ++s)
        if (m_f.m_fat[s] == kFreeSect) m_f.setMark(s, CompoundFile::kBusy);
}

uint32_t Salvager::take() {
    const uint32_t s = m_f.m_highWater++;
    if (s >= m_f.m_fat.size()) m_f.m_fat.resize(m_f.m_fat.size() + kEntriesPerFatSector, kFreeSect);
    m_f.setMark(s, CompoundFile::kFresh);
    return s;
}

void Salvager::addFatSector() {
    const uint32_t place = take();
    m_f.m_fat[place] = kFatSect;
    m_f.m_fatSectors.push_back(place);
}

void Salvager::addDifatSector() {
    const uint32_t place = take();
    m_f.m_fat[place] = kDifSect;
    m_f.m_difatSectors.push_back(place);
}

// FAT and DIFAT sectors, the directory and the mini FAT, all past the end
// of the old file.
void Salvager::placeTables() {
    CompoundFile& f = m_f;
    f.m_highWater = m_fileSectors;
    const auto difatShort = [&f] {
        return f.m_fatSectors.size() > kHeaderDifatSlots + uint64_t(kEntriesPerDifatSector) * f.m_difatSectors.size();
    };
    for (;;) {
        if (f.m_fatSectors.size() * size_t(kEntriesPerFatSector) < f.m_fat.size())
            addFatSector();
        else if (difatShort())
            addDifatSector();
        else
            break;
    }
    const auto chainOfNew = [this](size_t count, std::vector<uint32_t>& chain) {
        for (size_t k = 0; k < count; ++k) {
            const uint32_t place = take();
            if (k > 0) m_f.m_fat[chain.back()] = place;
            m_f.m_fat[place] = kEndOfChain;
            chain.push_back(place);
        }
    };
    chainOfNew(m_dirChain.size(), f.m_dirChain);
    chainOfNew(m_miniFatChain.size(), f.m_miniFatChain);
    // Taking the last sectors may have added FAT entries past the FAT.
    while (f.m_fatSectors.size() * size_t(kEntriesPerFatSector) < f.m_fat.size()) {
        addFatSector();
        if (difatShort()) addDifatSector();
    }
}

// Each kept storage's tree is built anew, and everything is written at the
// first commit.
void Salvager::finish() {
    CompoundFile& f = m_f;
    f.m_freeHint = f.m_highWater;
    f.m_up.assign(f.m_entries.size(), kNoStream);
    f.m_generation.assign(f.m_entries.size(), 1);
    for (uint32_t storage = 0; storage < f.m_entries.size(); ++storage)
        if (m_live[storage] && f.m_entries[storage].type != kStream) {
            std::vector<uint32_t> members;
            for (uint32_t c : m_kept[storage])
                if (m_live[c]) members.push_back(c);
            f.m_entries[storage].child = kNoStream;
            f.rebuildTree(storage, std::move(members));
        }
    for (size_t k = 0; k < f.m_fat.size() / kEntriesPerFatSector; ++k) f.m_dirtyFat.insert(static_cast<uint32_t>(k));
    for (size_t k = 0; k < f.m_miniFatChain.size(); ++k) f.m_dirtyMiniFat.insert(static_cast<uint32_t>(k));
    for (uint32_t id = 0; id < f.m_entries.size(); ++id) f.touchEntry(id);
    f.m_dirtyDifatUpTo = int64_t(f.m_difatSectors.size()) - 1;
    f.m_pending = true;
    f.m_salvaged = true;
}

OpenResult CompoundFile::salvage() {
    if (const OpenResult header = readHeader(kMaxRegSect / 2); FAILED(header.hr)) return header;
    return Salvager(*this).run();
}

} // namespace orlix::storage
