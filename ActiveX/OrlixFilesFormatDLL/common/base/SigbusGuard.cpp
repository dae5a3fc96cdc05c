/*
 * Turns a SIGBUS inside a registered address range into a read of zeros by mapping an anonymous
 * page over the faulting one. Ranges sit in a fixed table that registerRange and unregisterRange
 * change under a mutex, while the handler scans it with atomic loads alone. The first registration
 * installs the handler and saves the previous one for faults elsewhere.
 */
#include "base/SigbusGuard.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace orlix::SigbusGuard {
namespace {

constexpr int kSlots = 4096;

struct Slot {
    // Zero marks a free slot; end is exclusive.
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
};

Slot g_slots[kSlots];
std::mutex g_mutex; // serialises registration; the handler only reads
struct sigaction g_previous {};
bool g_installed = false;

void onSigbus(int sig, siginfo_t* info, void* context) {
    const auto addr = reinterpret_cast<uintptr_t>(info->si_addr);
    for (auto& slot : g_slots) {
        const uintptr_t b = slot.begin.load(std::memory_order_acquire);
        if (b != 0 && addr >= b && addr < slot.end.load(std::memory_order_acquire)) {
            const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
            // Clearing the low bits finds the page: 0x7012 with 0x1000-byte pages gives 0x7000.
            // MAP_FIXED then replaces just that page.
            void* pageStart = reinterpret_cast<void*>(addr & ~(page - 1));
            if (::mmap(pageStart, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED)
                return; // the faulting read is retried and sees zeros
            break;
        }
    }
    // Not ours: behave as if we were never installed.
    if (g_previous.sa_flags & SA_SIGINFO) {
        if (g_previous.sa_sigaction) {
            g_previous.sa_sigaction(sig, info, context);
            return;
        }
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(sig);
        return;
    }
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
}

void installOnce() {
    // A plain bool is enough because the caller holds g_mutex.
    if (g_installed) return;
    struct sigaction sa {};
    sa.sa_sigaction = onSigbus;
    // SA_NODEFER leaves SIGBUS unblocked in the handler, so the final raise acts at once.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &g_previous);
    g_installed = true;
}

} // namespace

bool registerRange(void* base, std::size_t size) {
    std::scoped_lock lock(g_mutex);
    installOnce();
    for (auto& slot : g_slots) {
        if (slot.begin.load(std::memory_order_relaxed) == 0) {
            // end goes in before begin, so a handler that sees a non-zero begin also sees its end.
            slot.end.store(reinterpret_cast<uintptr_t>(base) + size, std::memory_order_release);
            slot.begin.store(reinterpret_cast<uintptr_t>(base), std::memory_order_release);
            return true;
        }
    }
    return false;
}

void unregisterRange(void* base) {
    std::scoped_lock lock(g_mutex);
    for (auto& slot : g_slots) {
        if (slot.begin.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(base)) {
            // begin is cleared first, which takes the slot out of use before end changes.
            slot.begin.store(0, std::memory_order_release);
            slot.end.store(0, std::memory_order_release);
            return;
        }
    }
}

} // namespace orlix::SigbusGuard
