// The class registry file parser on arbitrary bytes: a parse either fails
// (and leaves the store empty) or gives a store whose text parses back to
// the same text.
#include "orlix/registry.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), data ? size : 0);
    orlix::com::registry::KeyStore store;
    if (!store.parse(text)) {
        if (store.keyCount() != 0) std::abort();
        return 0;
    }
    const std::string once = store.serialize();
    orlix::com::registry::KeyStore again;
    if (!again.parse(once) || again.serialize() != once) std::abort();
    // Lookups and edits on whatever was parsed stay well-defined.
    for (const std::string& key : store.subkeys("")) {
        (void)store.getDefault(key);
        store.deleteTree(key);
    }
    if (store.keyCount() != 0) std::abort();
    return 0;
}
