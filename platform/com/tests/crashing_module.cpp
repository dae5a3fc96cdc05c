// A module that dies while it is loaded, as a broken server might.
#include <cstdlib>

namespace {

struct DieOnLoad {
    DieOnLoad() { std::abort(); }
} dieOnLoad;

} // namespace

extern "C" __attribute__((visibility("default"))) int DllRegisterServer() { return 0; }
