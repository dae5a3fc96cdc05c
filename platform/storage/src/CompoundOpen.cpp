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
    auto claim = [&](uint32_t s) {
        if (s >= m_fileSectors || s >= used.size() || used[s]) return false;
        used[s] = 1;
        return true;
    };

    // FAT locations: 109 in the header, the rest in the DIFAT chain.
    for (uint32_t i = 0; i < h.fatSectorCount && i < kHeaderDifatSlots; ++i) m_fatSectors.push_back(h.difat[i]);
    uint32_t difat = h.firstDifatSector;
    while (m_fatSectors.size() < h.fatSectorCount) {
        if (!claim(difat)) return refuse("DIFAT chain");
        m_difatSectors.push_back(difat);
        uint32_t slots[kEntriesPerFatSector];
        if (!preadFull(sectorOffset(difat), slots, sizeof slots)) return {STG_E_READFAULT, "read error"};
        for (uint32_t i = 0; i < kEntriesPerDifatSector && m_fatSectors.size() < h.fatSectorCount; ++i)
            m_fatSectors.push_back(slots[i]);
        difat = slots[kEntriesPerDifatSector];
    }
    m_fat.resize(m_fatSectors.size() * size_t(kEntriesPerFatSector));
    for (size_t k = 0; k < m_fatSectors.size(); ++k) {
        if (!claim(m_fatSectors[k])) return refuse("FAT sector location");
        if (!preadFull(sectorOffset(m_fatSectors[k]), &m_fat[k * kEntriesPerFatSector], kSectorSize))
            return {STG_E_READFAULT, "read error"};
    }
    // Some writers leave these marks out; ours keeps them so that the
    // sectors are never handed out again.
    for (uint32_t s : m_fatSectors) m_fat[s] = kFatSect;
    for (uint32_t s : m_difatSectors) m_fat[s] = kDifSect;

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

    DirEntry& root = m_entries[kRootId];
    if (root.type != kRoot) return refuse("no root entry");
    if (root.sizeLow == 0) {
        m_miniStreamChain.clear();
    } else if (!walkChain(root.startSector, false, m_miniStreamChain, &used) ||
               m_miniStreamChain.size() != (uint64_t(root.sizeLow) + kSectorSize - 1) / kSectorSize) {
        return refuse("mini stream chain");
    }
    // The tree, iteratively: every reachable entry once, right types, and a
    // stream's chain exactly as long as its size asks for.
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
    // Unreachable entries that are not marked unused are left alone: only
    // unused entries are ever handed out again.
    m_highWater = m_fileSectors;
    checkTrees();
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
OpenResult CompoundFile::salvage() {
    if (const OpenResult header = readHeader(kMaxRegSect / 2); FAILED(header.hr)) return header;
    const uint32_t fileSectors = m_fileSectors;
    Header& h = m_header;

    // The old FAT as far as its locations are sound; entries of FAT sectors
    // that cannot be read stay free, so chains through them end there. The
    // header's count is one field a torn or flipped write can spoil: the FAT
    // is read at least as far as the file needs, from every location the
    // header and DIFAT name, so a count too small cuts no chain short.
    const uint32_t needed = (fileSectors + kEntriesPerFatSector - 1) / kEntriesPerFatSector;
    const uint32_t fatCount =
        std::min<uint32_t>(std::max(h.fatSectorCount, needed), fileSectors / kEntriesPerFatSector + 1);
    std::vector<uint8_t> seenSector(fileSectors, 0);
    std::vector<uint32_t> oldFatSectors;
    for (uint32_t i = 0; i < fatCount && i < kHeaderDifatSlots; ++i) oldFatSectors.push_back(h.difat[i]);
    uint32_t difat = h.firstDifatSector;
    while (oldFatSectors.size() < fatCount && difat < fileSectors && !seenSector[difat]) {
        seenSector[difat] = 1;
        uint32_t slots[kEntriesPerFatSector];
        if (!preadFull(sectorOffset(difat), slots, sizeof slots)) break;
        for (uint32_t i = 0; i < kEntriesPerDifatSector && oldFatSectors.size() < fatCount; ++i)
            oldFatSectors.push_back(slots[i]);
        difat = slots[kEntriesPerDifatSector];
    }
    std::vector<uint32_t> oldFat(size_t(fatCount) * kEntriesPerFatSector, kFreeSect);
    for (size_t k = 0; k < oldFatSectors.size(); ++k) {
        const uint32_t at = oldFatSectors[k];
        if (at >= fileSectors || seenSector[at]) continue;
        seenSector[at] = 1;
        if (!preadFull(sectorOffset(at), &oldFat[k * kEntriesPerFatSector], kSectorSize))
            std::fill_n(oldFat.begin() + k * kEntriesPerFatSector, kEntriesPerFatSector, kFreeSect);
    }
    // Follows a chain in the old FAT as far as it stays sound.
    std::vector<uint8_t> claimed(fileSectors, 0);
    // Sectors where a stream of the directory starts: no other chain runs
    // through one (a stale FAT entry is more likely than a wrong start).
    std::vector<uint8_t> startsHere(fileSectors, 0);
    // (The directory's chain may run through table sectors: what it reads
    // there is refused entry by entry, and what lies past them is kept.)
    auto follow = [&](uint32_t start, uint32_t limit, bool throughTables = false) {
        std::vector<uint32_t> chain;
        for (uint32_t s = start;
             s < fileSectors && s < oldFat.size() && !claimed[s] && (throughTables || !seenSector[s]) &&
             chain.size() < limit && (chain.empty() || !startsHere[s]);
             s = oldFat[s]) {
            chain.push_back(s);
            claimed[s] = 2; // provisional
            if (oldFat[s] == kEndOfChain) break;
        }
        for (uint32_t s : chain) claimed[s] = 0;
        return chain;
    };
    auto claim = [&](const std::vector<uint32_t>& chain) {
        for (uint32_t s : chain) claimed[s] = 1;
    };

    std::vector<uint32_t> dirChain = follow(h.firstDirSector, fileSectors, true);
    if (dirChain.empty()) return refuse("no directory");
    m_entries.resize(dirChain.size() * kDirEntriesPerSector);
    for (size_t k = 0; k < dirChain.size(); ++k)
        if (!preadFull(sectorOffset(dirChain[k]), &m_entries[k * kDirEntriesPerSector], kSectorSize))
            return {STG_E_READFAULT, "read error"};
    DirEntry& root = m_entries[kRootId];
    if (root.type != kRoot) return refuse("no root entry");

    // First the trees alone, then the chains. A directory chain that runs
    // back into itself is read on around the loop, as a reader that keeps
    // following it would: an entry number past the sectors read names an
    // entry of the loop.
    size_t loopStart = dirChain.size();
    if (const uint32_t next = oldFat[dirChain.back()]; next < fileSectors)
        loopStart = std::find(dirChain.begin(), dirChain.end(), next) - dirChain.begin();
    auto physical = [&](uint32_t id) -> uint32_t {
        if (id < m_entries.size()) return id;
        if (id == kNoStream || loopStart >= dirChain.size()) return kNoStream;
        const size_t sector = id / kDirEntriesPerSector, loop = dirChain.size() - loopStart;
        return static_cast<uint32_t>((loopStart + (sector - loopStart) % loop) * kDirEntriesPerSector +
                                     id % kDirEntriesPerSector);
    };
    // The trees in the order readers walk them (an entry's left branch,
    // the entry, its right branch, then its own children), so that an
    // entry two trees point at belongs where they would put it. An entry
    // is taken once; an unsound one ends its branch.
    std::vector<uint8_t> seen(m_entries.size(), 0);
    std::vector<std::pair<uint32_t, uint32_t>> candidates; // entry, its storage
    seen[kRootId] = 1;
    auto sound = [&](uint32_t id) {
        const DirEntry& e = m_entries[id];
        return (e.type == kStorage || e.type == kStream) && e.nameBytes >= 4 && e.nameBytes <= 64 &&
               e.nameBytes % 2 == 0 && validName(entryName(id));
    };
    struct Visit {
        uint32_t id, storage;
        int phase;
    };
    std::vector<Visit> visits{{physical(root.child), kRootId, 0}};
    while (!visits.empty()) {
        const Visit v = visits.back();
        visits.pop_back();
        const DirEntry& e = m_entries[v.id < m_entries.size() ? v.id : 0];
        if (v.phase == 0) {
            if (v.id >= m_entries.size() || seen[v.id]) continue;
            seen[v.id] = 1;
            if (!sound(v.id)) continue; // its links are as doubtful as the rest of it
            visits.push_back({v.id, v.storage, 1});
            visits.push_back({physical(e.left), v.storage, 0});
        } else if (v.phase == 1) {
            candidates.push_back({v.id, v.storage});
            visits.push_back({v.id, v.storage, 2});
            visits.push_back({physical(e.right), v.storage, 0});
        } else if (e.type == kStorage) {
            visits.push_back({physical(e.child), v.id, 0});
        }
    }
    const std::vector<std::pair<uint32_t, uint32_t>> walkOrder = candidates;
    // A stale link may lead the directory chain through sectors that are
    // not the directory's: only sectors holding an entry of the trees are
    // taken as directory sectors.
    std::vector<uint8_t> dirUsed(dirChain.size(), 0);
    dirUsed[0] = 1;
    for (const auto& [id, storage] : candidates) dirUsed[id / kDirEntriesPerSector] = 1;
    for (size_t k = 0; k < dirChain.size(); ++k)
        if (dirUsed[k] && !seenSector[dirChain[k]]) claimed[dirChain[k]] = 1;

    // Streams in whole sectors next, then the mini stream and the mini FAT
    // as far as they do not run into them, then the mini streams.
    // Where two entries want one sector, the one earlier in the directory
    // wins: a stale link spoils the directory chain only from where it is.
    std::sort(candidates.begin(), candidates.end());
    std::vector<uint8_t> keep(m_entries.size(), 0);
    keep[kRootId] = 1;
    for (const auto& [id, storage] : candidates) {
        const DirEntry& e = m_entries[id];
        if (e.type == kStream && e.sizeLow >= kMiniStreamCutoff && e.startSector < fileSectors)
            startsHere[e.startSector] = 1;
    }
    for (const auto& [id, storage] : candidates) {
        const DirEntry& e = m_entries[id];
        if (e.type == kStorage || e.sizeLow == 0) {
            keep[id] = 1;
            continue;
        }
        if (e.sizeLow < kMiniStreamCutoff) continue;
        const uint64_t need = (uint64_t(e.sizeLow) + kSectorSize - 1) / kSectorSize;
        if (need > fileSectors) continue;
        const std::vector<uint32_t> chain = follow(e.startSector, static_cast<uint32_t>(need));
        if (!chain.empty() && chain.size() == need && oldFat[chain.back()] == kEndOfChain) {
            claim(chain);
            keep[id] = 1;
        }
    }
    // The mini FAT's chain ends where the FAT ends it; the header's count
    // of its sectors may be as wrong as any other field.
    std::vector<uint32_t> miniFatChain =
        h.firstMiniFatSector >= fileSectors ? std::vector<uint32_t>{} : follow(h.firstMiniFatSector, fileSectors);
    claim(miniFatChain);
    std::vector<uint32_t> oldMiniFat(miniFatChain.size() * size_t(kEntriesPerFatSector), kFreeSect);
    for (size_t k = 0; k < miniFatChain.size(); ++k)
        preadFull(sectorOffset(miniFatChain[k]), &oldMiniFat[k * kEntriesPerFatSector], kSectorSize);
    std::vector<uint32_t> container;
    if (root.sizeLow > 0) container = follow(root.startSector, (root.sizeLow + kSectorSize - 1) / kSectorSize);
    // The mini stream as far as both its chain and the mini FAT reach.
    const uint64_t miniBytes = std::min<uint64_t>(
        {root.sizeLow, uint64_t(container.size()) * kSectorSize, uint64_t(oldMiniFat.size()) * kMiniSectorSize});
    container.resize((miniBytes + kSectorSize - 1) / kSectorSize);
    claim(container);
    const uint32_t miniSectors = static_cast<uint32_t>(miniBytes / kMiniSectorSize);
    std::vector<uint8_t> miniClaimed(miniSectors, 0);
    for (const auto& [id, storage] : candidates) {
        const DirEntry& e = m_entries[id];
        if (e.type != kStream || e.sizeLow == 0 || e.sizeLow >= kMiniStreamCutoff) continue;
        const uint32_t need = (e.sizeLow + kMiniSectorSize - 1) / kMiniSectorSize; // below the cutoff
        std::vector<uint32_t> chain;
        for (uint32_t s = e.startSector; s < miniSectors && !miniClaimed[s] && chain.size() < need; s = oldMiniFat[s]) {
            chain.push_back(s);
            miniClaimed[s] = 2;
            if (oldMiniFat[s] == kEndOfChain) break;
        }
        for (uint32_t s : chain) miniClaimed[s] = 0;
        if (!chain.empty() && chain.size() == need && oldMiniFat[chain.back()] == kEndOfChain) {
            for (uint32_t s : chain) miniClaimed[s] = 1;
            keep[id] = 1;
        }
    }
    std::vector<std::vector<uint32_t>> kept(m_entries.size());
    for (const auto& [id, storage] : walkOrder)
        if (keep[id]) kept[storage].push_back(id);
    // A storage that was dropped takes its kept children with it. Of two
    // elements of one name the one earlier in the directory stays; two storages of one name (an
    // older copy of a directory sector reached through a stale link) give
    // their children to the first.
    std::vector<uint8_t> live(m_entries.size(), 0);
    live[kRootId] = 1;
    std::vector<uint32_t> walk{kRootId};
    while (!walk.empty()) {
        const uint32_t s = walk.back();
        walk.pop_back();
        std::vector<uint32_t> members = std::move(kept[s]);
        std::stable_sort(members.begin(), members.end(),
                         [this](uint32_t a, uint32_t b) { return compareNames(entryName(a), entryName(b)) < 0; });
        std::vector<uint32_t> unique;
        for (uint32_t c : members) {
            if (live[c]) continue;
            if (!unique.empty() && compareNames(entryName(unique.back()), entryName(c)) == 0) {
                const uint32_t first = unique.back();
                if (m_entries[first].type == kStorage && m_entries[c].type == kStorage && c != first)
                    kept[first].insert(kept[first].end(), kept[c].begin(), kept[c].end());
                continue;
            }
            unique.push_back(c);
            live[c] = 1;
        }
        for (uint32_t c : unique)
            if (m_entries[c].type == kStorage) walk.push_back(c);
        kept[s] = std::move(unique);
    }

    // New tables: free everywhere except the kept chains; every other
    // sector of the old file is busy until the first commit.
    m_fat.assign(size_t(fileSectors + kEntriesPerFatSector - 1) / kEntriesPerFatSector * kEntriesPerFatSector,
                 kFreeSect);
    m_mark.assign(m_fat.size(), kClean);
    m_miniFat.assign(oldMiniFat.size(), kFreeSect);
    for (uint32_t id = 1; id < m_entries.size(); ++id) {
        DirEntry& e = m_entries[id];
        if (!live[id]) {
            e = blankEntry();
            continue;
        }
        if (e.type != kStream || e.sizeLow == 0) continue;
        const bool mini = e.sizeLow < kMiniStreamCutoff;
        const std::vector<uint32_t>& table = mini ? oldMiniFat : oldFat;
        const uint32_t unit = mini ? kMiniSectorSize : kSectorSize;
        const uint64_t need = (uint64_t(e.sizeLow) + unit - 1) / unit;
        uint32_t s = e.startSector;
        for (uint64_t i = 0; i < need; ++i) {
            const uint32_t next = i + 1 < need ? table[s] : kEndOfChain;
            (mini ? m_miniFat : m_fat)[s] = next;
            s = next;
        }
    }
    for (size_t i = 0; i < container.size(); ++i)
        m_fat[container[i]] = i + 1 < container.size() ? container[i + 1] : kEndOfChain;
    m_miniStreamChain = container;
    root.sizeLow = static_cast<uint32_t>(miniBytes);
    root.sizeHigh = 0;
    root.startSector = container.empty() ? kEndOfChain : container.front();
    for (uint32_t s = 0; s < fileSectors; ++s)
        if (m_fat[s] == kFreeSect) setMark(s, kBusy);

    // FAT and DIFAT sectors, the directory and the mini FAT, all past the
    // end of the old file.
    m_highWater = fileSectors;
    auto take = [this] {
        const uint32_t s = m_highWater++;
        if (s >= m_fat.size()) m_fat.resize(m_fat.size() + kEntriesPerFatSector, kFreeSect);
        setMark(s, kFresh);
        return s;
    };
    for (;;) {
        if (m_fatSectors.size() * size_t(kEntriesPerFatSector) < m_fat.size()) {
            const uint32_t place = take();
            m_fat[place] = kFatSect;
            m_fatSectors.push_back(place);
        } else if (m_fatSectors.size() > kHeaderDifatSlots + uint64_t(kEntriesPerDifatSector) * m_difatSectors.size()) {
            const uint32_t place = take();
            m_fat[place] = kDifSect;
            m_difatSectors.push_back(place);
        } else {
            break;
        }
    }
    auto chainOfNew = [&](size_t count, std::vector<uint32_t>& chain) {
        for (size_t k = 0; k < count; ++k) {
            const uint32_t place = take();
            if (k > 0) m_fat[chain.back()] = place;
            m_fat[place] = kEndOfChain;
            chain.push_back(place);
        }
    };
    chainOfNew(dirChain.size(), m_dirChain);
    chainOfNew(miniFatChain.size(), m_miniFatChain);
    // Taking the last sectors may have added FAT entries past the FAT.
    while (m_fatSectors.size() * size_t(kEntriesPerFatSector) < m_fat.size()) {
        const uint32_t place = take();
        m_fat[place] = kFatSect;
        m_fatSectors.push_back(place);
        if (m_fatSectors.size() > kHeaderDifatSlots + uint64_t(kEntriesPerDifatSector) * m_difatSectors.size()) {
            const uint32_t d = take();
            m_fat[d] = kDifSect;
            m_difatSectors.push_back(d);
        }
    }
    m_freeHint = m_highWater;
    m_up.assign(m_entries.size(), kNoStream);
    m_generation.assign(m_entries.size(), 1);
    for (uint32_t storage = 0; storage < m_entries.size(); ++storage)
        if (live[storage] && m_entries[storage].type != kStream) {
            std::vector<uint32_t> members;
            for (uint32_t c : kept[storage])
                if (live[c]) members.push_back(c);
            m_entries[storage].child = kNoStream;
            rebuildTree(storage, std::move(members));
        }
    for (size_t k = 0; k < m_fat.size() / kEntriesPerFatSector; ++k) m_dirtyFat.insert(static_cast<uint32_t>(k));
    for (size_t k = 0; k < m_miniFatChain.size(); ++k) m_dirtyMiniFat.insert(static_cast<uint32_t>(k));
    for (uint32_t id = 0; id < m_entries.size(); ++id) touchEntry(id);
    m_dirtyDifatUpTo = int64_t(m_difatSectors.size()) - 1;
    m_pending = true;
    m_salvaged = true;
    return {S_OK, "salvaged"};
}

} // namespace orlix::storage
