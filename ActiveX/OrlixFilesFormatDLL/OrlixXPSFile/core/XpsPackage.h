// An XPS package: the ZIP archive of a mapped file, its entry names as a
// case-insensitive tree, and parts read whole (or as a prefix) into heap
// blocks, joining interleaved pieces. Used under the reader's lock only.
#pragma once

#include "XpsBrush.h"
#include "XpsFont.h"
#include "XpsObjects.h"
#include "XpsXml.h"

#include "zip/ZipArchive.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One path segment of the entry names.
class CZipNameNode {
public:
    std::string name;   // as stored, case kept
    int32_t entry = -1; // ZIP entry named by this segment, or -1
    CZipNameNode* parent = nullptr;
    std::vector<std::unique_ptr<CZipNameNode>> children; // in order of first appearance

    CZipNameNode* FindChild(std::string_view segment) const;
    CZipNameNode* AddChild(std::string_view segment, int32_t entryIndex);

private:
    std::unordered_map<std::string, CZipNameNode*> m_folded; // folded name -> first child of that name
};

class CZipPackage : public CBaseObject {
public:
    // Largest part handed out, by kind, and the most a declared size may
    // exceed the stored bytes (deflate cannot expand more than that).
    static constexpr uint32_t kXmlCap = 128u << 20;
    static constexpr uint32_t kFontCap = 64u << 20;
    static constexpr uint32_t kImageCap = 256u << 20;
    static constexpr uint64_t kMaxRatio = 1032;

    CZipPackage();
    ~CZipPackage() override;

    bool Open(const std::string& path);
    // Opens an archive already in memory (tests, fuzzing).
    bool OpenBlock(MemoryWork::IMemoryBlock* block);
    const CZipNameNode* FindNode(std::string_view name) const;
    // The whole part, or at most maxBytes of it; none when missing.
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(std::string_view name, IXPSPartSource::PartKind kind,
                                               uint32_t maxBytes = UINT32_MAX) const;
    // The same bytes in pieces as they are inflated.
    bool ReadPart(std::string_view name, IXPSPartSource::PartKind kind,
                  const IXPSPartSource::PieceReader& reader) const;
    // What the central directory declares for the part (its pieces added),
    // cut to the kind's cap; 0 when missing.
    uint64_t DeclaredSize(std::string_view name, IXPSPartSource::PartKind kind) const;
    std::string EntryName(uint32_t index) const;
    uint32_t EntryCount() const { return m_archive.GetEntryCount(); }
    static uint32_t CapFor(IXPSPartSource::PartKind kind);

private:
    void BuildTree();
    bool IsDirectoryEntry(uint32_t index) const;
    // Appends up to limit bytes of one entry to out; false when unreadable.
    bool ReadEntry(uint32_t index, std::vector<uint8_t>& out, uint64_t limit) const;
    bool ReadPieces(const CZipNameNode* folder, std::vector<uint8_t>& out, uint64_t limit) const;
    // Hands up to limit bytes of one entry to reader; taken counts them.
    // The entry's stream, with limit cut to what its compressed bytes can
    // hold: false when the entry cannot be read, true without a stream when
    // nothing is to be read.
    bool OpenBounded(uint32_t index, uint64_t& limit, CRefPtr<CInputStream>& stream) const;
    bool StreamEntry(uint32_t index, uint64_t limit, uint64_t& taken, const IXPSPartSource::PieceReader& reader,
                     bool& stopped) const;

    // Lets the stored bytes of a large entry leave memory once streamed.
    void ReleaseStored(uint32_t index) const;

    CRefPtr<MemoryWork::IMemoryBlock> m_file;
    const MemoryWork::CMappedFileMemoryBlock* m_mapped = nullptr; // m_file when it maps a file
    CZipArchive m_archive;
    std::unique_ptr<CZipNameNode> m_root;
};

// The package as the markup sees it: parts by canonical name and the cache
// of decoded images.
class CXPSPackage final : public CZipPackage, public IXPSPartSource {
public:
    CXPSPackage() : m_images(this), m_fonts(this) {}
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind kind) override {
        return CZipPackage::OpenPart(name, kind);
    }
    using CZipPackage::OpenPart;
    bool ReadPart(const std::string& name, PartKind kind, const PieceReader& reader) override {
        return CZipPackage::ReadPart(name, kind, reader);
    }
    uint64_t DeclaredPartSize(const std::string& name, PartKind kind) override {
        return CZipPackage::DeclaredSize(name, kind);
    }
    CXPSImageCache* GetImageCache() override { return &m_images; }
    CXPSFontCache* GetFontCache() override { return &m_fonts; }
    QImage LoadImage(const std::string& name);

    // Page sizes already read, by part name: a FixedDocument that lists one
    // page part many times costs one read.
    struct PageSize {
        double width = 0, height = 0;
        bool valid = false;
    };
    std::map<std::string, PageSize>& PageSizes() { return m_pageSizes; }

private:
    CXPSImageCache m_images;
    CXPSFontCache m_fonts;
    std::map<std::string, PageSize> m_pageSizes;
};

namespace XPS {
// A part parsed as XML (capped like every XML part); none when missing or not
// well-formed.
std::unique_ptr<CXmlDocument> LoadXmlPart(const CZipPackage& package, std::string_view name);
} // namespace XPS
