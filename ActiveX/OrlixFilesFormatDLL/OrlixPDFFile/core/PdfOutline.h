// The document outline: entries are read at open into the reader's
// content tree; each item keeps a copy of its destination and resolves it
// to a page index and an offset from the top only when first asked.
#pragma once

#include "core/PdfDocument.h"
#include "outline/FileContentItemData.h"
#include "outline/FileContentTree.h"

#include <Link.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

// Where an outline entry goes, held without pointers into the document: the
// shared state and the generation of the document it was read from.
class CPdfOutlineTarget {
public:
    CPdfOutlineTarget(std::shared_ptr<CPdfSharedState> state, uint64_t generation, std::optional<LinkDest> dest,
                      std::optional<std::string> namedDest);

    // Page index (-1 when there is none) and offset from the top in points;
    // the caller holds the state's lock.
    void Resolve(int32_t& pageIndex, int32_t& offsetFromTop) const;
    std::recursive_mutex& Lock() const { return m_state->mutex; }

private:
    std::shared_ptr<CPdfSharedState> m_state;
    uint64_t m_generation;
    std::optional<LinkDest> m_dest;
    std::optional<std::string> m_namedDest;
};

// The body of a PDF outline item: the kit's fields plus the lazy target.
class CPdfContentItemCore {
public:
    CFileContentItemData& Data() { return m_data; }
    void SetTarget(std::shared_ptr<CPdfOutlineTarget> target) { m_target = std::move(target); }
    // Both resolve on first use; an item of a closed document answers -1.
    int32_t PageIndex();
    int32_t OffsetFromTop();

private:
    void EnsureResolved();

    CFileContentItemData m_data;
    std::shared_ptr<CPdfOutlineTarget> m_target;
};

struct SPdfOutlineEntryInit {
    std::u16string title;
    std::shared_ptr<CPdfOutlineTarget> target; // null: no go-to action
};

// Creates one item with its creator's reference, or nullptr (the entry and
// its children are then left out).
using PdfOutlineItemFactory = std::function<IFileContentEntry*(SPdfOutlineEntryInit&)>;

namespace PdfOutline {
// Outline levels read; deeper entries are left out.
constexpr int kMaxDepth = 256;

// A named destination from the old /Dests dictionary or the /Names tree.
std::unique_ptr<LinkDest> FindDest(PDFDoc* doc, const std::string& name);

// Clears the tree and fills it from the open document's outline.
void Build(CPdfDocument& document, CFileContentTree& tree, const PdfOutlineItemFactory& factory);
} // namespace PdfOutline
