// Helpers of the XPS core tests: an in-memory part source, a minimal page
// painter for Path elements (fill, then stroke outline), and the reference
// rendering of the same markup by mutool through a generated package.
#pragma once

#include "XpsBrush.h"
#include "XpsElementProperties.h"
#include "XpsFont.h"
#include "XpsGeometry.h"
#include "XpsPen.h"
#include "XpsResources.h"
#include "XpsXml.h"

#include "TestSupport.h"

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace xpstest {

// Declares the default namespace and the x prefix, so that test bodies can use x:Key without
// declaring it themselves.
inline const char* kPageNs = "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
                             "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\"";

// Serves parts from a map by exact name. Nothing is normalised here, so tests must store the
// resolved form, with the leading slash and without escapes.
class MemoryParts final : public IXPSPartSource {
public:
    std::map<std::string, std::string> parts;
    // Declared after the map, so it is built later and destroyed earlier than the parts it is
    // given access to.
    CXPSImageCache cache{this};
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind) override {
        const auto it = parts.find(name);
        if (it == parts.end()) return {};
        auto* block = new MemoryWork::CHeapMemoryBlock(uint32_t(it->second.size()));
        // When the block is not valid nothing is copied, but it is still returned. A missing part
        // gives a null pointer, a failed allocation a non-null block whose IsValid is false.
        if (block->IsValid()) std::memcpy(block->GetWritableData(), it->second.data(), it->second.size());
        // Adopts the reference the block was born with; CRefPtr::share would add a second one and
        // leak the block.
        return CRefPtr<MemoryWork::IMemoryBlock>(block);
    }
    CXPSImageCache* GetImageCache() override { return &cache; }
};

inline std::unique_ptr<XPS::CXmlDocument> ParseXml(const std::string& text) {
    return XPS::CXmlDocument::Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// The body goes in unescaped and must be well-formed by itself, or the whole page fails to parse.
inline std::string WrapPage(const std::string& body, int w = 200, int h = 200) {
    return "<FixedPage " + std::string(kPageNs) + " Width=\"" + std::to_string(w) + "\" Height=\"" + std::to_string(h) +
           "\" xml:lang=\"en\">" + body + "</FixedPage>";
}

// A Path as a visual: its Data filled with its Fill brush, then its stroke.
class TestPath final : public CXPSElement {
public:
    CXPSPathProperties props;
    Kind GetKind() const override { return Kind::Path; }
    // The transform is set before the clip because setClipPath takes the painter's current
    // coordinates, so the clip moves with the path. Save and restore keep all of this from
    // reaching the next sibling.
    void Render(QPainter& painter, CXPSRenderContext& context) override {
        if (!context.Spend() || props.opacity <= 0.0f) return;
        painter.save();
        if (props.renderTransform) painter.setTransform(*props.renderTransform, true);
        // Intersecting keeps the clip of an enclosing Canvas in force; the default operation would
        // replace it.
        if (props.clip) painter.setClipPath(props.clip->GetFillPath(), Qt::IntersectClip);
        // Multiplied with the painter's present opacity, since setOpacity replaces the value: 0.5
        // inside 0.5 paints at 0.25.
        painter.setOpacity(painter.opacity() * props.opacity);
        if (props.fill) props.fill->FillGeometry(painter, *props.data, context);
        // The stroke is a ready-made outline filled with the stroke brush, painted last so that it
        // covers the edge of the fill.
        if (props.stroke) props.stroke->FillPath(painter, props.strokeOutline, context);
        painter.restore();
    }
};

// A Canvas whose children are Paths and Canvases.
class TestCanvas final : public CXPSElement {
public:
    CXPSCanvasProperties props;
    std::vector<CRefPtr<CXPSElement>> children;
    Kind GetKind() const override { return Kind::Canvas; }
    void Render(QPainter& painter, CXPSRenderContext& context) override {
        // A Canvas draws on the same budget as its children, and once Spend refuses, the whole
        // subtree is left out.
        if (!context.Spend() || props.opacity <= 0.0f) return;
        painter.save();
        if (props.renderTransform) painter.setTransform(*props.renderTransform, true);
        if (props.clip) painter.setClipPath(props.clip->GetFillPath(), Qt::IntersectClip);
        // Children are painted in document order, so later ones cover earlier ones.
        for (auto& child : children) child->Render(painter, context);
        painter.restore();
    }
};

// Builds the tree recursively, parsing each element's properties before it is handed out. Null
// means an unknown element, a failed Path or the depth limit, and callers simply leave such a node
// out.
inline CRefPtr<CXPSElement> CreateTestElement(const xmlNode* node, const CXPSParseContext& context) {
    if (context.depth >= XPS::kMaxXmlDepth) return {};
    if (XPS::LocalName(node) == "Canvas") {
        CRefPtr<TestCanvas> canvas(new TestCanvas);
        // Opened before the properties and children are parsed, and closed only when the finished
        // Canvas is returned.
        CXPSResourceScope scope(node, context);
        canvas->props.Parse(node, context);
        canvas->SetKey(canvas->props.key);
        for (const xmlNode* c = XPS::FirstElementChild(node); c; c = XPS::NextElementSibling(c))
            if (auto e = CreateTestElement(c, context.Nested())) canvas->children.push_back(e);
        // CRefPtr has no conversion to a base type, so the reference is detached and adopted
        // again, which leaves the count unchanged.
        return CRefPtr<CXPSElement>(canvas.detach());
    }
    if (XPS::LocalName(node) != "Path") return {};
    CRefPtr<TestPath> path(new TestPath);
    if (!path->props.Parse(node, context)) return {};
    path->SetKey(path->props.key);
    return CRefPtr<CXPSElement>(path.detach());
}

// Renders the Paths and Canvases below a FixedPage root at 96 dpi on white.
inline QImage RenderRoot(const xmlNode* root, int w, int h, IXPSPartSource* parts, const std::string& partName) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    // A page that failed to parse comes back plain white, so a test that expects an empty page
    // cannot tell the two apart.
    if (!root) return image;
    CXPSParseContext context;
    context.package = parts;
    context.partName = partName;
    // Must be set before the resources are loaded, because LoadPageResources works from this same
    // context.
    context.createElement = CreateTestElement;
    CRefPtr<CXPSResourceDictionary> dictionary;
    XPS::LoadPageResources(dictionary, root, context);
    // The context gets a bare pointer; the local CRefPtr keeps the dictionary alive until the last
    // element is painted.
    context.dictionary = dictionary.get();
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // One render context serves the whole page, so all elements share its budget.
    CXPSRenderContext render;
    for (const xmlNode* n = XPS::FirstElementChild(root); n; n = XPS::NextElementSibling(n))
        if (auto e = CreateTestElement(n, context)) e->Render(painter, render);
    return image;
}

// Relative references resolve against the fixed page name: "../Resources/a.png" is looked up as
// "/Documents/1/Resources/a.png". Without parts from the caller an empty source is used and every
// lookup fails.
inline QImage RenderPage(const std::string& body, int w = 200, int h = 200, MemoryParts* parts = nullptr) {
    MemoryParts localParts;
    const auto doc = ParseXml(WrapPage(body, w, h));
    return RenderRoot(doc ? doc->Root() : nullptr, w, h, parts ? parts : &localParts, "/Documents/1/Pages/1.fpage");
}

inline std::string SourceDir() {
    return (orlix::test::sourceDir() / "ActiveX/OrlixFilesFormatDLL/OrlixXPSFile").string();
}

// One scratch folder per run, removed at exit.
inline std::filesystem::path TempDir() {
    static const orlix::test::TempDir scratch("orlix-xps");
    return scratch.path();
}

// Builds a package of the given pages (extra arguments go to the generator)
// and returns its path.
inline std::string MakePackage(const std::string& name, const std::vector<std::string>& bodies,
                               const std::string& extraArgs = {}) {
    const auto dir = TempDir();
    std::string pages;
    for (size_t i = 0; i < bodies.size(); ++i) {
        const auto file = dir / (name + "-p" + std::to_string(i) + ".xml");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the generator reads it.
        std::ofstream(file) << bodies[i];
        pages += " " + orlix::test::quote(file.string());
    }
    const std::string out = (dir / (name + ".xps")).string();
    // The extra arguments are not quoted, so one string can carry several options; a path with
    // spaces in it needs quoting by the caller.
    const std::string cmd = "/usr/bin/python3 " + orlix::test::quote(SourceDir() + "/tests/make_xps.py") + " " +
                            orlix::test::quote(out) + " " + extraArgs + pages;
    // A failed generator gives an empty path, which MutoolRender turns into a null image.
    if (orlix::test::run(cmd).exitCode != 0) return {};
    return out;
}

// The first page as mutool draws it at 96 dpi.
inline QImage MutoolRender(const std::string& name, const std::string& body, int w = 200, int h = 200,
                           const std::string& extraArgs = {}) {
    const std::string package =
        MakePackage(name, {body}, "--size " + std::to_string(w) + "," + std::to_string(h) + " " + extraArgs);
    if (package.empty()) return {};
    const std::string png = package + ".png";
    // At 96 dpi one XPS unit is one pixel, so the picture has the page's w by h size and can be
    // compared directly with RenderPage.
    const std::string cmd =
        "mutool draw -q -r 96 -o " + orlix::test::quote(png) + " " + orlix::test::quote(package) + " 1 >/dev/null 2>&1";
    if (orlix::test::run(cmd).exitCode != 0) return {};
    return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_ARGB32);
}

// A PostScript file through ghostscript to PDF and from that to XPS, as
// real XPS files are made; false when either step fails.
inline bool XpsFromPostScript(const std::string& ps, const std::string& pdf, const std::string& xps) {
    using orlix::test::quote;
    // The second conversion reads the PDF written by the first and is not started if that one
    // fails.
    return orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -o " + quote(pdf) + " " + quote(ps)).exitCode ==
               0 &&
           orlix::test::run("gs -q -dNOPAUSE -dBATCH -sDEVICE=xpswrite -o " + quote(xps) + " " + quote(pdf)).exitCode ==
               0;
}

// Parts with a font cache over them, for pages whose Glyphs need fonts.
class FontParts final : public IXPSPartSource {
public:
    MemoryParts parts;
    // Built over the inner parts, not over this object, so it does not see the sizes declared
    // below.
    CXPSFontCache fonts{&parts};
    CRefPtr<MemoryWork::IMemoryBlock> OpenPart(const std::string& name, PartKind kind) override {
        return parts.OpenPart(name, kind);
    }
    CXPSImageCache* GetImageCache() override { return parts.GetImageCache(); }
    CXPSFontCache* GetFontCache() override { return &fonts; }
    // As a zip package's directory does, when set.
    bool declaresSizes = false;
    uint64_t DeclaredPartSize(const std::string& name, PartKind) override {
        const auto it = parts.parts.find(name);
        // 0 is returned when sizes are switched off, when the part is missing and when it is
        // empty.
        return declaresSizes && it != parts.parts.end() ? it->second.size() : 0;
    }
};

// Root mean square error over a region, in percent of full scale, on the
// three colour channels.
inline double Rmse(const QImage& a, const QImage& b, QRect region) {
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    // Images of different sizes are compared only where they overlap.
    region = region.intersected(x.rect()).intersected(y.rect());
    double sum = 0;
    long count = 0;
    for (int j = region.top(); j <= region.bottom(); ++j) {
        for (int i = region.left(); i <= region.right(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            const int d[3] = {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)};
            for (int k : d) sum += double(k) * k;
            count += 3;
        }
    }
    // With no pixels to compare the result is the worst score, so a null image from a failed tool
    // cannot pass as a match. If one channel is off by 255 everywhere, the result is 100 *
    // sqrt(1/3), about 57.7.
    return count ? 100.0 * std::sqrt(sum / count) / 255.0 : 100.0;
}

} // namespace xpstest
