// An in-process reader for the pane tests: pages of a given size rendered
// as flat colours, and an outline given as a tree. Counts the calls the
// panes make.
#pragma once

#include "interfaces/OrlixFileInterfaces.h"

#include <atomic>
#include <limits>
#include <string>
#include <vector>

namespace testing_preview {

struct OutlineNode {
    std::u16string name;
    LONG page = 0;
    int parent = -1; // index of the parent node, -1 = top level
    LONG offset = 0; // from the page's top, in page units
};

class CFakeOutlineReader final : public IOrlixFile, public IOrlixFileContent {
public:
    static CFakeOutlineReader* Create(LONG pages, std::vector<OutlineNode> outline = {}, bool withOutline = true);

    std::atomic<int> getPageCalls{0};
    std::atomic<int> concurrentCalls{0};
    std::atomic<int> maxConcurrentCalls{0};
    int contentCalls = 0;
    LONG pages;
    LONG width = 200, height = 300;
    bool withOutline;
    std::atomic<int> renderDelayMs{0};
    // This page gives no picture (S_FALSE), as a damaged page does.
    std::atomic<LONG> failPage{-1};
    // Measuring a page takes this long; pages from wideFrom on are twice as wide.
    std::atomic<int> measureDelayMs{0};
    std::atomic<int> measureCalls{0};
    LONG wideFrom = std::numeric_limits<LONG>::max();
    std::atomic<ULONG> refs{1};

    // IUnknown
    HRESULT QueryInterface(const IID& iid, void** out) override;
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override;
    // IDispatch
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    // IOrlixFile
    HRESULT OpenFile(BSTR) override { return S_OK; }
    HRESULT CloseFile() override { return S_OK; }
    HRESULT get_PageCount(LONG* v) override { return *v = pages, S_OK; }
    HRESULT get_PageWidth(LONG page, LONG* v) override;
    HRESULT get_PageHeight(LONG page, LONG* v) override;
    HRESULT get_PageHorizontalDPI(LONG, double* v) override { return *v = 72, S_OK; }
    HRESULT get_PageVerticalDPI(LONG, double* v) override { return *v = 72, S_OK; }
    HRESULT get_HasInternalZoom(LONG* v) override { return *v = 0, S_OK; }
    HRESULT GetPage(LONG index, double zoom, IUnknown** image) override;
    HRESULT get_PageFormat(LONG, LONG* v) override { return *v = 0, S_OK; }
    // IOrlixFileContent
    HRESULT get_ChildsCount(LONG* v) override;
    HRESULT GotoRoot() override;
    HRESULT GotoParent() override;
    HRESULT GotoChilds() override;
    HRESULT GotoFirst() override;
    HRESULT GotoPrevious() override;
    HRESULT GotoNext() override;
    HRESULT GotoLast() override;
    HRESULT GetCurrentItem(IOrlixFileContentItem** item) override;
    HRESULT GetItem(LONG, IOrlixFileContentItem** item) override { return *item = nullptr, S_FALSE; }

private:
    CFakeOutlineReader() = default;
    virtual ~CFakeOutlineReader() = default;
    std::vector<OutlineNode> m_nodes;
    std::vector<std::vector<int>> m_children; // index 0 = root, node i = i + 1
    int m_cursor = 0;                         // 0 root, i + 1 node i, -1 none
    int parentOf(int c) const { return c <= 0 ? -1 : m_nodes[size_t(c - 1)].parent + 1; }
    int siblingStep(int step);
};

// The page colour a fake page is filled with.
unsigned FakePageColour(LONG index);

// Holds the creation reference of a fake reader for one test.
struct ReaderPtr {
    CFakeOutlineReader* p;
    explicit ReaderPtr(CFakeOutlineReader* r) : p(r) {}
    ~ReaderPtr() { p->Release(); }
    ReaderPtr(const ReaderPtr&) = delete;
    ReaderPtr& operator=(const ReaderPtr&) = delete;
    CFakeOutlineReader* operator->() const { return p; }
};

} // namespace testing_preview
