// orlix-regsvr [-u] MODULE...: registers (or with -u unregisters) in-process
// servers by calling their DllRegisterServer / DllUnregisterServer. The
// class registry file is $ORLIX_CLASSES or the user's default.
#include "orlix/com.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: orlix-regsvr [-u] MODULE...\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    int first = 1;
    if (first < argc && std::strcmp(argv[first], "-u") == 0) {
        unregister = true;
        ++first;
    }
    if (first >= argc) return usage();
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    int failures = 0;
    for (int i = first; i < argc; ++i) {
        void* module = ::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::fprintf(stderr, "orlix-regsvr: cannot load %s: %s\n", argv[i], ::dlerror());
            ++failures;
            continue;
        }
        auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(module, entry));
        if (!fn) {
            std::fprintf(stderr, "orlix-regsvr: %s has no %s\n", argv[i], entry);
            ++failures;
            continue;
        }
        const HRESULT hr = fn();
        if (FAILED(hr)) {
            std::fprintf(stderr, "orlix-regsvr: %s of %s failed: 0x%08X\n", entry, argv[i], unsigned(hr));
            ++failures;
        }
        // The module stays loaded until exit: its static objects may be in use.
    }
    return failures ? 1 : 0;
}
