// Shared bases of the XPS markup objects: the keyed reference-counted object,
// the matrix transform, the page element seen from brushes and resources,
// and the contexts that a parse and a render carry along.
#pragma once

#include "base/BaseObject.h"
#include "base/MemoryBlock.h"

#include <QImage>
#include <QTransform>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>

#include <libxml/tree.h>

class QPainter;
class CXPSResourceDictionary;
class CXPSImageCache;
class CXPSFontCache;

// A string that most objects leave empty, one pointer wide: a page holds
// many thousands of elements without a key, name or link.
class CSparseString {
public:
    CSparseString() = default;
    CSparseString(const CSparseString& other) { *this = other.str(); }
    CSparseString& operator=(const CSparseString& other) { return *this = other.str(); }
    CSparseString& operator=(std::string text) {
        if (text.empty())
            m_text.reset();
        else
            m_text = std::make_unique<std::string>(std::move(text));
        return *this;
    }
    const std::string& str() const {
        static const std::string empty;
        return m_text ? *m_text : empty;
    }

private:
    std::unique_ptr<std::string> m_text;
};

// An optional transform, one pointer wide, for the same reason.
class CSparseTransform {
public:
    CSparseTransform& operator=(const std::optional<QTransform>& transform) {
        m_transform = transform ? std::make_unique<QTransform>(*transform) : nullptr;
        return *this;
    }
    explicit operator bool() const { return m_transform != nullptr; }
    const QTransform& operator*() const { return *m_transform; }
    const QTransform* operator->() const { return m_transform.get(); }
    QTransform value_or(const QTransform& fallback) const { return m_transform ? *m_transform : fallback; }

private:
    std::unique_ptr<QTransform> m_transform;
};

// Reference-counted, parsed once, read-only afterwards; shared by reference.
class CXPSObject : public CBaseObject {
public:
    const std::string& GetKey() const { return m_key.str(); }
    void SetKey(std::string key) { m_key = std::move(key); }

private:
    CSparseString m_key;
};

// A MatrixTransform: identity when created.
class CXPSMatrixTransform final : public CXPSObject {
public:
    QTransform matrix;
    // "Matrix" of a MatrixTransform element; "x:Key" becomes the key.
    bool ParseMatrixTransformElement(const xmlNode* element);
    // The MatrixTransform child of a property element.
    bool LoadFromPropertyElement(const xmlNode* propertyElement);
};

// Limits shared by everything drawn for one page.
struct CXPSRenderContext {
    static constexpr int kMaxVisualDepth = 8;
    static constexpr int64_t kElementBudget = 2'000'000;
    static constexpr qint64 kTileCacheBytes = 64 * 1024 * 1024;
    static constexpr int kMaxLayers = 4;
    int visualDepth = 0;
    int depth = 0;
    int layers = 0;
    int64_t elementsLeft = kElementBudget;
    // Rendered tiles by brush and size, so that a brush used many times on a
    // page (or nested in another brush's tile) renders its tile once.
    // Each entry holds its brush so that no other brush can take its address.
    struct Tile {
        QImage image;
        CRefPtr<CBaseObject> brush;
    };
    std::map<std::tuple<const void*, int, int>, Tile> tiles;
    qint64 tileBytes = 0;
    // Set once an element was left out for the budget: the page is not whole.
    bool exhausted = false;
    // Called once per element drawn; false once the page's budget is spent.
    bool Spend() {
        if (elementsLeft > 0 && --elementsLeft >= 0) return true;
        exhausted = true;
        return false;
    }
};

// Canvas, Path and Glyphs as brushes and dictionaries see them; the page
// renderer implements them.
class CXPSElement : public CXPSObject {
public:
    enum class Kind { Path, Canvas, Glyphs };
    virtual Kind GetKind() const = 0;
    virtual void Render(QPainter& painter, CXPSRenderContext& context) = 0;
};

// Where parts come from: the package, or a test's in-memory map. Names are
// canonical part names; a missing part gives an invalid or null block.
class IXPSPartSource {
public:
    enum class PartKind { Xml, Font, Image, Other };
    virtual ~IXPSPartSource() = default;
    virtual CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind kind) = 0;
    // The part's bytes handed over in order as they are read, so that a large
    // part need not be held whole; false when it is missing or unreadable.
    // The reader returns false to stop. By default the whole part is one piece.
    using PieceReader = std::function<bool(const uint8_t* data, size_t size)>;
    virtual bool ReadPart(const std::string& name, PartKind kind, const PieceReader& reader) {
        const auto block = OpenPart(name, kind);
        if (!block || !block->IsValid()) return false;
        reader(block->GetData(), block->GetSize());
        return true;
    }
    // The part's size as the package declares it, before anything is read;
    // 0 when not known. A hint only: the bytes read may differ.
    virtual uint64_t DeclaredPartSize(const std::string& name, PartKind kind) {
        (void)name;
        (void)kind;
        return 0;
    }
    virtual CXPSImageCache* GetImageCache() = 0;
    // Embedded fonts; none where text is not drawn.
    virtual CXPSFontCache* GetFontCache() { return nullptr; }
};

class CXPSBrush;
struct CXPSParseContext;
using CXPSElementFactory = std::function<CRefPtr<CXPSElement>(const xmlNode*, const CXPSParseContext&)>;

// What every markup parse is given: the package, the name of the part that
// holds the markup, the page's resource dictionary and the element factory.
struct CXPSParseContext {
    IXPSPartSource* package = nullptr;
    std::string partName;
    CXPSResourceDictionary* dictionary = nullptr;
    CXPSElementFactory createElement;
    // Told about each element left out of the page, with the reason.
    std::function<void(const std::string&)> report;
    // Solid colour brushes of the page by colour, shared by the elements
    // that name the same colour; none outside a page load.
    std::unordered_map<uint32_t, CRefPtr<CXPSBrush>>* colorBrushes = nullptr;
    // What is built is drawn once and dropped (a streamed page): paths are
    // not moved into exact room.
    bool transient = false;
    int depth = 0;

    CXPSParseContext Nested() const {
        CXPSParseContext inner = *this;
        ++inner.depth;
        return inner;
    }
};
