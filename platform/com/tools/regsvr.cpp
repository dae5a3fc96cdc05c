// orlix-regsvr [-u] MODULE...: registers (or with -u unregisters) in-process
// servers by calling their DllRegisterServer / DllUnregisterServer. The
// class registry file is $ORLIX_CLASSES or the user's default. Each module
// is loaded in a child process of its own, so that a module that crashes
// while loading cannot keep the others from being registered; the exit
// status is non-zero when any module failed.
#include "orlix/com.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: orlix-regsvr [-u] MODULE...\n");
    return 2;
}

// Runs in the child: 0 on success.
int registerOne(const char* path, const char* entry) {
    void* module = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "orlix-regsvr: cannot load %s: %s\n", path, ::dlerror());
        return 1;
    }
    auto fn = reinterpret_cast<HRESULT (*)()>(::dlsym(module, entry));
    if (!fn) {
        std::fprintf(stderr, "orlix-regsvr: %s has no %s\n", path, entry);
        return 1;
    }
    const HRESULT hr = fn();
    if (FAILED(hr)) {
        std::fprintf(stderr, "orlix-regsvr: %s of %s failed: 0x%08X\n", entry, path, unsigned(hr));
        return 1;
    }
    return 0;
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
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid < 0) {
            std::perror("orlix-regsvr: fork");
            return 1;
        }
        if (pid == 0) {
            const int status = registerOne(argv[i], entry);
            std::fflush(nullptr);
            ::_exit(status); // no static destructors of a half-loaded module
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {}
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "orlix-regsvr: %s crashed (signal %d)\n", argv[i], WTERMSIG(status));
            ++failures;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failures;
        }
    }
    return failures ? 1 : 0;
}
