/*
 * Opens a DjVu file as a tree of IFF chunks and hands out its pages and shared components as
 * objects. Open reads the top-level chunks and, for a FORM:DJVM, the directory, whose collections
 * size the slot vectors; GetPage and GetComponent later fill a slot through LoadComponent. A
 * page's mask goes from GetMask through GetSharedDictionary and FindInclude to
 * CDjVuInclude::GetDictionary, which calls back into TouchDictionary to bound how many includes
 * keep decoded shapes. Pages and includes point back to the document without holding it, so Close
 * has to detach them before releasing them.
 */
#include "core/DjVuDocument.h"

#include <filesystem>

#include "core/DjVuText.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Doubles as the offset of the first chunk behind the magic and as the length of the "FORM"
// comparison in Open.
constexpr uint32_t kMagicSize = 4;

// The size is tested first so that the comparison cannot read past the end of a shorter block.
bool HasMagic(const MemoryWork::IMemoryBlock& block) {
    return block.GetSize() >= kMagicSize && std::memcmp(block.GetData(), "AT&T", kMagicSize) == 0;
}

} // namespace

bool CDjVuDocument::Open(const std::string& path) {
    // The slash stays in the folder so that LoadFile can append a name directly: "books/a.djvu"
    // gives "books/".
    const size_t slash = path.rfind('/');
    // A bare file name lives in the current folder, taken now: components
    // are opened later, when the current folder may have changed.
    std::string folder;
    if (slash != std::string::npos) {
        folder = path.substr(0, slash + 1);
    } else {
        // With an error code the call reports failure instead of throwing. The folder then stays
        // empty: the document can still open, but LoadFile refuses every component file.
        std::error_code error;
        const std::filesystem::path current = std::filesystem::current_path(error);
        if (!error) folder = current.string() + (current.string().ends_with('/') ? "" : "/");
    }
    // A failed allocation leaves a null pointer here, which the other Open rejects.
    CRefPtr<MemoryWork::IMemoryBlock> file(new (std::nothrow) MemoryWork::CMappedFileMemoryBlock(path));
    if (!Open(file.get(), folder)) return false;
    // Set last, because the inner Open begins with Close, which clears the path.
    m_path = path;
    return true;
}

// Whatever was open before is closed first, so a failed Open leaves an empty document, not the old
// one. True does not promise pages: a file whose first chunk gives no usable form still opens,
// with a PageCount of 0.
bool CDjVuDocument::Open(MemoryWork::IMemoryBlock* file, const std::string& folder) {
    Close();
    m_folder = folder;
    m_file = CRefPtr<MemoryWork::IMemoryBlock>::share(file);
    // A file of just the magic does not open; one more byte does. The
    // component files minidjvu writes for indirect documents have no magic
    // and begin with their FORM: they open on their own too.
    if (!m_file || !m_file->IsValid() || m_file->GetSize() <= kMagicSize ||
        (!HasMagic(*m_file) && std::memcmp(m_file->GetData(), "FORM", kMagicSize) != 0)) {
        Close();
        return false;
    }
    CIffChunk::ReadList(m_file.get(), HasMagic(*m_file) ? kMagicSize : 0, m_file->GetSize(), m_topLevel);
    // Only the first top-level chunk can become the document's form.
    if (!m_topLevel.empty()) m_form = CIffFormChunk::Create(m_topLevel[0].get());
    if (m_form && m_form->GetType() == IffId("DJVM")) {
        // The directory counts only as sub-chunk 0. Without one a DJVM opens with no pages.
        if (m_form->GetCount() > 0 && m_form->GetChunk(size_t(0))->GetId() == IffId("DIRM"))
            m_directory = CDjVuDirectory::Parse(*m_form->GetChunk(size_t(0)));
        if (m_form->GetCount() > 1 && m_form->GetChunk(size_t(1))->GetId() == IffId("NAVM"))
            m_outline = CRefPtr<CIffChunk>::share(m_form->GetChunk(size_t(1)));
        // The slots start empty, and slot i belongs to item i of the matching directory
        // collection.
        if (m_directory) m_pages.resize(m_directory->GetPages().items.size());
        if (m_directory) m_includes.resize(m_directory->GetIncludes().items.size());
        if (m_directory) m_annotations.resize(m_directory->GetSharedAnnotations().items.size());
    } else if (m_form && m_form->GetType() == IffId("DJVU")) {
        // Made at once, since GetPage can fill an empty slot only through a directory.
        m_pages.emplace_back(new (std::nothrow) CDjVuPage(m_form.get(), this));
        // Drops the null slot after a failed allocation, so that PageCount gives 0.
        if (!m_pages[0]) m_pages.clear();
    }
    return true;
}

// Callers may still hold pages and includes after this. Their back pointers are cleared before the
// containers, so a survivor skips the document instead of reaching a dead one: GetSharedDictionary
// then uses the page's own chunks alone.
void CDjVuDocument::Close() {
    m_path.clear();
    m_folder.clear();
    for (auto& include : m_dictionaryCache) include->DropDictionary();
    m_dictionaryCache.clear();
    for (auto& page : m_pages)
        if (page) page->Detach();
    m_pages.clear();
    for (auto* list : {&m_includes, &m_annotations})
        for (auto& include : *list)
            if (include) include->Detach();
    // Null entries are remembered failed lookups of FindInclude.
    for (auto& [name, include] : m_looseIncludes)
        if (include) include->Detach();
    m_includes.clear();
    m_annotations.clear();
    m_looseIncludes.clear();
    m_outline.reset();
    m_directory.reset();
    m_form.reset();
    m_topLevel.clear();
    m_file.reset();
}

// For a DJVM this is the directory's count, loadable or not, so GetPage may return none for an
// index in range.
int32_t CDjVuDocument::PageCount() const {
    if (m_form && m_form->GetType() == IffId("DJVM"))
        return m_directory ? static_cast<int32_t>(m_directory->GetPages().items.size()) : 0;
    return static_cast<int32_t>(m_pages.size());
}

CRefPtr<CIffFormChunk> CDjVuDocument::LoadFile(const std::string& name, uint32_t formType) const {
    // Component names come from the file: only a plain name beside the
    // document is opened, never a path. The name's bytes are the file name.
    if (m_folder.empty() || !DjVuText::IsPlainFileName(name)) return {};
    CRefPtr<MemoryWork::IMemoryBlock> file(new (std::nothrow) MemoryWork::CMappedFileMemoryBlock(m_folder + name));
    if (!file || !file->IsValid()) return {};
    // minidjvu writes the component files of indirect documents without the
    // magic, and the reference viewer reads them: the FORM may come first.
    const uint64_t start = HasMagic(*file) ? kMagicSize : 0;
    CRefPtr<CIffChunk> chunk = CIffChunk::Read(file.get(), start);
    CRefPtr<CIffFormChunk> form = CIffFormChunk::Create(chunk.get());
    // The type check keeps a name that leads to a page from being taken for an include, and the
    // reverse.
    if (!form || form->GetType() != formType) return {};
    return form;
}

// Lets FindInclude tell an absent file from one that is there but unreadable. A refused name or a
// failed query counts as absent.
bool CDjVuDocument::LooseFileExists(const std::string& name) const {
    if (m_folder.empty() || !DjVuText::IsPlainFileName(name)) return false;
    std::error_code error;
    return std::filesystem::exists(m_folder + name, error);
}

CRefPtr<CIffFormChunk> CDjVuDocument::LoadComponent(const CDjVuComponent& component, uint32_t formType) const {
    if (!m_directory) return {};
    if (!m_directory->IsBundled()) return LoadFile(component.name, formType);
    // In 64 bits: offset + size must not wrap around.
    if (uint64_t(component.offset) + component.size > m_file->GetSize()) return {};
    // The directory's size serves only the bounds test above (offset 900 and size 200 in a file of
    // 1000 bytes fail); the extent of the chunk is not taken from it.
    CRefPtr<CIffChunk> chunk = CIffChunk::Read(m_file.get(), component.offset);
    CRefPtr<CIffFormChunk> form = CIffFormChunk::Create(chunk.get());
    if (!form || form->GetType() != formType) return {};
    return form;
}

CRefPtr<CDjVuPage> CDjVuDocument::GetPage(int32_t index) {
    if (index < 0 || index >= PageCount() || static_cast<size_t>(index) >= m_pages.size()) return {};
    CRefPtr<CDjVuPage>& slot = m_pages[static_cast<size_t>(index)];
    // A failed load leaves the slot empty, so the next call tries again.
    if (!slot && m_directory) {
        CRefPtr<CIffFormChunk> form = LoadComponent(m_directory->Get(m_directory->GetPages(), index), IffId("DJVU"));
        if (form) slot = CRefPtr<CDjVuPage>(new (std::nothrow) CDjVuPage(form.get(), this));
    }
    return slot;
}

// The collection and the cache must belong together: the index is checked against the cache's size
// alone.
CRefPtr<CDjVuInclude> CDjVuDocument::GetComponent(const CDjVuDirectory::SCollection& collection, int32_t index,
                                                  std::vector<CRefPtr<CDjVuInclude>>& cache) {
    if (!m_directory || index < 0 || static_cast<size_t>(index) >= cache.size()) return {};
    CRefPtr<CDjVuInclude>& slot = cache[static_cast<size_t>(index)];
    if (!slot) {
        // Components of indirect documents are files beside the index, found
        // the same way as pages.
        CRefPtr<CIffFormChunk> form = LoadComponent(m_directory->Get(collection, index), IffId("DJVI"));
        if (form) slot = CRefPtr<CDjVuInclude>(new (std::nothrow) CDjVuInclude(form.get(), this));
    }
    return slot;
}

CRefPtr<CDjVuInclude> CDjVuDocument::GetInclude(int32_t index) {
    return m_directory ? GetComponent(m_directory->GetIncludes(), index, m_includes) : CRefPtr<CDjVuInclude>();
}

CRefPtr<CDjVuInclude> CDjVuDocument::GetAnnotationComponent(int32_t index) {
    return m_directory ? GetComponent(m_directory->GetSharedAnnotations(), index, m_annotations)
                       : CRefPtr<CDjVuInclude>();
}

CRefPtr<CDjVuInclude> CDjVuDocument::FindInclude(const std::string& id, bool* missing) {
    if (missing) *missing = false;
    if (m_directory) {
        // An id that names no include component (a shared annotation, say)
        // is not a dictionary; one that names an unreadable component is
        // a missing dictionary.
        const int32_t index = m_directory->FindInclude(id);
        // A negative index needs no test here; GetComponent answers it with none.
        CRefPtr<CDjVuInclude> include = GetInclude(index);
        if (missing) *missing = index >= 0 && !include;
        return include;
    }
    // A page file opened on its own names its includes as files beside it;
    // one that is not there at all is missing.
    const auto it = m_looseIncludes.find(id);
    if (it != m_looseIncludes.end()) {
        // A remembered failure is not loaded again before Close, but the file's presence is tested
        // at each call.
        if (missing) *missing = !it->second && !LooseFileExists(id);
        return it->second;
    }
    if (missing) *missing = !LooseFileExists(id);
    CRefPtr<CIffFormChunk> form = LoadFile(id, IffId("DJVI"));
    CRefPtr<CDjVuInclude> include;
    if (form) include = CRefPtr<CDjVuInclude>(new (std::nothrow) CDjVuInclude(form.get(), this));
    // Null is stored too, so a bad file is not parsed for every page drawing.
    m_looseIncludes.emplace(id, include);
    return include;
}

// Eviction goes by last use: with A B C D E held, touching B gives A C D E B, and touching F then
// drops A. Only the decoded shapes go; the include keeps its form and can decode them again.
void CDjVuDocument::TouchDictionary(CDjVuInclude* include) {
    auto it = std::find_if(m_dictionaryCache.begin(), m_dictionaryCache.end(),
                           [include](const CRefPtr<CDjVuInclude>& e) { return e.get() == include; });
    if (it != m_dictionaryCache.end()) m_dictionaryCache.erase(it);
    m_dictionaryCache.push_back(CRefPtr<CDjVuInclude>::share(include));
    while (m_dictionaryCache.size() > kDictionaryCacheSize) {
        m_dictionaryCache.front()->DropDictionary();
        m_dictionaryCache.erase(m_dictionaryCache.begin());
    }
}

CRefPtr<CJB2Dictionary> CDjVuInclude::GetDictionary() {
    if (!m_dictionary) {
        CRefPtr<CJB2Dictionary> dictionary(new (std::nothrow) CJB2Dictionary);
        if (!dictionary) return {};
        std::vector<CIffChunk*> chunks;
        m_form->FindAll(IffId("Djbz"), chunks);
        for (CIffChunk* chunk : chunks) {
            CRefPtr<CJB2Dictionary> part = CJB2Decoder::DecodeDictionary(chunk->GetData(), chunk->GetSize());
            // A chunk that does not decode is skipped and the others still count. With no Djbz at
            // all the result is an empty dictionary, not null.
            if (part) dictionary->inherited.push_back(part);
        }
        m_dictionary = dictionary;
    }
    CRefPtr<CJB2Dictionary> result = m_dictionary;
    // Called on hits as well, since this is what keeps a dictionary in use from becoming the
    // oldest.
    if (m_document) m_document->TouchDictionary(this);
    return result;
}

const CDjVuInfo* CDjVuPage::GetInfo() {
    if (!m_infoRead) {
        // Set before looking, so that a missing INFO is remembered as well.
        m_infoRead = true;
        CIffChunk* first = m_form->GetChunk(size_t(0));
        if (first && first->GetId() == IffId("INFO")) {
            m_hasInfo = true;
            m_info = CDjVuInfo::Parse(first->GetData(), first->GetSize());
        }
    }
    return m_hasInfo ? &m_info : nullptr;
}

const std::vector<std::string>& CDjVuPage::GetIncludeIds() {
    if (!m_idsRead) {
        m_idsRead = true;
        std::vector<CIffChunk*> chunks;
        m_form->FindAll(IffId("INCL"), chunks);
        for (CIffChunk* chunk : chunks) {
            const char* text = reinterpret_cast<const char*>(chunk->GetData());
            // The name need not be zero-terminated: it ends at the first zero byte or at the
            // chunk's end.
            m_includeIds.emplace_back(text, strnlen(text, chunk->GetSize()));
        }
    }
    return m_includeIds;
}

CRefPtr<CJB2Dictionary> CDjVuPage::GetSharedDictionary(bool* missing) {
    if (missing) *missing = false;
    CRefPtr<CJB2Dictionary> dictionary(new (std::nothrow) CJB2Dictionary);
    if (!dictionary) return {};
    if (m_document) {
        for (const std::string& id : GetIncludeIds()) {
            // Each id needs its own flag: FindInclude resets the one it is given, so a later
            // include that is found would erase an earlier absence.
            bool absent = false;
            CRefPtr<CDjVuInclude> include = m_document->FindInclude(id, &absent);
            if (absent && missing) *missing = true;
            if (!include) continue; // an empty or unreadable include adds nothing
            CRefPtr<CJB2Dictionary> shapes = include->GetDictionary();
            if (shapes) dictionary->inherited.push_back(shapes);
        }
    }
    // The page's own dictionaries come after the included ones in inherited.
    std::vector<CIffChunk*> chunks;
    m_form->FindAll(IffId("Djbz"), chunks);
    for (CIffChunk* chunk : chunks) {
        CRefPtr<CJB2Dictionary> part = CJB2Decoder::DecodeDictionary(chunk->GetData(), chunk->GetSize());
        if (part) dictionary->inherited.push_back(part);
    }
    return dictionary;
}

CRefPtr<CJB2Image> CDjVuPage::GetMask(CJB2Decoder::EStop* stop) {
    CIffChunk* sjbz = m_form->FindFirst(IffId("Sjbz"));
    // Here stop is left untouched, so the caller should set it beforehand, as RenderPage does.
    if (!sjbz) return {};
    bool missing = false;
    CRefPtr<CJB2Dictionary> dictionary = GetSharedDictionary(&missing);
    if (missing) {
        // The page's shapes live in a component that is gone: no mask at
        // all rather than one with shapes missing or mismatched.
        if (stop) *stop = CJB2Decoder::EStop::NeedsDictionary;
        return {};
    }
    return CJB2Decoder::DecodePage(sjbz->GetData(), sjbz->GetSize(), dictionary.get(), stop);
}
