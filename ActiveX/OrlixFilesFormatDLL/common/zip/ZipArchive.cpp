/*
 * Finds the directory of a ZIP archive from the end of a memory block, turns its records into
 * entries, and opens the data behind an entry as a stream. Open locates the end record, and the
 * classic or the ZIP64 path then works out where the central directory starts and sets
 * m_baseOffset, which absolute() later adds to the stored offsets. Entry access goes back to the
 * local header, because the data position depends on the name and extra lengths stored there.
 * Nothing but Close can be called usefully before Open has succeeded, since the entries and
 * m_block come from it.
 */
#include "zip/ZipArchive.h"

#include "text/CodePage.h"
#include "zip/InflateStream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using MemoryWork::CHeapMemoryBlock;
using MemoryWork::CMemoryBlock;
using MemoryWork::IMemoryBlock;

// Fixed part of the classic end record; the comment of up to kMaxCommentLength bytes comes on top.
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kLocatorSize = 20;
constexpr uint32_t kZip64EndSize = 56;
constexpr uint32_t kMaxCommentLength = 0xFFFF;
// In a 32-bit header field this value means that the real one is in the ZIP64 extra field; in the
// end record it sends readDirectory to the ZIP64 records.
constexpr uint32_t kAll32 = 0xFFFFFFFF;
// Deflate cannot expand one input byte into more than about 1032 output bytes.
constexpr uint64_t kMaxDeflateRatio = 1032;

// Names and comments are in the ANSI code page; the UTF-8 flag is not honoured.
std::u16string fromAnsi(const std::string& bytes) {
    return CodePage::AnsiToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The top byte is cast before the shift because a byte of 0x80 or more would otherwise be shifted
// into the sign bit of an int.
uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// The string is allocated at full length before reading, so length has to be bounded by the
// caller; here it is a 16-bit field or already cut to the stream size. After a short read ok is
// false and the tail stays zero-filled.
std::string readText(CInputStream& in, uint32_t length, bool& ok) {
    std::string text(length, '\0');
    ok = in.Read(text.data(), length) == length;
    return text;
}

// The ZIP64 extended-information field (id 1) holds 64-bit values for the
// 32-bit fields that are all ones, in the order given. False when a needed
// value is missing or does not fit in 32 bits.
// (The fields are copied out of the packed records by the callers.)
bool applyZip64Extra(const uint8_t* extra, uint32_t extraLength, uint32_t* fields, uint32_t fieldCount) {
    // Without an all-ones field the extra data is not looked at, so a missing or malformed extra
    // field does no harm to an ordinary entry.
    const bool needed = std::any_of(fields, fields + fieldCount, [](uint32_t f) { return f == kAll32; });
    if (!needed) return true;
    if (!extra) return false;
    uint32_t pos = 0;
    // pos stays at or below extraLength, which keeps this unsigned subtraction from wrapping; the
    // size test at the bottom of the loop maintains that.
    while (extraLength - pos >= 4) {
        const uint32_t id = extra[pos] | (extra[pos + 1] << 8);
        const uint32_t size = extra[pos + 2] | (extra[pos + 3] << 8);
        const uint32_t dataStart = pos + 4;
        if (id == 1) {
            // A ZIP64 field that claims more than the extra data holds is cut to what is there,
            // and the values are then checked one by one.
            const uint32_t dataEnd = std::min(extraLength, dataStart + size);
            uint32_t at = dataStart;
            for (uint32_t* field = fields; field != fields + fieldCount; ++field) {
                // Only all-ones fields take up 8 bytes. With {0xFFFFFFFF, 500, 0xFFFFFFFF} the
                // first value comes from data bytes 0-7 and the third from bytes 8-15, while 500
                // is kept.
                if (*field != kAll32) continue;
                if (dataEnd - at < 8) return false;
                const uint64_t value = le32(extra + at) | (uint64_t(le32(extra + at + 4)) << 32);
                // Failing here or on a missing value can leave earlier fields already replaced, so
                // callers must not treat the array as untouched after false.
                if (value >> 32) return false;
                *field = static_cast<uint32_t>(value);
                at += 8;
            }
            return true;
        }
        if (size > extraLength - dataStart) break;
        pos = dataStart + size;
    }
    return false;
}

} // namespace

// The size test comes first so that a record is read whole or not at all. The reads must follow
// the stored order: 4 + 6*2 + 3*4 + 5*2 + 2*4 = 46 bytes.
bool ReadZipCentralHeader(CByteStream& in, SZipCentralHeader& h) {
    if (in.GetSize() - in.Tell() < SZipCentralHeader::kStoredSize) return false;
    h.signature = in.ReadU32LE();
    h.versionMadeBy = static_cast<uint16_t>(in.ReadU16LE());
    h.versionNeeded = static_cast<uint16_t>(in.ReadU16LE());
    h.flags = static_cast<uint16_t>(in.ReadU16LE());
    h.method = static_cast<uint16_t>(in.ReadU16LE());
    h.time = static_cast<uint16_t>(in.ReadU16LE());
    h.date = static_cast<uint16_t>(in.ReadU16LE());
    h.crc32 = in.ReadU32LE();
    h.compressedSize = in.ReadU32LE();
    h.uncompressedSize = in.ReadU32LE();
    h.nameLength = static_cast<uint16_t>(in.ReadU16LE());
    h.extraLength = static_cast<uint16_t>(in.ReadU16LE());
    h.commentLength = static_cast<uint16_t>(in.ReadU16LE());
    h.diskNumber = static_cast<uint16_t>(in.ReadU16LE());
    h.internalAttributes = static_cast<uint16_t>(in.ReadU16LE());
    h.externalAttributes = in.ReadU32LE();
    h.localHeaderOffset = in.ReadU32LE();
    return true;
}

bool ReadZipLocalHeader(CByteStream& in, SZipLocalHeader& h) {
    if (in.GetSize() - in.Tell() < SZipLocalHeader::kStoredSize) return false;
    h.signature = in.ReadU32LE();
    h.versionNeeded = static_cast<uint16_t>(in.ReadU16LE());
    h.flags = static_cast<uint16_t>(in.ReadU16LE());
    h.method = static_cast<uint16_t>(in.ReadU16LE());
    h.time = static_cast<uint16_t>(in.ReadU16LE());
    h.date = static_cast<uint16_t>(in.ReadU16LE());
    h.crc32 = in.ReadU32LE();
    h.compressedSize = in.ReadU32LE();
    h.uncompressedSize = in.ReadU32LE();
    h.nameLength = static_cast<uint16_t>(in.ReadU16LE());
    h.extraLength = static_cast<uint16_t>(in.ReadU16LE());
    return true;
}

CZipArchive::~CZipArchive() { Close(); }

// Clearing m_block after the release lets Close run repeatedly: Open calls it first and again on
// failure, and the destructor calls it once more.
void CZipArchive::Close() {
    m_entries.clear();
    m_comment.clear();
    m_baseOffset = 0;
    if (m_block) m_block->Release();
    m_block = nullptr;
}

// Close runs before AddRef, so the caller's own reference has to keep block alive throughout the
// call. A failure after that point also undoes the base offset and comment that readDirectory may
// have set.
bool CZipArchive::Open(IMemoryBlock* block) {
    Close();
    if (!block || !block->IsValid()) return false;
    block->AddRef();
    m_block = block;
    const int64_t end = findEndOfCentralDirectory();
    if (end < 0 || !readDirectory(static_cast<uint32_t>(end))) {
        Close();
        return false;
    }
    return true;
}

int64_t CZipArchive::findEndOfCentralDirectory() const {
    const uint32_t size = m_block->GetSize();
    if (size <= kEndRecordSize - 1) return -1;
    const uint8_t* data = m_block->GetData();
    const uint32_t last = size - kEndRecordSize;
    // The record can lie at most 65535 comment bytes before the last possible position. For a
    // block of 100000 bytes, last is 99978 and lowest is 34443. lowest is at least 1, so the
    // unsigned countdown cannot wrap.
    const uint32_t lowest = last > kMaxCommentLength ? last - kMaxCommentLength : 1;
    for (uint32_t pos = last; pos >= lowest && pos > 0; --pos) {
        // The match nearest the end of the block wins; the bytes behind it need not agree with its
        // comment length.
        if (le32(data + pos) == kEndSignature) return pos;
    }
    return -1;
}

int64_t CZipArchive::absolute(uint64_t stored) const {
    // The sum is signed and 64 bits wide because the base can be negative.
    const int64_t pos = static_cast<int64_t>(stored) + m_baseOffset;
    return pos >= 0 && pos < static_cast<int64_t>(m_block->GetSize()) ? pos : -1;
}

bool CZipArchive::readDirectory(uint32_t end) {
    CByteStream in(m_block, end, kEndRecordSize);
    in.ReadU32LE();
    const uint32_t disk = in.ReadU16LE();
    const uint32_t dirDisk = in.ReadU16LE();
    const uint32_t entriesHere = in.ReadU16LE();
    const uint32_t total = in.ReadU16LE();
    const uint32_t dirSize = in.ReadU32LE();
    const uint32_t dirOffset = in.ReadU32LE();
    const uint32_t commentLength = in.ReadU16LE();

    // The comment follows the record; a length running past the block is cut.
    CByteStream comment(m_block, end + kEndRecordSize, 0);
    bool ok = true;
    m_comment = fromAnsi(readText(comment, std::min(commentLength, comment.GetSize()), ok));

    // A ZIP64 directory is announced by any classic field at its maximum;
    // only the offset and size cases are certain, so a full count needs the
    // locator as well.
    bool hasLocator = false;
    // Guards the subtraction: with end below 20 there is no room for a locator and the address
    // would fall before the block.
    if (end >= kLocatorSize) {
        hasLocator = le32(m_block->GetData() + end - kLocatorSize) == kZip64LocatorSignature;
    }
    if (dirOffset == kAll32 || dirSize == kAll32 || (hasLocator && (total == 0xFFFF || entriesHere == 0xFFFF)))
        return readZip64Directory(end);

    if (disk != 0 || dirDisk != 0 || entriesHere != total) return false;
    // Extra bytes before the archive with offsets that do not count them.
    if (uint64_t(dirOffset) + dirSize < end || dirSize > end) return false;
    const int64_t base = int64_t(end) - dirSize - dirOffset;
    // dirOffset can be almost 4 GiB, so the difference may be too low for the 32-bit m_baseOffset.
    if (base < INT32_MIN) return false;
    m_baseOffset = static_cast<int32_t>(base);
    // The directory is taken to end exactly where the end record begins, so its start is counted
    // back from end; dirOffset only goes into the base.
    return readCentralDirectory(end - dirSize, total);
}

bool CZipArchive::readZip64Directory(uint32_t end) {
    // An all-ones offset or size leads here without a locator having been seen, so both the room
    // for it and its signature are checked again.
    if (end < kLocatorSize) return false;
    CByteStream locator(m_block, end - kLocatorSize, kLocatorSize);
    const uint32_t sig = locator.ReadU32LE();
    locator.ReadU32LE(); // disk of the ZIP64 end record
    const uint32_t zLow = locator.ReadU32LE();
    const uint32_t zHigh = locator.ReadU32LE();
    const uint32_t disks = locator.ReadU32LE();
    if (sig != kZip64LocatorSignature || disks >= 2 || zHigh != 0) return false;
    const uint32_t z = zLow;
    // Added in 64 bits, since a z close to 4 GiB would wrap and pass the test.
    if (uint64_t(z) + kZip64EndSize > m_block->GetSize()) return false;

    CByteStream record(m_block, z, kZip64EndSize);
    const uint32_t recordSig = record.ReadU32LE();
    record.Skip(8 + 2 + 2); // record size, versions
    const uint32_t disk = record.ReadU32LE();
    const uint32_t dirDisk = record.ReadU32LE();
    const uint32_t hereLow = record.ReadU32LE(), hereHigh = record.ReadU32LE();
    const uint32_t totalLow = record.ReadU32LE(), totalHigh = record.ReadU32LE();
    const uint32_t sizeLow = record.ReadU32LE(), sizeHigh = record.ReadU32LE();
    const uint32_t offLow = record.ReadU32LE(), offHigh = record.ReadU32LE();
    if (recordSig != kZip64EndSignature || disk != 0 || dirDisk != 0) return false;
    // The 64-bit values are read as two halves, and a nonzero upper half is refused because
    // positions in the block are 32 bits wide.
    if (hereLow != totalLow || hereHigh != 0 || totalHigh != 0 || sizeHigh != 0 || offHigh != 0) return false;
    if (sizeLow > z) return false;
    // The directory is expected to end right at the ZIP64 end record. With z = 1000, a size of 200
    // and a stored offset of 700, it starts at 800 and the base is 100.
    const int64_t base = int64_t(z) - offLow - sizeLow;
    if (base < INT32_MIN || base > INT32_MAX) return false;
    m_baseOffset = static_cast<int32_t>(base);
    return readCentralDirectory(z - sizeLow, totalLow);
}

bool CZipArchive::readCentralDirectory(uint64_t start, uint64_t count) {
    if (start > m_block->GetSize()) return false;
    CByteStream in(m_block, static_cast<uint32_t>(start), 0);
    // Entries are appended as they are read: the count comes from the file
    // and may promise far more records than the directory holds.
    for (uint64_t i = 0; i < count; ++i) {
        CZipEntry entry;
        // A short or foreign record ends the list quietly and the entries read so far are kept. An
        // unusable ZIP64 field further down instead returns false, which makes Open drop
        // everything.
        if (!ReadZipCentralHeader(in, entry.header)) break;
        if (entry.header.signature != kCentralSignature) break;
        bool nameOk = true, extraOk = true, commentOk = true;
        entry.rawName = readText(in, entry.header.nameLength, nameOk);
        if (entry.header.extraLength) {
            entry.extra = CRefPtr<CHeapMemoryBlock>(new CHeapMemoryBlock(entry.header.extraLength));
            extraOk = entry.extra->IsValid() &&
                      in.Read(entry.extra->GetWritableData(), entry.header.extraLength) == entry.header.extraLength;
        }
        const std::string comment = readText(in, entry.header.commentLength, commentOk);
        if (!nameOk || !extraOk || !commentOk) break;
        const uint8_t* extra = entry.extra ? entry.extra->GetData() : nullptr;
        SZipCentralHeader& h = entry.header;
        // The order matters: applyZip64Extra hands out the 64-bit values in this sequence,
        // uncompressed size first and header offset last.
        uint32_t fields[3] = {h.uncompressedSize, h.compressedSize, h.localHeaderOffset};
        if (!applyZip64Extra(extra, h.extraLength, fields, 3)) return false;
        h.uncompressedSize = fields[0];
        h.compressedSize = fields[1];
        h.localHeaderOffset = fields[2];
        entry.name = fromAnsi(entry.rawName);
        entry.comment = fromAnsi(comment);
        m_entries.push_back(std::move(entry));
    }
    // A directory that promises entries but yields none is a failure; one that declares zero
    // entries is a valid empty archive.
    return count == 0 || !m_entries.empty();
}

// True only says that the index exists. Callers must also compare the signature, which is 0 when
// the header could not be located, read or completed from its ZIP64 field.
bool CZipArchive::ReadLocalHeader(uint32_t index, SZipLocalHeader& header) const {
    if (!m_block || index >= m_entries.size()) return false;
    header = SZipLocalHeader{};
    const int64_t pos = absolute(m_entries[index].header.localHeaderOffset);
    const uint32_t size = m_block->GetSize();
    if (pos < 0) return true;
    CByteStream in(m_block, static_cast<uint32_t>(pos), SZipLocalHeader::kStoredSize);
    if (!ReadZipLocalHeader(in, header) || header.signature != kLocalSignature) {
        header.signature = 0;
        return true;
    }
    const uint64_t extraStart = uint64_t(pos) + SZipLocalHeader::kStoredSize + header.nameLength;
    // The extra field is cut at the end of the block, since applyZip64Extra reads from the raw
    // pointer with no other bound.
    const uint32_t extraLength =
        extraStart >= size ? 0 : static_cast<uint32_t>(std::min<uint64_t>(header.extraLength, size - extraStart));
    const uint8_t* extra = extraLength ? m_block->GetData() + extraStart : nullptr;
    uint32_t fields[2] = {header.uncompressedSize, header.compressedSize};
    if (!applyZip64Extra(extra, extraLength, fields, 2)) header.signature = 0;
    header.uncompressedSize = fields[0];
    header.compressedSize = fields[1];
    return true;
}

CRefPtr<CByteStream> CZipArchive::OpenRawEntryStream(uint32_t index) const {
    SZipLocalHeader local;
    if (!ReadLocalHeader(index, local) || local.signature != kLocalSignature) return {};
    // absolute() cannot give -1 here, because the signature test above passes only for a header
    // found inside the block.
    const uint64_t pos = static_cast<uint64_t>(absolute(m_entries[index].header.localHeaderOffset));
    // The lengths come from the local header, as the central record may have a different extra
    // field. A header at 100 with a 5-byte name and no extra puts the data at 135.
    const uint64_t dataStart = pos + SZipLocalHeader::kStoredSize + local.nameLength + local.extraLength;
    const uint32_t size = m_block->GetSize();
    const uint32_t offset = static_cast<uint32_t>(std::min<uint64_t>(dataStart, size));
    // A local size of 0 is common when the sizes follow the data; the central
    // record then has them. Only a deflated entry with no size anywhere runs
    // to the end of the block (the inflate stream stops at its final block).
    const uint32_t localSize = local.compressedSize;
    const uint32_t centralSize = m_entries[index].header.compressedSize;
    const uint32_t length = localSize ? localSize : centralSize;
    // A length of 0 makes CByteStream run to the end of the block, so an empty entry that is not
    // deflated gets a window starting at the very end instead.
    if (length == 0 && local.method != 8) return CRefPtr<CByteStream>(new CByteStream(m_block, size, 0));
    return CRefPtr<CByteStream>(new CByteStream(m_block, offset, length));
}

CRefPtr<CInputStream> CZipArchive::OpenEntryStream(uint32_t index) const {
    SZipLocalHeader local;
    if (!ReadLocalHeader(index, local) || local.signature != kLocalSignature) return {};
    if (local.method != 0 && local.method != 8) return {};
    CRefPtr<CByteStream> raw = OpenRawEntryStream(index);
    if (!raw) return {};
    // detach passes the reference on to the returned pointer. In the deflate case below, the
    // inflate stream takes its own reference, so raw may let go of its one.
    if (local.method == 0) return CRefPtr<CInputStream>(raw.detach());
    return CRefPtr<CInputStream>(new CInflateStream(raw.get(), false));
}

bool CZipArchive::ReadEntryData(uint32_t index, std::vector<uint8_t>& data, uint32_t maxBytes) const {
    data.clear();
    const CZipEntry* entry = GetEntry(index);
    if (!entry || entry->header.uncompressedSize > maxBytes) return false;
    // Opened separately just to learn the stored size; the decoding below reads through its own
    // stream.
    CRefPtr<CByteStream> raw = OpenRawEntryStream(index);
    CRefPtr<CInputStream> stream = OpenEntryStream(index);
    if (!raw || !stream) return false;
    // Reserve only what the stored bytes can really expand to.
    const uint64_t reachable = uint64_t(raw->GetSize()) * kMaxDeflateRatio + 1024;
    // With 100 stored bytes and a declared size of 200 MiB, 100 * 1032 + 1024 = 104224 bytes are
    // reserved.
    data.reserve(static_cast<size_t>(std::min<uint64_t>({entry->header.uncompressedSize, reachable, maxBytes})));
    std::array<uint8_t, 65536> chunk;
    for (;;) {
        const uint32_t n = stream->Read(chunk.data(), chunk.size());
        // Tested before the append, so data does not grow past maxBytes even when the declared
        // size was too small.
        if (uint64_t(data.size()) + n > maxBytes) {
            data.clear();
            data.shrink_to_fit();
            return false;
        }
        data.insert(data.end(), chunk.begin(), chunk.begin() + n);
        // A short read marks the end of the stream. Damaged deflate data also ends this way, so
        // the result is then true with the bytes decoded up to the error.
        if (n < chunk.size()) break;
    }
    return true;
}
