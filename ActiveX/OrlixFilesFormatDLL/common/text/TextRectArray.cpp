/*
 * Copies rectangles into a new SAFEARRAY that the caller must destroy.
 */
#include "text/TextRectArray.h"

#include <cstring>

SAFEARRAY* CreateTextRectArray(const std::vector<STextRect>& rects) {
    // At 16 bytes per rectangle, the limit keeps the data size within INT32_MAX.
    if (rects.empty() || rects.size() > size_t(INT32_MAX / 16)) return nullptr;
    // The first dimension (four values of one rectangle) varies fastest.
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {ULONG(rects.size()), 0}};
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
    if (!psa) return nullptr;
    void* data = nullptr;
    if (SafeArrayAccessData(psa, &data) != S_OK || !data) {
        SafeArrayDestroy(psa);
        return nullptr;
    }
    static_assert(sizeof(STextRect) == 4 * sizeof(LONG));
    // Each rectangle is one column, so a single block copy suffices.
    std::memcpy(data, rects.data(), rects.size() * sizeof(STextRect));
    SafeArrayUnaccessData(psa);
    return psa;
}
