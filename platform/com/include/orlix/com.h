// The COM and OLE Automation surface of the project: types, result codes,
// the standard interfaces and the runtime functions exported by libOrlixCom.
// Binary rules follow COM (vtable order, reference counting, BSTR length
// prefix, SAFEARRAY layout); widths follow LP64: automation `long` is int32_t
// and OLECHAR is char16_t.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- base types
using HRESULT = int32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using DISPID = int32_t;
using LCID = uint32_t;
using SCODE = int32_t;

// True has all 16 bits set, so a comparison with 1 or with a C++ true fails. Test for a value
// other than VARIANT_FALSE instead.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// The first three fields are native integers and Data4 is a plain byte array, so on a
// little-endian machine the bytes in memory are not in the order of the text form.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    friend constexpr bool operator==(const GUID& a, const GUID& b) {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i]) return false;
        return true;
    }
};
// GUIDs cross the binary interface by address, so both sides must agree on 16 bytes without
// padding.
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

namespace orlix::com {

constexpr int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
// Returns false on any other shape.
constexpr bool parseGuid(const char* s, std::size_t n, GUID& out) {
    // The length n does not count a terminator. A braced text of 38 characters is reduced to the
    // 36 inside, so the offsets below hold for both forms.
    if (n == 38) {
        if (s[0] != '{' || s[37] != '}') return false;
        ++s;
        n = 36;
    }
    if (n != 36) return false;
    uint8_t bytes[16] = {};
    int bi = 0;
    for (std::size_t i = 0; i < 36;) {
        // The dashes follow groups of 8, 4, 4 and 4 digits. These groups are even in length, so a
        // digit pair never straddles a dash, and the last pair is read at 34 and 35, within the
        // text.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
            ++i;
            continue;
        }
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes[bi++] = static_cast<uint8_t>(hi * 16 + lo);
        i += 2;
    }
    // The output is written only after the whole text was accepted, so a failed parse leaves it
    // unchanged. The first byte is the most significant: "B196B286" becomes 0xB196B286 on any byte
    // order. Widening to uint32_t first keeps the shift by 24 out of the sign bit of int.
    out.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    out.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    // The last two groups of the text are kept as bytes in text order, with no swapping.
    for (int i = 0; i < 8; ++i) out.Data4[i] = bytes[8 + i];
    return true;
}

// N counts the literal's terminator, hence N - 1 below. The function runs only at compile time,
// where reaching a throw is an error, so a malformed literal stops the build instead of yielding a
// wrong identifier.
template <std::size_t N>
consteval GUID guid(const char (&text)[N]) {
    GUID g{};
    if (!parseGuid(text, N - 1, g)) throw "malformed GUID literal";
    return g;
}

// Upper-case "{XXXXXXXX-...}" form, 38 characters plus the terminator.
void guidToString(const GUID& g, char out[39]);

// Interface identifier of an interface type, declared next to it with
// ORLIX_DECLARE_IID.
template <class T>
struct InterfaceId;

// An interface without ORLIX_DECLARE_IID has no definition of InterfaceId, so asking for its
// identifier fails to compile.
template <class T>
constexpr const GUID& uuidOf() {
    return InterfaceId<T>::value;
}

} // namespace orlix::com

// Use this at global scope, after the interface is declared, with a plain unqualified name,
// because the name is pasted into IID_ and the specialization reopens orlix::com by its qualified
// name. ORLIX_DECLARE_IID(IStream, ...) yields both IID_IStream and uuidOf<IStream>(), which refer
// to one object. The macro ends in a semicolon of its own.
#define ORLIX_DECLARE_IID(Interface, text)                                                                             \
    inline constexpr GUID IID_##Interface = ::orlix::com::guid(text);                                                  \
    template <>                                                                                                        \
    struct orlix::com::InterfaceId<Interface> {                                                                        \
        static constexpr const GUID& value = IID_##Interface;                                                          \
    };

inline constexpr GUID GUID_NULL{};

// ---------------------------------------------------------------- result codes
constexpr HRESULT S_OK = 0;
// This is a success code: SUCCEEDED(S_FALSE) is true. Callers that need to tell it from S_OK must
// compare the value.
constexpr HRESULT S_FALSE = 1;
// The literal does not fit a signed 32-bit integer, so it is written unsigned and cast. The set
// top bit makes the result negative, here -2147467263, which is what FAILED tests.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202u);
// This has the same value as SELFREG_E_CLASS. Codes in this range get their meaning from the
// interface or function that returned them, and the two names cannot both be cases of one switch.
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);
constexpr HRESULT DISP_E_OVERFLOW = static_cast<HRESULT>(0x8002000Au);
constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000Fu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);

// Storage calls have their own family of codes, with values distinct from the general ones.
// STG_E_INVALIDPOINTER, for instance, does not compare equal to E_POINTER, so handle both where
// either may arrive.
constexpr HRESULT STG_E_INVALIDFUNCTION = static_cast<HRESULT>(0x80030001u);
constexpr HRESULT STG_E_FILENOTFOUND = static_cast<HRESULT>(0x80030002u);
constexpr HRESULT STG_E_PATHNOTFOUND = static_cast<HRESULT>(0x80030003u);
constexpr HRESULT STG_E_TOOMANYOPENFILES = static_cast<HRESULT>(0x80030004u);
constexpr HRESULT STG_E_ACCESSDENIED = static_cast<HRESULT>(0x80030005u);
constexpr HRESULT STG_E_INVALIDHANDLE = static_cast<HRESULT>(0x80030006u);
constexpr HRESULT STG_E_INSUFFICIENTMEMORY = static_cast<HRESULT>(0x80030008u);
constexpr HRESULT STG_E_INVALIDPOINTER = static_cast<HRESULT>(0x80030009u);
constexpr HRESULT STG_E_NOMOREFILES = static_cast<HRESULT>(0x80030012u);
constexpr HRESULT STG_E_WRITEFAULT = static_cast<HRESULT>(0x8003001Du);
constexpr HRESULT STG_E_READFAULT = static_cast<HRESULT>(0x8003001Eu);
constexpr HRESULT STG_E_SHAREVIOLATION = static_cast<HRESULT>(0x80030020u);
constexpr HRESULT STG_E_LOCKVIOLATION = static_cast<HRESULT>(0x80030021u);
constexpr HRESULT STG_E_FILEALREADYEXISTS = static_cast<HRESULT>(0x80030050u);
constexpr HRESULT STG_E_INVALIDPARAMETER = static_cast<HRESULT>(0x80030057u);
constexpr HRESULT STG_E_MEDIUMFULL = static_cast<HRESULT>(0x80030070u);
constexpr HRESULT STG_E_INVALIDHEADER = static_cast<HRESULT>(0x800300FBu);
constexpr HRESULT STG_E_INVALIDNAME = static_cast<HRESULT>(0x800300FCu);
constexpr HRESULT STG_E_UNIMPLEMENTEDFUNCTION = static_cast<HRESULT>(0x800300FEu);
constexpr HRESULT STG_E_INVALIDFLAG = static_cast<HRESULT>(0x800300FFu);
constexpr HRESULT STG_E_REVERTED = static_cast<HRESULT>(0x80030102u);
constexpr HRESULT STG_E_DOCFILECORRUPT = static_cast<HRESULT>(0x80030109u);

// Only the sign decides, so positive codes such as S_FALSE count as success.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---------------------------------------------------------------- constants
enum : DWORD {
    // The value is zero and cannot be found with a bit test. Multithreaded is the absence of
    // COINIT_APARTMENTTHREADED.
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};
enum : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

// These are bits, and a caller may set several: a call that could be a method or a property read
// passes 0x3. Test single bits rather than comparing the whole word.
enum : WORD {
    DISPATCH_METHOD = 0x1,
    DISPATCH_PROPERTYGET = 0x2,
    DISPATCH_PROPERTYPUT = 0x4,
    DISPATCH_PROPERTYPUTREF = 0x8,
};
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
// In a property put, the new value travels as a named argument carrying this identifier in
// rgdispidNamedArgs.
constexpr DISPID DISPID_PROPERTYPUT = -3;

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_RECORD = 36,
    // The next two are modifiers added to an element type. VT_ARRAY | VT_I4 is 0x2003, and masking
    // that with VT_TYPEMASK gives back 3, VT_I4.
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Structured storage access modes.
enum : DWORD {
    // Access and sharing modes are numbers within a field, not single bits. STGM_SHARE_DENY_READ
    // (0x30) contains the bits of both 0x10 and 0x20, so testing for STGM_SHARE_EXCLUSIVE with &
    // also matches it. Mask with 0x70 for sharing, or 0x3 for access, and compare.
    STGM_READ = 0x00000000,
    STGM_WRITE = 0x00000001,
    STGM_READWRITE = 0x00000002,
    STGM_SHARE_DENY_NONE = 0x00000040,
    STGM_SHARE_DENY_READ = 0x00000030,
    STGM_SHARE_DENY_WRITE = 0x00000020,
    STGM_SHARE_EXCLUSIVE = 0x00000010,
    STGM_PRIORITY = 0x00040000,
    STGM_CREATE = 0x00001000,
    STGM_CONVERT = 0x00020000,
    // This and STGM_DIRECT are zero, the defaults that apply when STGM_CREATE, STGM_CONVERT or
    // STGM_TRANSACTED is not set. They cannot be tested for directly.
    STGM_FAILIFTHERE = 0x00000000,
    STGM_DIRECT = 0x00000000,
    STGM_TRANSACTED = 0x00010000,
    STGM_DELETEONRELEASE = 0x04000000,
    STGM_SIMPLE = 0x08000000,
};
enum : DWORD { STGC_DEFAULT = 0 };
enum STGTY : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2, STGTY_LOCKBYTES = 3, STGTY_PROPERTY = 4 };
enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1, STATFLAG_NOOPEN = 2 };

// Signed, because a seek may move backwards; its unsigned counterpart below carries sizes and
// absolute positions. Only the 64-bit view is declared, so code goes through QuadPart.
union LARGE_INTEGER {
    int64_t QuadPart;
};
union ULARGE_INTEGER {
    uint64_t QuadPart;
};

// One 64-bit time split into halves, which keeps the alignment at 4 bytes. Widen the high half to
// 64 bits before shifting it by 32 to join them.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Element description returned by IStorage::Stat / IStream::Stat; the name is
// task memory (CoTaskMemFree) unless STATFLAG_NONAME was given.
struct STATSTG {
    LPOLESTR pwcsName;
    // Holds a STGTY value, which tells whether the element is a storage or a stream.
    DWORD type;
    ULARGE_INTEGER cbSize;
    FILETIME mtime;
    FILETIME ctime;
    FILETIME atime;
    DWORD grfMode;
    DWORD grfLocksSupported;
    CLSID clsid;
    DWORD grfStateBits;
    DWORD reserved;
};

// ---------------------------------------------------------------- SAFEARRAY, VARIANT
struct SAFEARRAYBOUND {
    // A count, not an upper bound. The last index is lLbound + cElements - 1: with a lower bound
    // of 1 and 3 elements, the indexes run from 1 to 3.
    ULONG cElements;
    LONG lLbound;
};

// The header has variable length: bounds after the first lie beyond the declared struct. With
// 8-byte pointers it takes 32 bytes for one dimension and 8 more for each further one, so three
// dimensions need 48. Copying the struct by value loses the extra bounds.
struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1]; // cDims entries, rightmost dimension first
};

enum : USHORT {
    FADF_AUTO = 0x0001,
    FADF_STATIC = 0x0002,
    FADF_FIXEDSIZE = 0x0010,
    FADF_BSTR = 0x0100,
    FADF_UNKNOWN = 0x0200,
    FADF_DISPATCH = 0x0400,
    FADF_VARIANT = 0x0800,
    FADF_HAVEVARTYPE = 0x0080,
};

struct IUnknown;
struct IDispatch;

// The tag vt says which union member is valid, so set both together and read no other member. With
// VT_BYREF the value is a pointer to storage held elsewhere: VT_I4 uses lVal, VT_BYREF | VT_I4
// uses plVal. Members overlap, so writing a short one such as iVal leaves the remaining bytes as
// they were.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        char cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        // These two pointers are the widest member and set the size of the union to 16 bytes.
        struct {
            void* pvRecord;
            void* pRecInfo;
        } record;
    };
};
// Four 16-bit fields take 8 bytes and the union 16. Arrays of VARIANT, such as rgvarg, are stepped
// through by this size, so caller and callee must agree on it.
static_assert(sizeof(VARIANT) == 24);
using VARIANTARG = VARIANT;

// For a call f(a, b, c), rgvarg[0] is c and rgvarg[2] is a, so positional parameter i is at
// rgvarg[cArgs - 1 - i]. Named arguments come first in the array, matched one to one with the
// cNamedArgs entries of rgdispidNamedArgs, and are included in cArgs.
struct DISPPARAMS {
    VARIANTARG* rgvarg; // arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Meaningful when Invoke returns DISP_E_EXCEPTION. By Automation's rules the caller then frees the
// three strings, and if pfnDeferredFillIn is set, calls it first to have the fields filled in.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// ---------------------------------------------------------------- interfaces
// COM interfaces: pure virtual, no data, no virtual destructor (the vtable
// holds exactly the listed methods in order).
struct ITypeInfo; // never implemented: GetTypeInfoCount answers 0

struct IUnknown {
    // A successful query hands out a pointer with a reference already added, which the caller must
    // Release.
    virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, so
    // lifetime stays with Release, and no destructor slots enter the vtable. The derived
    // interfaces repeat this for the same reason.
    ~IUnknown() = default;
};
ORLIX_DECLARE_IID(IUnknown, "00000000-0000-0000-C000-000000000046")

struct IClassFactory : IUnknown {
    // A non-null pUnkOuter asks for aggregation. A class that does not support it answers
    // CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};
ORLIX_DECLARE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046")

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // The first name is the member and any others are its parameters, so rgDispId needs room for
    // cNames entries.
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    // On an argument error, puArgErr receives an index into rgvarg, which counts from the last
    // argument.
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};
ORLIX_DECLARE_IID(IDispatch, "00020400-0000-0000-C000-000000000046")

struct IConnectionPointContainer;
struct IEnumConnections;
struct IEnumConnectionPoints;

struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The cookie returned here is what Unadvise later takes to end the connection. The connection
    // point holds a reference to the sink in between, so a forgotten Unadvise keeps the sink
    // alive.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};
ORLIX_DECLARE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07")

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};
ORLIX_DECLARE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07")

struct IEnumConnections : IUnknown {
    // When fewer items remain than were asked for, Next returns S_FALSE, which passes SUCCEEDED.
    // Loop on S_OK or on the fetched count. The caller releases pUnk in each entry received.
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;

protected:
    ~IEnumConnections() = default;
};
ORLIX_DECLARE_IID(IEnumConnections, "B196B287-BAB4-101A-B69C-00AA00341D07")

struct IEnumConnectionPoints : IUnknown {
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;

protected:
    ~IEnumConnectionPoints() = default;
};
ORLIX_DECLARE_IID(IEnumConnectionPoints, "B196B285-BAB4-101A-B69C-00AA00341D07")

struct ISequentialStream : IUnknown {
    // Reaching the end shows as a count below cb and need not be a failure code, so check *pcbRead
    // before using the buffer.
    virtual HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) = 0;
    virtual HRESULT Write(const void* pv, ULONG cb, ULONG* pcbWritten) = 0;

protected:
    ~ISequentialStream() = default;
};
ORLIX_DECLARE_IID(ISequentialStream, "0C733A30-2A1C-11CE-ADE5-00AA0044773D")

struct IStream : ISequentialStream {
    // This is the sixth vtable slot, after three from IUnknown and two from ISequentialStream.
    // Adding or reordering methods in a base shifts this and all later slots and breaks binaries
    // built against the old order.
    virtual HRESULT Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER libNewSize) = 0;
    virtual HRESULT CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead, ULARGE_INTEGER* pcbWritten) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;
    // The clone works on the same bytes but has its own seek position.
    virtual HRESULT Clone(IStream** ppstm) = 0;

protected:
    ~IStream() = default;
};
ORLIX_DECLARE_IID(IStream, "0000000C-0000-0000-C000-000000000046")

struct IEnumSTATSTG : IUnknown {
    // The names in the returned entries are task memory, to be freed by the caller with
    // CoTaskMemFree.
    virtual HRESULT Next(ULONG celt, STATSTG* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumSTATSTG** ppenum) = 0;

protected:
    ~IEnumSTATSTG() = default;
};
ORLIX_DECLARE_IID(IEnumSTATSTG, "0000000D-0000-0000-C000-000000000046")

using SNB = OLECHAR**;

struct IStorage : IUnknown {
    virtual HRESULT CreateStream(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                 IStream** ppstm) = 0;
    virtual HRESULT OpenStream(const OLECHAR* pwcsName, void* reserved1, DWORD grfMode, DWORD reserved2,
                               IStream** ppstm) = 0;
    virtual HRESULT CreateStorage(const OLECHAR* pwcsName, DWORD grfMode, DWORD reserved1, DWORD reserved2,
                                  IStorage** ppstg) = 0;
    // The exclusion list snbExclude is an array of string pointers ended by a null pointer, as it
    // has no separate count.
    virtual HRESULT OpenStorage(const OLECHAR* pwcsName, IStorage* pstgPriority, DWORD grfMode, SNB snbExclude,
                                DWORD reserved, IStorage** ppstg) = 0;
    virtual HRESULT CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* pstgDest) = 0;
    virtual HRESULT MoveElementTo(const OLECHAR* pwcsName, IStorage* pstgDest, const OLECHAR* pwcsNewName,
                                  DWORD grfFlags) = 0;
    virtual HRESULT Commit(DWORD grfCommitFlags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** ppenum) = 0;
    virtual HRESULT DestroyElement(const OLECHAR* pwcsName) = 0;
    virtual HRESULT RenameElement(const OLECHAR* pwcsOldName, const OLECHAR* pwcsNewName) = 0;
    // The order here is creation, access, modification, while STATSTG lists modification first.
    // All three parameters share one type, so the compiler does not catch a swap.
    virtual HRESULT SetElementTimes(const OLECHAR* pwcsName, const FILETIME* pctime, const FILETIME* patime,
                                    const FILETIME* pmtime) = 0;
    virtual HRESULT SetClass(REFCLSID clsid) = 0;
    // Only bits set in grfMask change. With state 0x5, mask 0x4 and bits 0, the result is 0x1.
    virtual HRESULT SetStateBits(DWORD grfStateBits, DWORD grfMask) = 0;
    virtual HRESULT Stat(STATSTG* pstatstg, DWORD grfStatFlag) = 0;

protected:
    ~IStorage() = default;
};
ORLIX_DECLARE_IID(IStorage, "0000000B-0000-0000-C000-000000000046")

// ---------------------------------------------------------------- runtime (libOrlixCom)
#define ORLIX_COM_API extern "C" __attribute__((visibility("default")))

ORLIX_COM_API HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
// Balance this with each successful CoInitializeEx on the same thread, including one that returned
// S_FALSE.
ORLIX_COM_API void CoUninitialize();
ORLIX_COM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                                       void** ppv);
ORLIX_COM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
ORLIX_COM_API void* CoTaskMemAlloc(size_t cb);
ORLIX_COM_API void CoTaskMemFree(void* pv);

ORLIX_COM_API BSTR SysAllocString(const OLECHAR* psz);
// The length is given in OLECHAR units, so embedded zeros can be kept, whereas SysAllocString
// stops at the first zero.
ORLIX_COM_API BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
// A BSTR points just past its length prefix, not at the start of its allocation, so it must not go
// to free, delete or CoTaskMemFree.
ORLIX_COM_API void SysFreeString(BSTR bstrString);
// Read from the prefix and given in characters, not bytes: a three-letter string occupies 6 bytes
// of text and reports 3.
ORLIX_COM_API UINT SysStringLen(BSTR pbstr);

ORLIX_COM_API SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound);
ORLIX_COM_API HRESULT SafeArrayDestroy(SAFEARRAY* psa);
ORLIX_COM_API UINT SafeArrayGetDim(SAFEARRAY* psa);
// Dimensions are numbered from 1 here and in SafeArrayGetUBound, whose result is the last valid
// index, so loops run up to and including it.
ORLIX_COM_API HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound);
ORLIX_COM_API HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound);
ORLIX_COM_API HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);
// Pair a successful call with SafeArrayUnaccessData. The array stays locked in between and cannot
// be destroyed.
ORLIX_COM_API HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
ORLIX_COM_API HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
ORLIX_COM_API HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt);
ORLIX_COM_API HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv);

// Use this on raw storage. It sets the tag without releasing anything, so running it on a VARIANT
// that owns a string or interface leaks that value.
ORLIX_COM_API void VariantInit(VARIANTARG* pvarg);
// Acts on the tag, so the argument must have been initialized; stray bytes in vt could make it
// free a pointer that was never set.
ORLIX_COM_API HRESULT VariantClear(VARIANTARG* pvarg);
// The destination is cleared before the copy, so it too must hold an initialized VARIANT.
ORLIX_COM_API HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
