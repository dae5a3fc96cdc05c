// Apartment bookkeeping and object creation: CoCreateInstance finds the
// class's InprocServer32 module in the class registry, loads it once (never
// unloaded) and asks its class factory.
#include "orlix/com.h"
#include "orlix/registry.h"

#include <dlfcn.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

namespace {

thread_local int t_initCount = 0;

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// The registry as last read, reread when the file changes.
class ClassTable {
public:
    std::optional<std::string> serverPath(const CLSID& clsid) {
        char text[39];
        orlix::com::guidToString(clsid, text);
        std::scoped_lock lock(m_mutex);
        refresh();
        return m_store.getDefault(std::string("CLSID\\") + text + "\\InprocServer32");
    }

    // One handle per module path for the life of the process. dlopen runs
    // outside the lock: a module's static initialisers may create objects.
    GetClassObjectFn entryPoint(const std::string& path, HRESULT& hr) {
        void* handle = nullptr;
        {
            std::scoped_lock lock(m_mutex);
            if (auto it = m_modules.find(path); it != m_modules.end()) handle = it->second;
        }
        if (!handle) {
            handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                hr = CO_E_DLLNOTFOUND;
                return nullptr;
            }
            std::scoped_lock lock(m_mutex);
            // A racing thread may have loaded it too; dlopen gave the same handle.
            m_modules.emplace(path, handle);
        }
        auto fn = reinterpret_cast<GetClassObjectFn>(::dlsym(handle, "DllGetClassObject"));
        hr = fn ? S_OK : CO_E_ERRORINDLL;
        return fn;
    }

private:
    void refresh() {
        const std::string file = orlix::com::registry::classesFile();
        struct stat st {};
        std::string stamp = file;
        if (::stat(file.c_str(), &st) == 0)
            stamp += '|' + std::to_string(st.st_ino) + '|' + std::to_string(st.st_size) + '|' +
                     std::to_string(st.st_mtim.tv_sec) + '|' + std::to_string(st.st_mtim.tv_nsec);
        if (stamp == m_stamp) return;
        m_store = orlix::com::registry::load(file);
        m_stamp = stamp;
    }

    std::mutex m_mutex;
    std::string m_stamp;
    orlix::com::registry::KeyStore m_store;
    std::unordered_map<std::string, void*> m_modules;
};

ClassTable& classTable() {
    static ClassTable* table = new ClassTable; // outlives every module that uses it
    return *table;
}

} // namespace

HRESULT CoInitializeEx(void*, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (t_initCount == 0) return CO_E_NOTINITIALIZED;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
    const auto path = classTable().serverPath(rclsid);
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    HRESULT hr = S_OK;
    GetClassObjectFn getClassObject = classTable().entryPoint(*path, hr);
    if (!getClassObject) return hr;
    return getClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    if (FAILED(hr)) *ppv = nullptr;
    return hr;
}
