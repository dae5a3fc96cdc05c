// In-process server helpers: the object template (interlocked reference
// count, table-driven QueryInterface and IDispatch), the class factory, the
// module lock count, a connection point container that stores sinks, the
// exception guard and the module entry points with registration.
//
// A server class lists the interfaces it answers, default first; that list,
// the interfaces' dispatch tables and the class's ClassInfo are its one
// descriptor:
//
//   class CMyFile final : public orlix::com::CComObject<CMyFile, IOrlixFile,
//                             IOrlixFileDocumentInfo, orlix::com::ConnectionPoints<_IOrlixFileEvents>> {
//   public:
//       static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kImageFile;
//       HRESULT OpenFile(BSTR path) override { return orlix::com::guarded([&] { ... }); }
//       ...
//   };
//   ORLIX_COM_MODULE(orlix::readers::kImageModule, CMyFile)
//
// An interface whose methods several servers implement alike can be listed
// as a class template over the server that derives from the interface,
// implements its methods and names it with
// `using ImplementedInterface = IFoo;`.
#pragma once

#include "orlix/com.h"
#include "orlix/com_descriptor.h"
#include "orlix/com_dispatch.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orlix::com {

// Runs a method body; an escaping exception becomes an HRESULT so that it
// never crosses the interface.
template <class F>
HRESULT guarded(F&& body) noexcept {
    try {
        return std::forward<F>(body)();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// guarded() with the object's lock held for the whole body.
template <class Mutex, class F>
HRESULT guardedLocked(Mutex& mutex, F&& body) noexcept {
    return guarded([&] {
        std::scoped_lock lock(mutex);
        return std::forward<F>(body)();
    });
}

// The characters of a BSTR argument; a null BSTR is the empty string.
inline std::u16string_view BstrView(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

// A BSTR result for a method run under guarded(): running out of memory
// throws, which guarded() answers with E_OUTOFMEMORY.
inline BSTR NewBstr(std::u16string_view text) {
    BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!b) throw std::bad_alloc();
    return b;
}

// Objects and server locks alive in this module (each module has its own
// copy: modules are built with hidden visibility).
struct ModuleLock {
    static std::atomic<long>& count() {
        static std::atomic<long> value{0};
        return value;
    }
    static void lock() { count().fetch_add(1, std::memory_order_relaxed); }
    static void unlock() { count().fetch_sub(1, std::memory_order_acq_rel); }
};

// Marker in an interface list: the object is a connection point container
// offering the outgoing interface E.
template <class E>
struct ConnectionPoints {};

// Dispatch tables of the non-dual interfaces an object may list.
template <>
struct DispatchTable<IConnectionPointContainer> {
    static constexpr InterfaceDesc desc{"IConnectionPointContainer", IID_IConnectionPointContainer, nullptr, 0};
};

namespace detail {

// Forwards IUnknown of one interface branch to the object.
#define ORLIX_FORWARD_IUNKNOWN_(Derived)                                                                               \
    HRESULT QueryInterface(REFIID riid, void** ppv) override {                                                         \
        return static_cast<Derived*>(this)->internalQueryInterface(riid, ppv);                                         \
    }                                                                                                                  \
    ULONG AddRef() override { return static_cast<Derived*>(this)->internalAddRef(); }                                  \
    ULONG Release() override { return static_cast<Derived*>(this)->internalRelease(); }

template <class I, class Derived>
class UnknownImpl : public I {
public:
    ORLIX_FORWARD_IUNKNOWN_(Derived)
};

// Base is the interface itself, or a shared implementation of interface I
// (a class naming it as its ImplementedInterface).
template <class Base, class Derived, class I = Base>
class DispatchImpl : public Base {
public:
    ORLIX_FORWARD_IUNKNOWN_(Derived)
    HRESULT GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) return E_POINTER;
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) *ppTInfo = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        return dispatchGetIDsOfNames(DispatchTable<I>::desc, names, count, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT* argErr) override {
        return dispatchInvoke(DispatchTable<I>::desc, static_cast<I*>(this), id, flags, params, result, argErr);
    }
};

// One connection point that stores its sinks and never calls them.
class StoringConnectionPoint final : public IConnectionPoint {
public:
    StoringConnectionPoint(IConnectionPointContainer* owner, const IID& iid) : m_owner(owner), m_iid(iid) {}
    ~StoringConnectionPoint() {
        for (auto& sink : m_sinks) sink.second->Release();
    }
    StoringConnectionPoint(const StoringConnectionPoint&) = delete;
    StoringConnectionPoint& operator=(const StoringConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_IUnknown || riid == IID_IConnectionPoint)) return E_NOINTERFACE;
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    // Lives inside its container: the container's count keeps it.
    ULONG AddRef() override { return m_owner->AddRef(); }
    ULONG Release() override { return m_owner->Release(); }

    HRESULT GetConnectionInterface(IID* pIID) override {
        if (!pIID) return E_POINTER;
        *pIID = m_iid;
        return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
        if (!ppCPC) return E_POINTER;
        *ppCPC = m_owner;
        m_owner->AddRef();
        return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
        if (!sink || !cookie) return E_POINTER;
        *cookie = 0;
        void* wanted = nullptr;
        if (FAILED(sink->QueryInterface(m_iid, &wanted)) || !wanted) return CONNECT_E_CANNOTCONNECT;
        std::scoped_lock lock(m_mutex);
        try {
            m_sinks.emplace_back(++m_lastCookie, static_cast<IUnknown*>(wanted));
        } catch (...) {
            static_cast<IUnknown*>(wanted)->Release();
            return E_OUTOFMEMORY;
        }
        *cookie = m_lastCookie;
        return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
        IUnknown* sink = nullptr;
        {
            std::scoped_lock lock(m_mutex);
            for (auto it = m_sinks.begin(); it != m_sinks.end(); ++it) {
                if (it->first == cookie) {
                    sink = it->second;
                    m_sinks.erase(it);
                    break;
                }
            }
        }
        if (!sink) return CONNECT_E_NOCONNECTION;
        sink->Release();
        return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** ppEnum) override {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }

    std::size_t sinkCount() {
        std::scoped_lock lock(m_mutex);
        return m_sinks.size();
    }

private:
    IConnectionPointContainer* m_owner;
    IID m_iid;
    std::mutex m_mutex;
    DWORD m_lastCookie = 0;
    std::vector<std::pair<DWORD, IUnknown*>> m_sinks;
};

template <class E, class Derived>
class ConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    ConnectionPointContainerImpl() : m_point(this, uuidOf<E>()) {}
    ORLIX_FORWARD_IUNKNOWN_(Derived)
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        if (ppEnum) *ppEnum = nullptr;
        return E_NOTIMPL;
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        if (!ppCP) return E_POINTER;
        *ppCP = nullptr;
        if (!(riid == uuidOf<E>())) return CONNECT_E_NOCONNECTION;
        *ppCP = &m_point;
        m_point.AddRef();
        return S_OK;
    }

protected:
    StoringConnectionPoint m_point;
};

template <class T, class = void>
struct ImplementedInterface {
    using type = void;
};
template <class T>
struct ImplementedInterface<T, std::void_t<typename T::ImplementedInterface>> {
    using type = typename T::ImplementedInterface;
};

template <class I, class Derived, class = void>
struct Impl {
    using type = UnknownImpl<I, Derived>;
    using itf = I;
};
template <class I, class Derived>
struct Impl<
    I, Derived,
    std::enable_if_t<std::is_base_of_v<IDispatch, I> && std::is_void_v<typename ImplementedInterface<I>::type>>> {
    using type = DispatchImpl<I, Derived>;
    using itf = I;
};
// A shared implementation listed in place of its interface.
template <class T, class Derived>
struct Impl<T, Derived, std::enable_if_t<!std::is_void_v<typename ImplementedInterface<T>::type>>> {
    using itf = typename ImplementedInterface<T>::type;
    using type = DispatchImpl<T, Derived, itf>;
};
template <class E, class Derived>
struct Impl<ConnectionPoints<E>, Derived, void> {
    using type = ConnectionPointContainerImpl<E, Derived>;
    using itf = IConnectionPointContainer;
};

template <class First, class...>
struct FirstOf {
    using type = First;
};

} // namespace detail

// Everything registration and the cross-module checks need about a class.
struct ClassDescriptor {
    const ClassInfo* info;
    const InterfaceDesc* const* interfaces; // answered interfaces, default first
    std::size_t interfaceCount;
    HRESULT (*create)(REFIID riid, void** ppv);
};

// Base of a server object: Derived lists the interfaces it answers, default
// first. Born with reference count 1 (create()) owned by the creator.
template <class Derived, class... Interfaces>
class CComObject : public detail::Impl<Interfaces, Derived>::type... {
    template <class I>
    using ItfOf = typename detail::Impl<I, Derived>::itf;
    using Default = typename detail::FirstOf<Interfaces...>::type;

public:
    CComObject() { ModuleLock::lock(); }
    virtual ~CComObject() { ModuleLock::unlock(); }
    CComObject(const CComObject&) = delete;
    CComObject& operator=(const CComObject&) = delete;

    ULONG internalAddRef() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG internalRelease() {
        const ULONG count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0) delete static_cast<Derived*>(this);
        return count;
    }

    HRESULT internalQueryInterface(REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        Derived* self = static_cast<Derived*>(this);
        // IUnknown (the object's identity) and IDispatch are the default
        // interface.
        if (riid == IID_IUnknown || (std::is_base_of_v<IDispatch, ItfOf<Default>> && riid == IID_IDispatch)) {
            *ppv = static_cast<ItfOf<Default>*>(static_cast<typename detail::Impl<Default, Derived>::type*>(self));
        } else {
            ((*ppv == nullptr && riid == uuidOf<ItfOf<Interfaces>>()
                  ? void(*ppv = static_cast<ItfOf<Interfaces>*>(
                             static_cast<typename detail::Impl<Interfaces, Derived>::type*>(self)))
                  : void()),
             ...);
        }
        if (!*ppv) return E_NOINTERFACE;
        internalAddRef();
        return S_OK;
    }

    // The object's own IUnknown (its identity).
    IUnknown* identity() {
        return static_cast<ItfOf<Default>*>(
            static_cast<typename detail::Impl<Default, Derived>::type*>(static_cast<Derived*>(this)));
    }

    // New object with one reference owned by the caller, or NULL.
    template <class... Args>
    static Derived* create(Args&&... args) {
        try {
            return new Derived(std::forward<Args>(args)...);
        } catch (...) {
            return nullptr;
        }
    }

    // Creation for the class factory: the caller's reference is the one
    // asked for.
    static HRESULT createInstance(REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        return guarded([&] {
            Derived* object = new Derived();
            const HRESULT hr = object->internalQueryInterface(riid, ppv);
            object->internalRelease();
            return hr;
        });
    }

    static constexpr const InterfaceDesc* kInterfaces[] = {&DispatchTable<ItfOf<Interfaces>>::desc...};
    static constexpr ClassDescriptor descriptor() {
        return ClassDescriptor{&Derived::kClassInfo, kInterfaces, sizeof...(Interfaces), &createInstance};
    }

    ULONG refCountForTesting() const { return m_refCount.load(); }

private:
    std::atomic<ULONG> m_refCount{1};
};

// Class factory of one class; one static instance per class and module.
template <class T>
class CClassFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!(riid == IID_IUnknown || riid == IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // A factory reference keeps the module in use.
    ULONG AddRef() override {
        ModuleLock::lock();
        return 2;
    }
    ULONG Release() override {
        ModuleLock::unlock();
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return T::createInstance(riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        lock ? ModuleLock::lock() : ModuleLock::unlock();
        return S_OK;
    }
    static CClassFactory& instance() {
        static CClassFactory factory;
        return factory;
    }
};

// Writes (or removes) the registry keys of a module's classes (libOrlixCom).
// modulePath is any path of the module file; it is made absolute.
HRESULT registerServer(const ModuleInfo& module, const ClassDescriptor* classes, std::size_t count,
                       const char* modulePath, bool unregister);
// Path of the loaded module that contains the given address.
std::string modulePathOf(const void* address);

template <const ModuleInfo& Info, class... Classes>
struct Module {
    static HRESULT getClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        HRESULT hr = CLASS_E_CLASSNOTAVAILABLE;
        ((hr == CLASS_E_CLASSNOTAVAILABLE && clsid == Classes::kClassInfo.clsid
              ? void(hr = CClassFactory<Classes>::instance().QueryInterface(riid, ppv))
              : void()),
         ...);
        return hr;
    }
    static HRESULT canUnloadNow() { return ModuleLock::count().load() == 0 ? S_OK : S_FALSE; }
    static HRESULT registration(const void* anchor, bool unregister) {
        static constexpr ClassDescriptor classes[] = {Classes::descriptor()...};
        return guarded([&] {
            const std::string path = modulePathOf(anchor);
            if (path.empty()) return SELFREG_E_CLASS;
            return registerServer(Info, classes, sizeof...(Classes), path.c_str(), unregister);
        });
    }
};

} // namespace orlix::com

// The four exported entry points of a module serving the given classes.
#define ORLIX_COM_MODULE(moduleInfo, ...)                                                                              \
    using OrlixThisModule_ = ::orlix::com::Module<moduleInfo, __VA_ARGS__>;                                            \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID r, void** p) {      \
        return OrlixThisModule_::getClassObject(c, r, p);                                                              \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                                      \
        return OrlixThisModule_::canUnloadNow();                                                                       \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                                    \
        return OrlixThisModule_::registration(reinterpret_cast<const void*>(&DllGetClassObject), false);               \
    }                                                                                                                  \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                                  \
        return OrlixThisModule_::registration(reinterpret_cast<const void*>(&DllGetClassObject), true);                \
    }
