// A small dual interface and the identifiers of the test modules
// (test_module.cpp built eight times with TEST_MODULE_INDEX 0..7).
#pragma once

#include "orlix/com.h"
#include "orlix/com_descriptor.h"
#include "orlix/com_dispatch.h"

#include <iterator>

// Declares an interface that can be called through its vtable or by number through IDispatch, and
// derives the identifiers of the test modules. The DispatchTable rows tie each id to a method and
// its parameter names, so a changed signature must be changed there as well. TestRecord serves as
// a parameter that cannot be passed through Invoke.
struct TestRecord {
    LONG a;
    LONG b;
};

// The order of the methods fixes the vtable layout, so modules and clients must be built from the
// same declaration.
struct ITestCounter : IDispatch {
    virtual HRESULT get_Value(LONG* pVal) = 0;
    virtual HRESULT put_Value(LONG newVal) = 0;
    virtual HRESULT Add(LONG a, double b, LONG* pSum) = 0;
    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT put_Name(BSTR newVal) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT get_Colour(ULONG* pVal) = 0;
    virtual HRESULT Self(IUnknown** ppUnk) = 0;
    // 0 = S_FALSE, 1 = throws runtime_error, 2 = throws bad_alloc, other = E_FAIL
    virtual HRESULT Fail(LONG how) = 0;
    virtual HRESULT Span(TestRecord r) = 0;

protected:
    ~ITestCounter() = default;
};
ORLIX_DECLARE_IID(ITestCounter, "6A0F3C1E-2B4D-4E5F-8A9B-0C1D2E3F4A5B")

// A second interface that the test class does not implement.
struct ITestMissing : IUnknown {
protected:
    ~ITestMissing() = default;
};
ORLIX_DECLARE_IID(ITestMissing, "6A0F3C1E-2B4D-4E5F-8A9B-0C1D2E3F4AFF")

template <>
struct orlix::com::DispatchTable<ITestCounter> {
    // A getter and its setter share one id and are told apart by the call's flags. The position of
    // a name in the list is the id of that parameter.
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(ITestCounter, Value, 1, "pVal"),  ORLIX_DISP_PROPPUT(ITestCounter, Value, 1, "value"),
        ORLIX_DISP_METHOD(ITestCounter, Add, 2, "a,b,pSum"), ORLIX_DISP_PROPGET(ITestCounter, Name, 3, "pVal"),
        ORLIX_DISP_PROPPUT(ITestCounter, Name, 3, "value"),  ORLIX_DISP_PROPGET(ITestCounter, Flag, 4),
        ORLIX_DISP_PROPGET(ITestCounter, Colour, 5, "pVal"), ORLIX_DISP_METHOD(ITestCounter, Self, 6, "ppUnk"),
        ORLIX_DISP_METHOD(ITestCounter, Fail, 7, "how"),     ORLIX_DISP_METHOD(ITestCounter, Span, 8, "r"),
    };
    static constexpr InterfaceDesc desc{"ITestCounter", IID_ITestCounter, members, std::size(members)};
};

// Class and module identity of test module number i.
constexpr CLSID testClassId(int i) {
    GUID g = orlix::com::guid("7B1E0000-3C2D-4F10-9A8B-112233445566");
    // Index 3 turns 7B1E0000 into 7B1E0003. The class, library and application bases lie 0x1000
    // apart, so indexes 0 to 7 cannot collide.
    g.Data1 += static_cast<uint32_t>(i);
    return g;
}
constexpr GUID testLibId(int i) {
    GUID g = orlix::com::guid("7B1E1000-3C2D-4F10-9A8B-112233445566");
    g.Data1 += static_cast<uint32_t>(i);
    return g;
}
constexpr GUID testAppId(int i) {
    GUID g = orlix::com::guid("7B1E2000-3C2D-4F10-9A8B-112233445566");
    g.Data1 += static_cast<uint32_t>(i);
    return g;
}
