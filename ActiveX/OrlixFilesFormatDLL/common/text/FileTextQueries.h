// IOrlixFileText once for every reader with a text layer: argument checks,
// output presets and the conversions to BSTR and rectangle arrays. A reader
// lists CFileTextQueries<Itself> in place of IOrlixFileText and provides
//   template <class F> HRESULT WithPageText(LONG pageIndex, F query);
// which takes the reader's lock, answers without a document as the reader's
// contract says, and calls query(page) with the page's text (S_OK, also when
// the page has no text). The page offers GetText(), GetRectsByRect,
// GetRectsByTextIndex, GetTextByRect and GetTextIndexByRect as CPageText
// does. Readers differ where their contracts do, each declaring what its own
// asks:
//   static constexpr int32_t kNoTextStart = 0;  the text index before any
//       query is 0 rather than -1;
//   static constexpr HRESULT kNullOutput = E_POINTER;  a null output pointer
//       answers E_POINTER rather than S_FALSE;
//   static constexpr bool kClearsRectsOut = true;  a rectangle query without
//       rectangles sets the array to null rather than leaving it as passed.
#pragma once

#include "interfaces/OrlixFileInterfaces.h"
#include "interfaces/RectArray.h"
#include "orlix/com_server.h"
#include "text/PageText.h"

#include <string>
#include <vector>

template <class Derived>
class CFileTextQueries : public IOrlixFileText {
public:
    using ImplementedInterface = IOrlixFileText;

    HRESULT GetPageText(LONG PageIndex, BSTR* pText) override {
        if (!pText) return NullOutput();
        *pText = nullptr; // a page outside the document must not leave the caller a stray pointer
        return self().WithPageText(PageIndex, [&](auto& page) { *pText = orlix::com::NewBstr(page.GetText()); });
    }
    HRESULT GetTextRectsByRect(LONG PageIndex, tagRECT rc, SAFEARRAY** psaRectangles) override {
        if (!psaRectangles) return NullOutput();
        if (ClearsRectsOut()) *psaRectangles = nullptr;
        return self().WithPageText(PageIndex, [&](auto& page) {
            std::vector<STextRect> rects;
            page.GetRectsByRect(orlix::readers::ToTextRect(rc), rects);
            RectsOut(rects, psaRectangles);
        });
    }
    HRESULT GetTextRectsByTextIndex(LONG PageIndex, LONG TextStartIndex, LONG TextLength,
                                    SAFEARRAY** psaRectangles) override {
        if (!psaRectangles) return NullOutput();
        if (ClearsRectsOut()) *psaRectangles = nullptr;
        return self().WithPageText(PageIndex, [&](auto& page) {
            std::vector<STextRect> rects;
            page.GetRectsByTextIndex(TextStartIndex, TextLength, rects);
            RectsOut(rects, psaRectangles);
        });
    }
    HRESULT GetTextByRect(LONG PageIndex, tagRECT rc, BSTR* pText) override {
        if (!pText) return NullOutput();
        *pText = nullptr;
        return self().WithPageText(PageIndex, [&](auto& page) {
            *pText = orlix::com::NewBstr(page.GetTextByRect(orlix::readers::ToTextRect(rc)));
        });
    }
    HRESULT GetTextIndexByRect(LONG PageIndex, tagRECT rc, LONG* pTextStartIndex, LONG* pTextLength) override {
        if (!pTextStartIndex || !pTextLength) return NullOutput();
        *pTextStartIndex = NoTextStart();
        *pTextLength = 0;
        return self().WithPageText(PageIndex, [&](auto& page) {
            int32_t start = NoTextStart(), length = 0;
            page.GetTextIndexByRect(orlix::readers::ToTextRect(rc), start, length);
            *pTextStartIndex = start;
            *pTextLength = length;
        });
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
    static constexpr int32_t NoTextStart() {
        if constexpr (requires { Derived::kNoTextStart; })
            return Derived::kNoTextStart;
        else
            return -1;
    }
    static constexpr HRESULT NullOutput() {
        if constexpr (requires { Derived::kNullOutput; })
            return Derived::kNullOutput;
        else
            return S_FALSE;
    }
    static constexpr bool ClearsRectsOut() {
        if constexpr (requires { Derived::kClearsRectsOut; })
            return Derived::kClearsRectsOut;
        else
            return false;
    }

    // No rectangle: no array, and the caller's pointer stays as passed.
    static void RectsOut(const std::vector<STextRect>& rects, SAFEARRAY** out) {
        if (rects.empty()) return;
        SAFEARRAY* array = orlix::readers::CreateTextRectArray(rects);
        if (!array) throw std::bad_alloc();
        *out = array;
    }
};
