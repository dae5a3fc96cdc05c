// The test class: a counter answering ITestCounter (default) and a
// connection point; shared by the in-process tests and the test modules.
#pragma once

#include "orlix/com_server.h"
#include "test_interfaces.h"

#include <new>
#include <stdexcept>
#include <string>

// Implements ITestCounter on top of a stored number and string, and names ITestEvents as its one
// event interface. Calls reach the methods directly through the vtable or by way of Invoke and the
// dispatch tables. The class is a template over its ClassInfo, so one body can serve several
// separately identified classes.
struct ITestEvents : IDispatch {
protected:
    ~ITestEvents() = default;
};
ORLIX_DECLARE_IID(ITestEvents, "6A0F3C1E-2B4D-4E5F-8A9B-0C1D2E3F4A77")
template <>
struct orlix::com::DispatchTable<ITestEvents> {
    static constexpr InterfaceDesc desc{"ITestEvents", IID_ITestEvents, nullptr, 0};
};

template <const orlix::com::ClassInfo& Info>
class CTestCounter final
    : public orlix::com::CComObject<CTestCounter<Info>, ITestCounter, orlix::com::ConnectionPoints<ITestEvents>> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = Info;
    // Each ClassInfo gives its own instantiation and so its own counter. It is atomic because the
    // last release may happen on any thread.
    static inline std::atomic<int> destroyed{0};
    ~CTestCounter() override { ++destroyed; }

    HRESULT get_Value(LONG* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = m_value;
        return S_OK;
    }
    HRESULT put_Value(LONG v) override {
        m_value = v;
        return S_OK;
    }
    // The cast drops the fraction of b towards zero before adding, so Add(1, 2.9) gives 3.
    HRESULT Add(LONG a, double b, LONG* pSum) override {
        if (!pSum) return E_POINTER;
        *pSum = a + static_cast<LONG>(b);
        return S_OK;
    }
    HRESULT get_Name(BSTR* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = SysAllocStringLen(m_name.data(), static_cast<UINT>(m_name.size()));
        return S_OK;
    }
    HRESULT put_Name(BSTR v) override {
        return orlix::com::guarded([&] {
            // A null BSTR counts as an empty string of length 0. Taking the length from
            // SysStringLen keeps embedded zeros, and the guard turns a failed allocation into a
            // code.
            m_name.assign(v ? v : u"", SysStringLen(v));
            return S_OK;
        });
    }
    HRESULT get_Flag(VARIANT_BOOL* pVal) override {
        *pVal = m_value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_Colour(ULONG* pVal) override {
        *pVal = 0xFFEEDDCCu;
        return S_OK;
    }
    HRESULT Self(IUnknown** ppUnk) override {
        // The query adds a reference for the caller to release.
        return this->internalQueryInterface(IID_IUnknown, reinterpret_cast<void**>(ppUnk));
    }
    HRESULT Fail(LONG how) override {
        return orlix::com::guarded([&]() -> HRESULT {
            if (how == 0) return S_FALSE;
            if (how == 1) throw std::runtime_error("reader fault");
            if (how == 2) throw std::bad_alloc();
            return E_FAIL;
        });
    }
    HRESULT Span(TestRecord) override { return S_OK; }

    std::size_t sinks() { return this->m_point.sinkCount(); }

private:
    LONG m_value = 0;
    std::u16string m_name;
};
