// Directory of the compound file: element names, look-up, creation and
// destruction. Each storage's children form a binary search tree in the
// format's name order; after every change the tree is rebuilt balanced and
// coloured so that it is a valid red-black tree.
#include "CompoundFile.h"

#include <algorithm>
#include <cstring>

namespace orlix::storage {

using namespace format;

namespace {

// Simple upper-casing of one UTF-16 unit: ASCII, Latin-1, Greek and
// Cyrillic, the ranges where names in practice differ by case.
char16_t upper(char16_t c) {
    if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
    if (c < 0xE0) return c;
    if (c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    if (c == 0xFF) return 0x178;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    return c;
}

DirEntry blankEntry() {
    DirEntry e{};
    e.left = e.right = e.child = kNoStream;
    return e;
}

} // namespace

bool CompoundFile::validName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxNameUnits) return false;
    for (char16_t c : name)
        if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

int CompoundFile::compareNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = upper(a[i]), y = upper(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// In-order walk of a storage's child tree. The tree was checked at open and
// is rebuilt by us since, so it has no loops; the entry count still bounds
// the walk.
std::vector<uint32_t> CompoundFile::children(uint32_t storage) const {
    std::vector<uint32_t> out;
    std::vector<uint32_t> stack;
    uint32_t id = m_entries[storage].child;
    while ((id != kNoStream || !stack.empty()) && out.size() < m_entries.size()) {
        while (id != kNoStream && id < m_entries.size() && stack.size() < m_entries.size()) {
            stack.push_back(id);
            id = m_entries[id].left;
        }
        if (stack.empty()) break;
        id = stack.back();
        stack.pop_back();
        out.push_back(id);
        id = m_entries[id].right;
    }
    return out;
}

// Looks at every child rather than trusting the search order, so files
// whose writers sorted names differently still find their elements.
uint32_t CompoundFile::find(uint32_t storage, std::u16string_view name) const {
    for (uint32_t id : children(storage))
        if (compareNames(entryName(id), name) == 0) return id;
    return kNoStream;
}

uint32_t CompoundFile::allocEntry() {
    for (uint32_t id = m_entryHint; id < m_entries.size(); ++id) {
        if (m_entries[id].type == kUnused) {
            m_entryHint = id + 1;
            return id;
        }
    }
    const uint32_t sector = allocSector();
    setFat(sector, kEndOfChain);
    setFat(m_dirChain.back(), sector);
    m_dirChain.push_back(sector);
    const uint32_t first = static_cast<uint32_t>(m_entries.size());
    m_entries.resize(m_entries.size() + kDirEntriesPerSector, blankEntry());
    m_generation.resize(m_entries.size(), 1);
    for (uint32_t id = first; id < m_entries.size(); ++id) touchEntry(id);
    m_entryHint = first + 1;
    return first;
}

void CompoundFile::freeEntry(uint32_t id) {
    m_entries[id] = blankEntry();
    ++m_generation[id];
    touchEntry(id);
    m_entryHint = std::min(m_entryHint, id);
}

void CompoundFile::rebuildTree(uint32_t storage, std::vector<uint32_t> members) {
    std::sort(members.begin(), members.end(),
              [this](uint32_t a, uint32_t b) { return compareNames(entryName(a), entryName(b)) < 0; });
    // Midpoint splits put every empty link at depth d or d + 1; the nodes
    // on the deepest level are red when that level is not full, which keeps
    // the black height equal on every path.
    size_t full = 1;
    uint32_t levels = 0;
    while (full - 1 < members.size()) {
        full *= 2;
        ++levels;
    }
    const bool perfect = full - 1 == members.size();
    struct Links {
        uint32_t left, right;
        uint8_t color;
    };
    std::vector<Links> before;
    before.reserve(members.size());
    for (uint32_t id : members) before.push_back({m_entries[id].left, m_entries[id].right, m_entries[id].color});
    struct Span {
        size_t lo, hi;
        uint32_t depth;
        uint32_t* link;
    };
    uint32_t rootLink = kNoStream;
    std::vector<Span> work{{0, members.size(), 1, &rootLink}};
    while (!work.empty()) {
        const Span span = work.back();
        work.pop_back();
        if (span.lo >= span.hi) {
            *span.link = kNoStream;
            continue;
        }
        const size_t mid = span.lo + (span.hi - span.lo) / 2;
        DirEntry& e = m_entries[members[mid]];
        *span.link = members[mid];
        e.color = (!perfect && span.depth == levels) ? kRed : kBlack;
        work.push_back({span.lo, mid, span.depth + 1, &e.left});
        work.push_back({mid + 1, span.hi, span.depth + 1, &e.right});
    }
    // Only entries whose links changed go back to the file.
    for (size_t i = 0; i < members.size(); ++i) {
        const DirEntry& e = m_entries[members[i]];
        if (e.left != before[i].left || e.right != before[i].right || e.color != before[i].color)
            touchEntry(members[i]);
    }
    DirEntry& parent = m_entries[storage];
    if (parent.child != rootLink) {
        parent.child = rootLink;
        touchEntry(storage);
    }
}

void CompoundFile::collectSubtree(uint32_t id, std::vector<uint32_t>& out) const {
    std::vector<uint32_t> pending{id};
    while (!pending.empty() && out.size() < m_entries.size()) {
        const uint32_t e = pending.back();
        pending.pop_back();
        out.push_back(e);
        if (m_entries[e].type == kStorage)
            for (uint32_t c : children(e)) pending.push_back(c);
    }
}

HRESULT CompoundFile::create(uint32_t storage, std::u16string_view name, uint8_t type, uint32_t& id) {
    id = kNoStream;
    if (!m_writable) return STG_E_ACCESSDENIED;
    if (m_failed) return STG_E_WRITEFAULT;
    if (!validName(name)) return STG_E_INVALIDNAME;
    if (find(storage, name) != kNoStream) {
        const HRESULT hr = destroy(storage, name);
        if (FAILED(hr)) return hr;
    }
    std::vector<uint32_t> members = children(storage);
    id = allocEntry();
    DirEntry& e = m_entries[id];
    e = blankEntry();
    std::memcpy(e.name, name.data(), name.size() * sizeof(char16_t));
    e.nameBytes = static_cast<uint16_t>((name.size() + 1) * sizeof(char16_t));
    e.type = type;
    e.startSector = type == kStream ? kEndOfChain : 0;
    touchEntry(id);
    members.push_back(id);
    rebuildTree(storage, std::move(members));
    return flush();
}

HRESULT CompoundFile::destroy(uint32_t storage, std::u16string_view name) {
    if (!m_writable) return STG_E_ACCESSDENIED;
    if (m_failed) return STG_E_WRITEFAULT;
    const uint32_t target = find(storage, name);
    if (target == kNoStream) return STG_E_FILENOTFOUND;
    std::vector<uint32_t> members = children(storage);
    members.erase(std::remove(members.begin(), members.end(), target), members.end());
    std::vector<uint32_t> doomed;
    collectSubtree(target, doomed);
    for (uint32_t id : doomed) {
        if (m_entries[id].type == kStream && m_entries[id].sizeLow > 0) {
            std::vector<uint32_t> chain = chainOf(id);
            setChainLength(id, chain, 0, isMini(id, m_entries[id].sizeLow));
        }
    }
    for (uint32_t id : doomed) freeEntry(id);
    rebuildTree(storage, std::move(members));
    return flush();
}

} // namespace orlix::storage
