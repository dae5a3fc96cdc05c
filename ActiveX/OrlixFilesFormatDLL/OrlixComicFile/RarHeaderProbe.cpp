/*
 * Reads RAR block headers straight from the file to answer two questions: whether the archive is a
 * volume or has encrypted headers, and which CRC-32 a given file header declares. The first looks
 * for the signature in the leading bytes and parses the one header after it; the second starts at
 * a known offset and steps from block to block until a file header turns up. Both parse through
 * SCursor, whose failure sticks, so a run of reads can be checked once at its end. Each entry
 * point that takes a path opens and closes its own descriptor.
 */
#include "RarHeaderProbe.h"

#include <array>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A self-extracting stub holds the archive after its own code; this much of
// the file is searched for the signature.
constexpr size_t kProbeBytes = 1u << 20;
constexpr size_t kFirstReadBytes = 64u << 10;

// Both signatures share their first six bytes; the seventh, 0x00 or 0x01, tells the formats apart.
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
constexpr uint8_t kRar4FileHeader = 0x74;
// When set, four bytes with the size of the data after the header follow the seven fixed header
// bytes.
constexpr uint16_t kRar4LongBlockFlag = 0x8000;
constexpr uint64_t kRar5FileHeader = 2;
constexpr uint64_t kRar5TimeFlag = 0x0002;
constexpr uint64_t kRar5CrcFlag = 0x0004;
// Blocks looked through before a file header, and the most of one header
// that is read.
constexpr int kMaxBlocksWalked = 256;
constexpr size_t kMaxHeaderBytes = 64u << 10;

// Bounded little-endian reads; a read past the end fails the cursor.
struct SCursor {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    // Width must be at most 4, as the result has 32 bits. The low byte comes first, so 0x34 0x12
    // reads as 0x1234. A failed read returns 0 and makes all later reads fail too, so 0 means
    // something only while ok holds.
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
    void skip(size_t n) {
        if (!ok || left < n) {
            ok = false;
            return;
        }
        p += n;
        left -= n;
    }
    // Variable-length integer of the format 5: 7 bits a byte, low first,
    // at most 10 bytes.
    uint64_t vint() {
        // The bytes 0x96 0x01 give 0x16 + (1 << 7) = 150; the clear top bit of the second byte
        // ends the number.
        uint64_t v = 0;
        for (unsigned shift = 0; shift < 70; shift += 7) {
            const uint32_t b = uint(1);
            if (!ok) return 0;
            if (shift < 64) v |= uint64_t(b & 0x7F) << shift;
            if (!(b & 0x80)) return v;
        }
        // Ten bytes have passed and the last still announced another one.
        ok = false;
        return 0;
    }
};

// Jumps from one 'R' to the next and compares six bytes, so either format is found. A hit has at
// least seven bytes behind it, which lets the caller compare the whole shorter signature without a
// length check.
const uint8_t* findSignature(const uint8_t* data, size_t size) {
    for (size_t at = 0; at + sizeof kRar4Signature <= size; ++at) {
        const void* hit = std::memchr(data + at, 'R', size - at);
        if (!hit) return nullptr;
        at = size_t(static_cast<const uint8_t*>(hit) - data);
        if (at + sizeof kRar4Signature <= size && std::memcmp(data + at, kRar4Signature, 6) == 0) return data + at;
    }
    return nullptr;
}

// The cursor is a copy placed just behind the signature. A short or different header leaves probe
// untouched; flags of 0x0081 would set both of its fields.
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
    // The two optional sizes stand between the header flags and the archive flags, so each must be
    // consumed when its flag is set or the wrong number would be taken for the archive flags.
    if (flags & kRar5ExtraAreaFlag) c.vint();
    if (flags & kRar5DataAreaFlag) c.vint();
    const uint64_t archiveFlags = c.vint();
    // One check covers all the reads above, since a failed cursor stays failed.
    if (c.ok) probe.volume = archiveFlags & kRar5VolumeFlag;
}

} // namespace

SRarProbe ProbeRarHeaders(const uint8_t* data, size_t size) {
    SRarProbe probe;
    const uint8_t* sig = data ? findSignature(data, size) : nullptr;
    if (!sig) return probe;
    const size_t left = size - size_t(sig - data);
    // The longer signature needs its own length check, because findSignature vouches for seven
    // bytes and this one has eight.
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
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    // The first headers sit right after the signature; only a
    // self-extracting stub makes the search read further.
    std::vector<uint8_t> head;
    SRarProbe probe;
    for (size_t want : {kFirstReadBytes, kProbeBytes}) {
        const size_t start = head.size();
        // The second round keeps the bytes of the first and appends behind them, then parses the
        // whole buffer anew, so a header cut off at 64 KiB is seen complete.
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
        // Fewer bytes than wanted means the file ended or a read failed, so another round would
        // bring nothing new.
        if (atStart || got < want) break;
    }
    ::close(fd);
    return probe;
}

namespace {

// Table for the reflected CRC-32 polynomial, computed at compile time; entry i is the effect of
// shifting the byte i through eight steps.
constexpr auto kCrcTable = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}();

// Up to size bytes at offset; fewer at the end of the file.
std::vector<uint8_t> readAt(int fd, uint64_t offset, size_t size) {
    std::vector<uint8_t> out(size);
    size_t got = 0;
    while (got < size) {
        // pread takes its own offset and leaves the descriptor's position alone, so the walkers
        // can jump about freely.
        const ssize_t n = ::pread(fd, out.data() + got, size - got, off_t(offset + got));
        if (n <= 0) break;
        got += size_t(n);
    }
    out.resize(got);
    return out;
}

// Position 0 is accepted only with a signature there; any other position without one is taken to
// be the start of a block.
bool rar4Checksum(int fd, uint64_t at, uint32_t& crc) {
    // The first entry's walk starts at the signature (a self-extracting
    // stub before it is not looked through).
    if (readAt(fd, at, sizeof kRar4Signature) == std::vector<uint8_t>(kRar4Signature, kRar4Signature + 7))
        at += sizeof kRar4Signature;
    else if (at == 0)
        return false;
    for (int walked = 0; walked < kMaxBlocksWalked; ++walked) {
        // Seven fixed header bytes plus the four of the optional data size.
        const std::vector<uint8_t> head = readAt(fd, at, 11);
        SCursor c{head.data(), head.size()};
        c.uint(2);
        const uint32_t type = c.uint(1), flags = c.uint(2), size = c.uint(2);
        const uint32_t added = flags & kRar4LongBlockFlag ? c.uint(4) : 0;
        // A block smaller than its fixed fields is malformed; refusing it also guarantees that the
        // walk moves forward.
        if (!c.ok || size < 7) return false;
        if (type == kRar4FileHeader) {
            // CRC, type, flags, size, packed size, unpacked size, host, data CRC.
            const std::vector<uint8_t> file = readAt(fd, at, 20);
            SCursor f{file.data(), file.size()};
            // The fields before the data CRC take 2 + 1 + 2 + 2 + 4 + 4 + 1 = 16 bytes.
            f.skip(16);
            crc = f.uint(4);
            return f.ok;
        }
        // Header and data are stepped over together: size 13 with no added size moves 13 bytes on.
        at += uint64_t(size) + added;
    }
    return false;
}

bool rar5Checksum(int fd, uint64_t at, uint32_t& crc) {
    if (readAt(fd, at, sizeof kRar5Signature) == std::vector<uint8_t>(kRar5Signature, kRar5Signature + 8))
        at += sizeof kRar5Signature;
    else if (at == 0)
        return false;
    for (int walked = 0; walked < kMaxBlocksWalked; ++walked) {
        // Four bytes of CRC and the longest possible header size, ten bytes.
        const std::vector<uint8_t> head = readAt(fd, at, 4 + 10);
        SCursor c{head.data(), head.size()};
        c.uint(4);
        const uint64_t headerSize = c.vint();
        if (!c.ok || headerSize == 0 || headerSize > kMaxHeaderBytes) return false;
        // Bytes used by the CRC and the size field, 5 when the size fits one byte. The header size
        // counts from the type field, so the header proper starts here.
        const size_t prefix = head.size() - c.left;
        const std::vector<uint8_t> header = readAt(fd, at + prefix, size_t(headerSize));
        SCursor h{header.data(), header.size()};
        const uint64_t type = h.vint(), flags = h.vint();
        if (flags & kRar5ExtraAreaFlag) h.vint();
        const uint64_t dataSize = flags & kRar5DataAreaFlag ? h.vint() : 0;
        // A header cut off by the end of the file is refused even if the fields read so far were
        // complete.
        if (!h.ok || header.size() != headerSize) return false;
        if (type == kRar5FileHeader) {
            const uint64_t fileFlags = h.vint();
            h.vint(); // unpacked size
            h.vint(); // attributes
            // The modification time is present only with its flag and sits right before the CRC,
            // so it has to be stepped over.
            if (fileFlags & kRar5TimeFlag) h.uint(4);
            // Without the flag the header carries no CRC, and the caller is told there is none to
            // compare.
            if (!(fileFlags & kRar5CrcFlag)) return false;
            crc = h.uint(4);
            return h.ok;
        }
        const uint64_t next = at + prefix + headerSize + dataSize;
        // Refuses a sum that wrapped around or did not advance, as well as absurd data sizes, so
        // the next offset lies beyond this block.
        if (next <= at || dataSize > (uint64_t(1) << 62)) return false;
        at = next;
    }
    return false;
}

} // namespace

// The complement on entry undoes the one on exit, so passing an earlier result as crc continues it
// over further data. Starting from 0, the ASCII text "123456789" gives 0xCBF43926.
uint32_t RarCrc32(const uint8_t* data, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Position is the offset of a block header or of the signature before it. False covers an unknown
// format, a file that cannot be opened and a header without a readable checksum alike; crc is
// meaningful only on true.
bool ReadRarFileChecksum(const std::string& path, SRarProbe::EFormat format, uint64_t position, uint32_t& crc) {
    if (format == SRarProbe::Unknown) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool found = format == SRarProbe::Rar4 ? rar4Checksum(fd, position, crc) : rar5Checksum(fd, position, crc);
    ::close(fd);
    return found;
}
