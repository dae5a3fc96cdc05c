/*
 * Loads bytes into memory blocks, either a zeroed heap buffer or a regular file mapped read-only.
 * The file constructor checks the file, maps it and registers the mapping with SigbusGuard; if
 * registration fails it keeps a heap copy instead. m_viewBase records which case holds: it is set
 * only for a mapping, and both ReleasePages and the destructor branch on it. An early return
 * leaves m_data null, which is how a caller learns of failure.
 */
#include "base/MemoryBlock.h"

#include "base/SigbusGuard.h"

#include <algorithm>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MemoryWork {

CHeapMemoryBlock::CHeapMemoryBlock(uint32_t size) {
    if (size == 0) return;
    m_data = new (std::nothrow) uint8_t[size]();
    if (m_data) m_size = size;
}

CHeapMemoryBlock::~CHeapMemoryBlock() {
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}

CMappedFileMemoryBlock::CMappedFileMemoryBlock(const std::string& path, int32_t /*writable*/) {
    // O_NONBLOCK stops the open from hanging on a FIFO that has no writer; the regular-file check
    // then rejects it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // The size is kept in 32 bits, so a file of exactly 0x100000000 bytes would narrow to 0.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<uint64_t>(st.st_size) >= 0x100000000ull) {
        ::close(fd);
        return;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd); // the mapping keeps the file
    if (view == MAP_FAILED) return;
    m_guarded = orlix::SigbusGuard::registerRange(view, size);
    if (!m_guarded) {
        // No guard slot left: copy the file instead of risking SIGBUS.
        auto* copy = new (std::nothrow) uint8_t[size];
        bool ok = copy != nullptr;
        if (ok) {
            const int fd2 = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            size_t done = 0;
            // pread may return less than asked, so the loop goes on until the file is copied, ends
            // early or fails; the rest is zero-filled.
            while (fd2 >= 0 && done < size) {
                const ssize_t n = ::pread(fd2, copy + done, size - done, static_cast<off_t>(done));
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            if (fd2 >= 0) ::close(fd2);
            std::fill(copy + done, copy + size, uint8_t{0});
        }
        ::munmap(view, size);
        if (!ok) return;
        m_data = copy;
        m_size = static_cast<uint32_t>(size);
        return;
    }
    m_viewBase = view;
    m_viewSize = size;
    m_data = static_cast<const uint8_t*>(view);
    m_size = static_cast<uint32_t>(size);
}

void CMappedFileMemoryBlock::ReleasePages(uint64_t offset, uint64_t length) const {
    if (!m_viewBase || offset >= m_viewSize) return;
    const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // Capping length first keeps the sum from wrapping. With 4096-byte pages, offset 2048 and
    // length 245760 give end 247808, first 4096 and last 245760, so pages 1 to 59 go.
    const uint64_t end = std::min<uint64_t>(m_viewSize, offset + std::min<uint64_t>(length, m_viewSize));
    const uint64_t first = (offset + page - 1) / page * page;
    // The mapping's last page may be partial: it is let go whole.
    const uint64_t last = end == m_viewSize ? end : end / page * page;
    if (last <= first) return;
    // Private and never written: dropped pages come back from the file.
    ::madvise(static_cast<uint8_t*>(m_viewBase) + first, size_t(last - first), MADV_DONTNEED);
}

CMappedFileMemoryBlock::~CMappedFileMemoryBlock() {
    if (m_viewBase) {
        // Unregister before unmapping: once unmapped, the address may be reused, and a stale slot
        // would claim faults in the new mapping.
        orlix::SigbusGuard::unregisterRange(m_viewBase);
        ::munmap(m_viewBase, m_viewSize);
    } else {
        delete[] m_data;
    }
    m_viewBase = nullptr;
    m_data = nullptr;
    m_size = 0;
}

} // namespace MemoryWork
