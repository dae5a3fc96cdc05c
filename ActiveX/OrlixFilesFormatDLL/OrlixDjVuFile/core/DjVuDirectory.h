// The DIRM directory of a multi-page document, and the INFO record of a page.
#pragma once

#include "base/BaseObject.h"
#include "core/IffChunk.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct CDjVuInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t version = 25;
    int32_t resolution = 300;
    double gamma = 2.2;
    int32_t orientation = 1;
    bool flag = false;

    static CDjVuInfo Parse(const uint8_t* data, uint32_t length);
};

struct CDjVuComponent {
    enum Type { Include = 0, Page = 1, Thumbnails = 2, SharedAnnotation = 3 };
    static constexpr uint8_t kHasName = 0x80;
    static constexpr uint8_t kHasTitle = 0x40;

    uint32_t offset = 0; // bundled only
    uint32_t size = 0;
    uint8_t flags = 0;
    // UTF-8 as stored; the name is also the file name of an indirect component.
    std::string id;
    std::string name;
    std::string title;

    int GetType() const { return flags & 0x3F; }
};

class CDjVuDirectory : public CBaseObject {
public:
    // None for a version above 1 or when memory runs out.
    static CRefPtr<CDjVuDirectory> Parse(const CIffChunk& dirm);

    struct SCollection {
        std::vector<uint32_t> items; // indexes into the list of all components
        std::unordered_map<std::string, int32_t> byId;
        int32_t Find(std::string_view id) const {
            const auto it = byId.find(std::string(id));
            return it == byId.end() ? -1 : it->second;
        }
    };

    bool IsBundled() const { return m_bundled; }
    int32_t GetVersion() const { return m_version; }
    const std::vector<CDjVuComponent>& GetComponents() const { return m_all; }
    const SCollection& GetPages() const { return m_pages; }
    const SCollection& GetIncludes() const { return m_includes; }
    const SCollection& GetThumbnails() const { return m_thumbnails; }
    const SCollection& GetSharedAnnotations() const { return m_annotations; }
    const CDjVuComponent& Get(const SCollection& c, int32_t i) const { return m_all[c.items[static_cast<size_t>(i)]]; }

    int32_t FindPage(std::string_view id) const { return m_pages.Find(id); }
    int32_t FindInclude(std::string_view id) const { return m_includes.Find(id); }
    int32_t FindSharedAnnotation(std::string_view id) const { return m_annotations.Find(id); }

private:
    bool m_bundled = false;
    int32_t m_version = 0;
    std::vector<CDjVuComponent> m_all;
    SCollection m_pages, m_includes, m_thumbnails, m_annotations;
};
