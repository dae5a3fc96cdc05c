// The bookmarks of a multi-page document (its NAVM chunk) as outline
// records in reading order, and their transfer into the kit's content tree.
#pragma once

#include "base/BaseObject.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CDjVuDocument;
class CFileContentTree;
class IFileContentEntry;

struct SDjVuBookmark {
    int32_t depth = 0; // 0 for a top-level bookmark
    std::u16string title;
    std::string url; // UTF-8 as stored
    int32_t pageIndex = -1;
};

namespace DjVuOutline {

// Bookmarks deeper than this end the outline.
constexpr int32_t kMaxDepth = 256;

// The NAVM payload in pre-order (BZZ-compressed, or the decoded records
// when compressed is false). Parsing stops at the announced total, at the
// end of the stream and at the depth cap; what was read is kept.
std::vector<SDjVuBookmark> Parse(const uint8_t* data, uint32_t size, bool compressed = true);

// The document's bookmarks with their targets resolved (-1 when a target
// names no page of the document); empty without a NAVM chunk.
std::vector<SDjVuBookmark> Load(CDjVuDocument& document);

// Clears the tree and adds one item per bookmark, children under their
// parent. create makes an item for a bookmark and returns it with one
// reference (which is released here once the tree holds its own), or null
// to leave out the bookmark and its children. The cursor ends on the root.
void BuildTree(const std::vector<SDjVuBookmark>& bookmarks, CFileContentTree& tree,
               const std::function<IFileContentEntry*(const SDjVuBookmark&)>& create);

} // namespace DjVuOutline
