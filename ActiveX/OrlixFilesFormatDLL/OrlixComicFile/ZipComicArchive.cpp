#include "ZipComicArchive.h"

#include "budget/DecodeBudget.h"
#include "text/CodePage.h"

#include <algorithm>

namespace {

// Directory marks in the external attributes: the MS-DOS directory
// attribute, and the directory bit of a Unix mode kept in the high half.
constexpr uint32_t kDirectoryAttributes = 0x40000010;
// General-purpose flag: the name is UTF-8.
constexpr uint16_t kUtf8NameFlag = 0x0800;

} // namespace

std::u16string CZipComicArchive::EntryName(const CZipEntry& entry) {
    if (!(entry.header.flags & kUtf8NameFlag)) return entry.name;
    return CodePage::Utf8ToUtf16(reinterpret_cast<const uint8_t*>(entry.rawName.data()), entry.rawName.size());
}

bool CZipComicArchive::Open(const std::string& path) {
    Close();
    CRefPtr<MemoryWork::CMappedFileMemoryBlock> block(new MemoryWork::CMappedFileMemoryBlock(path));
    if (!block->IsValid() || !m_zip.Open(block.get())) return false;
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

void CZipComicArchive::Close() {
    m_pages.clear();
    m_zip.Close();
}

bool CZipComicArchive::ReadEntry(int32_t index, uint32_t maxBytes, std::vector<uint8_t>& out) {
    out.clear();
    if (index < 0 || index >= PageCount()) return false;
    const SComicPage& page = m_pages[size_t(index)];
    if (page.size > MaxEntryBytes()) return false;
    CRefPtr<CByteStream> raw = m_zip.OpenRawEntryStream(page.entryIndex);
    CRefPtr<CInputStream> stream = m_zip.OpenEntryStream(page.entryIndex);
    if (!raw || !stream) return false;
    const uint32_t want = std::min(page.size, maxBytes);
    // Room only for what the stored bytes can really become.
    out.reserve(size_t(std::min<uint64_t>(want, DecodeBudget::InflateBound(raw->GetSize()))));
    while (out.size() < want) {
        const size_t at = out.size();
        out.resize(std::min<size_t>(want, at + (256u << 10)));
        const uint32_t n = stream->Read(out.data() + at, uint32_t(out.size() - at));
        out.resize(at + n);
        if (n == 0) break;
    }
    return true;
}
