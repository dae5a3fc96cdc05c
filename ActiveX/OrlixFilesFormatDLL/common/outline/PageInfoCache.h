// Per-page geometry of an open document, filled on the first question about
// a page and read afterwards. Owned by one reader object and guarded by its
// lock; emptied when the document closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct SPageInfo {
    int32_t width = 0; // at zoom 1, in the reader's page units
    int32_t height = 0;
    int32_t horizontalResolution = 0; // dots per inch of the width
    int32_t verticalResolution = 0;
    int32_t format = 0; // pixel kind that GetPage produces
    uint32_t valid = 0; // 1 once filled
};
static_assert(sizeof(SPageInfo) == 24);

class CPageInfoCache {
public:
    // No document has more pages; a larger index is refused rather than
    // allocated.
    static constexpr uint32_t kMaxPages = 1u << 24;

    // Grows the array to index + 1 records when needed (new records zero)
    // and fills the record at index. False when index is kMaxPages or more
    // or memory runs out.
    bool SetPageInfo(uint32_t index, int32_t format, int32_t width, int32_t height, int32_t hres, int32_t vres);

    // The record at index when it has been filled; nullptr otherwise.
    const SPageInfo* Find(int64_t index) const;

    size_t Count() const { return m_pages.size(); }
    void Clear() { m_pages.clear(); }

private:
    std::vector<SPageInfo> m_pages;
};
