/*
 * Packs rectangles into a 4 x n SAFEARRAY of VT_I4 and unpacks them, as block copies. Text
 * rectangles are first converted to tagRECT and then take the same path. The reader accepts
 * exactly the shape the writer makes, plus n = 0.
 */
#include "interfaces/RectArray.h"

#include <cstring>

namespace orlix::readers {

SAFEARRAY* CreateRectArray(const std::vector<tagRECT>& rects) {
    // Rejecting larger counts first keeps the cast to ULONG lossless; at the limit there are 4 *
    // 0x1FFFFFFF = 0x7FFFFFFC elements.
    if (rects.empty() || rects.size() > 0x1FFFFFFF) return nullptr;
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {static_cast<ULONG>(rects.size()), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_I4, 2, bounds);
    if (!array) return nullptr;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    static_assert(sizeof(tagRECT) == 4 * sizeof(LONG));
    std::memcpy(data, rects.data(), rects.size() * sizeof(tagRECT));
    SafeArrayUnaccessData(array);
    return array;
}

SAFEARRAY* CreateTextRectArray(const std::vector<STextRect>& rects) {
    std::vector<tagRECT> converted;
    converted.reserve(rects.size());
    for (const STextRect& r : rects) converted.push_back(tagRECT{r.left, r.top, r.right, r.bottom});
    return CreateRectArray(converted);
}

bool ReadRectArray(SAFEARRAY* array, std::vector<tagRECT>& out) {
    out.clear();
    VARTYPE vt = VT_EMPTY;
    LONG lb0 = -1, ub0 = -1, lb1 = -1, ub1 = -1;
    if (!array || FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_I4 || SafeArrayGetDim(array) != 2 ||
        FAILED(SafeArrayGetLBound(array, 1, &lb0)) || FAILED(SafeArrayGetUBound(array, 1, &ub0)) ||
        FAILED(SafeArrayGetLBound(array, 2, &lb1)) || FAILED(SafeArrayGetUBound(array, 2, &ub1)))
        return false;
    // An empty second dimension has upper bound -1, hence the test against -1 and not 0: -1 + 1
    // gives n = 0, while 2 gives three rectangles.
    if (lb0 != 0 || ub0 != 3 || lb1 != 0 || ub1 < -1) return false;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return false;
    out.resize(static_cast<std::size_t>(ub1 + 1));
    if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(tagRECT));
    SafeArrayUnaccessData(array);
    return true;
}

} // namespace orlix::readers
