#include "ZipComicArchive.h"
#include "ArchiveReader.h"

#include "budget/DecodeBudget.h"
#include "text/CodePage.h"
#include "text/Utf.h"

#include <archive_entry.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

// Directory marks in the external attributes: the MS-DOS directory
// attribute, and the directory bit of a Unix mode kept in the high half.
constexpr uint32_t kDirectoryAttributes = 0x40000010;
// General-purpose flag: the name is UTF-8.
constexpr uint16_t kUtf8NameFlag = 0x0800;
// The methods the kit's reader decodes itself: stored and deflated.
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr size_t kReadBlockBytes = 64 * 1024;
constexpr size_t kChunkBytes = 256u << 10;

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A libarchive ZIP reader: through the central directory (seekable) or
// from the local headers in file order (streamable). Names not flagged as
// UTF-8 are read in the ANSI code page, as the kit's reader reads them.
ArchiveReaderPtr openZipReader(const std::string& path, bool localHeaders) {
    ArchiveReaderPtr reader(archive_read_new());
    if (!reader) return nullptr;
    if (localHeaders)
        archive_read_support_format_zip_streamable(reader.get());
    else
        archive_read_support_format_zip_seekable(reader.get());
    const std::string ansi = "CP" + std::to_string(CodePage::AnsiCodePage());
    archive_read_set_format_option(reader.get(), "zip", "hdrcharset", ansi.c_str());
    if (archive_read_open_filename(reader.get(), path.c_str(), kReadBlockBytes) != ARCHIVE_OK) return nullptr;
    return reader;
}

std::u16string entryName(struct archive_entry* entry) {
    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (!utf8) utf8 = archive_entry_pathname(entry);
    return utf8 ? Utf::Utf8ToUtf16(utf8) : std::u16string();
}

// Reads the current entry's data into out, at most want bytes; false when
// libarchive reports an error (damaged or cut-off data, a method it lacks).
bool readData(struct archive* reader, uint64_t want, std::vector<uint8_t>& out) {
    out.clear();
    while (out.size() < want) {
        const size_t at = out.size();
        out.resize(size_t(std::min<uint64_t>(want, at + kChunkBytes)));
        const la_ssize_t n = archive_read_data(reader, out.data() + at, out.size() - at);
        if (n < 0) return false;
        out.resize(at + size_t(n));
        if (n == 0) break;
    }
    return true;
}

// The size of an entry whose header does not tell it (a data descriptor
// follows its data), by reading the data through; -1 when it fails or
// passes the page budget.
int64_t measureData(struct archive* reader, uint64_t limit) {
    std::vector<uint8_t> scratch(kChunkBytes);
    uint64_t total = 0;
    for (;;) {
        const la_ssize_t n = archive_read_data(reader, scratch.data(), scratch.size());
        if (n < 0) return -1;
        if (n == 0) return int64_t(total);
        total += uint64_t(n);
        if (total > limit) return -1;
    }
}

// How many entries before index carry the same name.
uint32_t occurrenceOf(const std::vector<SComicPage>& pages, const SComicPage& page) {
    uint32_t n = 0;
    for (const SComicPage& other : pages)
        if (other.name == page.name && other.entryIndex < page.entryIndex) ++n;
    return n;
}

} // namespace

std::u16string CZipComicArchive::EntryName(const CZipEntry& entry) {
    if (!(entry.header.flags & kUtf8NameFlag)) return entry.name;
    return Utf::Utf8ToUtf16(entry.rawName);
}

bool CZipComicArchive::Open(const std::string& path) {
    Close();
    if (!isRegularFile(path)) return false;
    m_path = path;
    CRefPtr<MemoryWork::CMappedFileMemoryBlock> block(new MemoryWork::CMappedFileMemoryBlock(path));
    if (!block->IsValid()) {
        Close();
        return false;
    }
    if (!m_zip.Open(block.get())) {
        // No central directory to go by: what the local headers still list.
        m_localHeadersOnly = listLocalHeaders();
        if (!m_localHeadersOnly) Close();
        return m_localHeadersOnly;
    }
    for (uint32_t i = 0; i < m_zip.GetEntryCount(); ++i) {
        const CZipEntry* entry = m_zip.GetEntry(i);
        if (entry->header.externalAttributes & kDirectoryAttributes) continue;
        std::u16string name = EntryName(*entry);
        if (!IsComicImageName(name)) continue;
        // A local header may hold 0 when the sizes went to a data
        // descriptor, and either record may be the one that was zeroed.
        SZipLocalHeader local{};
        m_zip.ReadLocalHeader(i, local);
        const uint32_t size = std::max(local.uncompressedSize, entry->header.uncompressedSize);
        if (size != 0) InsertPage({std::move(name), i, size});
    }
    if (m_pages.empty()) Close();
    return !m_pages.empty();
}

bool CZipComicArchive::listLocalHeaders() {
    const CUtf8ThreadLocale utf8;
    ArchiveReaderPtr reader = openZipReader(m_path, true);
    if (!reader) return false;
    struct archive_entry* entry = nullptr;
    for (uint32_t ordinal = 0;; ++ordinal) {
        const int r = archive_read_next_header(reader.get(), &entry);
        // A cut-off or damaged header ends the listing; what came before stays.
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) break;
        if (archive_entry_filetype(entry) == AE_IFDIR) continue;
        std::u16string name = entryName(entry);
        if (!IsComicImageName(name)) continue;
        const int64_t size =
            archive_entry_size_is_set(entry) ? archive_entry_size(entry) : measureData(reader.get(), MaxEntryBytes());
        if (size > 0 && size <= int64_t(UINT32_MAX)) InsertPage({std::move(name), ordinal, uint32_t(size)});
    }
    return !m_pages.empty();
}

void CZipComicArchive::Close() {
    m_pages.clear();
    m_zip.Close();
    m_path.clear();
    m_localHeadersOnly = false;
}

bool CZipComicArchive::extractWithLibarchive(const SComicPage& page, uint32_t maxBytes,
                                             std::vector<uint8_t>& out) const {
    const CUtf8ThreadLocale utf8;
    ArchiveReaderPtr reader = openZipReader(m_path, m_localHeadersOnly);
    if (!reader) return false;
    uint32_t skip = occurrenceOf(m_pages, page);
    struct archive_entry* entry = nullptr;
    for (;;) {
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return false;
        if (archive_entry_filetype(entry) == AE_IFDIR || entryName(entry) != page.name) continue;
        if (skip-- == 0) break;
    }
    // No password is ever given: encrypted data cannot be extracted.
    if (archive_entry_is_data_encrypted(entry)) return false;
    return readData(reader.get(), std::min(page.size, maxBytes), out);
}

bool CZipComicArchive::ReadEntry(int32_t index, uint32_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    if (index < 0 || index >= PageCount()) return false;
    const SComicPage& page = m_pages[size_t(index)];
    if (page.size > MaxEntryBytes()) return false;
    if (m_localHeadersOnly) return extractWithLibarchive(page, maxBytes, out);
    SZipLocalHeader local{};
    if (m_zip.ReadLocalHeader(page.entryIndex, local) && local.method != kStored && local.method != kDeflated)
        return extractWithLibarchive(page, maxBytes, out);
    CRefPtr<CByteStream> raw = m_zip.OpenRawEntryStream(page.entryIndex);
    CRefPtr<CInputStream> stream = m_zip.OpenEntryStream(page.entryIndex);
    if (!raw || !stream) return false;
    const uint32_t want = std::min(page.size, maxBytes);
    // Room only for what the stored bytes can really become.
    out.reserve(size_t(std::min<uint64_t>(want, DecodeBudget::InflateBound(raw->GetSize()))));
    while (out.size() < want) {
        const size_t at = out.size();
        out.resize(std::min<size_t>(want, at + kChunkBytes));
        const uint32_t n = stream->Read(out.data() + at, uint32_t(out.size() - at));
        out.resize(at + n);
        if (n == 0) break;
    }
    return true;
}
