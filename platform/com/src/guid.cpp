/*
 * Formats a GUID as braced upper-case hex: 38 characters plus the terminator, hence the 39-byte
 * buffer.
 */
#include "orlix/com.h"

#include <cstdio>

namespace orlix::com {

void guidToString(const GUID& g, char out[39]) {
    std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
                  g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

} // namespace orlix::com
