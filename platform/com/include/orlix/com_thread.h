// COM on threads the program starts. Each thread has its own initialisation
// count: a thread that never initialises gets CO_E_NOTINITIALIZED from every
// CoCreateInstance. Every worker or pool thread that may create a COM object
// (a reader, a page image) therefore runs its body inside a ComScope, or
// hands its body to WithCom when the thread belongs to a pool.
#pragma once

#include "orlix/com.h"

#include <type_traits>
#include <utility>

namespace orlix::com {

// Initialises COM for the calling thread for the scope's life; the objects
// the thread made must be released before the scope ends.
class ComScope {
public:
    ComScope() : m_initialised(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope() {
        if (m_initialised) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
    bool Initialised() const { return m_initialised; }

private:
    bool m_initialised;
};

// A callable that runs body with COM initialised on whichever thread calls
// it, e.g. QThreadPool::start(WithCom([..] { ... })). A pool thread outlives
// the task, so the initialisation is undone when the body returns.
template <typename Body>
auto WithCom(Body&& body) {
    return [body = std::forward<Body>(body)]() mutable {
        const ComScope com;
        return body();
    };
}

} // namespace orlix::com
