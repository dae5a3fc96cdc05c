// The fixed payload of an XPS package: the FixedDocumentSequence, its
// FixedDocuments and their pages with sizes and link targets, the
// DocumentStructure part names, the core properties and the image list.
// Opening reads only the root element of each page.
#pragma once

#include "XpsPackage.h"

#include <map>
#include <string>
#include <vector>

class CXPSFixedPage final : public CBaseObject {
public:
    // Reads the page size from the root element of the part.
    CXPSFixedPage(CXPSPackage* package, std::string partName);
    const std::string& PartName() const { return m_partName; }
    bool IsValid() const { return m_valid; }
    double Width() const { return m_width; }
    double Height() const { return m_height; }

private:
    void ReadSize(CXPSPackage* package);

    std::string m_partName;
    double m_width = 0, m_height = 0;
    bool m_valid = false;
};

class CXPSFixedDocument final : public CBaseObject {
public:
    CXPSFixedDocument(CXPSPackage* package, std::string partName);
    bool IsLoaded() const { return m_loaded; }
    const std::string& PartName() const { return m_partName; }
    const std::string& StructurePart() const { return m_structurePart; }
    const std::vector<CRefPtr<CXPSFixedPage>>& Pages() const { return m_pages; }
    // Page index within this document of a LinkTarget name, or -1.
    int32_t FindLinkTarget(const std::string& name) const;

private:
    std::string m_partName, m_structurePart;
    std::vector<CRefPtr<CXPSFixedPage>> m_pages;
    std::map<std::string, int32_t> m_targets;
    bool m_loaded = false;
};

class CXPSFixedDocumentSequence final : public CBaseObject {
public:
    CXPSFixedDocumentSequence(CXPSPackage* package, std::string partName);
    bool IsLoaded() const { return m_loaded; }
    const std::vector<CRefPtr<CXPSFixedDocument>>& Documents() const { return m_documents; }
    int32_t FindDocument(const std::string& partName) const;

private:
    std::vector<CRefPtr<CXPSFixedDocument>> m_documents;
    std::map<std::string, int32_t> m_index;
    bool m_loaded = false;
};

struct CXPSImageRecord {
    std::string entryName;
    int32_t width = -1, height = -1;
};

class CXPSDocument final : public CBaseObject {
public:
    static constexpr const char* kFixedRepresentation = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation";
    static constexpr const char* kCoreProperties =
        "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
    static constexpr const char* kDocumentStructure = "http://schemas.microsoft.com/xps/2005/06/documentstructure";
    static constexpr const char* kCorePropertiesNs =
        "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
    static constexpr const char* kDublinCoreNs = "http://purl.org/dc/elements/1.1/";

    bool Open(const std::string& path);
    // The same from an archive in memory.
    bool OpenBlock(MemoryWork::IMemoryBlock* block);

    CXPSPackage* Package() const { return m_package.get(); }
    const CXPSFixedDocumentSequence* Sequence() const { return m_sequence.get(); }
    int32_t PageCount() const { return m_totalPages; }
    // The page of a global index, or null.
    CXPSFixedPage* PageAt(int32_t index) const;
    // Global page index of "part#name" or "#name" (or a page part), or -1.
    int32_t ResolvePageTarget(const std::string& target) const;
    const std::string& Title() const { return m_title; }
    const std::string& Creator() const { return m_creator; }
    const std::string& Subject() const { return m_subject; }
    const std::string& Keywords() const { return m_keywords; }
    const std::vector<CXPSImageRecord>& Images() const { return m_images; }

private:
    bool Load();
    void LoadCoreProperties(const std::string& partName);
    void BuildImageList();

    CRefPtr<CXPSPackage> m_package;
    CRefPtr<CXPSFixedDocumentSequence> m_sequence;
    std::vector<int32_t> m_pageCounts;
    int32_t m_totalPages = 0;
    std::string m_title, m_creator, m_subject, m_keywords;
    std::vector<CXPSImageRecord> m_images;
};

namespace XPS {
// Root element attributes of a part by a byte-level scan (UTF-16 LE after
// FF FE, otherwise 8-bit); false when no root element name was read.
bool ReadRootAttributes(const uint8_t* data, size_t size, std::map<std::string, std::string>& attributes);
// The target of the first Relationship of that type in a relationships part.
std::string FindRelationshipTarget(const CZipPackage& package, std::string_view relsPart, std::string_view type);
} // namespace XPS
