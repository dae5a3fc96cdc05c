/*
 * Answers page requests from a RAR archive by running libarchive forward through it, once or twice
 * to list it and again for each read. The passes share no reader; what ties them together is the
 * position of an entry in m_entries. Listing, name repair and extraction all skip the headers
 * listedSize turns down, so an index means the same entry in each pass. Open must succeed before
 * ReadEntry can find a page, and Close drops path, entries and pages together.
 */
#include "RarComicArchive.h"
#include "ArchiveReader.h"
#include "RarHeaderProbe.h"

#include "text/CodePage.h"
#include "text/Utf.h"

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <sys/stat.h>

namespace {

// Sizes of 4 GiB or more take no entry (and no entry index).
constexpr int64_t kMaxListedSize = int64_t(1) << 32;
// A declared size of all ones means "unknown": never a page.
constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;
constexpr size_t kReadBlockBytes = 64 * 1024;

using ReaderPtr = ArchiveReaderPtr;

// stat follows symbolic links, so a link to a regular file passes, while directories, pipes and
// devices stop here before a reader is opened on them.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Callers keep a CUtf8ThreadLocale alive around this call, since the fallback form comes in the
// thread locale's character set and is still decoded as UTF-8. A name that neither call can give
// comes back empty.
std::u16string entryName(struct archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (!utf8) utf8 = archive_entry_pathname(entry);
    if (!utf8) return {};
    return Utf::Utf8ToUtf16(utf8);
}

// The counted size of a header: below 4 GiB and known, or -1.
int64_t listedSize(struct archive_entry* entry) {
    if (!archive_entry_size_is_set(entry)) return -1;
    const int64_t size = archive_entry_size(entry);
    // A size of 0xFFFFFFFF (4294967295) is still below 2^32, so such an entry takes an index here
    // although it never becomes a page.
    return size >= 0 && size < kMaxListedSize ? size : -1;
}

// A damaged header checksum is the one listing error that refuses the
// archive; other errors (a file cut short) keep what was listed.
bool isHeaderChecksumError(struct archive* reader) {
    const char* message = archive_error_string(reader);
    return message && (std::strstr(message, "CRC") || std::strstr(message, "checksum"));
}

} // namespace

// Probes before creating the reader, so volumes and encrypted headers are refused without
// libarchive seeing the file. The caller owns the returned reader and must free it, which the
// callers here do by wrapping it in ReaderPtr.
struct archive* CRarComicArchive::openReader(int* format, const char* charset) const {
    const SRarProbe probe = ProbeRarFile(m_path);
    if (probe.volume || probe.encryptedHeaders) return nullptr;
    if (format) *format = probe.format;
    ReaderPtr reader(archive_read_new());
    if (!reader) return nullptr;
    archive_read_support_format_rar(reader.get());
    archive_read_support_format_rar5(reader.get());
    // Names not flagged as Unicode are in the ANSI code page.
    const std::string ansi = "CP" + std::to_string(CodePage::AnsiCodePage());
    // The option is addressed to the "rar" module alone; the rar5 module gets no character set.
    archive_read_set_format_option(reader.get(), "rar", "hdrcharset", charset ? charset : ansi.c_str());
    if (archive_read_open_filename(reader.get(), m_path.c_str(), kReadBlockBytes) != ARCHIVE_OK) return nullptr;
    return reader.release();
}

bool CRarComicArchive::list(struct archive* reader, std::vector<uint32_t>& unnamed) {
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(reader, &entry);
        if (r == ARCHIVE_EOF) return true;
        // Listing stops at the first failing header. After ten good entries, a file cut short
        // still gives true with those ten, while a checksum error gives false and makes Open
        // discard them.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return !isHeaderChecksumError(reader);
        const int64_t size = listedSize(entry);
        if (size < 0) continue;
        // Taken before the push_back below, so the current size is the index the new entry is
        // about to get.
        if (!archive_entry_pathname(entry)) unnamed.push_back(uint32_t(m_entries.size()));
        m_entries.push_back({entryName(entry), uint32_t(size), archive_entry_filetype(entry) == AE_IFDIR});
    }
}

// Walks the archive a second time in step with list. The indexes in unnamed ascend, so one forward
// pass meets them all; if the pass ends early, the remaining entries keep the names list gave
// them.
void CRarComicArchive::nameFromRawBytes(const std::vector<uint32_t>& unnamed) {
    // Latin-1 carries every byte through unchanged.
    ReaderPtr reader(openReader(nullptr, "ISO-8859-1"));
    if (!reader) return;
    struct archive_entry* entry = nullptr;
    uint32_t index = 0;
    auto next = unnamed.begin();
    while (next != unnamed.end()) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return;
        if (listedSize(entry) < 0) continue;
        // The index advances for every counted header, wanted or not, exactly as m_entries grew in
        // list.
        if (index++ != *next) continue;
        std::string bytes;
        // Under Latin-1 each unit equals the original byte, so 0x81 arrives as U+0081 and is
        // narrowed back to 0x81.
        for (char16_t unit : entryName(entry)) bytes += char(unit & 0xFF);
        m_entries[*next++].name = CodePage::AnsiToUtf16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
}

bool CRarComicArchive::Open(const std::string& path) {
    Close();
    if (!isRegularFile(path)) return false;
    m_path = path;
    // Has to outlive both listing passes, because names are converted while headers are being
    // read.
    const CUtf8ThreadLocale utf8;
    ReaderPtr reader(openReader());
    std::vector<uint32_t> unnamed;
    if (!reader || !list(reader.get(), unnamed)) {
        Close();
        return false;
    }
    reader.reset();
    // Must come before the page filter, which looks at the extension: an entry still without a
    // name would be dropped.
    if (!unnamed.empty()) nameFromRawBytes(unnamed);
    for (uint32_t i = 0; i < m_entries.size(); ++i) {
        const SEntry& e = m_entries[i];
        if (!e.directory && e.size != 0 && e.size != kUnknownSize && IsComicImageName(e.name))
            InsertPage({e.name, i, e.size});
    }
    // An archive without page images also gives up its path and entries, so a failed Open leaves
    // the object as Close does.
    if (m_pages.empty()) Close();
    return !m_pages.empty();
}

void CRarComicArchive::Close() {
    m_pages.clear();
    m_entries.clear();
    m_path.clear();
}

bool CRarComicArchive::extract(uint32_t entryIndex, uint32_t declared, uint32_t maxBytes,
                               std::vector<uint8_t>& out) const {
    const CUtf8ThreadLocale utf8;
    int format = SRarProbe::Unknown;
    ReaderPtr reader(openReader(&format));
    if (!reader) return false;
    struct archive_entry* entry = nullptr;
    uint32_t counted = 0;
    for (;;) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
        if (listedSize(entry) < 0) continue;
        // Counts as list did: entryIndex 2 stops at the third header that listedSize accepts.
        if (counted++ == entryIndex) break;
    }
    // No password is ever given: encrypted data cannot be extracted.
    if (archive_entry_is_data_encrypted(entry)) return false;
    // Noted while this entry's header is the latest one read; checksumMatches later finds the same
    // header in the file by this offset.
    const int64_t position = archive_read_header_position(reader.get());
    const uint32_t want = std::min(declared, maxBytes);
    out.clear();
    // Reserves at most 16 MiB up front, so a large declared size alone does not claim that much
    // memory.
    out.reserve(std::min<uint32_t>(want, 16u << 20));
    for (;;) {
        if (out.size() == want) {
            // With 100000 bytes declared and 16384 asked for, the loop ends here at 16384; a
            // checksum over part of the data would prove nothing, so none is compared.
            if (want < declared) return true; // only the start was asked for
            // One more byte tells whether the entry holds more than it declared.
            uint8_t spill[1];
            const la_ssize_t n = archive_read_data(reader.get(), spill, sizeof spill);
            if (n < 0 || n > 0) return false;
            return checksumMatches(format, position, out.data(), uint32_t(out.size()));
        }
        const size_t at = out.size();
        // Grows by up to 256 KiB a round and is cut back to what arrived; a want of 600 KiB gives
        // buffers of 256, 512 and 600 KiB when the reads fill them.
        out.resize(std::min<size_t>(want, at + (256u << 10)));
        const la_ssize_t n = archive_read_data(reader.get(), out.data() + at, out.size() - at);
        if (n < 0) return false;
        out.resize(at + size_t(n));
        // The data ended before want was reached. That is accepted as a short entry unless a
        // declared checksum disagrees with the bytes that came.
        if (n == 0) return checksumMatches(format, position, out.data(), uint32_t(out.size()));
    }
}

// libarchive does not verify the checksum of stored entries; a damaged
// entry is refused as the archiver's own library refuses it.
bool CRarComicArchive::checksumMatches(int format, int64_t position, const uint8_t* data, uint32_t size) const {
    uint32_t declared = 0;
    // No position or no readable checksum counts as a match, since there is nothing to hold the
    // data against.
    if (position < 0 || !ReadRarFileChecksum(m_path, SRarProbe::EFormat(format), uint64_t(position), declared))
        return true;
    return RarCrc32(data, size) == declared;
}

bool CRarComicArchive::ReadEntry(int32_t index, uint32_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    if (index < 0 || index >= PageCount()) return false;
    const SComicPage& page = m_pages[size_t(index)];
    // Page order is by name and entry order is by archive, so the page's entryIndex is needed to
    // get from one to the other.
    const SEntry& entry = m_entries[page.entryIndex];
    if (entry.directory || entry.size == kUnknownSize || entry.size > MaxEntryBytes()) return false;
    return extract(page.entryIndex, entry.size, maxBytes, out);
}
