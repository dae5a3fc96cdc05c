// The COM module OrlixTextFile: CTextFile answers IOrlixFile, IOrlixFileText
// and the three render-setting interfaces around the COM-free CTextReader,
// every document-touching method under the object's re-entrant lock.
#include "core/TextReader.h"
#include "interfaces/OrlixDispatch.h"
#include "interfaces/PageImageFactory.h"
#include "interfaces/RectArray.h"
#include "text/FileTextQueries.h"
#include "text/Utf.h"

#include <mutex>
#include <new>

namespace {

// A laid-out page as the kit's text queries read it: a rectangle selects
// the range of characters it covers, and that range gives the rectangles
// and the text.
struct SPageQueries {
    // Borrowed, so the page must outlive this object; WithPageText holds a reference for that
    // long.
    const CTextPage& page;

    const std::u16string& GetText() const { return page.store.text; }
    void GetTextIndexByRect(const STextRect& rect, int32_t& start, int32_t& length) const {
        page.IndexRangeByRect(rect, start, length);
    }
    void GetRectsByTextIndex(int32_t start, int32_t length, std::vector<STextRect>& rects) const {
        page.RangeRects(start, length, rects);
    }
    // Goes through the character range rather than clipping the rectangle itself, so the results
    // follow the text and may differ in shape from the rectangle asked for.
    void GetRectsByRect(const STextRect& rect, std::vector<STextRect>& rects) const {
        int32_t start = 0, length = 0;
        page.IndexRangeByRect(rect, start, length);
        page.RangeRects(start, length, rects);
    }
    // The view points into the page's own text and must be used or copied before the page is
    // released.
    std::u16string_view GetTextByRect(const STextRect& rect) const {
        int32_t start = 0, length = 0;
        page.IndexRangeByRect(rect, start, length);
        // substr throws if start lies past the end of the text, while a length that runs over is
        // cut to what is left. The zero defaults give an empty view.
        return std::u16string_view(page.store.text).substr(size_t(start), size_t(length));
    }
};

// Calls that need the document go through Get, Locked, WithPageText or Apply and so hold m_lock.
// The setting properties instead read and write the reader's settings structs directly, and a
// matching Apply call then runs the reader's own step under the lock. CFileTextQueries receives
// this class as its template argument and is served by WithPageText and the three constants beside
// it.
class CTextFile final
    : public orlix::com::CComObject<CTextFile, IOrlixFile, CFileTextQueries<CTextFile>, IOrlixPageRenderSetting,
                                    IOrlixFontRenderSetting, IOrlixParagraphRenderSetting, OrlixFileEvents> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kTextFile;

    // ---- IOrlixFile
    HRESULT OpenFile(BSTR FilePath) override {
        // A file the reader does not accept answers S_FALSE, which is still a success code:
        // callers must compare with S_OK rather than use SUCCEEDED.
        return Locked(
            [&] { return m_reader.OpenFile(Utf::Utf16ToUtf8(orlix::com::BstrView(FilePath))) ? S_OK : S_FALSE; });
    }
    HRESULT CloseFile() override {
        return Locked([&] {
            m_reader.CloseFile();
            return S_OK;
        });
    }
    HRESULT get_PageCount(LONG* pVal) override {
        return Get(pVal, [&] { return m_reader.PageCount(); });
    }
    HRESULT get_PageWidth(LONG Index, LONG* pVal) override {
        return Get(pVal, [&] { return m_reader.PageWidth(Index); });
    }
    HRESULT get_PageHeight(LONG Index, LONG* pVal) override {
        return Get(pVal, [&] { return m_reader.PageHeight(Index); });
    }
    // Both DPI properties report the reader's single resolution and ignore the page index.
    HRESULT get_PageHorizontalDPI(LONG, double* pVal) override {
        return Get(pVal, [&] { return m_reader.Resolution(); });
    }
    HRESULT get_PageVerticalDPI(LONG, double* pVal) override {
        return Get(pVal, [&] { return m_reader.Resolution(); });
    }
    // A constant, so it needs neither the lock nor an open document.
    HRESULT get_HasInternalZoom(LONG* pVal) override { return Plain(pVal, LONG(2)); }
    // The index is not looked at, so any page number answers 0.
    HRESULT get_PageFormat(LONG, LONG* pVal) override {
        return Get(pVal, [] { return LONG(0); });
    }
    // The output is cleared before the lock is taken. A page that cannot be rendered leaves it
    // null and still answers S_OK, so callers must test the pointer as well as the result.
    HRESULT GetPage(LONG Index, double Zoom, IUnknown** ppImage) override {
        if (!ppImage) return E_POINTER;
        *ppImage = nullptr;
        return Locked([&] {
            CPageBitmap bitmap;
            if (m_reader.Render(Index, Zoom, bitmap)) orlix::readers::CreatePageImage(bitmap, ppImage);
            return S_OK;
        });
    }

    // ---- IOrlixFileText through the kit's queries. This reader's contract:
    // a null output answers E_POINTER, the text index before a query is 0,
    // and a rectangle query without rectangles hands back a null array.
    static constexpr int32_t kNoTextStart = 0;
    static constexpr HRESULT kNullOutput = E_POINTER;
    static constexpr bool kClearsRectsOut = true;
    template <class F>
    HRESULT WithPageText(LONG index, F query) {
        // An index for which the reader has no page skips the query and still answers S_OK, so
        // whatever the query would have filled in keeps its earlier value.
        return Locked([&] {
            // The page keeps its own reference while it is read.
            if (CRefPtr<CTextPage> page = m_reader.Page(index)) {
                SPageQueries queries{*page};
                query(queries);
            }
            return S_OK;
        });
    }

    // ---- IOrlixPageRenderSetting: plain fields until ApplyPageSetting
    HRESULT get_PageWidth(double* v) override { return Plain(v, double(Page().width)); }
    HRESULT put_PageWidth(double v) override { return Set(Page().width, float(v)); }
    HRESULT get_PageHeight(double* v) override { return Plain(v, double(Page().height)); }
    HRESULT put_PageHeight(double v) override { return Set(Page().height, float(v)); }
    HRESULT get_PageMarginLeft(double* v) override { return Plain(v, double(Page().left)); }
    HRESULT put_PageMarginLeft(double v) override { return Set(Page().left, float(v)); }
    HRESULT get_PageMarginTop(double* v) override { return Plain(v, double(Page().top)); }
    HRESULT put_PageMarginTop(double v) override { return Set(Page().top, float(v)); }
    HRESULT get_PageMarginRight(double* v) override { return Plain(v, double(Page().right)); }
    HRESULT put_PageMarginRight(double v) override { return Set(Page().right, float(v)); }
    HRESULT get_PageMarginBottom(double* v) override { return Plain(v, double(Page().bottom)); }
    HRESULT put_PageMarginBottom(double v) override { return Set(Page().bottom, float(v)); }
    HRESULT get_PageBackgroundColor(ULONG* v) override { return Plain(v, ULONG(Page().background)); }
    HRESULT put_PageBackgroundColor(ULONG v) override { return Set(Page().background, uint32_t(v)); }
    // The setters above only store values; this call is what hands control to the reader's page
    // step.
    HRESULT ApplyPageSetting() override { return Apply(&CTextReader::ApplyPageSetting); }

    // ---- IOrlixFontRenderSetting
    HRESULT get_FontName(BSTR* v) override {
        if (!v) return E_POINTER;
        *v = nullptr;
        // Building the string allocates, hence the guarded wrapper, which the numeric getters do
        // without. By COM convention the caller frees the returned string.
        return orlix::com::guarded([&] {
            *v = orlix::com::NewBstr(Font().name);
            return S_OK;
        });
    }
    HRESULT put_FontName(BSTR v) override {
        return orlix::com::guarded([&] {
            // SysStringLen gives 0 for a null BSTR, so null sets an empty name. Passing the length
            // also keeps any zero characters inside the string.
            Font().name.assign(v ? v : u"", SysStringLen(v));
            return S_OK;
        });
    }
    HRESULT get_FontSize(double* v) override { return Plain(v, double(Font().size)); }
    HRESULT put_FontSize(double v) override {
        // Goes through the reader instead of Set, so do not assume that get_FontSize, which
        // returns the raw field, gives back the same number.
        m_reader.PutFontSizePoints(v);
        return S_OK;
    }
    HRESULT get_FontColor(ULONG* v) override { return Plain(v, ULONG(Font().colour)); }
    HRESULT put_FontColor(ULONG v) override { return Set(Font().colour, uint32_t(v)); }
    HRESULT get_FontItalic(VARIANT_BOOL* v) override { return Style(v, kStyleItalic); }
    HRESULT put_FontItalic(VARIANT_BOOL v) override { return PutStyle(v, kStyleItalic); }
    HRESULT get_FontBold(VARIANT_BOOL* v) override { return Style(v, kStyleBold); }
    HRESULT put_FontBold(VARIANT_BOOL v) override { return PutStyle(v, kStyleBold); }
    HRESULT get_FontUnderline(VARIANT_BOOL* v) override { return Style(v, kStyleUnderline); }
    HRESULT put_FontUnderline(VARIANT_BOOL v) override { return PutStyle(v, kStyleUnderline); }
    HRESULT get_FontStrikeout(VARIANT_BOOL* v) override { return Style(v, kStyleStrikeout); }
    HRESULT put_FontStrikeout(VARIANT_BOOL v) override { return PutStyle(v, kStyleStrikeout); }
    HRESULT ApplyFontSetting() override { return Apply(&CTextReader::ApplyFontSetting); }

    // ---- IOrlixParagraphRenderSetting
    HRESULT get_Alignment(LONG* v) override { return Plain(v, LONG(Para().alignment)); }
    HRESULT put_Alignment(LONG v) override { return Set(Para().alignment, int32_t(v)); }
    HRESULT get_FirstLineIndent(double* v) override { return Plain(v, double(Para().firstLineIndent)); }
    HRESULT put_FirstLineIndent(double v) override { return Set(Para().firstLineIndent, float(v)); }
    HRESULT get_LineSpaceCoeff(double* v) override { return Plain(v, double(Para().lineSpaceCoeff)); }
    HRESULT put_LineSpaceCoeff(double v) override { return Set(Para().lineSpaceCoeff, float(v)); }
    HRESULT get_ParagraphSpacing(double* v) override { return Plain(v, double(Para().paragraphSpacing)); }
    HRESULT put_ParagraphSpacing(double v) override { return Set(Para().paragraphSpacing, float(v)); }
    HRESULT ApplyParagraphSetting() override { return Apply(&CTextReader::ApplyParagraphSetting); }

private:
    // These three return references into the reader, so a setter changes its settings at once,
    // before any Apply call.
    SPageSettings& Page() { return m_reader.PageSettings(); }
    SFontSettings& Font() { return m_reader.FontSettings(); }
    SParagraphSettings& Para() { return m_reader.ParagraphSettings(); }

    template <class F>
    HRESULT Locked(F&& body) {
        // Every locked path ends here, so a change to locking or to the error wrapper has to be
        // made in this one place.
        return orlix::com::guardedLocked(m_lock, body);
    }
    template <class T, class F>
    HRESULT Get(T* out, F&& compute) {
        // Null is refused before the lock is taken, and the output is zeroed first, so it holds
        // T{} rather than garbage if compute throws.
        if (!out) return E_POINTER;
        *out = T{};
        return Locked([&] {
            *out = static_cast<T>(compute());
            return S_OK;
        });
    }
    // The setting getters and setters touch only their own field.
    template <class T>
    static HRESULT Plain(T* out, T value) {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    // T is deduced from both arguments and they must agree, which is why callers write float(v) or
    // uint32_t(v): a float field with a double value would not compile. Plain has the same rule.
    template <class T>
    static HRESULT Set(T& field, T value) {
        field = value;
        return S_OK;
    }
    HRESULT Style(VARIANT_BOOL* out, uint32_t bit) {
        // VARIANT_TRUE is -1, not 1, so the masked bit cannot be returned as it is.
        return Plain(out, VARIANT_BOOL((Font().style & bit) ? VARIANT_TRUE : VARIANT_FALSE));
    }
    HRESULT PutStyle(VARIANT_BOOL value, uint32_t bit) {
        // Any non-zero value switches the bit on, so a caller passing 1 gets the same result as
        // one passing VARIANT_TRUE. The other style bits keep their state.
        if (uint16_t(value) != 0)
            Font().style |= bit;
        else
            Font().style &= ~bit;
        return S_OK;
    }
    // Takes the reader step as a member pointer so that the three Apply methods share one locked
    // body. The steps return nothing, so a step that completes answers S_OK.
    HRESULT Apply(void (CTextReader::*step)()) {
        return Locked([&] {
            (m_reader.*step)();
            return S_OK;
        });
    }

    // Recursive, so a thread already inside a locked method can enter another one without
    // deadlocking on itself.
    std::recursive_mutex m_lock;
    CTextReader m_reader;
};

} // namespace

ORLIX_COM_MODULE(orlix::readers::kTextModule, CTextFile)
