// Keeps read-only file mappings safe against truncation by other programs:
// a SIGBUS inside a registered range replaces the faulting page with a zero
// page, so the reader sees zeros (and stops on its own checks) instead of the
// process dying. Faults outside registered ranges go to the previous handler.
#pragma once

#include <cstddef>

namespace orlix::SigbusGuard {

// False when no slot is free; the caller must then not rely on the mapping.
bool registerRange(void* base, std::size_t size);
void unregisterRange(void* base);

} // namespace orlix::SigbusGuard
