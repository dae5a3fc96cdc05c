// Self-registration of in-process servers: the class, ProgID, TypeLib and
// AppID keys. Unregistration removes all but the AppID keys: another copy of
// the same module may still be registered under them.
#include "orlix/com_server.h"
#include "orlix/registry.h"

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace orlix::com {

namespace {

std::string text(const GUID& g) {
    char buf[39];
    guidToString(g, buf);
    return buf;
}

// Links both ways: the CLSID key names the ProgIDs, and both ProgID keys point back to the CLSID.
// The path under InprocServer32 is the one CoCreateInstance loads.
void writeClass(registry::KeyStore& store, const ModuleInfo& module, const ClassInfo& info, const std::string& path) {
    const std::string key = "CLSID\\" + text(info.clsid);
    store.setDefault(key, info.friendlyName);
    store.setDefault(key + "\\ProgID", info.progId);
    store.setDefault(key + "\\VersionIndependentProgID", info.versionIndependentProgId);
    store.setDefault(key + "\\InprocServer32", path);
    store.setValue(key + "\\InprocServer32", "ThreadingModel", "apartment");
    store.createKey(key + "\\Programmable");
    store.setDefault(key + "\\TypeLib", text(module.libid));

    const std::string progId = info.progId, independent = info.versionIndependentProgId;
    store.setDefault(progId, info.friendlyName);
    store.setDefault(progId + "\\CLSID", text(info.clsid));
    store.setDefault(independent, info.friendlyName);
    store.setDefault(independent + "\\CLSID", text(info.clsid));
    // Leads from the version-independent name to the versioned one.
    store.setDefault(independent + "\\CurVer", progId);
}

void writeModule(registry::KeyStore& store, const ModuleInfo& module, const std::string& path) {
    // No type-library object exists; only its keys are written.
    const std::string lib = "TypeLib\\" + text(module.libid) + "\\1.0";
    store.setDefault(lib, module.libraryHelp);
    store.setDefault(lib + "\\FLAGS", "0");
    store.setDefault(lib + "\\0\\linux64", path);
    const auto slash = path.rfind('/');
    // The folder that holds the module: "/opt/app/x.so" gives "/opt/app", and a path without a
    // slash gives an empty value.
    store.setDefault(lib + "\\HELPDIR", slash == std::string::npos ? std::string() : path.substr(0, slash));

    // Filed twice, under the GUID with the name and under the name with the GUID, so either leads
    // to the other.
    store.setDefault("AppID\\" + text(module.appid), module.name);
    store.setValue(std::string("AppID\\") + module.name + ".DLL", "AppID", text(module.appid));
}

// deleteTree takes sub-keys along, so what writeClass put below these three keys goes too.
void removeClass(registry::KeyStore& store, const ClassInfo& info) {
    store.deleteTree("CLSID\\" + text(info.clsid));
    store.deleteTree(info.progId);
    store.deleteTree(info.versionIndependentProgId);
}

} // namespace

// Asks the dynamic linker which loaded module contains address; an empty string means none was
// found. If realpath fails, the linker's own name is returned unresolved.
std::string modulePathOf(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    char resolved[PATH_MAX];
    if (::realpath(info.dli_fname, resolved)) return resolved;
    return info.dli_fname;
}

HRESULT registerServer(const ModuleInfo& module, const ClassDescriptor* classes, std::size_t count,
                       const char* modulePath, bool unregister) {
    if (!modulePath || !*modulePath || (count && !classes)) return E_INVALIDARG;
    std::string path = modulePath;
    char resolved[PATH_MAX];
    // Stored absolute where possible, since the processes that later dlopen it have their own
    // working directories.
    if (::realpath(modulePath, resolved)) path = resolved;
    // All keys change in one update, so a reader sees either none or all of this registration. The
    // lambda runs before update returns, which keeps its reference captures valid.
    const HRESULT hr = registry::update(registry::classesFile(), [&](registry::KeyStore& store) {
        if (unregister) {
            for (std::size_t i = 0; i < count; ++i) removeClass(store, *classes[i].info);
            store.deleteTree("TypeLib\\" + text(module.libid));
            return;
        }
        for (std::size_t i = 0; i < count; ++i) writeClass(store, module, *classes[i].info, path);
        writeModule(store, module, path);
    });
    return SUCCEEDED(hr) ? S_OK : SELFREG_E_CLASS;
}

} // namespace orlix::com
