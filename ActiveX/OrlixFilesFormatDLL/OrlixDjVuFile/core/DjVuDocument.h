// A DjVu document: single-page (FORM:DJVU), bundled (FORM:DJVM with the
// components inside) or indirect (FORM:DJVM naming one file per component
// beside it). Pages and components are parsed on first use and kept until
// Close. Not thread-safe: the reader object serialises calls.
#pragma once

#include "base/BaseObject.h"
#include "base/MemoryBlock.h"
#include "core/DjVuDirectory.h"
#include "core/IffChunk.h"
#include "core/JB2Decoder.h"
#include "core/JB2Image.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CDjVuDocument;

// One FORM:DJVI: shared shapes (Djbz) or shared annotations.
class CDjVuInclude : public CBaseObject {
public:
    CDjVuInclude(CIffFormChunk* form, CDjVuDocument* document)
        : m_form(CRefPtr<CIffFormChunk>::share(form)), m_document(document) {}

    CIffFormChunk* GetForm() const { return m_form.get(); }
    // The shapes of its Djbz chunks, decoded when the document's dictionary
    // cache does not hold them.
    CRefPtr<CJB2Dictionary> GetDictionary();
    bool HasDecodedDictionary() const { return static_cast<bool>(m_dictionary); }

private:
    friend class CDjVuDocument;
    void DropDictionary() { m_dictionary.reset(); }
    void Detach() { m_document = nullptr; }

    CRefPtr<CIffFormChunk> m_form;
    CDjVuDocument* m_document; // not held
    CRefPtr<CJB2Dictionary> m_dictionary;
};

// One FORM:DJVU.
class CDjVuPage : public CBaseObject {
public:
    CDjVuPage(CIffFormChunk* form, CDjVuDocument* document)
        : m_form(CRefPtr<CIffFormChunk>::share(form)), m_document(document) {}

    CIffFormChunk* GetForm() const { return m_form.get(); }
    // Null when sub-chunk 0 is not INFO.
    const CDjVuInfo* GetInfo();
    // The INCL names in file order (UTF-8).
    const std::vector<std::string>& GetIncludeIds();
    // The dictionaries of the included components and of the page's own
    // Djbz chunks. Rebuilt at each call; it refers to the include
    // dictionaries rather than copying them.
    // missing (optional) tells whether an include the page names as a
    // shape dictionary could not be found (a deleted component file).
    CRefPtr<CJB2Dictionary> GetSharedDictionary(bool* missing = nullptr);
    // The first Sjbz decoded with the shared dictionary; not cached. None,
    // with stop NeedsDictionary, when an included dictionary is missing.
    CRefPtr<CJB2Image> GetMask(CJB2Decoder::EStop* stop = nullptr);

private:
    friend class CDjVuDocument;
    void Detach() { m_document = nullptr; }

    CRefPtr<CIffFormChunk> m_form;
    CDjVuDocument* m_document; // not held
    bool m_infoRead = false;
    bool m_hasInfo = false;
    CDjVuInfo m_info;
    bool m_idsRead = false;
    std::vector<std::string> m_includeIds;
};

class CDjVuDocument : public CBaseObject {
public:
    static constexpr size_t kDictionaryCacheSize = 5;

    ~CDjVuDocument() override { Close(); }

    bool Open(const std::string& path);
    // The same over bytes already in memory; components of an indirect
    // document are looked for in folder (with its trailing '/'; empty: none).
    bool Open(MemoryWork::IMemoryBlock* file, const std::string& folder = std::string());
    void Close();

    int32_t PageCount() const;
    CRefPtr<CDjVuPage> GetPage(int32_t index);
    CRefPtr<CDjVuInclude> GetInclude(int32_t index);
    CRefPtr<CDjVuInclude> GetAnnotationComponent(int32_t index);
    // An include named by an INCL chunk; none when it cannot be found.
    // missing (optional): the id names a dictionary component that cannot
    // be read (indirect: its file is not there).
    CRefPtr<CDjVuInclude> FindInclude(const std::string& id, bool* missing = nullptr);

    CDjVuDirectory* GetDirectory() const { return m_directory.get(); }
    CIffFormChunk* GetForm() const { return m_form.get(); }
    // The NAVM chunk when it is sub-chunk 1 of a DJVM.
    CIffChunk* GetOutlineChunk() const { return m_outline.get(); }
    const std::string& GetPath() const { return m_path; }
    // Where indirect components are looked for: with its trailing '/', or
    // empty.
    const std::string& GetFolder() const { return m_folder; }
    size_t CachedDictionaryCount() const { return m_dictionaryCache.size(); }

private:
    friend class CDjVuInclude;
    // Makes the include the most recent entry of the dictionary cache and
    // drops the decoded dictionary of the least recent beyond the capacity.
    void TouchDictionary(CDjVuInclude* include);
    // The FORM of a directory entry, bundled or in its own file; none when
    // it lies outside the file, cannot be opened or is not of that type.
    CRefPtr<CIffFormChunk> LoadComponent(const CDjVuComponent& component, uint32_t formType) const;
    CRefPtr<CIffFormChunk> LoadFile(const std::string& name, uint32_t formType) const;
    bool LooseFileExists(const std::string& name) const;
    CRefPtr<CDjVuInclude> GetComponent(const CDjVuDirectory::SCollection& collection, int32_t index,
                                       std::vector<CRefPtr<CDjVuInclude>>& cache);

    std::string m_path;
    std::string m_folder; // with its trailing '/'; empty when the path has none
    CRefPtr<MemoryWork::IMemoryBlock> m_file;
    std::vector<CRefPtr<CIffChunk>> m_topLevel;
    CRefPtr<CIffFormChunk> m_form;
    CRefPtr<CDjVuDirectory> m_directory;
    CRefPtr<CIffChunk> m_outline;
    std::vector<CRefPtr<CDjVuPage>> m_pages;
    std::vector<CRefPtr<CDjVuInclude>> m_includes;
    std::vector<CRefPtr<CDjVuInclude>> m_annotations;
    std::unordered_map<std::string, CRefPtr<CDjVuInclude>> m_looseIncludes; // INCL files beside a single page
    std::vector<CRefPtr<CDjVuInclude>> m_dictionaryCache;                   // least recent first
};
