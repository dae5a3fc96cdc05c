#include "RarHeaderProbe.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A self-extracting stub holds the archive after its own code; this much of
// the file is searched for the signature.
constexpr size_t kProbeBytes = 1u << 20;
constexpr size_t kFirstReadBytes = 64u << 10;

constexpr uint8_t kRar4Signature[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
constexpr uint8_t kRar5Signature[8] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};

// Block formats 1.5-4: the main archive header and its flags.
constexpr uint8_t kRar4MainHeader = 0x73;
constexpr uint16_t kRar4VolumeFlag = 0x0001;
constexpr uint16_t kRar4EncryptedHeadersFlag = 0x0080;
// Block format 5: header types and the main header's volume flag.
constexpr uint64_t kRar5MainHeader = 1;
constexpr uint64_t kRar5EncryptionHeader = 4;
constexpr uint64_t kRar5ExtraAreaFlag = 0x0001;
constexpr uint64_t kRar5DataAreaFlag = 0x0002;
constexpr uint64_t kRar5VolumeFlag = 0x0001;

// Bounded little-endian reads; a read past the end fails the cursor.
struct SCursor {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    uint32_t uint(size_t width) {
        if (!ok || left < width) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v |= uint32_t(p[i]) << (8 * i);
        p += width;
        left -= width;
        return v;
    }
    // Variable-length integer of the format 5: 7 bits a byte, low first,
    // at most 10 bytes.
    uint64_t vint() {
        uint64_t v = 0;
        for (unsigned shift = 0; shift < 70; shift += 7) {
            const uint32_t b = uint(1);
            if (!ok) return 0;
            if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        ok = false;
        return 0;
    }
};

const uint8_t* findSignature(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + sizeof kRar4Signature <= size; ++at) {
        const void* hit = std::memchr(data + at, 'R', size - at);
        if (!hit) return nullptr;
        at = size_t(static_cast<const uint8_t*>(hit) - data);
        if (at + sizeof kRar4Signature <= size && std::memcmp(data + at, kRar4Signature, 6) == 0) return data + at;
    }
    return nullptr;
}

void probeRar4(SCursor c, SRarProbe& probe) {
    c.uint(2); // header CRC
    const uint32_t type = c.uint(1);
    const uint32_t flags = c.uint(2);
    if (!c.ok || type != kRar4MainHeader) return;
    probe.volume = flags & kRar4VolumeFlag;
    probe.encryptedHeaders = flags & kRar4EncryptedHeadersFlag;
}

void probeRar5(SCursor c, SRarProbe& probe) {
    c.uint(4); // header CRC
    c.vint();  // header size
    const uint64_t type = c.vint();
    if (!c.ok) return;
    // Only encrypted archives begin with the encryption header.
    if (type == kRar5EncryptionHeader) {
        probe.encryptedHeaders = true;
        return;
    }
    if (type != kRar5MainHeader) return;
    const uint64_t flags = c.vint();
    if (flags & kRar5ExtraAreaFlag) c.vint();
    if (flags & kRar5DataAreaFlag) c.vint();
    const uint64_t archiveFlags = c.vint();
    if (c.ok) probe.volume = archiveFlags & kRar5VolumeFlag;
}

} // namespace

SRarProbe ProbeRarHeaders(const uint8_t* data, size_t size) {
    SRarProbe probe;
    const uint8_t* sig = data ? findSignature(data, size) : nullptr;
    if (!sig) return probe;
    const size_t left = size - size_t(sig - data);
    if (left >= sizeof kRar5Signature && std::memcmp(sig, kRar5Signature, sizeof kRar5Signature) == 0) {
        probe.format = SRarProbe::Rar5;
        probeRar5({sig + sizeof kRar5Signature, left - sizeof kRar5Signature}, probe);
    } else if (std::memcmp(sig, kRar4Signature, sizeof kRar4Signature) == 0) {
        probe.format = SRarProbe::Rar4;
        probeRar4({sig + sizeof kRar4Signature, left - sizeof kRar4Signature}, probe);
    }
    return probe;
}

SRarProbe ProbeRarFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    // The first headers sit right after the signature; only a
    // self-extracting stub makes the search read further.
    std::vector<uint8_t> head;
    SRarProbe probe;
    for (size_t want : {kFirstReadBytes, kProbeBytes}) {
        const size_t start = head.size();
        head.resize(want);
        size_t got = start;
        while (got < head.size()) {
            const ssize_t n = ::read(fd, head.data() + got, head.size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        head.resize(got);
        probe = ProbeRarHeaders(head.data(), head.size());
        const bool atStart = got >= 4 && std::memcmp(head.data(), "Rar!", 4) == 0;
        if (atStart || got < want) break;
    }
    ::close(fd);
    return probe;
}
