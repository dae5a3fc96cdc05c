/*
 * Turns the two records into plain structures and tolerates short data: a truncated INFO record
 * leaves defaults, and a compressed list that ends early leaves zeros and empty strings. The
 * directory parser reads an uncompressed header, hands the rest of the same stream to a BZZ
 * decoder, then groups component indexes by type. The compressed fields lie in columns, with the
 * flags of all components ahead of the first string, so the loops cannot be merged or reordered.
 */
#include "core/DjVuDirectory.h"

#include "base/ByteStream.h"
#include "core/BZZStream.h"

#include <algorithm>
#include <new>

CDjVuInfo CDjVuInfo::Parse(const uint8_t* p, uint32_t length) {
    CDjVuInfo info;
    if (!p || length < 5) return info;
    info.width = (p[0] << 8) | p[1];
    info.height = (p[2] << 8) | p[3];
    info.version = p[4];
    if (length >= 6 && p[5] != 0xFF) info.version += p[5] * 256;
    // Low byte first, unlike the width and height: 0x2C, 0x01 is 300.
    if (length >= 8 && p[7] != 0xFF) info.resolution = p[6] + p[7] * 256;
    if (length >= 9) info.gamma = p[8] * 0.1;
    const uint8_t flags = length >= 10 ? p[9] : 0;
    info.gamma = std::clamp(info.gamma, 0.3, 5.0);
    // An implausible value is replaced by the default, not moved to the nearest bound.
    if (info.resolution < 25 || info.resolution > 6000) info.resolution = 300;
    info.flag = (flags & 0x80) != 0;
    // Older versions keep orientation 1, whatever their flags hold.
    if (info.version >= 22) info.orientation = flags & 7;
    return info;
}

namespace {
constexpr uint64_t kMaxDirectoryBytes = 16u << 20;
} // namespace

CRefPtr<CDjVuDirectory> CDjVuDirectory::Parse(const CIffChunk& dirm) {
    CRefPtr<MemoryWork::IMemoryBlock> view(new (std::nothrow) MemoryWork::CMemoryBlock(dirm.GetData(), dirm.GetSize()));
    if (!view) return {};
    CRefPtr<CByteStream> in(new (std::nothrow) CByteStream(view.get()));
    CRefPtr<CDjVuDirectory> dir(new (std::nothrow) CDjVuDirectory);
    if (!in || !dir) return {};
    const uint8_t head = in->ReadByte();
    dir->m_bundled = (head & 0x80) != 0;
    dir->m_version = head & 0x7F;
    if (dir->m_version > 1) return {};
    const uint32_t count = in->ReadU16BE();
    try {
        dir->m_all.resize(count);
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (auto& c : dir->m_all) {
        if (!dir->m_bundled) break;
        c.offset = in->ReadU32BE();
        if (dir->m_version == 0) c.size = in->ReadU24BE();
    }
    // Sizes, flags and a few short strings per component: a directory that
    // expands further is cut.
    CRefPtr<CBZZStream> bzz(new (std::nothrow) CBZZStream(in.get(), kMaxDirectoryBytes));
    if (!bzz) return {};
    if (dir->m_version > 0)
        for (auto& c : dir->m_all) c.size = bzz->ReadU24BE();
    for (auto& c : dir->m_all) {
        c.flags = bzz->ReadByte();
        if (dir->m_version == 0) {
            // Version 0 has the type in bit 0 and the name and title marks in bits 1 and 2: 7
            // becomes 0xC1, a page with both.
            const uint8_t old = c.flags;
            c.flags = static_cast<uint8_t>((old & 1) | ((old & 2) ? CDjVuComponent::kHasName : 0) |
                                           ((old & 4) ? CDjVuComponent::kHasTitle : 0));
        }
    }
    // Ids, names and titles follow as NUL-terminated UTF-8 strings. Strings
    // the stream no longer holds come out empty: a component without an id
    // is never found by id, and an empty name opens no file.
    for (auto& c : dir->m_all) {
        c.id = bzz->ReadString();
        c.name = (c.flags & CDjVuComponent::kHasName) ? bzz->ReadString() : c.id;
        c.title = (c.flags & CDjVuComponent::kHasTitle) ? bzz->ReadString() : c.id;
    }
    // Indexed by component type, so the order must follow CDjVuComponent::Type.
    SCollection* byType[] = {&dir->m_includes, &dir->m_pages, &dir->m_thumbnails, &dir->m_annotations};
    try {
        for (uint32_t i = 0; i < count; ++i) {
            const int type = dir->m_all[i].GetType();
            // A component of another type stays in m_all but joins no collection.
            if (type > 3) continue;
            SCollection& collection = *byType[type];
            // Taken before push_back, the size is the new item's position. When an id repeats, the
            // lookup finds the last one, while the earlier ones stay reachable by position.
            collection.byId[dir->m_all[i].id] = static_cast<int32_t>(collection.items.size());
            collection.items.push_back(i);
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return dir;
}
