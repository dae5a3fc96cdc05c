// Table-driven IDispatch. Each dual interface declares once which members it
// dispatches (name, DISPID, kind); the parameter types and the call itself
// are derived from the C++ member declaration:
//
//   template <> struct orlix::com::DispatchTable<IFoo> {
//       static constexpr DispMember members[] = {
//           ORLIX_DISP_METHOD(IFoo, Open, 1, "Path"),
//           ORLIX_DISP_PROPGET(IFoo, Count, 10, "pVal"),  // calls get_Count
//           ORLIX_DISP_PROPPUT(IFoo, Count, 10, "value"), // calls put_Count
//       };
//       static constexpr InterfaceDesc desc{"IFoo", IID_IFoo, members, std::size(members)};
//   };
//
// GetIDsOfNames answers member names and, after them, parameter names (a
// parameter's DISPID is its position); Invoke takes named arguments.
// Invoke converts scalar arguments (long, double, BSTR, VARIANT_BOOL,
// unsigned long, IUnknown*) from VARIANTs, passes VT_BYREF variants to [out]
// parameters, and returns a trailing [out] parameter that has no argument as
// the result. Members taking records (tagRECT, tagPOINT) or raw buffers are
// named and listed but answer DISP_E_BADVARTYPE.
#pragma once

#include "orlix/com.h"

#include <array>
#include <cstddef>
#include <limits>
#include <new>
#include <tuple>
#include <type_traits>

namespace orlix::com {

enum class MemberKind : WORD { Method = DISPATCH_METHOD, Get = DISPATCH_PROPERTYGET, Put = DISPATCH_PROPERTYPUT };

// Calls the member on an interface pointer of the member's own interface.
using InvokeThunk = HRESULT (*)(void* itf, DISPPARAMS* params, VARIANT* result, UINT* argErr);

struct DispMember {
    const char* name;
    DISPID id;
    MemberKind kind;
    InvokeThunk invoke;
    const VARTYPE* paramTypes; // VT_BYREF marks an [out] parameter
    std::size_t paramCount;
    const char* paramNames; // "Index,Zoom,ppImage": DISPID of a parameter = its position
};

// A parameter-name list is empty (names not published) or names every
// parameter; checked at compile time.
template <std::size_t Arity>
consteval const char* checkedParamNames(const char* names) {
    if (!*names) return names;
    std::size_t count = 1;
    for (const char* p = names; *p; ++p)
        if (*p == ',') ++count;
    if (count != Arity) throw "parameter names do not match the member's parameters";
    return names;
}

struct InterfaceDesc {
    const char* name;
    GUID iid;
    const DispMember* members;
    std::size_t memberCount;
};

// Specialised next to each dispatchable interface.
template <class I>
struct DispatchTable;

// Shared by every dual interface implementation (libOrlixCom).
HRESULT dispatchGetIDsOfNames(const InterfaceDesc& desc, LPOLESTR* names, UINT count, DISPID* ids);
HRESULT dispatchInvoke(const InterfaceDesc& desc, void* itf, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                       UINT* argErr);

// Numeric value of a VARIANT (VT_BYREF followed); false when not numeric.
bool variantToInt64(const VARIANT& v, int64_t& out);
bool variantToDouble(const VARIANT& v, double& out);

namespace detail {

// Argument adapters: prepare() takes the caller's VARIANT (NULL when absent),
// get() gives the C++ argument, finish() hands a result back.
template <class T, class = void>
struct Arg {
    static constexpr VARTYPE vt = VT_RECORD;
    static constexpr bool supported = false;
    static constexpr bool out = false;
    HRESULT prepare(VARIANT*) { return DISP_E_BADVARTYPE; }
    T get() { return T{}; }
    void finish(VARIANT*, bool) {}
};

template <class T, VARTYPE VT>
struct IntegerIn {
    static constexpr VARTYPE vt = VT;
    static constexpr bool supported = true;
    static constexpr bool out = false;
    T value{};
    HRESULT prepare(VARIANT* v) {
        if (!v) return DISP_E_PARAMNOTOPTIONAL;
        int64_t n = 0;
        if (!variantToInt64(*v, n)) return DISP_E_TYPEMISMATCH;
        if (n < int64_t(std::numeric_limits<T>::min()) || n > int64_t(std::numeric_limits<T>::max()))
            return DISP_E_OVERFLOW;
        value = static_cast<T>(n);
        return S_OK;
    }
    T get() { return value; }
    void finish(VARIANT*, bool) {}
};

template <>
struct Arg<LONG> : IntegerIn<LONG, VT_I4> {};
template <>
struct Arg<ULONG> : IntegerIn<ULONG, VT_UI4> {};

template <>
struct Arg<VARIANT_BOOL> {
    static constexpr VARTYPE vt = VT_BOOL;
    static constexpr bool supported = true;
    static constexpr bool out = false;
    VARIANT_BOOL value = VARIANT_FALSE;
    HRESULT prepare(VARIANT* v) {
        if (!v) return DISP_E_PARAMNOTOPTIONAL;
        int64_t n = 0;
        if (!variantToInt64(*v, n)) return DISP_E_TYPEMISMATCH;
        value = n ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    VARIANT_BOOL get() { return value; }
    void finish(VARIANT*, bool) {}
};

template <>
struct Arg<double> {
    static constexpr VARTYPE vt = VT_R8;
    static constexpr bool supported = true;
    static constexpr bool out = false;
    double value = 0;
    HRESULT prepare(VARIANT* v) {
        if (!v) return DISP_E_PARAMNOTOPTIONAL;
        return variantToDouble(*v, value) ? S_OK : DISP_E_TYPEMISMATCH;
    }
    double get() { return value; }
    void finish(VARIANT*, bool) {}
};

// [in] BSTR stays the caller's.
template <>
struct Arg<BSTR> {
    static constexpr VARTYPE vt = VT_BSTR;
    static constexpr bool supported = true;
    static constexpr bool out = false;
    BSTR value = nullptr;
    HRESULT prepare(VARIANT* v) {
        if (!v) return DISP_E_PARAMNOTOPTIONAL;
        if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
        if (v->vt == VT_BSTR)
            value = v->bstrVal;
        else if (v->vt == (VT_BSTR | VT_BYREF) && v->pbstrVal)
            value = *v->pbstrVal;
        else
            return DISP_E_TYPEMISMATCH;
        return S_OK;
    }
    BSTR get() { return value; }
    void finish(VARIANT*, bool) {}
};

template <>
struct Arg<IUnknown*> {
    static constexpr VARTYPE vt = VT_UNKNOWN;
    static constexpr bool supported = true;
    static constexpr bool out = false;
    IUnknown* value = nullptr;
    HRESULT prepare(VARIANT* v) {
        if (!v) return DISP_E_PARAMNOTOPTIONAL;
        if (v->vt == (VT_VARIANT | VT_BYREF) && v->pvarVal) v = v->pvarVal;
        if (v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH)
            value = v->punkVal;
        else if (v->vt != VT_EMPTY && v->vt != VT_NULL)
            return DISP_E_TYPEMISMATCH;
        return S_OK;
    }
    IUnknown* get() { return value; }
    void finish(VARIANT*, bool) {}
};

// [out] parameters: written through a VT_BYREF argument of the same type, or,
// when the argument is absent, returned as the result.
template <class U, VARTYPE VT>
struct OutArg {
    static constexpr VARTYPE vt = VARTYPE(VT | VT_BYREF);
    static constexpr bool supported = true;
    static constexpr bool out = true;
    U value{};
    U* target = &value;
    bool byref = false;
    HRESULT prepare(VARIANT* v) {
        if (!v) return S_OK;
        if (v->vt != (VT | VT_BYREF) || !v->byref) return DISP_E_TYPEMISMATCH;
        target = static_cast<U*>(v->byref);
        byref = true;
        return S_OK;
    }
    U* get() { return target; }
    void finish(VARIANT* result, bool succeeded) {
        if (byref) return;
        if (result && succeeded) {
            VariantClear(result);
            result->vt = VT;
            store(*result);
        } else {
            VARIANT drop;
            VariantInit(&drop);
            drop.vt = VT;
            store(drop);
            VariantClear(&drop);
        }
    }
    void store(VARIANT& v) {
        if constexpr (VT == VT_I4)
            v.lVal = value;
        else if constexpr (VT == VT_UI4)
            v.ulVal = value;
        else if constexpr (VT == VT_R8)
            v.dblVal = value;
        else if constexpr (VT == VT_BOOL)
            v.boolVal = value;
        else if constexpr (VT == VT_BSTR)
            v.bstrVal = value;
        else if constexpr (VT == (VT_ARRAY | VT_I4))
            v.parray = value;
        else
            v.punkVal = value; // interface pointers are IUnknown-compatible
    }
};

template <>
struct Arg<LONG*> : OutArg<LONG, VT_I4> {};
template <>
struct Arg<ULONG*> : OutArg<ULONG, VT_UI4> {};
template <>
struct Arg<double*> : OutArg<double, VT_R8> {};
template <>
struct Arg<VARIANT_BOOL*> : OutArg<VARIANT_BOOL, VT_BOOL> {};
template <>
struct Arg<BSTR*> : OutArg<BSTR, VT_BSTR> {};
template <>
struct Arg<SAFEARRAY**> : OutArg<SAFEARRAY*, VARTYPE(VT_ARRAY | VT_I4)> {};
template <class T>
struct Arg<T**, std::enable_if_t<std::is_base_of_v<IUnknown, T>>>
    : OutArg<IUnknown*, std::is_base_of_v<IDispatch, T> ? VT_DISPATCH : VT_UNKNOWN> {
    T** get() { return reinterpret_cast<T**>(this->target); }
};

template <auto M>
struct Member;

template <class I, class... A, HRESULT (I::*M)(A...)>
struct Member<M> {
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr std::array<VARTYPE, arity> types{Arg<A>::vt...};
    static constexpr bool lastIsOut() {
        if constexpr (arity == 0)
            return false;
        else
            return (types[arity - 1] & VT_BYREF) != 0;
    }

    static HRESULT invoke(void* itf, DISPPARAMS* params, VARIANT* result, UINT* argErr) {
        if constexpr (!(Arg<A>::supported && ...)) {
            return DISP_E_BADVARTYPE;
        } else {
            const UINT count = params ? params->cArgs : 0;
            constexpr bool trailingOut = lastIsOut();
            if (!(count == arity || (trailingOut && count + 1 == arity))) return DISP_E_BADPARAMCOUNT;
            std::tuple<Arg<A>...> args;
            HRESULT hr = S_OK;
            std::size_t index = 0;
            auto prepare = [&](auto& arg) {
                const std::size_t k = index++;
                if (FAILED(hr)) return;
                VARIANT* v = k < count ? &params->rgvarg[count - 1 - k] : nullptr;
                hr = arg.prepare(v);
                if (FAILED(hr) && argErr) *argErr = static_cast<UINT>(count - 1 - k);
            };
            std::apply([&](auto&... arg) { (prepare(arg), ...); }, args);
            if (FAILED(hr)) return hr;
            if (result) VariantInit(result);
            try {
                hr = std::apply([&](auto&... arg) { return (static_cast<I*>(itf)->*M)(arg.get()...); }, args);
            } catch (const std::bad_alloc&) {
                hr = E_OUTOFMEMORY;
            } catch (...) {
                hr = E_UNEXPECTED;
            }
            std::apply([&](auto&... arg) { (arg.finish(result, SUCCEEDED(hr)), ...); }, args);
            return hr;
        }
    }
};

} // namespace detail

#define ORLIX_DISP_MEMBER_(I, fn, display, id, kind, names)                                                            \
    ::orlix::com::DispMember {                                                                                         \
        display, id, ::orlix::com::MemberKind::kind, &::orlix::com::detail::Member<&I::fn>::invoke,                    \
            ::orlix::com::detail::Member<&I::fn>::types.data(), ::orlix::com::detail::Member<&I::fn>::arity,           \
            ::orlix::com::checkedParamNames<::orlix::com::detail::Member<&I::fn>::arity>(names)                        \
    }
// The optional last argument names the parameters: "Index,pVal".
#define ORLIX_DISP_METHOD(I, name, id, ...) ORLIX_DISP_MEMBER_(I, name, #name, id, Method, "" __VA_ARGS__)
#define ORLIX_DISP_PROPGET(I, name, id, ...) ORLIX_DISP_MEMBER_(I, get_##name, #name, id, Get, "" __VA_ARGS__)
#define ORLIX_DISP_PROPPUT(I, name, id, ...) ORLIX_DISP_MEMBER_(I, put_##name, #name, id, Put, "" __VA_ARGS__)

} // namespace orlix::com
