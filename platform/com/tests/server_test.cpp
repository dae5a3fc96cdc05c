// The server helpers in process: QueryInterface rules, reference counting
// across threads, the table-driven IDispatch, connection points, the
// exception guard and the class factory.
#include "test_counter.h"

#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <thread>

namespace {

// Drives a counter object through raw interface pointers in one process and checks result codes,
// out parameters and reference counts. Tests obtain interfaces with query, lay out arguments in
// the right-to-left order Invoke expects, often with Args, and then read results, counts or the
// destroyed counter. DispatchTest keeps one object and its IDispatch for a single test, while Sink
// plays the client that wants events. References taken by a test must be given back before it
// checks a count, and internalRelease drops the one that came from create.
constexpr orlix::com::ClassInfo kLocalInfo{orlix::com::guid("7B1E9999-3C2D-4F10-9A8B-112233445566"),
                                           "OrlixComTestLocal.Counter.1", "OrlixComTestLocal.Counter", "Local Counter"};
using Counter = CTestCounter<kLocalInfo>;

// The pointer returned carries its own reference, which the caller must release; a refused
// interface gives null. The cast from void* is valid only because the IID asked for is the one
// that belongs to I.
template <class I>
I* query(IUnknown* unk) {
    void* p = nullptr;
    return SUCCEEDED(unk->QueryInterface(orlix::com::uuidOf<I>(), &p)) ? static_cast<I*>(p) : nullptr;
}

TEST(QueryInterface, IdentityIsStableAcrossInterfaces) {
    Counter* obj = Counter::create();
    ASSERT_NE(obj, nullptr);
    IUnknown* unk = obj->identity();
    ITestCounter* counter = query<ITestCounter>(unk);
    IConnectionPointContainer* cpc = query<IConnectionPointContainer>(unk);
    IDispatch* disp = query<IDispatch>(unk);
    ASSERT_TRUE(counter && cpc && disp);
    // COM lets other interfaces of an object differ in address, but a query for IUnknown must give
    // the same pointer from each of them, since clients compare these pointers to tell objects
    // apart.
    IUnknown* fromCounter = query<IUnknown>(counter);
    IUnknown* fromCpc = query<IUnknown>(cpc);
    EXPECT_EQ(fromCounter, fromCpc);
    EXPECT_EQ(fromCounter, unk);
    EXPECT_EQ(static_cast<IDispatch*>(counter), disp) << "IDispatch is the default interface";
    ITestCounter* again = query<ITestCounter>(cpc);
    EXPECT_EQ(again, counter);
    // Six successful queries added six references and identity added none, so these six releases
    // must bring the count back to the single reference from create.
    for (IUnknown* p : {static_cast<IUnknown*>(counter), static_cast<IUnknown*>(cpc), static_cast<IUnknown*>(disp),
                        fromCounter, fromCpc, static_cast<IUnknown*>(again)})
        p->Release();
    EXPECT_EQ(obj->refCountForTesting(), 1u);
    obj->internalRelease();
}

TEST(QueryInterface, UnknownInterfaceAndNullOut) {
    Counter* obj = Counter::create();
    IUnknown* unk = obj->identity();
    // Starts as a non-null value so that a QueryInterface that left the out pointer untouched on
    // failure would be caught.
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(unk->QueryInterface(IID_ITestMissing, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr) << "out pointer cleared on failure";
    EXPECT_EQ(unk->QueryInterface(IID_ITestCounter, nullptr), E_POINTER);
    EXPECT_EQ(unk->QueryInterface(IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(obj->refCountForTesting(), 1u);
    obj->internalRelease();
}

// The barrier lets both threads reach Release together. A decrement that was not atomic could let
// both see zero, or neither, so each round demands exactly one zero.
TEST(ReferenceCount, TwoThreadsReleasingLastReferencesDeleteOnce) {
    const int before = Counter::destroyed.load();
    constexpr int kRounds = 2000;
    for (int round = 0; round < kRounds; ++round) {
        Counter* obj = Counter::create();
        IUnknown* unk = obj->identity();
        // With the reference from create this makes two, one for each thread to give back; the
        // test must not touch the object after the threads start.
        unk->AddRef();
        std::barrier start(2);
        std::atomic<int> zeros{0};
        auto release = [&] {
            start.arrive_and_wait();
            if (unk->Release() == 0) ++zeros;
        };
        std::thread a(release), b(release);
        a.join();
        b.join();
        ASSERT_EQ(zeros.load(), 1);
    }
    // The counter is static and also counts objects destroyed by other tests in the process, so
    // only the difference over the 2000 rounds is compared.
    EXPECT_EQ(Counter::destroyed.load() - before, kRounds);
}

// Builds DISPPARAMS from arguments given left to right.
struct Args {
    std::vector<VARIANT> v; // reversed
    DISPID named = DISPID_PROPERTYPUT;
    // Points into v and, after put, at named, so an Args must outlive the call that uses it, and a
    // copy would still point into the original.
    DISPPARAMS params{};
    explicit Args(std::initializer_list<VARIANT> items) : v(items.begin(), items.end()) {
        std::reverse(v.begin(), v.end());
        params = {v.data(), nullptr, static_cast<UINT>(v.size()), 0};
    }
    // A property put has to name its new value DISPID_PROPERTYPUT. Named arguments come first in
    // rgvarg, and after the reversal index 0 holds the last argument given, which is the value.
    DISPPARAMS* put() {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
        return &params;
    }
};

VARIANT i4(LONG x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
VARIANT i2(SHORT x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = x;
    return v;
}
VARIANT r8(double x) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
// Borrows the string without copying it, so the caller still frees s and must not also clear this
// VARIANT.
VARIANT bstr(BSTR s) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = s;
    return v;
}

// Each test gets a fresh object held by two references, one from create and one from query, and
// TearDown gives back both.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        obj = Counter::create();
        disp = query<IDispatch>(obj->identity());
    }
    void TearDown() override {
        disp->Release();
        obj->internalRelease();
    }
    DISPID id(const char16_t* name) {
        LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
        // No member has this number, so a lookup that failed without writing DISPID_UNKNOWN would
        // show up in the comparison.
        DISPID out = 12345;
        return SUCCEEDED(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &out)) ? out : out;
    }
    HRESULT invoke(DISPID member, WORD flags, DISPPARAMS* params, VARIANT* result, UINT* argErr = nullptr) {
        return disp->Invoke(member, GUID_NULL, 0, flags, params, result, nullptr, argErr);
    }
    Counter* obj = nullptr;
    IDispatch* disp = nullptr;
};

TEST_F(DispatchTest, NamesResolveWithoutCaseAndUnknownNamesFail) {
    EXPECT_EQ(id(u"Value"), 1);
    EXPECT_EQ(id(u"vALUE"), 1);
    EXPECT_EQ(id(u"Add"), 2);
    EXPECT_EQ(id(u"Colour"), 5);
    EXPECT_EQ(id(u"PageCount"), DISPID_UNKNOWN);
    LPOLESTR names[1] = {const_cast<LPOLESTR>(u"Nope")};
    DISPID out = 0;
    EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &out), DISP_E_UNKNOWNNAME);
    // Starts non-zero to prove that the call writes the count; zero tells clients that no type
    // information is offered.
    UINT count = 7;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(DispatchTest, PropertyPutAndGetConvertScalars) {
    // The argument is a 16-bit integer while put_Value takes a LONG, so the put must widen it; the
    // get then reports the property's own type, VT_I4.
    Args put{i2(41)};
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYPUT, put.put(), nullptr), S_OK);
    VARIANT result;
    VariantInit(&result);
    DISPPARAMS none{};
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYGET, &none, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 41);
    // Script callers often cannot tell a property read from a method call and pass both flags, so
    // the getter must be found with the two combined. Flag is true here because the value is 41,
    // not zero.
    ASSERT_EQ(invoke(4, DISPATCH_PROPERTYGET | DISPATCH_METHOD, &none, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);
    ASSERT_EQ(invoke(5, DISPATCH_PROPERTYGET, &none, &result), S_OK);
    EXPECT_EQ(result.vt, VT_UI4);
    // This value is above the largest LONG, so it also shows that the result stays unsigned.
    EXPECT_EQ(result.ulVal, 0xFFEEDDCCu);

    BSTR name = SysAllocString(u"Subject");
    Args putName{bstr(name)};
    ASSERT_EQ(invoke(3, DISPATCH_PROPERTYPUT, putName.put(), nullptr), S_OK);
    // Scripting hosts pass arguments as references to VARIANTs.
    VARIANT inner = bstr(name);
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_VARIANT | VT_BYREF;
    byRef.pvarVal = &inner;
    Args putByRef{byRef};
    ASSERT_EQ(invoke(3, DISPATCH_PROPERTYPUT, putByRef.put(), nullptr), S_OK);
    VARIANT count = i4(12);
    byRef.pvarVal = &count;
    Args putCount{byRef};
    ASSERT_EQ(invoke(1, DISPATCH_PROPERTYPUT, putCount.put(), nullptr), S_OK);
    LONG value = 0;
    // Reads through the object itself, so the put is checked without relying on the dispatch
    // getter.
    obj->get_Value(&value);
    EXPECT_EQ(value, 12);
    obj->put_Value(41);
    // Freed before the name is read back, which proves that the object kept its own copy of the
    // text.
    SysFreeString(name);
    ASSERT_EQ(invoke(3, DISPATCH_PROPERTYGET, &none, &result), S_OK);
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(result.bstrVal), u"Subject");
    VariantClear(&result);

    ASSERT_EQ(invoke(6, DISPATCH_METHOD, &none, &result), S_OK);
    ASSERT_EQ(result.vt, VT_UNKNOWN);
    EXPECT_EQ(result.punkVal, obj->identity());
    // Self handed out a reference inside the result, and clearing the VARIANT releases it;
    // otherwise the object would outlive TearDown.
    VariantClear(&result);
}

TEST_F(DispatchTest, MethodWithRetvalOrByRefOut) {
    VARIANT result;
    VariantInit(&result);
    // Add has three parameters, yet two arguments are enough when a result is wanted: pSum is then
    // supplied by Invoke and its value, 2 + 3 = 5, comes back in result.
    Args add{i4(2), r8(3.0)};
    ASSERT_EQ(invoke(2, DISPATCH_METHOD, &add.params, &result), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 5);

    LONG sum = 0;
    VARIANT out;
    VariantInit(&out);
    // Here the caller passes pSum itself as a reference to a LONG, so 7 + 1 = 8 is written
    // straight into sum and no result VARIANT is needed.
    out.vt = VT_I4 | VT_BYREF;
    out.plVal = &sum;
    Args addByRef{i4(7), r8(1.0), out};
    ASSERT_EQ(invoke(2, DISPATCH_METHOD, &addByRef.params, nullptr), S_OK);
    EXPECT_EQ(sum, 8);
}

TEST_F(DispatchTest, ParameterNamesAndNamedArguments) {
    // The first name is the member and the rest are its parameters, whose ids are their positions
    // in the declaration: for Add, a is 0, b is 1 and pSum is 2, whatever order they are asked in.
    LPOLESTR names[4] = {const_cast<LPOLESTR>(u"add"), const_cast<LPOLESTR>(u"pSum"), const_cast<LPOLESTR>(u"A"),
                         const_cast<LPOLESTR>(u"b")};
    DISPID ids[4] = {};
    ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 4, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], 1);
    LPOLESTR unknownParam[2] = {const_cast<LPOLESTR>(u"Add"), const_cast<LPOLESTR>(u"c")};
    EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, unknownParam, 2, 0, ids), DISP_E_UNKNOWNNAME);
    // A partly failed lookup still fills the array: the member that was found keeps its id and
    // only the unknown parameter gets DISPID_UNKNOWN.
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    // Getter and setter share one id but name their parameters differently, pVal and value, so the
    // lookup must search the setter's names too.
    LPOLESTR setter[2] = {const_cast<LPOLESTR>(u"Value"), const_cast<LPOLESTR>(u"value")};
    ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, setter, 2, 0, ids), S_OK) << "the setter's parameter name";
    EXPECT_EQ(ids[1], 0);

    // Add(b := 4.0, a := 10) with the result returned.
    VARIANT args[2] = {r8(4.0), i4(10)};
    // Entry i names args[i], so 4.0 goes to position 1, which is b, and 10 to position 0, which is
    // a; the sum is 14.
    DISPID named[2] = {1, 0};
    DISPPARAMS params{args, named, 2, 2};
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(invoke(2, DISPATCH_METHOD, &params, &result), S_OK);
    EXPECT_EQ(result.lVal, 14);

    // Positional a, named pSum by reference.
    LONG sum = 0;
    VARIANT out;
    VariantInit(&out);
    out.vt = VT_I4 | VT_BYREF;
    out.plVal = &sum;
    VARIANT mixed[3] = {out, r8(1.0), i4(5)}; // named first, then positional reversed
    // Position 2 is pSum. The two unnamed entries are read from the back, so a is 5, b is 1.0 and
    // sum becomes 6.
    DISPID namedSum[1] = {2};
    DISPPARAMS mixedParams{mixed, namedSum, 3, 1};
    ASSERT_EQ(invoke(2, DISPATCH_METHOD, &mixedParams, nullptr), S_OK);
    EXPECT_EQ(sum, 6);

    // Add has positions 0 to 2, so 5 and -7 name nothing, while 0 names a, which the one
    // positional argument already fills.
    const struct {
        const char* label;
        DISPID named;
    } bad[] = {{"outside", 5}, {"negative", -7}, {"positional_twice", 0}};
    for (const auto& c : bad) {
        VARIANT two[2] = {i4(1), i4(2)};
        DISPID which[1] = {c.named};
        DISPPARAMS p{two, which, 2, 1};
        EXPECT_EQ(invoke(2, DISPATCH_METHOD, &p, &result), DISP_E_PARAMNOTFOUND) << c.label;
    }
    // Only b is given, so position 0 stays empty. This is reported as a missing parameter, not as
    // a wrong argument count.
    VARIANT gap[1] = {r8(2.0)};
    DISPID onlyB[1] = {1};
    DISPPARAMS gapParams{gap, onlyB, 1, 1};
    EXPECT_EQ(invoke(2, DISPATCH_METHOD, &gapParams, &result), DISP_E_PARAMNOTOPTIONAL) << "a is missing";
}

struct ErrorCase {
    const char* label;
    DISPID member;
    WORD flags;
    // Kept left to right for reading; the loop that runs the cases reverses them for Invoke.
    std::vector<VARIANT> args;
    HRESULT expected;
};

TEST_F(DispatchTest, ErrorsAndGuardedExceptions) {
    BSTR text = SysAllocString(u"x");
    // Member 7 is Fail, whose argument picks the outcome: 0 gives S_FALSE, 1 and 2 throw, and 3
    // returns E_FAIL. The value 1e12 does not fit a LONG, whose maximum is 2147483647. Member 8
    // takes a TestRecord by value, a parameter type that Invoke refuses.
    const ErrorCase cases[] = {
        {"unknown_member", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
        {"put_on_method", 2, DISPATCH_PROPERTYPUT, {i4(1)}, DISP_E_MEMBERNOTFOUND},
        {"too_few_args", 2, DISPATCH_METHOD, {i4(1)}, DISP_E_BADPARAMCOUNT},
        {"too_many_args", 7, DISPATCH_METHOD, {i4(1), i4(2)}, DISP_E_BADPARAMCOUNT},
        {"string_for_long", 7, DISPATCH_METHOD, {bstr(text)}, DISP_E_TYPEMISMATCH},
        {"overflow", 7, DISPATCH_METHOD, {r8(1e12)}, DISP_E_OVERFLOW},
        {"s_false_passes", 7, DISPATCH_METHOD, {i4(0)}, S_FALSE},
        {"exception", 7, DISPATCH_METHOD, {i4(1)}, E_UNEXPECTED},
        {"bad_alloc", 7, DISPATCH_METHOD, {i4(2)}, E_OUTOFMEMORY},
        {"failure_code", 7, DISPATCH_METHOD, {i4(3)}, E_FAIL},
        {"record_argument", 8, DISPATCH_METHOD, {i4(1)}, DISP_E_BADVARTYPE},
    };
    for (const auto& c : cases) {
        std::vector<VARIANT> args(c.args.rbegin(), c.args.rend());
        DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
        DISPID named = DISPID_PROPERTYPUT;
        if (c.flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(invoke(c.member, c.flags, &params, &result), c.expected) << c.label;
        VariantClear(&result);
    }
    SysFreeString(text);

    UINT argErr = 99;
    // Even numeric text is refused for the double parameter b, so strings are not parsed into
    // numbers.
    BSTR s = SysAllocString(u"1");
    Args mismatch{i4(1), bstr(s)};
    EXPECT_EQ(invoke(2, DISPATCH_METHOD, &mismatch.params, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    // The string is the second argument, but rgvarg is reversed, so it sits at index 0.
    EXPECT_EQ(argErr, 0u) << "index into rgvarg of the bad argument";
    SysFreeString(s);
}

TEST(Guard, ExceptionsBecomeResultCodes) {
    // The return type is spelled out because a lambda that only throws would otherwise be deduced
    // to return void.
    EXPECT_EQ(orlix::com::guarded([]() -> HRESULT { throw std::runtime_error("x"); }), E_UNEXPECTED);
    EXPECT_EQ(orlix::com::guarded([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    // An int is not derived from std::exception, so this passes only if the guard catches every
    // type.
    EXPECT_EQ(orlix::com::guarded([]() -> HRESULT { throw 42; }), E_UNEXPECTED);
    EXPECT_EQ(orlix::com::guarded([] { return S_FALSE; }), S_FALSE);
}

// A sink that answers the event interface or not.
struct Sink final : IDispatch {
    bool answersEvents;
    // Starts at one for the test that owns the sink, so any amount above one is what the
    // connection point holds.
    int refs = 1;
    explicit Sink(bool answers) : answersEvents(answers) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || (answersEvents && riid == IID_ITestEvents)) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Never deletes, because sinks live on the test's stack; the count is only there to be read.
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        ADD_FAILURE() << "events are never fired";
        return E_NOTIMPL;
    }
};

TEST(ConnectionPoint, StoresSinksAndReleasesThem) {
    Sink good(true), bad(false);
    Counter* obj = Counter::create();
    IConnectionPointContainer* cpc = query<IConnectionPointContainer>(obj->identity());
    ASSERT_NE(cpc, nullptr);
    IConnectionPoint* cp = nullptr;
    // The object implements ITestCounter but does not fire it, so it has no connection point for
    // it.
    EXPECT_EQ(cpc->FindConnectionPoint(IID_ITestCounter, &cp), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(cp, nullptr);
    ASSERT_EQ(cpc->FindConnectionPoint(IID_ITestEvents, &cp), S_OK);
    IID iid{};
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, IID_ITestEvents);
    IConnectionPointContainer* back = nullptr;
    ASSERT_EQ(cp->GetConnectionPointContainer(&back), S_OK);
    EXPECT_EQ(back, cpc);
    back->Release();

    DWORD c1 = 0, c2 = 0, c3 = 0;
    // Advising the same sink twice makes two separate connections, each with its own cookie and
    // reference, so good.refs goes from 1 to 3.
    ASSERT_EQ(cp->Advise(&good, &c1), S_OK);
    ASSERT_EQ(cp->Advise(&good, &c2), S_OK);
    EXPECT_NE(c1, c2);
    // This sink refuses ITestEvents, so it must not be stored and no reference to it may remain.
    EXPECT_EQ(cp->Advise(&bad, &c3), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(bad.refs, 1);
    EXPECT_EQ(good.refs, 3);
    EXPECT_EQ(obj->sinks(), 2u);
    EXPECT_EQ(cp->Unadvise(c1), S_OK);
    EXPECT_EQ(cp->Unadvise(c1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(good.refs, 2);
    cp->Release();
    cpc->Release();
    obj->internalRelease(); // destroys the object with one sink still advised
    EXPECT_EQ(good.refs, 1);
}

TEST(ClassFactory, RefusesAggregationAndCreatesWithOneReference) {
    auto& factory = orlix::com::CClassFactory<Counter>::instance();
    // Other live objects may hold the module too, so later counts are compared with this starting
    // value.
    const long locks = orlix::com::ModuleLock::count().load();
    Sink outer(false);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory.CreateInstance(&outer, IID_ITestCounter, &p), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(p, nullptr);
    // The object made for this failed request must be destroyed again; if it stayed alive, the
    // lock count checked below would be locks + 2.
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_ITestMissing, &p), E_NOINTERFACE);
    ASSERT_EQ(factory.CreateInstance(nullptr, IID_ITestCounter, &p), S_OK);
    auto* counter = static_cast<ITestCounter*>(p);
    EXPECT_EQ(orlix::com::ModuleLock::count().load(), locks + 1) << "a live object locks the module";
    // Zero shows that the caller's pointer held the only reference, so creation left none of its
    // own behind.
    EXPECT_EQ(counter->Release(), 0u);
    EXPECT_EQ(orlix::com::ModuleLock::count().load(), locks);
    factory.LockServer(1);
    EXPECT_EQ(orlix::com::ModuleLock::count().load(), locks + 1);
    factory.LockServer(0);
    EXPECT_EQ(orlix::com::ModuleLock::count().load(), locks);
}

} // namespace
