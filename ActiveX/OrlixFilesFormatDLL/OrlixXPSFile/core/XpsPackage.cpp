/*
 * Opens a ZIP archive and reads its parts by name. Opening turns the entry names into a tree of
 * path segments; a lookup walks that tree, and the node it reaches either names one entry or is
 * taken as a folder of numbered pieces to be joined. Reading into one buffer and streaming to a
 * callback both go through OpenBounded, which cuts the byte limit before anything is inflated.
 * Opening again replaces archive and tree together, so node pointers from before must not be kept.
 */
#include "XpsPackage.h"

#include "XpsSyntax.h"
#include "XpsXml.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// Most bytes asked of a stream at once, and so the largest piece a streaming reader is handed.
constexpr uint32_t kChunk = 64 * 1024;
// Entries stored in fewer bytes stay resident after streaming: small parts
// are read again and again.
constexpr uint32_t kReleasedEntryBytes = 256 * 1024;

// Makes the lookup key of a segment: "Pages" and "PAGES" both give "pages". Pure ASCII is lowered
// byte by byte without a QString; a single byte of 0x80 or above sends the whole segment through
// Unicode lower-casing.
std::string Fold(std::string_view segment) {
    bool ascii = true;
    for (char c : segment) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(segment);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    return QString::fromUtf8(segment.data(), qsizetype(segment.size())).toLower().toStdString();
}

// Empty segments are dropped, so "/Documents//1/" gives "Documents" and "1", and a leading slash
// makes no difference. The views point into name, which must outlive them.
std::vector<std::string_view> Segments(std::string_view name) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (end > start) out.push_back(name.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// "[n].piece" or "[n].last.piece": the number, or -1 when the name is no
// piece or the number is outside 0 .. count-1.
int64_t PieceNumber(std::string_view name, size_t count, bool& last) {
    last = false;
    if (name.empty() || name.front() != '[' || name.find(".piece") == std::string_view::npos) return -1;
    const size_t close = name.find(']');
    // A close at 1 means "[]", which has no digit to fail the loop below and would otherwise count
    // as piece 0.
    if (close == std::string_view::npos || close == 1) return -1;
    int64_t n = 0;
    for (size_t i = 1; i < close; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        n = n * 10 + (name[i] - '0');
        // Tested after each digit, so a long number cannot overflow n, and the caller's table
        // never outgrows the folder. With count 3, "[2].piece" gives 2, while "[12].piece" reaches
        // 12 and gives -1.
        if (n >= int64_t(count)) return -1;
    }
    last = name.find(".last.piece") != std::string_view::npos;
    return n;
}

// A part's bytes, adopted without a copy; empty is invalid like a heap
// block of size 0.
class CVectorBlock final : public MemoryWork::IMemoryBlock {
public:
    // ReadEntry reserves room for the bounded declared size, which may exceed what arrived; the
    // spare capacity is asked back here.
    explicit CVectorBlock(std::vector<uint8_t>&& bytes) : m_bytes(std::move(bytes)) { m_bytes.shrink_to_fit(); }
    int32_t IsValid() const override { return !m_bytes.empty(); }
    const uint8_t* GetData() const override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    // The cast loses nothing for blocks made by OpenPart, whose limit is at most the largest cap,
    // 256 MiB.
    uint32_t GetSize() const override { return uint32_t(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

CRefPtr<MemoryWork::IMemoryBlock> ToBlock(std::vector<uint8_t>&& bytes) {
    return CRefPtr<MemoryWork::IMemoryBlock>(new CVectorBlock(std::move(bytes)));
}

} // namespace

CZipNameNode* CZipNameNode::FindChild(std::string_view segment) const {
    const auto it = m_folded.find(Fold(segment));
    return it == m_folded.end() ? nullptr : it->second;
}

CZipNameNode* CZipNameNode::AddChild(std::string_view segment, int32_t entryIndex) {
    auto node = std::make_unique<CZipNameNode>();
    node->name = std::string(segment);
    node->entry = entryIndex;
    node->parent = this;
    // Taken before the move below. The node itself stays where it is when children grows, so this
    // pointer and the parent links remain good.
    CZipNameNode* raw = node.get();
    children.push_back(std::move(node));
    // emplace leaves an existing key alone: the first child with a folded name stays the one that
    // is found.
    m_folded.emplace(Fold(segment), raw);
    return raw;
}

CZipPackage::CZipPackage() : m_root(std::make_unique<CZipNameNode>()) {}

// The archive is closed while m_file still holds the block it was opened on.
CZipPackage::~CZipPackage() { m_archive.Close(); }

bool CZipPackage::Open(const std::string& path) {
    auto* mapped = new MemoryWork::CMappedFileMemoryBlock(path, 0);
    CRefPtr<MemoryWork::IMemoryBlock> file(mapped);
    // An invalid mapping returns before OpenBlock, leaving whatever was open untouched.
    if (!file->IsValid() || !OpenBlock(file.get())) return false;
    // Set last because OpenBlock clears it. It is a plain pointer, kept alive by the reference in
    // m_file.
    m_mapped = mapped;
    return true;
}

bool CZipPackage::OpenBlock(MemoryWork::IMemoryBlock* block) {
    // Closed before m_file is reassigned, since that may free the block the old archive reads
    // from. If opening then fails, the tree is a bare root and part lookups find nothing.
    m_archive.Close();
    m_mapped = nullptr;
    m_root = std::make_unique<CZipNameNode>();
    m_file = CRefPtr<MemoryWork::IMemoryBlock>::share(block);
    if (!block || !block->IsValid() || !m_archive.Open(block)) {
        m_file.reset();
        return false;
    }
    BuildTree();
    return true;
}

std::string CZipPackage::EntryName(uint32_t index) const {
    const CZipEntry* entry = m_archive.GetEntry(index);
    if (!entry) return {};
    // Names flagged as UTF-8 are taken as stored; others were converted from
    // the ANSI code page by the archive.
    if (entry->header.flags & 0x800) return entry->rawName;
    return QString::fromStdU16String(entry->name).toStdString();
}

void CZipPackage::BuildTree() {
    for (uint32_t i = 0; i < m_archive.GetEntryCount(); ++i) {
        // Item names hold part names percent-encoded.
        const std::string name = XPS::UnescapeUri(EntryName(i));
        const auto segments = Segments(name);
        if (segments.empty()) continue;
        CZipNameNode* node = m_root.get();
        // Creates the folders on the way down, with entry -1 until an entry names them.
        // "Pages/1.fpage" as entry 7 gives a node "Pages" with -1 and below it "1.fpage" with 7.
        for (size_t s = 0; s + 1 < segments.size(); ++s) {
            CZipNameNode* child = node->FindChild(segments[s]);
            node = child ? child : node->AddChild(segments[s], -1);
        }
        // A node may already exist because an earlier entry had the same name apart from case, or
        // because it was made as a folder. It keeps its stored name and children and takes the
        // later index.
        if (CZipNameNode* existing = node->FindChild(segments.back()))
            existing->entry = int32_t(i);
        else
            node->AddChild(segments.back(), int32_t(i));
    }
}

// Folders are returned too, and a name without segments gives the root; the part readers therefore
// reject the root themselves.
const CZipNameNode* CZipPackage::FindNode(std::string_view name) const {
    const CZipNameNode* node = m_root.get();
    for (std::string_view segment : Segments(name)) {
        node = node->FindChild(segment);
        if (!node) return nullptr;
    }
    return node;
}

uint32_t CZipPackage::CapFor(IXPSPartSource::PartKind kind) {
    switch (kind) {
    case IXPSPartSource::PartKind::Font:
        return kFontCap;
    case IXPSPartSource::PartKind::Image:
        return kImageCap;
    default:
        return kXmlCap;
    }
}

// An entry with either attribute bit is not read as a part; its node is treated as a folder of
// pieces instead.
bool CZipPackage::IsDirectoryEntry(uint32_t index) const {
    const CZipEntry* entry = m_archive.GetEntry(index);
    return entry && (entry->header.externalAttributes & 0x10u || entry->header.externalAttributes & 0x40000000u);
}

bool CZipPackage::OpenBounded(uint32_t index, uint64_t& limit, CRefPtr<CInputStream>& stream) const {
    SZipLocalHeader local{};
    if (!m_archive.ReadLocalHeader(index, local) || local.signature != CZipArchive::kLocalSignature) return false;
    const CZipEntry* entry = m_archive.GetEntry(index);
    // The local header's size is preferred; the central directory's stands in when the local one
    // is 0, as in archives that write sizes after the data.
    const uint64_t declared = local.uncompressedSize ? local.uncompressedSize : entry->header.uncompressedSize;
    // No stored byte expands to more than this; a larger declared size is a lie.
    const uint64_t compressed = std::max<uint64_t>(entry->header.compressedSize, local.compressedSize);
    // The smallest of the three wins. With 1,000 compressed bytes, a declared size of 5,000,000
    // and the XML cap, the limit becomes 1,000 * 1032 = 1,032,000.
    limit = std::min({limit, declared, compressed * kMaxRatio});
    if (limit == 0) return true;
    stream = m_archive.OpenEntryStream(index);
    return bool(stream);
}

bool CZipPackage::ReadEntry(uint32_t index, std::vector<uint8_t>& out, uint64_t limit) const {
    CRefPtr<CInputStream> stream;
    if (!OpenBounded(index, limit, stream)) return false;
    if (!stream) return true;
    // The buffer grows with the data that really arrives; the bounded
    // declared size only reserves address space.
    out.reserve(size_t(out.size() + limit));
    uint64_t taken = 0;
    while (taken < limit) {
        const uint32_t want = uint32_t(std::min<uint64_t>(kChunk, limit - taken));
        const size_t at = out.size();
        out.resize(at + want);
        const uint32_t got = stream->Read(out.data() + at, want);
        // The vector was grown by want before the read; cutting it to what arrived keeps filler
        // bytes out of the part and lets the next piece follow directly. A stream that ends early
        // is not an error: the bytes so far are kept.
        out.resize(at + got);
        if (got == 0) break;
        taken += got;
    }
    return true;
}

// The entries of an interleaved part's pieces in order, checked whole: none
// when the last piece is missing or any piece before it is.
static std::vector<uint32_t> PieceEntries(const CZipNameNode* folder) {
    const size_t count = folder->children.size();
    std::vector<int32_t> pieceEntries;
    int64_t lastPiece = -1;
    for (const auto& child : folder->children) {
        bool last = false;
        const int64_t n = PieceNumber(child->name, count, last);
        if (n < 0) continue;
        // Pieces may be listed in any order, so gaps are filled with -1 until their entry turns
        // up.
        if (pieceEntries.size() <= size_t(n)) pieceEntries.resize(size_t(n) + 1, -1);
        pieceEntries[size_t(n)] = child->entry;
        if (last) lastPiece = n;
    }
    std::vector<uint32_t> ordered;
    // Without a last piece lastPiece is -1 and the result is empty. With "[0].piece" and
    // "[2].last.piece" slot 1 is still -1, so nothing is returned. Pieces numbered beyond the last
    // are ignored.
    for (int64_t n = 0; n <= lastPiece; ++n) {
        if (pieceEntries[size_t(n)] < 0) return {};
        ordered.push_back(uint32_t(pieceEntries[size_t(n)]));
    }
    return ordered;
}

bool CZipPackage::ReadPieces(const CZipNameNode* folder, std::vector<uint8_t>& out, uint64_t limit) const {
    const std::vector<uint32_t> pieces = PieceEntries(folder);
    if (pieces.empty()) return false;
    // All pieces share one limit: each may add only what the earlier ones left.
    for (size_t n = 0; n < pieces.size() && out.size() < limit; ++n)
        if (!ReadEntry(pieces[n], out, limit - out.size())) return false;
    return true;
}

void CZipPackage::ReleaseStored(uint32_t index) const {
    const CZipEntry* entry = m_archive.GetEntry(index);
    // Only a mapped file has pages to release; after OpenBlock alone m_mapped is null and this
    // does nothing.
    if (!m_mapped || !entry || entry->header.compressedSize < kReleasedEntryBytes) return;
    // The local header's name and extra field come before the data.
    m_mapped->ReleasePages(entry->header.localHeaderOffset,
                           uint64_t(entry->header.compressedSize) + SZipLocalHeader::kStoredSize + 2 * 65535u);
}

bool CZipPackage::StreamEntry(uint32_t index, uint64_t limit, uint64_t& taken,
                              const IXPSPartSource::PieceReader& reader, bool& stopped) const {
    CRefPtr<CInputStream> stream;
    if (!OpenBounded(index, limit, stream)) return false;
    if (!stream) return true;
    // Pages are streamed again for every draw; a package of large pages
    // would otherwise stay resident whole once each was drawn.
    struct SRelease {
        const CZipPackage& package;
        uint32_t index;
        // Runs on every way out from here on, also when the reader stops early.
        ~SRelease() { package.ReleaseStored(index); }
    } release{*this, index};
    // limit is not 0 here, because OpenBounded then gives no stream; the buffer therefore has room
    // and want is at least 1.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(kChunk, limit)));
    uint64_t read = 0;
    while (read < limit) {
        const uint32_t want = uint32_t(std::min<uint64_t>(buffer.size(), limit - read));
        const uint32_t got = stream->Read(buffer.data(), want);
        if (got == 0) break;
        read += got;
        // read is held against this entry's limit, while taken runs on across the pieces of a
        // part.
        taken += got;
        if (!reader(buffer.data(), got)) {
            // Tells ReadPart to skip the remaining pieces. The result stays true, as a stop by the
            // reader is no failure.
            stopped = true;
            break;
        }
    }
    return true;
}

bool CZipPackage::ReadPart(std::string_view name, IXPSPartSource::PartKind kind,
                           const IXPSPartSource::PieceReader& reader) const {
    const CZipNameNode* node = FindNode(name);
    if (!node || node == m_root.get()) return false;
    const uint64_t limit = CapFor(kind);
    uint64_t taken = 0;
    bool stopped = false;
    if (node->entry >= 0 && !IsDirectoryEntry(uint32_t(node->entry)))
        return StreamEntry(uint32_t(node->entry), limit, taken, reader, stopped);
    // Interleaved pieces, checked whole before any byte is handed over.
    const std::vector<uint32_t> pieces = PieceEntries(node);
    // A later piece can still fail to open, so false may follow after the reader has already
    // received bytes.
    if (pieces.empty()) return false;
    for (size_t n = 0; n < pieces.size() && taken < limit && !stopped; ++n)
        if (!StreamEntry(pieces[n], limit - taken, taken, reader, stopped)) return false;
    return true;
}

uint64_t CZipPackage::DeclaredSize(std::string_view name, IXPSPartSource::PartKind kind) const {
    const CZipNameNode* node = FindNode(name);
    if (!node || node == m_root.get()) return 0;
    // Asks the central directory only and opens no stream, so this is cheap but may differ from
    // what a read delivers.
    const auto declared = [&](uint32_t index) -> uint64_t {
        const CZipEntry* entry = m_archive.GetEntry(index);
        return entry ? entry->header.uncompressedSize : 0;
    };
    uint64_t size = 0;
    if (node->entry >= 0 && !IsDirectoryEntry(uint32_t(node->entry)))
        size = declared(uint32_t(node->entry));
    else
        for (const uint32_t piece : PieceEntries(node))
            size = std::min<uint64_t>(size + declared(piece), UINT64_MAX / 2);
    return std::min<uint64_t>(size, CapFor(kind));
}

CRefPtr<MemoryWork::IMemoryBlock> CZipPackage::OpenPart(std::string_view name, IXPSPartSource::PartKind kind,
                                                        uint32_t maxBytes) const {
    const CZipNameNode* node = FindNode(name);
    if (!node || node == m_root.get()) return {};
    const uint64_t limit = std::min<uint64_t>(CapFor(kind), maxBytes);
    std::vector<uint8_t> bytes;
    if (node->entry >= 0 && !IsDirectoryEntry(uint32_t(node->entry))) {
        if (!ReadEntry(uint32_t(node->entry), bytes, limit)) return {};
    } else if (!ReadPieces(node, bytes, limit)) {
        return {};
    }
    // An empty part gives a block that is present but not valid, whereas a missing or unreadable
    // one gives no block; callers test both.
    return ToBlock(std::move(bytes));
}

// Reads and decodes anew on each call, keeping nothing; a missing or empty part gives a null
// image.
QImage CXPSPackage::LoadImage(const std::string& name) {
    CRefPtr<MemoryWork::IMemoryBlock> block = CZipPackage::OpenPart(name, PartKind::Image);
    if (!block || !block->IsValid()) return {};
    return XPS::DecodeImage(block->GetData(), block->GetSize());
}

namespace XPS {

// An empty part yields an invalid block and so gives nullptr, just like a missing one.
std::unique_ptr<CXmlDocument> LoadXmlPart(const CZipPackage& package, std::string_view name) {
    CRefPtr<MemoryWork::IMemoryBlock> block = package.OpenPart(name, IXPSPartSource::PartKind::Xml);
    if (!block || !block->IsValid()) return nullptr;
    return CXmlDocument::Parse(block->GetData(), block->GetSize());
}

} // namespace XPS
