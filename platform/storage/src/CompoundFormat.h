// On-disk layout of the compound file binary format, version 3 (512-byte
// sectors, 64-byte mini sectors). Every fixed structure is declared once
// here; the code copies sector bytes into these records and never reads
// the file through pointers into raw buffers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace orlix::storage::format {

static_assert(std::endian::native == std::endian::little, "records are copied as stored (little-endian)");

constexpr uint32_t kSectorShift = 9;
constexpr uint32_t kSectorSize = 1u << kSectorShift;
constexpr uint32_t kMiniSectorShift = 6;
constexpr uint32_t kMiniSectorSize = 1u << kMiniSectorShift;
constexpr uint32_t kMiniStreamCutoff = 4096;
constexpr uint32_t kEntriesPerFatSector = kSectorSize / 4;
constexpr uint32_t kEntriesPerDifatSector = kEntriesPerFatSector - 1; // last slot chains on
constexpr uint32_t kHeaderDifatSlots = 109;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint32_t kDirEntriesPerSector = kSectorSize / kDirEntrySize;
constexpr uint32_t kMaxNameUnits = 31; // plus the terminating zero in 32 slots

// Sector numbers with a meaning of their own.
constexpr uint32_t kMaxRegSect = 0xFFFFFFFAu;
constexpr uint32_t kDifSect = 0xFFFFFFFCu;
constexpr uint32_t kFatSect = 0xFFFFFFFDu;
constexpr uint32_t kEndOfChain = 0xFFFFFFFEu;
constexpr uint32_t kFreeSect = 0xFFFFFFFFu;
constexpr uint32_t kNoStream = 0xFFFFFFFFu;

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

struct Header {
    uint8_t signature[8];
    uint8_t clsid[16];
    uint16_t minorVersion;    // 0x003E
    uint16_t majorVersion;    // 3
    uint16_t byteOrder;       // 0xFFFE
    uint16_t sectorShift;     // 9
    uint16_t miniSectorShift; // 6
    uint8_t reserved[6];
    uint32_t dirSectorCount; // always 0 in version 3
    uint32_t fatSectorCount;
    uint32_t firstDirSector;
    uint32_t transactionSignature;
    uint32_t miniStreamCutoff; // 4096
    uint32_t firstMiniFatSector;
    uint32_t miniFatSectorCount;
    uint32_t firstDifatSector;
    uint32_t difatSectorCount;
    uint32_t difat[kHeaderDifatSlots];
};
static_assert(sizeof(Header) == kSectorSize);
static_assert(offsetof(Header, minorVersion) == 24 && offsetof(Header, dirSectorCount) == 40);
static_assert(offsetof(Header, difat) == 76);

enum EntryType : uint8_t { kUnused = 0, kStorage = 1, kStream = 2, kRoot = 5 };
enum EntryColor : uint8_t { kRed = 0, kBlack = 1 };

struct DirEntry {
    char16_t name[32];
    uint16_t nameBytes; // including the terminating zero; 0 for an unused entry
    uint8_t type;
    uint8_t color;
    uint32_t left;
    uint32_t right;
    uint32_t child;
    uint8_t clsid[16];
    uint32_t stateBits;
    uint32_t created[2];
    uint32_t modified[2];
    uint32_t startSector;
    uint32_t sizeLow;
    uint32_t sizeHigh; // ignored in version 3: readers take the low 32 bits
};
static_assert(sizeof(DirEntry) == kDirEntrySize);
static_assert(offsetof(DirEntry, nameBytes) == 64 && offsetof(DirEntry, left) == 68);
static_assert(offsetof(DirEntry, startSector) == 116 && offsetof(DirEntry, sizeLow) == 120);

} // namespace orlix::storage::format
