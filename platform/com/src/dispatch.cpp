// The shared half of the table-driven IDispatch: name look-up and member
// selection; the per-member thunks do the argument work.
#include "orlix/com_dispatch.h"

#include <cmath>
#include <string>
#include <vector>

namespace orlix::com {

namespace {

// Ignores case for ASCII letters alone. The terminators are compared too, so "Item" against
// "Items" fails where 0 meets 's'. Neither string may be null.
bool sameName(const OLECHAR* wide, const char* ascii) {
    for (;; ++wide, ++ascii) {
        char16_t a = *wide, b = static_cast<unsigned char>(*ascii);
        if (a >= 'A' && a <= 'Z') a = char16_t(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char16_t(b - 'A' + 'a');
        if (a != b) return false;
        if (!a) return true;
    }
}

// A getter and its setter may share one id, so the kind has to match as well; the first match in
// table order wins.
const DispMember* findMember(const InterfaceDesc& desc, DISPID id, MemberKind kind) {
    for (std::size_t i = 0; i < desc.memberCount; ++i)
        if (desc.members[i].id == id && desc.members[i].kind == kind) return &desc.members[i];
    return nullptr;
}

// Follows one level of VT_VARIANT | VT_BYREF. A null pvarVal returns v itself, which the callers
// then refuse through their null byref test.
const VARIANT& deref(const VARIANT& v) {
    if (v.vt == (VT_VARIANT | VT_BYREF) && v.pvarVal) return *v.pvarVal;
    return v;
}

} // namespace

// Reads through references and writes out only on success. variantToDouble handles the floating
// types itself and hands integers back here, so the calls between the two end after one step.
bool variantToInt64(const VARIANT& in, int64_t& out) {
    const VARIANT& v = deref(in);
    const bool byref = (v.vt & VT_BYREF) != 0;
    if (byref && !v.byref) return false;
    switch (v.vt & ~VT_BYREF) {
    case VT_I1:
        out = byref ? *static_cast<const int8_t*>(v.byref) : int8_t(v.cVal);
        return true;
    case VT_UI1:
        out = byref ? *v.pbVal : v.bVal;
        return true;
    case VT_I2:
        out = byref ? *v.piVal : v.iVal;
        return true;
    // VARIANT_TRUE is -1, so a true value comes out as -1, not 1.
    case VT_BOOL:
        out = byref ? *v.pboolVal : v.boolVal;
        return true;
    case VT_UI2:
        out = byref ? *static_cast<const USHORT*>(v.byref) : v.uiVal;
        return true;
    case VT_I4:
    case VT_INT:
        out = byref ? *v.plVal : v.lVal;
        return true;
    case VT_UI4:
    case VT_UINT:
        out = byref ? *static_cast<const ULONG*>(v.byref) : v.ulVal;
        return true;
    case VT_I8:
        out = byref ? *v.pllVal : v.llVal;
        return true;
    case VT_UI8: {
        const ULONGLONG u = byref ? *static_cast<const ULONGLONG*>(v.byref) : v.ullVal;
        if (u > ULONGLONG(INT64_MAX)) return false;
        out = int64_t(u);
        return true;
    }
    case VT_R4:
    case VT_R8: {
        double d = 0;
        // The limit lies just under 2^63 (about 9.223e18), past which the cast is undefined; NaN
        // and infinities are refused for the same reason. nearbyint follows the current rounding
        // mode, by default half to even: 2.5 gives 2.
        if (!variantToDouble(v, d) || !std::isfinite(d) || std::fabs(d) > 9.2e18) return false;
        out = static_cast<int64_t>(std::nearbyint(d));
        return true;
    }
    default:
        return false;
    }
}

bool variantToDouble(const VARIANT& in, double& out) {
    const VARIANT& v = deref(in);
    const bool byref = (v.vt & VT_BYREF) != 0;
    if (byref && !v.byref) return false;
    switch (v.vt & ~VT_BYREF) {
    case VT_R4:
        out = byref ? *v.pfltVal : v.fltVal;
        return true;
    case VT_R8:
        out = byref ? *v.pdblVal : v.dblVal;
        return true;
    // Converted here because variantToInt64 refuses values above INT64_MAX.
    case VT_UI8:
        out = double(byref ? *static_cast<const ULONGLONG*>(v.byref) : v.ullVal);
        return true;
    default: {
        int64_t n = 0;
        if (!variantToInt64(v, n)) return false;
        out = double(n);
        return true;
    }
    }
}

// Position of a parameter name in a member's list, or -1.
static DISPID paramPosition(const DispMember& member, const OLECHAR* name) {
    if (!name || !member.paramNames) return DISPID_UNKNOWN;
    DISPID position = 0;
    std::string current;
    // The final terminator acts like one more comma, so the last name is tested too: in "row,col"
    // the name "COL" gives 1. An empty entry matches nothing but still counts as a position, and
    // spaces are not trimmed.
    for (const char* p = member.paramNames;; ++p) {
        if (*p == ',' || !*p) {
            if (!current.empty() && sameName(name, current.c_str())) return position;
            if (!*p) return DISPID_UNKNOWN;
            current.clear();
            ++position;
        } else {
            current.push_back(*p);
        }
    }
}

// The first name selects the member; the others are its parameters, whose ids are zero-based
// positions that positionalArguments later uses as slot numbers.
HRESULT dispatchGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids) {
    if (!names || !ids) return E_POINTER;
    if (count == 0) return S_OK;
    for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    if (!names[0]) return DISP_E_UNKNOWNNAME;
    bool found = false;
    for (std::size_t m = 0; m < desc.memberCount; ++m) {
        const DispMember& member = desc.members[m];
        if (!sameName(names[0], member.name)) continue;
        found = true;
        ids[0] = member.id;
        // A getter and its setter share the name; either may know a parameter.
        for (UINT i = 1; i < count; ++i)
            if (ids[i] == DISPID_UNKNOWN) ids[i] = paramPosition(member, names[i]);
    }
    if (!found) return DISP_E_UNKNOWNNAME;
    // One unknown parameter fails the call, though the ids already found stay in the array.
    for (UINT i = 1; i < count; ++i)
        if (ids[i] == DISPID_UNKNOWN) return DISP_E_UNKNOWNNAME;
    return S_OK;
}

namespace {

// Puts named arguments in their positions: the member then sees plain
// positional arguments (reversed, as DISPPARAMS holds them).
HRESULT positionalArguments(const DispMember& member, const DISPPARAMS& in, std::vector<VARIANT>& out) {
    const std::size_t arity = member.paramCount;
    if (in.cNamedArgs > in.cArgs || (in.cNamedArgs && !in.rgdispidNamedArgs)) return E_INVALIDARG;
    const UINT positional = in.cArgs - in.cNamedArgs;
    if (positional > arity) return DISP_E_BADPARAMCOUNT;
    std::vector<const VARIANT*> slots(arity, nullptr);
    // rgvarg runs last argument first, with the named ones at the front. For f(a, b, c) with c
    // named, cArgs is 3 and positional 2: slot 0 takes rgvarg[2], slot 1 takes rgvarg[1], and c is
    // rgvarg[0].
    for (UINT k = 0; k < positional; ++k) slots[k] = &in.rgvarg[in.cArgs - 1 - k];
    for (UINT j = 0; j < in.cNamedArgs; ++j) {
        const DISPID named = in.rgdispidNamedArgs[j];
        // DISPID_PROPERTYPUT marks the assigned value, which belongs to the last parameter:
        // position 1 with arity 2. With arity 0 it becomes -1 and is refused.
        const int64_t position = named == DISPID_PROPERTYPUT ? int64_t(arity) - 1 : int64_t(named);
        // An occupied slot means the same parameter was given twice.
        if (position < 0 || position >= int64_t(arity) || slots[std::size_t(position)]) return DISP_E_PARAMNOTFOUND;
        slots[std::size_t(position)] = &in.rgvarg[j];
    }
    std::size_t given = 0;
    while (given < arity && slots[given]) ++given;
    // Arguments may be missing at the end but not in the middle: with slots 0 and 2 filled, given
    // stops at 1 and slot 2 causes the error.
    for (std::size_t k = given; k < arity; ++k)
        if (slots[k]) return DISP_E_PARAMNOTOPTIONAL;
    out.clear();
    for (std::size_t k = given; k-- > 0;) out.push_back(*slots[k]); // shallow: the caller still owns them
    return S_OK;
}

} // namespace

// Picks the table entry by id and call kind, then runs its thunk on itf. Calls without named
// arguments pass straight through; others are reordered first.
HRESULT dispatchInvoke(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       UINT* argErr) {
    if (params && params->cArgs && !params->rgvarg) return E_INVALIDARG;
    const DispMember* member = nullptr;
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        member = findMember(desc, id, MemberKind::Put);
    } else {
        // Callers may set METHOD and PROPERTYGET together, so a method is tried first and a getter
        // second. A getter also answers a plain METHOD call.
        if (flags & DISPATCH_METHOD) member = findMember(desc, id, MemberKind::Method);
        if (!member && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)))
            member = findMember(desc, id, MemberKind::Get);
    }
    if (!member) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params || params->cNamedArgs == 0) return member->invoke(itf, params ? params : &none, result, argErr);
    std::vector<VARIANT> ordered;
    const HRESULT hr = positionalArguments(*member, *params, ordered);
    if (FAILED(hr)) return hr;
    DISPPARAMS plain{ordered.data(), nullptr, static_cast<UINT>(ordered.size()), 0};
    // No argErr on this path: an index into the reordered list need not match the caller's rgvarg.
    return member->invoke(itf, &plain, result, nullptr);
}

} // namespace orlix::com
