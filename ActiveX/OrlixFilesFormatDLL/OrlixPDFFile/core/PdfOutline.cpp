/*
 * Copies a document's outline into the content tree and finds the page behind an entry only when
 * it is asked for. Build walks the engine's items depth first under the document lock, giving each
 * entry a title and, for internal jumps, a CPdfOutlineTarget. That target keeps the shared
 * document state and its generation, so it can tell later whether the same document is still open.
 * CPdfContentItemCore calls it through EnsureResolved and stores the answer. Named destinations go
 * through FindDest, which tries the engine first and the name tree second.
 */
#include "core/PdfOutline.h"

#include "core/PdfText.h"

#include <Catalog.h>
#include <Outline.h>
#include <PDFDoc.h>
#include <Page.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <cmath>
#include <set>
#include <utility>

namespace {

// Ends the descent when kids in a damaged file lead back to their ancestors.
constexpr int kMaxNameTreeDepth = 64;

// A named destination is stored either as the array itself or as a dictionary holding it under /D.
// Other shapes and arrays the engine rejects give null.
std::unique_ptr<LinkDest> DestFromValue(const Object& value) {
    std::unique_ptr<LinkDest> dest;
    if (value.isArray()) {
        dest = std::make_unique<LinkDest>(value.getArray());
    } else if (value.isDict()) {
        const Object d = value.dictLookup("D");
        if (d.isArray()) dest = std::make_unique<LinkDest>(d.getArray());
    }
    return dest && dest->isOk() ? std::move(dest) : nullptr;
}

// Limits are the lowest and highest name below a node, compared bytewise with both ends included:
// "chap" lies within "b" to "f", "g1" does not. Missing or malformed limits count as a match, so
// that the node is still searched.
bool WithinLimits(const Object& kid, const std::string& name) {
    const Object limits = kid.dictLookup("Limits");
    if (!limits.isArray() || limits.arrayGetLength() != 2) return true;
    const Object low = limits.arrayGet(0), high = limits.arrayGet(1);
    if (!low.isString() || !high.isString()) return true;
    return low.getString()->toStr() <= name && name <= high.getString()->toStr();
}

// The engine looks only in the old /Dests dictionary when a document has
// one; names kept in the /Names tree are found here.
std::unique_ptr<LinkDest> FindInNameTree(PDFDoc* doc, const std::string& name) {
    const Object catalog = doc->getXRef()->getCatalog();
    if (!catalog.isDict()) return nullptr;
    const Object names = catalog.dictLookup("Names");
    if (!names.isDict()) return nullptr;
    Object node = names.dictLookup("Dests");
    for (int depth = 0; depth < kMaxNameTreeDepth && node.isDict(); ++depth) {
        const Object pairs = node.dictLookup("Names");
        if (pairs.isArray()) {
            // Keys and values alternate in one array, so a last key without a value is left out.
            // The scan is linear and does not depend on the keys being sorted.
            for (int i = 0; i + 1 < pairs.arrayGetLength(); i += 2) {
                const Object key = pairs.arrayGet(i);
                if (key.isString() && key.getString()->toStr() == name) return DestFromValue(pairs.arrayGet(i + 1));
            }
            return nullptr;
        }
        const Object kids = node.dictLookup("Kids");
        if (!kids.isArray()) return nullptr;
        Object next;
        // The first kid whose range admits the name is followed, without returning to its
        // siblings. If none does, next stays null and the loop ends.
        for (int i = 0; i < kids.arrayGetLength() && next.isNull(); ++i) {
            Object kid = kids.arrayGet(i);
            if (kid.isDict() && WithinLimits(kid, name)) next = std::move(kid);
        }
        node = std::move(next);
    }
    return nullptr;
}

} // namespace

// The result is either null or a usable destination: one the engine finds but marks as not ok is
// replaced by the tree's answer.
std::unique_ptr<LinkDest> PdfOutline::FindDest(PDFDoc* doc, const std::string& name) {
    const GooString key(name);
    std::unique_ptr<LinkDest> found = doc->findDest(&key);
    if (!found || !found->isOk()) found = FindInNameTree(doc, name);
    return found;
}

// The shared state may outlive the document it holds, so the generation is stored beside it for
// the comparison in Resolve.
CPdfOutlineTarget::CPdfOutlineTarget(std::shared_ptr<CPdfSharedState> state, uint64_t generation,
                                     std::optional<LinkDest> dest, std::optional<std::string> namedDest)
    : m_state(std::move(state)), m_generation(generation), m_dest(std::move(dest)), m_namedDest(std::move(namedDest)) {}

// The outputs are set to "no page" first, so each early return leaves -1 and 0.
void CPdfOutlineTarget::Resolve(int32_t& pageIndex, int32_t& offsetFromTop) const {
    pageIndex = -1;
    offsetFromTop = 0;
    PDFDoc* doc = m_state->doc.get();
    // A closed or reopened document is not the one this entry came from.
    if (!doc || m_state->generation != m_generation) return;
    std::unique_ptr<LinkDest> found;
    const LinkDest* dest = m_dest ? &*m_dest : nullptr;
    if (!dest && m_namedDest) {
        const GooString name(*m_namedDest);
        found = PdfOutline::FindDest(doc, *m_namedDest);
        dest = found.get();
    }
    if (!dest || !dest->isOk()) return;
    const int number = dest->isPageRef() ? doc->findPage(dest->getPageRef()) : dest->getPageNum();
    // Page numbers count from 1 here, and findPage gives 0 for a reference it cannot place.
    if (number < 1 || number > doc->getNumPages()) return;
    Page* page = doc->getPage(number);
    if (!page) return;
    pageIndex = number - 1;
    // A destination may leave the top unspecified; the page is then reported with offset 0.
    if (dest->getChangeTop()) {
        double ctm[6];
        page->getDefaultCTM(ctm, 72, 72, 0, false, true);
        // The left edge takes part because on a page turned by 90 degrees it decides the vertical
        // position. Upright and 792 points high, a top of 700 gives -700 + 792 = 92.
        const double y = ctm[1] * dest->getLeft() + ctm[3] * dest->getTop() + ctm[5];
        // Points above the page and non-finite values become 0, and large ones are capped before
        // the cast, which would otherwise be undefined.
        offsetFromTop = std::isfinite(y) && y > 0 ? int32_t(std::fmin(y, 2147483647.0)) : 0;
    }
}

// pageIndex doubles as the marker for work still to do. An entry without a target, such as a
// heading or a web link, is settled at once without taking the lock.
void CPdfContentItemCore::EnsureResolved() {
    if (m_data.pageIndex != CFileContentItemData::kUnresolved) return;
    if (!m_target) {
        m_data.pageIndex = CFileContentItemData::kNoDestination;
        return;
    }
    std::scoped_lock lock(m_target->Lock());
    // Tested again because another caller may have finished the entry while this one waited for
    // the lock.
    if (m_data.pageIndex != CFileContentItemData::kUnresolved) return;
    int32_t page = -1, offset = 0;
    m_target->Resolve(page, offset);
    m_data.offsetFromTop = offset;
    m_data.pageIndex = page;
}

int32_t CPdfContentItemCore::PageIndex() {
    EnsureResolved();
    return m_data.pageIndex;
}

// The offset has meaning only once the page is known, so this resolves as well and the two getters
// can be called in either order.
int32_t CPdfContentItemCore::OffsetFromTop() {
    EnsureResolved();
    return m_data.offsetFromTop;
}

namespace {

// Lives only for one Build call, which holds the document lock all the while; it keeps references
// to its arguments and owns just the set of objects seen.
class COutlineBuilder {
public:
    COutlineBuilder(CPdfDocument& document, CFileContentTree& tree, const PdfOutlineItemFactory& factory)
        : m_document(document), m_tree(tree), m_factory(factory) {}

    // Recursion is bounded by kMaxDepth; every outline object is read once,
    // so a loop in the file cannot multiply the entries.
    void AddList(const std::vector<OutlineItem*>* items, int depth) {
        if (!items) return;
        for (OutlineItem* item : *items) {
            if (!item) continue;
            const Ref ref = item->getRef();
            // An object met a second time is skipped with its whole subtree. Items without a valid
            // reference cannot be recognised this way and rely on the depth limit.
            if (ref != Ref::INVALID() && !m_seen.insert(std::make_pair(ref.num, ref.gen)).second) continue;
            SPdfOutlineEntryInit init;
            init.title = Title(*item);
            init.target = MakeTarget(item->getAction());
            IFileContentEntry* entry = m_factory(init);
            if (!entry) continue;
            const bool added = m_tree.AddItem(entry);
            // Gives up the reference obtained from the factory, whether or not the tree accepted
            // the entry, so it has to come before the test of added.
            entry->EntryRelease();
            if (!added) continue;
            if (depth < PdfOutline::kMaxDepth) {
                // The engine reads the kids only when an item is opened; before that getKids has
                // nothing to return.
                item->open();
                AddList(item->getKids(), depth + 1);
            }
            // Balances the successful AddItem after the kids are done, so the next sibling lands
            // on this level. Skipped items must not reach it.
            m_tree.GotoParent();
        }
    }

private:
    // The engine reads titles as UTF-16 or PDFDocEncoding; PDF 2.0 titles in
    // UTF-8 are read from the entry's own string.
    std::u16string Title(const OutlineItem& item) const {
        const Ref ref = item.getRef();
        if (ref != Ref::INVALID()) {
            const Object entry = m_document.Doc()->getXRef()->fetch(ref);
            if (entry.isDict()) {
                const Object title = entry.dictLookup("Title");
                // A search backwards from position 0 can match only at the start, which makes this
                // a prefix test for the UTF-8 mark.
                if (title.isString() && title.getString()->toStr().rfind("\xEF\xBB\xBF", 0) == 0)
                    return PdfText::InfoStringToUtf16(title.getString()->toStr());
            }
        }
        return PdfText::CodePointsToUtf16(item.getTitle(), item.getTitle() ? item.getTitleLength() : 0);
    }

    // Only jumps within the document get a target; for other actions the null pointer later makes
    // the entry report no destination. The destination or name is copied because the action
    // belongs to the engine's outline, while the entry may be kept longer.
    std::shared_ptr<CPdfOutlineTarget> MakeTarget(const LinkAction* action) {
        if (!action || action->getKind() != actionGoTo) return nullptr;
        const auto* go = static_cast<const LinkGoTo*>(action);
        std::optional<LinkDest> dest;
        std::optional<std::string> named;
        if (go->getDest())
            dest.emplace(*go->getDest());
        else if (go->getNamedDest())
            named.emplace(go->getNamedDest()->toStr());
        else
            return nullptr;
        const auto& state = m_document.State();
        return std::make_shared<CPdfOutlineTarget>(state, state->generation, std::move(dest), std::move(named));
    }

    CPdfDocument& m_document;
    CFileContentTree& m_tree;
    const PdfOutlineItemFactory& m_factory;
    // Object and generation numbers of the items already visited, across all levels.
    std::set<std::pair<int, int>> m_seen;
};

} // namespace

void PdfOutline::Build(CPdfDocument& document, CFileContentTree& tree, const PdfOutlineItemFactory& factory) {
    std::scoped_lock lock(document.Lock());
    // Cleared before the checks, so a closed document or one without an outline leaves an empty
    // tree, not the previous entries.
    tree.Clear();
    PDFDoc* doc = document.Doc();
    if (!doc) return;
    Outline* outline = doc->getOutline();
    if (!outline) return;
    // Top-level items have depth 1. Those at kMaxDepth are still added, but their kids are not.
    COutlineBuilder(document, tree, factory).AddList(outline->getItems(), 1);
    tree.GotoRoot();
}
