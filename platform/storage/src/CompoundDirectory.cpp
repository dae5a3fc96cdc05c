// Directory of the compound file: element names, look-up, creation and
// destruction. Each storage's children form a red-black tree in the
// format's name order; insertion and removal change it in place, so a
// change rewrites only the entries along one path.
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
    // Units from 0x80 to 0xDF have no mapping here and compare as they are.
    if (c < 0xE0) return c;
    // 0xF7 is the division sign, which lies among the lower-case letters but has no case.
    if (c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
    // The capital of this letter lies outside Latin-1, so no fixed distance reaches it.
    if (c == 0xFF) return 0x178;
    // 0x3C2 is the final sigma; subtracting 32 would give 0x3A2, which is not a letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return static_cast<char16_t>(c - 32);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
    return c;
}

// Links are indexes into m_entries, so a zeroed link would point at entry 0; an empty one has to
// be kNoStream.
DirEntry blankEntry() {
    DirEntry e{};
    e.left = e.right = e.child = kNoStream;
    return e;
}

} // namespace

// create copies the name into the entry's fixed array with no further check, so the length limit
// here must hold before it does.
bool CompoundFile::validName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxNameUnits) return false;
    for (char16_t c : name)
        if (c == 0 || c == u'/' || c == u'\\' || c == u':' || c == u'!') return false;
    return true;
}

// Length decides first, then the upper-cased units: "b" sorts before "aa", and "Ab" equals "aB".
// Search, insertion and rebuilding all depend on this one order.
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
        // An out-of-range link counts as empty; when nothing is waiting on the stack either, the
        // walk is over.
        if (stack.empty()) break;
        id = stack.back();
        stack.pop_back();
        out.push_back(id);
        id = m_entries[id].right;
    }
    return out;
}

// A tree another writer ordered differently is searched child by child.
uint32_t CompoundFile::find(uint32_t storage, std::u16string_view name) const {
    if (m_rebuild.count(storage)) {
        for (uint32_t id : children(storage))
            if (compareNames(entryName(id), name) == 0) return id;
        return kNoStream;
    }
    uint32_t id = m_entries[storage].child;
    // kNoStream lies past the last entry, so the range test also ends the search at an empty link;
    // the step count bounds it if links should loop.
    for (size_t steps = 0; id < m_entries.size() && steps < m_entries.size(); ++steps) {
        const int c = compareNames(name, entryName(id));
        if (c == 0) return id;
        id = c < 0 ? m_entries[id].left : m_entries[id].right;
    }
    return kNoStream;
}

// ---------------------------------------------------------------- red-black tree

void CompoundFile::setLink(uint32_t id, bool left, uint32_t value) {
    // Skipping an unchanged link keeps its entry, and so its directory sector, out of the next
    // commit.
    uint32_t& link = left ? m_entries[id].left : m_entries[id].right;
    if (link == value) return;
    link = value;
    touchEntry(id);
}

void CompoundFile::setColor(uint32_t id, uint8_t color) {
    // Callers may pass an absent node, such as a missing uncle or child.
    if (id == kNoStream || m_entries[id].color == color) return;
    m_entries[id].color = color;
    touchEntry(id);
}

// Puts now where old hangs. Parents are kept only in memory, in m_up; kNoStream there means that
// old is the top and hangs from the storage's child field. The parent must still link to old when
// this is called, and old's own links are left alone.
void CompoundFile::replaceInParent(uint32_t storage, uint32_t old, uint32_t now) {
    const uint32_t parent = m_up[old];
    if (parent == kNoStream) {
        if (m_entries[storage].child != now) {
            m_entries[storage].child = now;
            touchEntry(storage);
        }
    } else {
        setLink(parent, m_entries[parent].left == old, now);
    }
    if (now != kNoStream) m_up[now] = parent;
}

// Turning left lifts x's right child y, which must exist, and makes x its left child. With x = 5,
// y = 8 and 6 on y's left, 8 ends on top, 5 on its left and 6 on the right of 5. replaceInParent
// has to run before m_up[x] changes, because it reads x's old parent there.
void CompoundFile::rotate(uint32_t storage, uint32_t x, bool left) {
    const uint32_t y = left ? m_entries[x].right : m_entries[x].left;
    const uint32_t inner = left ? m_entries[y].left : m_entries[y].right;
    setLink(x, !left, inner);
    if (inner != kNoStream) m_up[inner] = x;
    replaceInParent(storage, x, y);
    setLink(y, left, x);
    m_up[x] = y;
}

// Needs a name not yet in the tree, which create ensures by destroying the old element, and
// correct parents in m_up.
void CompoundFile::treeInsert(uint32_t storage, uint32_t z) {
    uint32_t parent = kNoStream;
    bool left = false;
    for (uint32_t x = m_entries[storage].child; x != kNoStream;) {
        parent = x;
        left = compareNames(entryName(z), entryName(x)) < 0;
        x = left ? m_entries[x].left : m_entries[x].right;
    }
    m_entries[z].left = m_entries[z].right = kNoStream;
    // A red node leaves the number of black nodes on each path unchanged, so the only rule it can
    // break is that a red node has no red parent.
    m_entries[z].color = kRed;
    touchEntry(z);
    m_up[z] = parent;
    if (parent == kNoStream) {
        m_entries[storage].child = z;
        touchEntry(storage);
    } else {
        setLink(parent, left, z);
    }
    auto color = [this](uint32_t id) { return id == kNoStream ? uint8_t(kBlack) : m_entries[id].color; };
    while (m_up[z] != kNoStream && color(m_up[z]) == kRed) {
        uint32_t p = m_up[z];
        const uint32_t g = m_up[p];
        if (g == kNoStream) break; // a red top (another writer's): made black below
        const bool pLeft = m_entries[g].left == p;
        const uint32_t uncle = pLeft ? m_entries[g].right : m_entries[g].left;
        // With both p and its sibling red, moving their black up from g keeps the counts equal; g
        // may now clash with its own parent, so the loop goes on from there.
        if (color(uncle) == kRed) {
            setColor(p, kBlack);
            setColor(uncle, kBlack);
            setColor(g, kRed);
            z = g;
            continue;
        }
        // An inner grandchild is first turned to the outside, or the rotation of g would only
        // mirror the clash. Adding e1, e3, e2 does this: e2 rises above e3, then above e1, and
        // ends on top with the two red below it.
        if (z == (pLeft ? m_entries[p].right : m_entries[p].left)) {
            z = p;
            rotate(storage, z, pLeft);
            p = m_up[z];
        }
        setColor(p, kBlack);
        setColor(g, kRed);
        rotate(storage, g, !pLeft);
    }
    setColor(m_entries[storage].child, kBlack);
}

// Unlinks z but leaves its name and child field, so that destroy can still collect what lies below
// it. Where a black node leaves its place, the paths through x are one black short, and the loop
// repairs that.
void CompoundFile::treeRemove(uint32_t storage, uint32_t z) {
    auto color = [this](uint32_t id) { return id == kNoStream ? uint8_t(kBlack) : m_entries[id].color; };
    uint8_t removedColor = color(z);
    uint32_t x = kNoStream, xParent = kNoStream;
    if (m_entries[z].left == kNoStream || m_entries[z].right == kNoStream) {
        x = m_entries[z].left == kNoStream ? m_entries[z].right : m_entries[z].left;
        xParent = m_up[z];
        replaceInParent(storage, z, x);
    } else {
        // With two children, the next name in order, the leftmost on the right side, takes over
        // z's place and colour. What the tree loses is then the colour at y's old place.
        uint32_t y = m_entries[z].right;
        while (m_entries[y].left != kNoStream) y = m_entries[y].left;
        removedColor = color(y);
        x = m_entries[y].right;
        // xParent is carried separately because x may be kNoStream, which has no slot in m_up. If
        // y is z's own child it keeps its right side, so x stays under y.
        if (m_up[y] == z) {
            xParent = y;
        } else {
            xParent = m_up[y];
            replaceInParent(storage, y, x);
            setLink(y, false, m_entries[z].right);
            m_up[m_entries[y].right] = y;
        }
        replaceInParent(storage, z, y);
        setLink(y, true, m_entries[z].left);
        m_up[m_entries[y].left] = y;
        setColor(y, color(z));
    }
    if (removedColor != kBlack) return;
    while (x != m_entries[storage].child && color(x) == kBlack && xParent != kNoStream) {
        const bool xLeft = m_entries[xParent].left == x;
        uint32_t w = xLeft ? m_entries[xParent].right : m_entries[xParent].left;
        if (w == kNoStream) { // only in a tree that was not balanced
            x = xParent;
            xParent = m_up[x];
            continue;
        }
        // A red sibling is rotated above the parent, which gives x a black sibling for the cases
        // below.
        if (color(w) == kRed) {
            setColor(w, kBlack);
            setColor(xParent, kRed);
            rotate(storage, xParent, xLeft);
            w = xLeft ? m_entries[xParent].right : m_entries[xParent].left;
            if (w == kNoStream) continue;
        }
        const uint32_t nearChild = xLeft ? m_entries[w].left : m_entries[w].right;
        const uint32_t farChild = xLeft ? m_entries[w].right : m_entries[w].left;
        // No red node is near enough to lend, so the sibling turns red and the shortage moves to
        // the parent. A red parent ends the loop and is blackened after it, which makes up the
        // loss.
        if (color(nearChild) == kBlack && color(farChild) == kBlack) {
            setColor(w, kRed);
            x = xParent;
            xParent = m_up[x];
            continue;
        }
        // Only the near child is red; rotating it above w puts a red node on the far side, where
        // the last rotation needs it.
        if (color(farChild) == kBlack) {
            setColor(nearChild, kBlack);
            setColor(w, kRed);
            rotate(storage, w, !xLeft);
            w = xLeft ? m_entries[xParent].right : m_entries[xParent].left;
        }
        // The rotation adds a black node on x's side and ends the repair. Removing e1 from black
        // e2 with black e1 and e3, and red e4 under e3, leaves e3 on top of e2 and e4, all black.
        setColor(w, color(xParent));
        setColor(xParent, kBlack);
        setColor(xLeft ? m_entries[w].right : m_entries[w].left, kBlack);
        rotate(storage, xParent, xLeft);
        x = m_entries[storage].child;
        break;
    }
    setColor(x, kBlack);
}

// Derives the parents of one storage's children from their links. Slots of other trees are
// untouched, since an entry belongs to one tree only.
void CompoundFile::computeUp(uint32_t storage) {
    if (m_up.size() < m_entries.size()) m_up.resize(m_entries.size(), kNoStream);
    std::vector<uint32_t> stack;
    const uint32_t top = m_entries[storage].child;
    if (top == kNoStream) return;
    m_up[top] = kNoStream;
    stack.push_back(top);
    while (!stack.empty() && stack.size() <= m_entries.size()) {
        const uint32_t id = stack.back();
        stack.pop_back();
        for (uint32_t c : {m_entries[id].left, m_entries[id].right}) {
            if (c == kNoStream || c >= m_entries.size()) continue;
            m_up[c] = id;
            stack.push_back(c);
        }
    }
}

uint32_t CompoundFile::allocEntry() {
    // No unused entry lies below m_entryHint; freeEntry lowers it to keep that true.
    for (uint32_t id = m_entryHint; id < m_entries.size(); ++id) {
        if (m_entries[id].type == kUnused) {
            m_entryHint = id + 1;
            return id;
        }
    }
    const uint32_t sector = allocSector();
    reserveTwin(sector);
    setFat(sector, kEndOfChain);
    setFat(m_dirChain.back(), sector);
    m_dirChain.push_back(sector);
    const uint32_t first = static_cast<uint32_t>(m_entries.size());
    // The resize may move the array, so no reference to an entry may be held across this call.
    // With 8 entries before it, 8 is returned and the search next starts at 9.
    m_entries.resize(m_entries.size() + kDirEntriesPerSector, blankEntry());
    m_generation.resize(m_entries.size(), 1);
    m_up.resize(m_entries.size(), kNoStream);
    for (uint32_t id = first; id < m_entries.size(); ++id) touchEntry(id);
    m_entryHint = first + 1;
    return first;
}

void CompoundFile::freeEntry(uint32_t id) {
    m_entries[id] = blankEntry();
    // Objects remember the generation they were opened with, so isLive turns false for them even
    // after the id is used again.
    ++m_generation[id];
    touchEntry(id);
    m_entryHint = std::min(m_entryHint, id);
}

// Builds a balanced tree from members, which must be all the storage's children, whatever links
// they had.
void CompoundFile::rebuildTree(uint32_t storage, std::vector<uint32_t> members) {
    std::sort(members.begin(), members.end(),
              [this](uint32_t a, uint32_t b) { return compareNames(entryName(a), entryName(b)) < 0; });
    // Midpoint splits put every empty link at depth d or d + 1; the nodes
    // on the deepest level are red when that level is not full, which keeps
    // the black height equal on every path.
    size_t full = 1;
    uint32_t levels = 0;
    // Five members give full = 8 and three levels. Since 7 is not 5, the third level is red:
    // member 2 is on top, 1 and 4 are black below it, 0 and 3 red.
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
    // The loop below writes links straight into the entries, so the old values are saved to tell
    // which ones changed.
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
    // The links were written without setLink or rotate, so m_up is stale until this runs. After it
    // the storage has our order, and later changes can be made in place.
    computeUp(storage);
    m_rebuild.erase(storage);
}

// Lists id first, then everything below it. It follows child fields and not id's own left and
// right, so siblings are not taken.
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
    // An existing element is replaced whole, a storage with all its contents. If the tree was in
    // another order, destroy has already rebuilt it, and the insertion below goes in place.
    if (find(storage, name) != kNoStream) {
        const HRESULT hr = destroy(storage, name);
        if (FAILED(hr)) return hr;
    }
    id = allocEntry();
    DirEntry& e = m_entries[id];
    e = blankEntry();
    std::memcpy(e.name, name.data(), name.size() * sizeof(char16_t));
    // The stored length counts the closing zero: "e3" gives (2 + 1) * 2 = 6 bytes, which entryName
    // turns back into 2 units.
    e.nameBytes = static_cast<uint16_t>((name.size() + 1) * sizeof(char16_t));
    e.type = type;
    e.startSector = type == kStream ? kEndOfChain : 0;
    touchEntry(id);
    if (m_rebuild.count(storage)) {
        std::vector<uint32_t> members = children(storage);
        // The new entry is not linked yet, so children did not return it.
        members.push_back(id);
        rebuildTree(storage, std::move(members));
    } else {
        treeInsert(storage, id);
    }
    return S_OK;
}

HRESULT CompoundFile::destroy(uint32_t storage, std::u16string_view name) {
    if (!m_writable) return STG_E_ACCESSDENIED;
    if (m_failed) return STG_E_WRITEFAULT;
    const uint32_t target = find(storage, name);
    if (target == kNoStream) return STG_E_FILENOTFOUND;
    // The target is unlinked while names and links are intact; freeEntry blanks both, and the
    // search for its place would fail afterwards.
    if (m_rebuild.count(storage)) {
        std::vector<uint32_t> members = children(storage);
        members.erase(std::remove(members.begin(), members.end(), target), members.end());
        rebuildTree(storage, std::move(members));
    } else {
        treeRemove(storage, target);
    }
    std::vector<uint32_t> doomed;
    collectSubtree(target, doomed);
    for (uint32_t id : doomed) {
        // Only streams with bytes own sectors. The size still tells which table holds the chain,
        // so sectors are freed before the entry is blanked.
        if (m_entries[id].type == kStream && m_entries[id].sizeLow > 0) {
            std::vector<uint32_t> chain = chainOf(id);
            setChainLength(id, chain, 0, isMini(id, m_entries[id].sizeLow));
        }
    }
    for (uint32_t id : doomed) freeEntry(id);
    return S_OK;
}

} // namespace orlix::storage
