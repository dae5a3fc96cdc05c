/*
 * Keeps page geometry in a vector indexed by page number; the valid flag separates filled records
 * from the zeroed ones that appear when a later page makes the vector grow.
 */
#include "outline/PageInfoCache.h"

#include <new>
#include <stdexcept>

bool CPageInfoCache::SetPageInfo(uint32_t index, int32_t format, int32_t width, int32_t height, int32_t hres,
                                 int32_t vres) {
    if (index >= kMaxPages) return false;
    try {
        // Growing may move the records, so a pointer obtained from Find must not be kept across
        // this call.
        if (index >= m_pages.size()) m_pages.resize(static_cast<size_t>(index) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    SPageInfo& info = m_pages[index];
    info.format = format;
    info.width = width;
    info.height = height;
    info.horizontalResolution = hres;
    info.verticalResolution = vres;
    info.valid = 1;
    return true;
}

const SPageInfo* CPageInfoCache::Find(int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= m_pages.size()) return nullptr;
    const SPageInfo& info = m_pages[static_cast<size_t>(index)];
    return info.valid == 1 ? &info : nullptr;
}
