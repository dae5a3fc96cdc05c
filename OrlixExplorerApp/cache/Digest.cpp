/*
 * Computes MD5 digests of memory blocks, files and texts with nettle, and spells a digest as a
 * short name for a compound-file element. HashTextToName chains the text path: HashText wraps the
 * code units in a memory block, ComputeMD5 digests it, and DigestToStorageName writes the result
 * as characters. Files take a separate path that reads piece by piece, so a large one never has to
 * fit in memory. The digest is written only as the last step, so a false result leaves the
 * caller's array as it was.
 */
#include "Digest.h"

#include <nettle/md5.h>

#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace FileCacheStorage {

namespace {

// The order is part of the stored format: with another order, elements already in a cache file
// would no longer be found.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-";
// 64 characters and the terminating zero, so any six-bit value is a valid index.
static_assert(sizeof kAlphabet == 65);

constexpr size_t kChunk = 1 << 20;
constexpr uint64_t kLimit = 1ull << 32; // the block sizes of the kit stay below 4 GiB

// Closes the file on each return path of HashFileContents. A copy would close the same number
// twice, hence the deleted copy operations.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

bool ComputeMD5(MemoryWork::IMemoryBlock* block, std::array<uint8_t, 16>& digest) {
    if (!block || !block->IsValid()) return false;
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, block->GetSize(), block->GetData());
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest.data());
    return true;
}

bool HashFileContents(const std::string& path, std::array<uint8_t, 16>& digest, const std::function<bool()>& stopped) {
    // O_NONBLOCK keeps a FIFO with a document's name from blocking us; it is
    // refused right after.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return false;
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the file read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0 || size >= kLimit) return false;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(size, kChunk)));
    md5_ctx ctx;
    md5_init(&ctx);
    uint64_t done = 0;
    while (done < size) {
        if (stopped && stopped()) return false;
        // A file of 2.5 MiB is asked for as 1 MiB, 1 MiB and 512 KiB.
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - done));
        // The explicit offset lets a short read simply continue at done.
        const ssize_t n = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false; // unreadable, or cut short while we read
        md5_update(&ctx, static_cast<size_t>(n), buffer.data());
        done += static_cast<uint64_t>(n);
    }
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest.data());
    return true;
}

bool HashText(std::u16string_view text, std::array<uint8_t, 16>& digest) {
    static_assert(std::endian::native == std::endian::little, "code units are hashed as stored");
    // An empty view may have a null data pointer, so the block gets a real address with size zero.
    static const char16_t kEmpty = 0;
    MemoryWork::CMemoryBlock block(reinterpret_cast<const uint8_t*>(text.empty() ? &kEmpty : text.data()),
                                   static_cast<uint32_t>(text.size() * sizeof(char16_t)));
    if (text.size() * sizeof(char16_t) >= kLimit) return false;
    return ComputeMD5(&block, digest);
}

std::u16string DigestToStorageName(const std::array<uint8_t, 16>& b) {
    std::u16string name;
    name.reserve(22);
    // Bytes 01 02 03 give v = 0x030201, whose six-bit groups 1, 8, 48 and 0 become "BIwA".
    for (size_t i = 0; i < 15; i += 3) {
        const uint32_t v = b[i] | (uint32_t(b[i + 1]) << 8) | (uint32_t(b[i + 2]) << 16);
        for (int shift = 0; shift < 24; shift += 6) name.push_back(static_cast<char16_t>(kAlphabet[(v >> shift) & 63]));
    }
    name.push_back(static_cast<char16_t>(kAlphabet[b[15] & 63]));
    // Only two bits remain, so the last character is A to D; a final byte of 0xFF ends the name in
    // "-D".
    name.push_back(static_cast<char16_t>(kAlphabet[b[15] >> 6]));
    return name;
}

std::u16string HashTextToName(std::u16string_view text) {
    std::array<uint8_t, 16> digest{};
    if (!HashText(text, digest)) return {};
    return DigestToStorageName(digest);
}

} // namespace FileCacheStorage
