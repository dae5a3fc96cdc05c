#include "DjVuOutline.h"

#include "ChunkReader.h"
#include "DjVuLinks.h"
#include "core/BZZStream.h"
#include "core/DjVuDocument.h"
#include "outline/FileContentTree.h"
#include "text/Utf.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// 24-bit length, then that many bytes; the text ends at its first NUL.
std::string ReadText(CChunkReader& in) {
    const uint32_t length = in.Be(3);
    std::string text;
    constexpr uint32_t kPiece = 65536;
    while (text.size() < length && !in.IsEOF()) {
        const size_t old = text.size();
        const uint32_t want = std::min<uint32_t>(kPiece, length - static_cast<uint32_t>(old));
        text.resize(old + want);
        text.resize(old + in.Read(text.data() + old, want));
    }
    text.resize(strnlen(text.data(), text.size()));
    return text;
}

} // namespace

namespace DjVuOutline {

std::vector<SDjVuBookmark> Parse(const uint8_t* data, uint32_t size, bool compressed) {
    std::vector<SDjVuBookmark> out;
    if (!data || size == 0) return out;
    try {
        CChunkReader in(data, size, compressed);
        const uint32_t total = in.Be(2);
        // Children still to read at each open level; the top level reads
        // until the total is reached.
        std::vector<uint32_t> pending{UINT32_MAX};
        while (out.size() < total && !pending.empty()) {
            if (pending.back() == 0) {
                pending.pop_back();
                continue;
            }
            uint8_t children = 0;
            if (in.Read(&children, 1) != 1) break; // no record begins past the end
            --pending.back();
            SDjVuBookmark bookmark;
            bookmark.depth = static_cast<int32_t>(pending.size()) - 1;
            bookmark.title = Utf::Utf8ToUtf16(ReadText(in));
            bookmark.url = ReadText(in);
            out.push_back(std::move(bookmark));
            if (children == 0) continue;
            if (static_cast<int32_t>(pending.size()) >= kMaxDepth) break;
            pending.push_back(children);
        }
    } catch (const std::bad_alloc&) {
        // Keep the bookmarks read so far.
    }
    return out;
}

std::vector<SDjVuBookmark> Load(CDjVuDocument& document) {
    CIffChunk* navm = document.GetOutlineChunk();
    if (!navm) return {};
    std::vector<SDjVuBookmark> bookmarks = Parse(navm->GetData(), navm->GetSize());
    // A bookmark has no page of its own: relative targets resolve to none.
    for (SDjVuBookmark& b : bookmarks) b.pageIndex = DjVuAnnotations::ParseLinkTarget(b.url, document, -1);
    return bookmarks;
}

void BuildTree(const std::vector<SDjVuBookmark>& bookmarks, CFileContentTree& tree,
               const std::function<IFileContentEntry*(const SDjVuBookmark&)>& create) {
    tree.Clear();
    int32_t level = 0;      // depth of the cursor below the root
    int32_t skipBelow = -1; // a bookmark left out: its descendants go too
    for (const SDjVuBookmark& b : bookmarks) {
        if (skipBelow >= 0 && b.depth > skipBelow) continue;
        skipBelow = -1;
        while (level > b.depth && tree.GotoParent()) --level;
        if (level != b.depth) continue; // a depth jump: no parent to hang it on
        IFileContentEntry* item = create(b);
        if (!item) {
            skipBelow = b.depth;
            continue;
        }
        if (tree.AddItem(item)) ++level;
        item->EntryRelease();
    }
    tree.GotoRoot();
}

} // namespace DjVuOutline
