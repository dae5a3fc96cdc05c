/*
 * Serves flat-coloured pages and an outline from memory through COM interfaces. The reader, its
 * page images and its outline items each start with one reference, owned by whoever created them,
 * and delete themselves at the last Release. The outline is walked with a single cursor: the Goto
 * calls move it, while get_ChildsCount and GetCurrentItem read it. Page calls use atomic counters
 * and delays because they may come from several threads; the cursor and contentCalls are plain
 * fields, so outline calls must stay on one thread at a time.
 */
#include "FakeOutlineReader.h"

#include "interfaces/PageImage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace testing_preview {
namespace {

// A page image of our own so the tests need no registered module.
class CFakeImage final : public IPageImage {
public:
    // Neither side may be negative, as the product sizes the pixel buffer. GetPage passes at least
    // 1 for each.
    CFakeImage(LONG w, LONG h, unsigned colour) : m_w(w), m_h(h), m_pixels(size_t(w) * size_t(h), colour) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IPageImage) {
            *out = static_cast<IPageImage*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is copied first because no member may be read after the delete.
        const ULONG r = --m_refs;
        if (r == 0) delete this;
        return r;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT get_PixelFormat(LONG* v) override { return *v = 0, S_OK; }
    HRESULT put_PixelFormat(LONG) override { return E_NOTIMPL; }
    HRESULT get_Width(LONG* v) override { return *v = m_w, S_OK; }
    HRESULT put_Width(LONG) override { return E_NOTIMPL; }
    HRESULT get_Height(LONG* v) override { return *v = m_h, S_OK; }
    HRESULT put_Height(LONG) override { return E_NOTIMPL; }
    // Rows are packed without padding, four bytes a pixel: a width of 200 gives 800.
    HRESULT get_Stride(LONG* v) override { return *v = m_w * 4, S_OK; }
    HRESULT put_Stride(LONG) override { return E_NOTIMPL; }
    HRESULT get_Orientation(LONG* v) override { return *v = 0, S_OK; }
    HRESULT put_Orientation(LONG) override { return E_NOTIMPL; }
    HRESULT AllocateBuffer(LONG) override { return E_NOTIMPL; }
    // The buffer stays the image's own, so the pointer is good only while the caller holds a
    // reference.
    HRESULT get_Buffer(BYTE** b) override { return *b = reinterpret_cast<BYTE*>(m_pixels.data()), S_OK; }
    HRESULT get_BufferSize(LONG* v) override { return *v = LONG(m_pixels.size() * 4), S_OK; }
    HRESULT AttachBuffer(BYTE*, LONG) override { return E_NOTIMPL; }

private:
    // Private, so the object can end only through Release.
    virtual ~CFakeImage() = default;
    std::atomic<ULONG> m_refs{1};
    LONG m_w, m_h;
    std::vector<unsigned> m_pixels;
};

// One outline entry with its own copy of the name and position, so it stays valid after the cursor
// moves or the reader is gone. Its reference count is not atomic, unlike the image's.
class CFakeItem final : public IOrlixFileContentItem {
public:
    CFakeItem(std::u16string name, LONG page, LONG offset) : m_name(std::move(name)), m_page(page), m_offset(offset) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IOrlixFileContentItem) {
            *out = static_cast<IOrlixFileContentItem*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG r = --m_refs;
        if (r == 0) delete this;
        return r;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    HRESULT get_ItemID(LONG* v) override { return *v = 0, S_OK; }
    HRESULT put_ItemID(LONG) override { return S_OK; }
    // Each call allocates a new string, which the caller must free.
    HRESULT get_ItemName(BSTR* v) override {
        *v = SysAllocStringLen(m_name.data(), UINT(m_name.size()));
        return S_OK;
    }
    HRESULT put_ItemName(BSTR) override { return S_OK; }
    HRESULT get_ItemPageIndex(LONG* v) override { return *v = m_page, S_OK; }
    HRESULT put_ItemPageIndex(LONG) override { return S_OK; }
    HRESULT get_ItemOffsetFromTop(LONG* v) override { return *v = m_offset, S_OK; }
    HRESULT put_ItemOffsetFromTop(LONG) override { return S_OK; }

private:
    virtual ~CFakeItem() = default;
    ULONG m_refs = 1;
    std::u16string m_name;
    LONG m_page;
    LONG m_offset;
};

} // namespace

// Page 3 gives 3 * 40 = 0x78, so 0xFF780080. The colours repeat every 32 pages, so pages 0 and 32
// look the same.
unsigned FakePageColour(LONG index) { return 0xFF000000u | (unsigned(index * 40) & 0xFF) << 16 | 0x80; }

CFakeOutlineReader* CFakeOutlineReader::Create(LONG pages, std::vector<OutlineNode> outline, bool withOutline) {
    auto* r = new CFakeOutlineReader;
    r->pages = pages;
    r->withOutline = withOutline;
    r->m_nodes = std::move(outline);
    // Slot 0 lists the top level and slot i + 1 the children of node i, with entries stored as
    // cursor values. Parents -1, 0, -1 give slot 0 = {1, 3} and slot 1 = {2}. All slots exist
    // before filling, so a parent may come after its child, but it must be -1 or a valid index.
    // Siblings keep the order of the outline.
    r->m_children.resize(r->m_nodes.size() + 1);
    for (size_t i = 0; i < r->m_nodes.size(); ++i)
        r->m_children[size_t(r->m_nodes[i].parent + 1)].push_back(int(i + 1));
    return r;
}

// The two interfaces are separate bases with different addresses, so each needs its own cast
// before going into a void pointer. IUnknown is answered through IOrlixFile every time, as COM
// identity requires. With withOutline false the reader denies having an outline.
HRESULT CFakeOutlineReader::QueryInterface(const IID& iid, void** out) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IOrlixFile) {
        *out = static_cast<IOrlixFile*>(this);
    } else if (iid == IID_IOrlixFileContent && withOutline) {
        *out = static_cast<IOrlixFileContent*>(this);
    } else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG CFakeOutlineReader::Release() {
    const ULONG r = --refs;
    if (r == 0) delete this;
    return r;
}

HRESULT CFakeOutlineReader::get_PageWidth(LONG page, LONG* v) {
    // Counted here and not in get_PageHeight, so a page asked for both sides counts once.
    ++measureCalls;
    if (measureDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(measureDelayMs.load()));
    *v = page >= wideFrom ? 2 * width : width;
    return S_OK;
}

HRESULT CFakeOutlineReader::get_PageHeight(LONG, LONG* v) {
    *v = height;
    return S_OK;
}

HRESULT CFakeOutlineReader::GetPage(LONG index, double zoom, IUnknown** image) {
    *image = nullptr;
    const int now = ++concurrentCalls;
    int seen = maxConcurrentCalls.load();
    // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
    // another thread has stored a value at least as large.
    while (now > seen && !maxConcurrentCalls.compare_exchange_weak(seen, now)) {}
    ++getPageCalls;
    if (renderDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(renderDelayMs.load()));
    // Stays S_FALSE with a null image for an index out of range or the page set to fail.
    HRESULT hr = S_FALSE;
    if (index >= 0 && index < pages && index != failPage) {
        // Sizes are cut to whole pixels: 200 x 300 at zoom 0.5 gives 100 x 150. A tiny zoom still
        // gives one pixel.
        const LONG w = std::max<LONG>(1, LONG(width * zoom)), h = std::max<LONG>(1, LONG(height * zoom));
        *image = static_cast<IPageImage*>(new CFakeImage(w, h, FakePageColour(index)));
        hr = S_OK;
    }
    // Lowered only after the delay and the drawing, so overlapping calls show up in
    // maxConcurrentCalls.
    --concurrentCalls;
    return hr;
}

HRESULT CFakeOutlineReader::get_ChildsCount(LONG* v) {
    ++contentCalls;
    *v = m_cursor < 0 ? 0 : LONG(m_children[size_t(m_cursor)].size());
    return S_OK;
}
// The only move that works from the -1 state; the others answer S_FALSE there.
HRESULT CFakeOutlineReader::GotoRoot() { return ++contentCalls, m_cursor = 0, S_OK; }
HRESULT CFakeOutlineReader::GotoParent() {
    ++contentCalls;
    if (m_cursor < 0) return S_FALSE;
    // A top-level node leads to the root, 0. The root itself leads to -1, also with S_OK.
    m_cursor = parentOf(m_cursor);
    return S_OK;
}
HRESULT CFakeOutlineReader::GotoChilds() {
    ++contentCalls;
    if (m_cursor < 0 || m_children[size_t(m_cursor)].empty()) return S_FALSE;
    m_cursor = m_children[size_t(m_cursor)].front();
    return S_OK;
}
// Shared by the four sibling moves: 0 is first, 2 is last, -1 and 1 are the neighbours. The root
// and the -1 state have no siblings and give S_FALSE.
int CFakeOutlineReader::siblingStep(int step) {
    ++contentCalls;
    if (m_cursor <= 0) return S_FALSE;
    const auto& list = m_children[size_t(parentOf(m_cursor))];
    const auto at = std::find(list.begin(), list.end(), m_cursor) - list.begin();
    if (step == 0 || step == 2) {
        m_cursor = step == 0 ? list.front() : list.back();
        return S_OK;
    }
    const auto next = at + (step < 0 ? -1 : 1);
    // The ends do not wrap, and the cursor stays put: in {1, 3}, moving next from 3 gives position
    // 2, which is past the end.
    if (next < 0 || next >= ptrdiff_t(list.size())) return S_FALSE;
    m_cursor = list[size_t(next)];
    return S_OK;
}
HRESULT CFakeOutlineReader::GotoFirst() { return siblingStep(0); }
HRESULT CFakeOutlineReader::GotoPrevious() { return siblingStep(-1); }
HRESULT CFakeOutlineReader::GotoNext() { return siblingStep(1); }
HRESULT CFakeOutlineReader::GotoLast() { return siblingStep(2); }
// Hands out a new item whose single reference belongs to the caller. The root has no item of its
// own, so it gives S_FALSE and null.
HRESULT CFakeOutlineReader::GetCurrentItem(IOrlixFileContentItem** item) {
    ++contentCalls;
    *item = nullptr;
    if (m_cursor <= 0) return S_FALSE;
    const OutlineNode& n = m_nodes[size_t(m_cursor - 1)];
    *item = new CFakeItem(n.name, n.page, n.offset);
    return S_OK;
}

} // namespace testing_preview
