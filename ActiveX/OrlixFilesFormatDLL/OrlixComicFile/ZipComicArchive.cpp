#include "ZipComicArchive.h"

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

std::shared_ptr<const CPageBitmap> CZipComicArchive::GetPage(int32_t index) {
    if (index < 0 || index >= PageCount()) return nullptr;
    const SComicPage& page = m_pages[size_t(index)];
    if (page.size > kMaxEntryBytes) return nullptr;
    CRefPtr<CInputStream> stream = m_zip.OpenEntryStream(page.entryIndex);
    if (!stream) return nullptr;
    // The block starts zeroed: an entry that delivers fewer bytes than it
    // declared leaves zeros behind it, and the decoders get the whole block.
    CRefPtr<MemoryWork::CHeapMemoryBlock> block(new MemoryWork::CHeapMemoryBlock(page.size));
    if (!block->IsValid()) return nullptr;
    uint8_t* out = block->GetWritableData();
    uint32_t filled = 0;
    while (filled < page.size) {
        const uint32_t n = stream->Read(out + filled, page.size - filled);
        if (n == 0) break;
        filled += n;
    }
    stream.reset();
    return DecodePageImage(block.get());
}
