// SAFEARRAY: a descriptor with cDims bounds (rightmost dimension first in
// rgsabound, as COM stores them) preceded by its VARTYPE, and a data block in
// which the first index varies fastest.
#include "orlix/com.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The VARTYPE lives in a 16-byte prefix in front of the descriptor.
constexpr std::size_t kPrefix = 16;

// Valid only for descriptors from SafeArrayCreate, which allocates the prefix along with them.
VARTYPE& storedType(SAFEARRAY* psa) { return *reinterpret_cast<VARTYPE*>(reinterpret_cast<char*>(psa) - kPrefix); }

// Element size and feature flag of each supported element type; 0 = refused.
ULONG elementSize(VARTYPE vt, USHORT& features) {
    // The flag added below decides how clearElements, SafeArrayGetElement and SafeArrayPutElement
    // treat an element; types without one are copied as plain bytes.
    features = FADF_HAVEVARTYPE;
    switch (vt) {
    case VT_I1:
    case VT_UI1:
        return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return 4;
    case VT_R8:
    case VT_I8:
    case VT_UI8:
        return 8;
    case VT_BSTR:
        features |= FADF_BSTR;
        return sizeof(BSTR);
    case VT_UNKNOWN:
        features |= FADF_UNKNOWN;
        return sizeof(IUnknown*);
    case VT_DISPATCH:
        features |= FADF_DISPATCH;
        return sizeof(IDispatch*);
    case VT_VARIANT:
        features |= FADF_VARIANT;
        return sizeof(VARIANT);
    default:
        return 0;
    }
}

uint64_t elementCount(const SAFEARRAY* psa) {
    uint64_t n = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) n *= psa->rgsabound[i].cElements;
    return n;
}

// Bounds of dimension nDim (1 = leftmost) live at rgsabound[cDims - nDim].
const SAFEARRAYBOUND* bound(const SAFEARRAY* psa, UINT nDim) { return &psa->rgsabound[psa->cDims - nDim]; }

// Byte offset of an element, or -1 when an index is out of range.
int64_t elementOffset(const SAFEARRAY* psa, const LONG* indices) {
    // For a 2 x 3 array with lower bounds 0, element (1, 2) gives 1 * 1 + 2 * 2 = 5, which is byte
    // 20 with 4-byte elements. indices runs leftmost dimension first.
    uint64_t offset = 0, stride = 1;
    for (UINT d = 1; d <= psa->cDims; ++d) {
        const SAFEARRAYBOUND* b = bound(psa, d);
        // Widened first, since a large index minus a negative lower bound can exceed 32 bits.
        const int64_t rel = int64_t(indices[d - 1]) - b->lLbound;
        if (rel < 0 || rel >= int64_t(b->cElements)) return -1;
        offset += uint64_t(rel) * stride;
        stride *= b->cElements;
    }
    return int64_t(offset * psa->cbElements);
}

// Releases what the elements own but leaves the old pointers in place, so the data block must not
// be used afterwards.
void clearElements(SAFEARRAY* psa) {
    const uint64_t n = elementCount(psa);
    if (psa->fFeatures & FADF_BSTR) {
        auto* p = static_cast<BSTR*>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i) SysFreeString(p[i]);
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = static_cast<IUnknown**>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i)
            if (p[i]) p[i]->Release();
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* p = static_cast<VARIANT*>(psa->pvData);
        for (uint64_t i = 0; i < n; ++i) VariantClear(&p[i]);
    }
}

} // namespace

// Takes the bounds leftmost first. Null means bad arguments, an unsupported type, too much data or
// no memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    if (cDims == 0 || cDims > 64 || !rgsabound) return nullptr;
    USHORT features = 0;
    const ULONG cb = elementSize(vt, features);
    if (cb == 0) return nullptr;
    uint64_t total = cb;
    for (UINT i = 0; i < cDims; ++i) {
        total *= rgsabound[i].cElements;
        // Tested at each step: total is at most INT32_MAX before it is multiplied by a 32-bit
        // count, so the 64-bit product cannot wrap.
        if (total > uint64_t(INT32_MAX)) return nullptr;
    }
    const std::size_t descriptor = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    // Zeroing starts cLocks at 0. The data block is zeroed too, which makes its elements null
    // pointers or VT_EMPTY variants, so an array that was never filled can still be cleared.
    auto* block = static_cast<char*>(std::calloc(1, kPrefix + descriptor));
    if (!block) return nullptr;
    // An empty array still gets a data block so that AccessData gives a
    // usable pointer.
    void* data = std::calloc(total ? std::size_t(total) : 1, 1);
    if (!data) {
        std::free(block);
        return nullptr;
    }
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    storedType(psa) = vt;
    psa->cDims = static_cast<USHORT>(cDims);
    psa->fFeatures = features;
    psa->cbElements = cb;
    psa->pvData = data;
    // Stored in reverse: bounds of 2 and 3 elements are kept as 3, 2, and bound() maps them back.
    for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    return psa;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // A locked array is refused untouched, so a pointer from SafeArrayAccessData stays usable
    // until it is given back.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    clearElements(psa);
    std::free(psa->pvData);
    std::free(reinterpret_cast<char*>(psa) - kPrefix);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    *pvt = storedType(psa);
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = bound(psa, nDim)->lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive, so an empty dimension gives one less than its lower bound: -1
    // for lower bound 0.
    const SAFEARRAYBOUND* b = bound(psa, nDim);
    *plUbound = static_cast<LONG>(int64_t(b->lLbound) + int64_t(b->cElements) - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // Needs a matching SafeArrayUnaccessData; until then SafeArrayDestroy refuses the array.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    // Without a matching access the count would drop below zero.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

// The caller gets its own copy or reference and must free or release it. What pv held before is
// overwritten without being freed, variants included.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv) return E_INVALIDARG;
    const int64_t offset = elementOffset(psa, rgIndices);
    if (offset < 0) return DISP_E_BADINDEX;
    const char* src = static_cast<const char*>(psa->pvData) + offset;
    if (psa->fFeatures & FADF_BSTR) {
        BSTR s = *reinterpret_cast<const BSTR*>(src);
        // Copied by length, so embedded zeros survive.
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(pv) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        IUnknown* p = *reinterpret_cast<IUnknown* const*>(src);
        if (p) p->AddRef();
        *static_cast<IUnknown**>(pv) = p;
    } else if (psa->fFeatures & FADF_VARIANT) {
        auto* dst = static_cast<VARIANT*>(pv);
        VariantInit(dst);
        return VariantCopy(dst, reinterpret_cast<const VARIANT*>(src));
    } else {
        std::memcpy(pv, src, psa->cbElements);
    }
    return S_OK;
}

// pv differs by type: for strings and interfaces it is the BSTR or pointer itself, and null
// empties the slot; for variants and plain types it is the address of the value and must not be
// null.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices) return E_INVALIDARG;
    const int64_t offset = elementOffset(psa, rgIndices);
    if (offset < 0) return DISP_E_BADINDEX;
    char* dst = static_cast<char*>(psa->pvData) + offset;
    if (psa->fFeatures & FADF_BSTR) {
        auto* s = static_cast<BSTR>(pv);
        BSTR copy = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        // Freed after the copy is made: a failed copy leaves the slot as it was, and pv may be the
        // very string stored here.
        SysFreeString(*reinterpret_cast<BSTR*>(dst));
        *reinterpret_cast<BSTR*>(dst) = copy;
    } else if (psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
        auto* p = static_cast<IUnknown*>(pv);
        // AddRef comes before Release in case p is already in the slot and that is its last
        // reference.
        if (p) p->AddRef();
        auto*& slot = *reinterpret_cast<IUnknown**>(dst);
        if (slot) slot->Release();
        slot = p;
    } else if (psa->fFeatures & FADF_VARIANT) {
        if (!pv) return E_INVALIDARG;
        return VariantCopy(reinterpret_cast<VARIANT*>(dst), static_cast<const VARIANT*>(pv));
    } else {
        if (!pv) return E_INVALIDARG;
        std::memcpy(dst, pv, psa->cbElements);
    }
    return S_OK;
}
