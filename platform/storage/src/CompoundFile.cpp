// Allocation, stream data and commits of the compound file.
#include "CompoundFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace orlix::storage {

using namespace format;

namespace {
constexpr uint32_t ceilDiv(uint64_t a, uint32_t b) { return static_cast<uint32_t>((a + b - 1) / b); }
} // namespace

CompoundFile::CompoundFile(int fd, bool writable, bool durable) : m_fd(fd), m_writable(writable), m_durable(durable) {}

CompoundFile::~CompoundFile() {
    if (m_writable) commit(true);
    if (m_fd >= 0) ::close(m_fd);
}

bool CompoundFile::isLive(uint32_t id, uint32_t gen) const {
    return id < m_entries.size() && m_generation[id] == gen && m_entries[id].type != kUnused;
}

std::u16string_view CompoundFile::entryName(uint32_t id) const {
    const DirEntry& e = m_entries[id];
    size_t units = e.nameBytes >= 2 ? e.nameBytes / 2 - 1 : 0;
    units = std::min<size_t>(units, kMaxNameUnits);
    return {e.name, units};
}

bool CompoundFile::preadFull(uint64_t offset, void* buffer, size_t length) const {
    auto* p = static_cast<uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) { // past the end: a short last sector reads as zeros
            std::memset(p, 0, length);
            return true;
        }
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CompoundFile::pwriteFull(uint64_t offset, const void* buffer, size_t length) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (length > 0) {
        const ssize_t n = ::pwrite(m_fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        length -= static_cast<size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------- allocation

void CompoundFile::setMark(uint32_t s, uint8_t m) {
    if (s >= m_mark.size()) m_mark.resize(std::max<size_t>(s + 1, m_fat.size()), kClean);
    if (m_mark[s] == kClean && m != kClean) m_marked.push_back(s);
    m_mark[s] = m;
}

// A sector freed since the last commit stays busy until the next one: the
// file on disk may still point at it.
void CompoundFile::setFat(uint32_t sector, uint32_t value) {
    const uint32_t old = m_fat[sector];
    m_fat[sector] = value;
    m_dirtyFat.insert(sector / kEntriesPerFatSector);
    m_pending = true;
    if (value == kFreeSect && old != kFreeSect) {
        if (mark(sector) == kFresh) {
            m_mark[sector] = kClean;
            m_freeHint = std::min(m_freeHint, sector);
        } else {
            setMark(sector, kBusy);
        }
    }
}

void CompoundFile::setMiniFat(uint32_t sector, uint32_t value) {
    const uint32_t old = m_miniFat[sector];
    m_miniFat[sector] = value;
    m_dirtyMiniFat.insert(sector / kEntriesPerFatSector);
    m_pending = true;
    if (value == kFreeSect && old != kFreeSect) {
        if (sector >= m_miniBusy.size()) m_miniBusy.resize(m_miniFat.size(), 0);
        if (!m_miniBusy[sector]) m_miniMarked.push_back(sector);
        m_miniBusy[sector] = 1;
    }
}

bool CompoundFile::takeable(uint32_t s) const {
    return m_fat[s] == kFreeSect && mark(s) != kBusy && (s >= m_metaHole.size() || !m_metaHole[s]);
}

// A new FAT sector covers 128 more sectors and lives in the first of them;
// past 109 FAT sectors their locations go to DIFAT sectors, each taken
// from the same new range.
void CompoundFile::growFat() {
    const uint32_t base = static_cast<uint32_t>(m_fat.size());
    m_fat.resize(m_fat.size() + kEntriesPerFatSector, kFreeSect);
    m_fatSectors.push_back(base);
    setMark(base, kFresh);
    setFat(base, kFatSect);
    const size_t k = m_fatSectors.size() - 1;
    if (k >= kHeaderDifatSlots)
        m_dirtyDifatUpTo =
            std::max<int64_t>(m_dirtyDifatUpTo, int64_t((k - kHeaderDifatSlots) / kEntriesPerDifatSector));
    uint32_t next = base + 1;
    const auto difatCapacity = [this] {
        return kHeaderDifatSlots + uint64_t(kEntriesPerDifatSector) * m_difatSectors.size();
    };
    if (m_fatSectors.size() > difatCapacity()) {
        m_difatSectors.push_back(next);
        setMark(next, kFresh);
        setFat(next, kDifSect);
        m_dirtyDifatUpTo = std::max<int64_t>(m_dirtyDifatUpTo, int64_t(m_difatSectors.size() - 1));
        ++next;
    }
    m_highWater = std::max(m_highWater, next);
    reserveTwin(next - 1);
}

uint32_t CompoundFile::allocSector() {
    for (;;) {
        for (uint32_t s = m_freeHint; s < m_fat.size(); ++s) {
            if (takeable(s)) {
                m_freeHint = s + 1;
                m_highWater = std::max(m_highWater, s + 1);
                setMark(s, kFresh);
                return s;
            }
        }
        m_freeHint = static_cast<uint32_t>(m_fat.size());
        growFat();
    }
}

// Every table and directory sector has a twin: a free sector near it that
// only tables take. A commit moves a changed sector to its twin, whose FAT
// entry lies in the same FAT sector as its own, so the move dirties no
// other FAT sector (a FAT sector's twin lies in the range it covers: its
// moves dirty nothing else at all). Without a twin nearby, a sector in a
// FAT sector the commit rewrites anyway, or any other.
void CompoundFile::reserveTwin(uint32_t near) {
    const uint32_t base = near / kEntriesPerFatSector * kEntriesPerFatSector;
    uint32_t s =
        near + 1 < m_fat.size() && (near + 1) / kEntriesPerFatSector == near / kEntriesPerFatSector ? near + 1 : base;
    const uint32_t end = std::min<uint32_t>(base + kEntriesPerFatSector, static_cast<uint32_t>(m_fat.size()));
    for (; s < end; ++s) {
        if (takeable(s)) {
            if (s >= m_metaHole.size()) m_metaHole.resize(std::max<size_t>(s + 1, m_fat.size()), 0);
            m_metaHole[s] = 1;
            m_metaHoles.insert(s);
            return;
        }
    }
}

uint32_t CompoundFile::allocMetaSector(uint32_t near) {
    auto usable = [this](uint32_t s) { return m_fat[s] == kFreeSect && mark(s) != kBusy; };
    auto take = [this](uint32_t s) {
        if (s < m_metaHole.size() && m_metaHole[s]) {
            m_metaHole[s] = 0;
            m_metaHoles.erase(s);
        }
        m_highWater = std::max(m_highWater, s + 1);
        setMark(s, kFresh);
        return s;
    };
    auto holeIn = [&](uint32_t k) -> uint32_t {
        for (auto it = m_metaHoles.lower_bound(k * kEntriesPerFatSector);
             it != m_metaHoles.end() && *it < (k + 1) * kEntriesPerFatSector; ++it)
            if (usable(*it)) return *it;
        return kNoStream;
    };
    if (near != kNoStream) {
        const uint32_t twin = holeIn(near / kEntriesPerFatSector);
        if (twin != kNoStream) return take(twin);
    }
    for (uint32_t k : m_dirtyFat) {
        const uint32_t hole = holeIn(k);
        if (hole != kNoStream) return take(hole);
    }
    for (uint32_t k : m_dirtyFat) {
        const uint32_t end = std::min<uint32_t>((k + 1) * kEntriesPerFatSector, static_cast<uint32_t>(m_fat.size()));
        for (uint32_t s = k * kEntriesPerFatSector; s < end; ++s)
            if (usable(s) && !(s < m_metaHole.size() && m_metaHole[s])) return take(s);
    }
    const uint32_t s = allocSector();
    reserveTwin(s);
    return s;
}

void CompoundFile::growMiniFat() {
    const uint32_t sector = allocSector();
    reserveTwin(sector);
    setFat(sector, kEndOfChain);
    if (!m_miniFatChain.empty()) setFat(m_miniFatChain.back(), sector);
    m_miniFatChain.push_back(sector);
    m_miniFat.resize(m_miniFat.size() + kEntriesPerFatSector, kFreeSect);
    m_dirtyMiniFat.insert(static_cast<uint32_t>(m_miniFatChain.size() - 1));
    m_pending = true;
}

uint32_t CompoundFile::allocMiniSector() {
    for (;;) {
        for (uint32_t s = m_miniFreeHint; s < m_miniFat.size(); ++s) {
            if (m_miniFat[s] == kFreeSect && (s >= m_miniBusy.size() || !m_miniBusy[s])) {
                m_miniFreeHint = s + 1;
                ensureMiniContainer(s + 1);
                return s;
            }
        }
        m_miniFreeHint = static_cast<uint32_t>(m_miniFat.size());
        growMiniFat();
    }
}

// The mini stream lives in the root entry's regular sectors; its size is a
// whole number of mini sectors.
void CompoundFile::ensureMiniContainer(uint32_t miniSectors) {
    DirEntry& root = m_entries[kRootId];
    const uint64_t needed = uint64_t(miniSectors) * kMiniSectorSize;
    if (root.sizeLow >= needed) return;
    setChainLength(kRootId, m_miniStreamChain, ceilDiv(needed, kSectorSize), false);
    root.sizeLow = static_cast<uint32_t>(needed);
    root.sizeHigh = 0;
    touchEntry(kRootId);
}

uint64_t CompoundFile::miniOffset(uint32_t mini) const {
    const uint64_t pos = uint64_t(mini) * kMiniSectorSize;
    return sectorOffset(m_miniStreamChain[pos / kSectorSize]) + pos % kSectorSize;
}

std::vector<uint32_t> CompoundFile::chainOf(uint32_t id) const {
    if (id == kRootId) return m_miniStreamChain;
    std::vector<uint32_t> chain;
    const DirEntry& e = m_entries[id];
    if (e.sizeLow == 0) return chain;
    const bool mini = isMini(id, e.sizeLow);
    const std::vector<uint32_t>& table = mini ? m_miniFat : m_fat;
    // Validated at open and kept sound since; the bound still holds.
    uint32_t s = e.startSector;
    while (s < table.size() && chain.size() < table.size()) {
        chain.push_back(s);
        s = table[s];
    }
    return chain;
}

// Cuts or extends a chain to count sectors, keeping the entry's start.
void CompoundFile::setChainLength(uint32_t id, std::vector<uint32_t>& chain, uint32_t count, bool mini) {
    DirEntry& e = m_entries[id];
    auto set = [&](uint32_t s, uint32_t v) { mini ? setMiniFat(s, v) : setFat(s, v); };
    if (count < chain.size()) {
        for (size_t i = count; i < chain.size(); ++i) set(chain[i], kFreeSect);
        chain.resize(count);
        if (count > 0) set(chain.back(), kEndOfChain);
    }
    while (chain.size() < count) {
        const uint32_t s = mini ? allocMiniSector() : allocSector();
        set(s, kEndOfChain);
        if (!chain.empty()) set(chain.back(), s);
        chain.push_back(s);
    }
    const uint32_t start = chain.empty() ? kEndOfChain : chain.front();
    if (e.startSector != start) {
        e.startSector = start;
        touchEntry(id);
    }
}

// Moves bytes between the caller and the stream's sectors; runs of
// consecutive regular sectors go in one call.
HRESULT CompoundFile::transfer(uint32_t id, const std::vector<uint32_t>& chain, uint64_t offset, uint8_t* readInto,
                               const uint8_t* writeFrom, uint32_t length) {
    const bool mini = isMini(id, m_entries[id].sizeLow);
    const uint32_t unit = mini ? kMiniSectorSize : kSectorSize;
    uint32_t done = 0;
    while (done < length) {
        const uint64_t pos = offset + done;
        size_t index = static_cast<size_t>(pos / unit);
        if (index >= chain.size()) return STG_E_DOCFILECORRUPT;
        const uint32_t within = static_cast<uint32_t>(pos % unit);
        uint64_t fileOffset = mini ? miniOffset(chain[index]) : sectorOffset(chain[index]);
        fileOffset += within;
        uint64_t span = unit - within;
        // Consecutive sectors go in one call; mini sectors too while they
        // stay inside one sector of the mini stream.
        while (done + span < length && index + 1 < chain.size() && chain[index + 1] == chain[index] + 1 &&
               (!mini || (uint64_t(chain[index + 1]) * kMiniSectorSize) % kSectorSize != 0)) {
            ++index;
            span += unit;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(span, length - done));
        const bool ok =
            readInto ? preadFull(fileOffset, readInto + done, n) : pwriteFull(fileOffset, writeFrom + done, n);
        if (!ok) {
            if (readInto) return STG_E_READFAULT;
            rollback();
            return STG_E_WRITEFAULT;
        }
        done += n;
    }
    return S_OK;
}

HRESULT CompoundFile::read(uint32_t id, uint64_t offset, void* buffer, uint32_t length, uint32_t& done) {
    done = 0;
    const uint64_t size = streamSize(id);
    if (offset >= size || length == 0) return S_OK;
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, size - offset));
    const HRESULT hr = transfer(id, chainOf(id), offset, static_cast<uint8_t*>(buffer), nullptr, n);
    if (SUCCEEDED(hr)) done = n;
    return hr;
}

HRESULT CompoundFile::write(uint32_t id, uint64_t offset, const void* buffer, uint32_t length, uint32_t& done) {
    done = 0;
    if (!m_writable) return STG_E_ACCESSDENIED;
    if (m_failed) return STG_E_WRITEFAULT;
    if (length == 0) return S_OK;
    const uint64_t end = offset + length;
    if (end > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
    if (end > streamSize(id)) {
        const HRESULT hr = resizeKeeping(id, end, offset);
        if (FAILED(hr)) return hr;
    }
    const HRESULT hr = transfer(id, chainOf(id), offset, nullptr, static_cast<const uint8_t*>(buffer), length);
    if (SUCCEEDED(hr)) done = length;
    return hr;
}

HRESULT CompoundFile::resize(uint32_t id, uint64_t newSize) {
    if (!m_writable) return STG_E_ACCESSDENIED;
    if (m_failed) return STG_E_WRITEFAULT;
    if (newSize > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
    return resizeKeeping(id, newSize, newSize);
}

// Changes a stream's size, keeping its first min(old, new) bytes and
// zeroing [old size, zeroUpTo). Crossing the cutoff moves the bytes kept
// between the mini stream and regular sectors (at most 4096 of them).
HRESULT CompoundFile::resizeKeeping(uint32_t id, uint64_t newSize, uint64_t zeroUpTo) {
    DirEntry& e = m_entries[id];
    const uint64_t oldSize = e.sizeLow;
    if (newSize == oldSize) return S_OK;
    const bool oldMini = isMini(id, oldSize);
    const bool newMini = isMini(id, newSize);
    std::vector<uint32_t> chain = chainOf(id);
    if (oldMini == newMini || oldSize == 0) {
        if (oldSize == 0) chain.clear();
        setChainLength(id, chain, ceilDiv(newSize, newMini ? kMiniSectorSize : kSectorSize), newMini);
    } else {
        std::vector<uint8_t> kept(static_cast<size_t>(std::min(oldSize, newSize)));
        HRESULT hr = transfer(id, chain, 0, kept.data(), nullptr, static_cast<uint32_t>(kept.size()));
        if (FAILED(hr)) return hr;
        setChainLength(id, chain, 0, oldMini);
        e.sizeLow = static_cast<uint32_t>(newSize); // selects the new kind for the writes below
        setChainLength(id, chain, ceilDiv(newSize, newMini ? kMiniSectorSize : kSectorSize), newMini);
        hr = transfer(id, chain, 0, nullptr, kept.data(), static_cast<uint32_t>(kept.size()));
        if (FAILED(hr)) return hr;
    }
    e.sizeLow = static_cast<uint32_t>(newSize);
    e.sizeHigh = 0;
    touchEntry(id);
    if (newSize > oldSize && zeroUpTo > oldSize) {
        const uint64_t zeroEnd = std::min(zeroUpTo, newSize);
        static const uint8_t zeros[64 * 1024] = {};
        for (uint64_t pos = oldSize; pos < zeroEnd;) {
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sizeof zeros, zeroEnd - pos));
            const HRESULT hr = transfer(id, chain, pos, nullptr, zeros, n);
            if (FAILED(hr)) return hr;
            pos += n;
        }
    }
    return S_OK;
}

// ---------------------------------------------------------------- commits

bool CompoundFile::sync() {
    if (!m_durable) return true;
    while (::fdatasync(m_fd) != 0)
        if (errno != EINTR) return false;
    return true;
}

HRESULT CompoundFile::setClass(uint32_t id, const uint8_t clsid[16]) {
    if (!m_writable) return STG_E_ACCESSDENIED;
    if (m_failed) return STG_E_WRITEFAULT;
    if (std::memcmp(m_entries[id].clsid, clsid, 16) != 0) {
        std::memcpy(m_entries[id].clsid, clsid, 16);
        touchEntry(id);
    }
    return S_OK;
}

HRESULT CompoundFile::commit(bool waitForDisk) {
    if (!m_writable) return S_OK;
    if (m_failed) return STG_E_WRITEFAULT;
    if (!m_pending) return waitForDisk ? settle() : S_OK;
    if (m_holdCommits && !waitForDisk) return S_OK;
    const HRESULT hr = writeCommit(waitForDisk);
    if (FAILED(hr)) {
        rollback();
        return hr;
    }
    for (uint32_t s : m_marked) {
        if (s >= m_mark.size()) continue;
        if (m_mark[s] == kBusy && m_headerUnsynced) {
            m_settling.push_back(s);
            continue;
        }
        const bool metaHole = s < m_metaHole.size() && m_metaHole[s];
        if (m_mark[s] == kBusy && !metaHole) m_freeHint = std::min(m_freeHint, s);
        m_mark[s] = kClean;
    }
    m_marked.clear();
    if (m_headerUnsynced) {
        m_miniSettling.insert(m_miniSettling.end(), m_miniMarked.begin(), m_miniMarked.end());
        m_miniMarked.clear();
    }
    for (uint32_t s : m_miniMarked) {
        if (s < m_miniBusy.size()) m_miniBusy[s] = 0;
        m_miniFreeHint = std::min(m_miniFreeHint, s);
    }
    m_miniMarked.clear();
    m_pending = false;
    m_salvaged = false;
    return S_OK;
}

HRESULT CompoundFile::settle() {
    if (!m_headerUnsynced) return S_OK;
    if (!sync()) return STG_E_WRITEFAULT;
    m_headerUnsynced = false;
    releaseSettling();
    return S_OK;
}

void CompoundFile::releaseSettling() {
    for (uint32_t s : m_settling) {
        if (s >= m_mark.size() || m_mark[s] != kBusy) continue;
        if (!(s < m_metaHole.size() && m_metaHole[s])) m_freeHint = std::min(m_freeHint, s);
        m_mark[s] = kClean;
    }
    m_settling.clear();
    for (uint32_t s : m_miniSettling) {
        if (s < m_miniBusy.size()) m_miniBusy[s] = 0;
        m_miniFreeHint = std::min(m_miniFreeHint, s);
    }
    m_miniSettling.clear();
}

// Moves one table or directory sector that the committed file uses to a
// new place; a sector taken since the last commit is rewritten in place.
// (The tables may grow while a new place is found, so the caller stores it.)
uint32_t CompoundFile::relocate(uint32_t old, uint32_t markAs) {
    const uint32_t location = allocMetaSector(old);
    setFat(location, markAs);
    setFat(old, kFreeSect);
    if (old >= m_metaHole.size()) m_metaHole.resize(std::max<size_t>(old + 1, m_fat.size()), 0);
    if (!m_metaHole[old]) {
        m_metaHole[old] = 1;
        m_metaHoles.insert(old);
    }
    return location;
}

HRESULT CompoundFile::writeCommit(bool waitForDisk) {
    std::set<uint32_t> dirSectors;
    for (uint32_t id : m_dirtyEntries) dirSectors.insert(id / kDirEntriesPerSector);
    // Chained sectors: the new place takes over the old one's link, and the
    // link that pointed at the old place points at the new one.
    auto moveChained = [this](std::vector<uint32_t>& chain, uint32_t k) {
        if (mark(chain[k]) == kFresh) return;
        const uint32_t old = chain[k];
        const uint32_t next = m_fat[old];
        const uint32_t place = relocate(old, next);
        chain[k] = place;
        if (k > 0) setFat(chain[k - 1], chain[k]);
    };
    for (uint32_t k : dirSectors) moveChained(m_dirChain, k);
    for (uint32_t k : std::set<uint32_t>(m_dirtyMiniFat)) moveChained(m_miniFatChain, k);
    // FAT and DIFAT sectors until every one that changed has a new place;
    // each move changes FAT entries, which may dirty one more FAT sector.
    for (bool moved = true; moved;) {
        moved = false;
        for (uint32_t k : std::vector<uint32_t>(m_dirtyFat.begin(), m_dirtyFat.end())) {
            if (mark(m_fatSectors[k]) == kFresh) continue;
            const uint32_t place = relocate(m_fatSectors[k], kFatSect);
            m_fatSectors[k] = place;
            if (k >= kHeaderDifatSlots)
                m_dirtyDifatUpTo =
                    std::max<int64_t>(m_dirtyDifatUpTo, int64_t((k - kHeaderDifatSlots) / kEntriesPerDifatSector));
            moved = true;
        }
        // A changed DIFAT sector moves, so every one before it in the chain
        // changes its link.
        for (int64_t j = 0; j <= m_dirtyDifatUpTo && j < int64_t(m_difatSectors.size()); ++j) {
            if (mark(m_difatSectors[j]) == kFresh) continue;
            const uint32_t place = relocate(m_difatSectors[j], kDifSect);
            m_difatSectors[j] = place;
            moved = true;
        }
    }
    if (m_highWater > m_fileSectors) {
        if (::ftruncate(m_fd, static_cast<off_t>(sectorOffset(m_highWater))) != 0) return STG_E_MEDIUMFULL;
        m_fileSectors = m_highWater;
    }
    for (uint32_t k : dirSectors)
        if (!pwriteFull(sectorOffset(m_dirChain[k]), &m_entries[size_t(k) * kDirEntriesPerSector], kSectorSize))
            return STG_E_WRITEFAULT;
    for (uint32_t k : m_dirtyMiniFat)
        if (!pwriteFull(sectorOffset(m_miniFatChain[k]), &m_miniFat[size_t(k) * kEntriesPerFatSector], kSectorSize))
            return STG_E_WRITEFAULT;
    for (uint32_t k : m_dirtyFat)
        if (!pwriteFull(sectorOffset(m_fatSectors[k]), &m_fat[size_t(k) * kEntriesPerFatSector], kSectorSize))
            return STG_E_WRITEFAULT;
    for (int64_t j = 0; j <= m_dirtyDifatUpTo && j < int64_t(m_difatSectors.size()); ++j) {
        uint32_t slots[kEntriesPerFatSector];
        for (uint32_t i = 0; i < kEntriesPerDifatSector; ++i) {
            const size_t k = kHeaderDifatSlots + size_t(j) * kEntriesPerDifatSector + i;
            slots[i] = k < m_fatSectors.size() ? m_fatSectors[k] : kFreeSect;
        }
        slots[kEntriesPerDifatSector] = size_t(j + 1) < m_difatSectors.size() ? m_difatSectors[j + 1] : kEndOfChain;
        if (!pwriteFull(sectorOffset(m_difatSectors[j]), slots, kSectorSize)) return STG_E_WRITEFAULT;
    }
    // Everything the new header points at is on the disk before it, and so
    // is the last header.
    if (!sync()) return STG_E_WRITEFAULT;
    m_headerUnsynced = false;
    releaseSettling();
    m_header.fatSectorCount = static_cast<uint32_t>(m_fatSectors.size());
    for (uint32_t i = 0; i < kHeaderDifatSlots; ++i)
        m_header.difat[i] = i < m_fatSectors.size() ? m_fatSectors[i] : kFreeSect;
    m_header.firstDifatSector = m_difatSectors.empty() ? kEndOfChain : m_difatSectors.front();
    m_header.difatSectorCount = static_cast<uint32_t>(m_difatSectors.size());
    m_header.firstMiniFatSector = m_miniFatChain.empty() ? kEndOfChain : m_miniFatChain.front();
    m_header.miniFatSectorCount = static_cast<uint32_t>(m_miniFatChain.size());
    m_header.firstDirSector = m_dirChain.front();
    if (!pwriteFull(0, &m_header, sizeof m_header)) return STG_E_WRITEFAULT;
    m_headerUnsynced = true;
    if (waitForDisk) {
        if (!sync()) return STG_E_WRITEFAULT;
        m_headerUnsynced = false;
    }
    m_dirtyFat.clear();
    m_dirtyMiniFat.clear();
    m_dirtyEntries.clear();
    m_dirtyDifatUpTo = -1;
    return S_OK;
}

// The file on disk still holds the last committed state: read it again.
// Objects on elements that kept their name and kind go on working.
void CompoundFile::rollback() {
    // The reload hands out every sector the last header leaves free: that
    // header must be on the disk first.
    if (m_headerUnsynced && !sync()) {
        resetState();
        m_failed = true;
        return;
    }
    m_headerUnsynced = false;
    const std::vector<DirEntry> before = std::move(m_entries);
    const std::vector<uint32_t> generations = std::move(m_generation);
    resetState();
    OpenResult result = load();
    if (FAILED(result.hr)) {
        resetState();
        result = salvage();
    }
    if (FAILED(result.hr)) {
        resetState();
        m_failed = true;
        return;
    }
    for (size_t id = 0; id < m_entries.size(); ++id) {
        const uint32_t gen = id < generations.size() ? generations[id] : 1;
        const bool same = id < before.size() && before[id].type == m_entries[id].type &&
                          before[id].nameBytes == m_entries[id].nameBytes &&
                          std::memcmp(before[id].name, m_entries[id].name, sizeof before[id].name) == 0;
        m_generation[id] = same ? gen : gen + 1;
    }
}

} // namespace orlix::storage
