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

CompoundFile* CompoundFile::createNew(int fd, HRESULT& hr) {
    auto* file = new (std::nothrow) CompoundFile(fd, true);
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
    // Sector 0 holds the FAT, sector 1 the directory.
    file->m_fat.assign(kEntriesPerFatSector, kFreeSect);
    file->m_fat[0] = kFatSect;
    file->m_fat[1] = kEndOfChain;
    file->m_fatSectors = {0};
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
    file->m_highWater = 2;
    file->m_freeHint = 2;
    file->m_dirtyFat.insert(0);
    for (uint32_t i = 0; i < kDirEntriesPerSector; ++i) file->touchEntry(i);
    file->m_dirtyHeader = true;
    hr = file->flush();
    if (FAILED(hr)) {
        delete file;
        return nullptr;
    }
    return file;
}

CompoundFile* CompoundFile::openExisting(int fd, bool writable, OpenResult& result) {
    auto* file = new (std::nothrow) CompoundFile(fd, writable);
    if (!file) {
        ::close(fd);
        result = {STG_E_INSUFFICIENTMEMORY, "out of memory"};
        return nullptr;
    }
    try {
        result = file->load();
    } catch (const std::bad_alloc&) {
        result = {STG_E_INSUFFICIENTMEMORY, "out of memory"};
    }
    if (FAILED(result.hr)) {
        delete file;
        return nullptr;
    }
    return file;
}

// Follows a chain from start in the FAT (or the mini FAT) to its end. Every
// sector must exist and, when a usage map is given, be unused so far.
bool CompoundFile::walkChain(uint32_t start, bool mini, std::vector<uint32_t>& chain, std::vector<uint8_t>* used) const {
    const std::vector<uint32_t>& table = mini ? m_miniFat : m_fat;
    const uint64_t limit = mini ? (uint64_t(m_entries[kRootId].sizeLow) + kMiniSectorSize - 1) / kMiniSectorSize
                                : m_fileSectors;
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

OpenResult CompoundFile::load() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return {STG_E_INVALIDHEADER, "not a regular file"};
    if (st.st_size < off_t(2 * kSectorSize)) return {STG_E_INVALIDHEADER, "too short"};
    const uint64_t sectors = (uint64_t(st.st_size) - kSectorSize + kSectorSize - 1) / kSectorSize;
    if (sectors > kMaxRegSect) return refuse("file too large");
    m_fileSectors = static_cast<uint32_t>(sectors);

    Header& h = m_header;
    if (!preadFull(0, &h, sizeof h)) return {STG_E_READFAULT, "read error"};
    if (std::memcmp(h.signature, kSignature, sizeof kSignature) != 0) return {STG_E_INVALIDHEADER, "no signature"};
    if (h.byteOrder != 0xFFFE || h.majorVersion != 3 || h.sectorShift != kSectorShift ||
        h.miniSectorShift != kMiniSectorShift || h.miniStreamCutoff != kMiniStreamCutoff)
        return {STG_E_INVALIDHEADER, "unsupported version or geometry"};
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
    return {};
}

} // namespace orlix::storage
