// VARIANT lifetime: clearing frees what the variant owns (BSTR, interface
// reference, array); copying duplicates it.
#include "orlix/com.h"

#include <cstring>

namespace {

// Builds a new array of the same type and shape, then fills it. The result reaches *out only at
// the end, so an early return leaves null there. A null source counts as success with a null copy.
HRESULT copyArray(SAFEARRAY* src, SAFEARRAY** out) {
    *out = nullptr;
    if (!src) return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(src, &vt))) return E_INVALIDARG;
    const UINT dims = SafeArrayGetDim(src);
    SAFEARRAYBOUND bounds[64];
    // rgsabound lists the dimensions in the reverse of the order SafeArrayCreate takes, so they
    // are flipped here. An array created with bounds {4, n} stores {n, 4}; without the flip the
    // copy would have its dimensions swapped.
    for (UINT d = 0; d < dims; ++d) bounds[d] = src->rgsabound[dims - 1 - d];
    SAFEARRAY* copy = SafeArrayCreate(vt, dims, bounds);
    if (!copy) return E_OUTOFMEMORY;
    // The element count is the product over all dimensions; one empty dimension makes it 0 and
    // nothing is copied.
    uint64_t n = 1;
    for (UINT d = 0; d < dims; ++d) n *= bounds[d].cElements;
    if (src->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT)) {
        // Element-wise so that owned members are duplicated.
        for (uint64_t i = 0; i < n; ++i) {
            const char* s = static_cast<const char*>(src->pvData) + i * src->cbElements;
            char* d = static_cast<char*>(copy->pvData) + i * copy->cbElements;
            if (src->fFeatures & FADF_BSTR) {
                BSTR b = *reinterpret_cast<const BSTR*>(s);
                *reinterpret_cast<BSTR*>(d) = b ? SysAllocStringLen(b, SysStringLen(b)) : nullptr;
            } else if (src->fFeatures & FADF_VARIANT) {
                // VariantCopy clears its destination first, so the new element must already be a
                // valid variant. An element that holds an array comes back into this function.
                VariantCopy(reinterpret_cast<VARIANT*>(d), reinterpret_cast<const VARIANT*>(s));
            } else {
                IUnknown* p = *reinterpret_cast<IUnknown* const*>(s);
                if (p) p->AddRef();
                *reinterpret_cast<IUnknown**>(d) = p;
            }
        }
    } else {
        std::memcpy(copy->pvData, src->pvData, std::size_t(n * src->cbElements));
    }
    *out = copy;
    return S_OK;
}

} // namespace

void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    const VARTYPE vt = pvarg->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            if (pvarg->parray) {
                const HRESULT hr = SafeArrayDestroy(pvarg->parray);
                // Returning before the reset leaves the variant still owning the array, for
                // example when it is locked.
                if (FAILED(hr)) return hr;
            }
        } else if (vt == VT_BSTR) {
            SysFreeString(pvarg->bstrVal);
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (pvarg->punkVal) pvarg->punkVal->Release();
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    // The duplicate is built aside, so a failure below returns with the destination untouched.
    VARIANT copy = *pvargSrc;
    const VARTYPE vt = pvargSrc->vt;
    if (!(vt & VT_BYREF)) {
        if (vt & VT_ARRAY) {
            const HRESULT hr = copyArray(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (vt == VT_BSTR) {
            BSTR s = pvargSrc->bstrVal;
            copy.bstrVal = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
            if (s && !copy.bstrVal) return E_OUTOFMEMORY;
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            if (copy.punkVal) copy.punkVal->AddRef();
        }
    }
    // The old value goes only after the new one is complete. The source is not read from here on,
    // so it may even live inside what the destination owned.
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}
