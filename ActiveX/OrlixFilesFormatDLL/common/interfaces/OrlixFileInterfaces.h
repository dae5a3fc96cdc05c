// The reader interfaces: one client-side declaration that serves every reader
// module. Identifiers, member order (= vtable order after the seven IUnknown
// and IDispatch slots) and parameter types are fixed; dispatch identifiers
// and names live in the dispatch tables of "interfaces/OrlixDispatch.h".
//
// Contract every reader keeps: S_OK = done, S_FALSE = request not met; no
// failure code for a damaged document. Out interface pointers carry one
// reference, out BSTRs and SAFEARRAYs belong to the caller.
#pragma once

#include "orlix/com.h"
#include "orlix/com_descriptor.h"

// Rectangle and point records of the interfaces (32-bit each).
struct tagRECT {
    // Edges in the order left, top, right, bottom. The rectangle lists of IOrlixFileText keep the
    // same order, so four adjacent values of such a list line up with one record.
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
// Travels both ways through IOrlixFileInternalLinks: by value as the spot to test, and through a
// pointer as the top left of a destination.
struct tagPOINT {
    LONG x;
    LONG y;
};
// Both records cross vtable calls by value, so their size is part of the binary contract: 4 x 4 =
// 16 bytes and 2 x 4 = 8 bytes. If LONG became 8 bytes wide, both would double and the build would
// stop here instead of callers and readers disagreeing at run time.
static_assert(sizeof(tagRECT) == 16 && sizeof(tagPOINT) == 8);
using RECT = tagRECT;
using POINT = tagPOINT;

// Declared ahead because IOrlixFileContent hands out pointers to it before its definition is
// reached.
struct IOrlixFileContentItem;

// The default interface of every reader object.
struct IOrlixFile : IDispatch {
    // Takes slot 7 counting from zero, right behind the inherited ones, and get_PageFormat ends
    // the table at slot 16. A request that is not met comes back as S_FALSE, which SUCCEEDED()
    // accepts, so a caller has to compare with S_OK before relying on the document.
    virtual HRESULT OpenFile(BSTR FilePath) = 0;
    virtual HRESULT CloseFile() = 0;
    virtual HRESULT get_PageCount(LONG* pVal) = 0;
    // Size and resolution are asked page by page, because pages of one document can differ.
    virtual HRESULT get_PageWidth(LONG Index, LONG* pVal) = 0;
    virtual HRESULT get_PageHeight(LONG Index, LONG* pVal) = 0;
    virtual HRESULT get_PageHorizontalDPI(LONG Index, double* pVal) = 0;
    virtual HRESULT get_PageVerticalDPI(LONG Index, double* pVal) = 0;
    virtual HRESULT get_HasInternalZoom(LONG* pVal) = 0;
    // The image comes back as a plain IUnknown. The receiver queries it for IPageImage to reach
    // the pixels, as ReadPageImage does, and releases it when finished. CreatePageImage produces a
    // result that fits this parameter.
    virtual HRESULT GetPage(LONG Index, double Zoom, IUnknown** ppImage) = 0;
    virtual HRESULT get_PageFormat(LONG Index, LONG* pVal) = 0;

protected:
    // Protected and not virtual: deleting through an interface pointer does not compile, which
    // leaves Release as the way to end an object's life. A virtual destructor would also put
    // entries into the vtable that clients do not know about.
    ~IOrlixFile() = default;
};
// The identifier stands for this exact table. Under COM rules a change to the members or their
// order calls for a new interface with a new identifier, since existing clients call by slot.
ORLIX_DECLARE_IID(IOrlixFile, "23112AD1-A56C-4398-8764-7033EAD03804")

struct IOrlixFileDecrypt : IDispatch {
    // Password handling is an interface of its own, so a client learns through QueryInterface
    // whether a reader offers it. The string returned here is released with SysFreeString.
    virtual HRESULT get_Password(BSTR* Password) = 0;
    // An input BSTR stays with the caller under COM rules, so an implementation that needs the
    // password after this call has to keep its own copy.
    virtual HRESULT put_Password(BSTR newVal) = 0;

protected:
    ~IOrlixFileDecrypt() = default;
};
ORLIX_DECLARE_IID(IOrlixFileDecrypt, "A378DE44-2C90-47F5-8D3C-0783DE448109")

// A cursor over the outline tree.
struct IOrlixFileContent : IDispatch {
    // The moves below take no position argument, so the position is state of the object behind the
    // interface. Two users of one reader object share it, and a walk by one disturbs the other.
    virtual HRESULT get_ChildsCount(LONG* pVal) = 0;
    virtual HRESULT GotoRoot() = 0;
    virtual HRESULT GotoParent() = 0;
    virtual HRESULT GotoChilds() = 0;
    virtual HRESULT GotoFirst() = 0;
    virtual HRESULT GotoPrevious() = 0;
    // A walk over one level starts with GotoFirst, reads GetCurrentItem, then repeats GotoNext
    // while it returns S_OK. The loop must not test with SUCCEEDED(), because S_FALSE passes that
    // test and the walk would not end.
    virtual HRESULT GotoNext() = 0;
    virtual HRESULT GotoLast() = 0;
    // The item carries a reference for the caller, so a loop over the outline has to release it
    // before fetching the next one into the same pointer.
    virtual HRESULT GetCurrentItem(IOrlixFileContentItem** pItem) = 0;
    // Addresses an entry by its identifier, the value get_ItemID reports, and not by its place
    // among its siblings.
    virtual HRESULT GetItem(LONG lItemID, IOrlixFileContentItem** pItem) = 0;

protected:
    ~IOrlixFileContent() = default;
};
ORLIX_DECLARE_IID(IOrlixFileContent, "C6189D6F-A24A-4EB2-B22B-22F186C42274")

// One outline entry.
struct IOrlixFileContentItem : IDispatch {
    // Getters and setters alternate, and each takes its own slot. A setter that clients rarely use
    // still has to stay, or the later members would move up.
    virtual HRESULT get_ItemID(LONG* pVal) = 0;
    virtual HRESULT put_ItemID(LONG newVal) = 0;
    virtual HRESULT get_ItemName(BSTR* pVal) = 0;
    virtual HRESULT put_ItemName(BSTR newVal) = 0;
    virtual HRESULT get_ItemPageIndex(LONG* pVal) = 0;
    virtual HRESULT put_ItemPageIndex(LONG newVal) = 0;
    virtual HRESULT get_ItemOffsetFromTop(LONG* pVal) = 0;
    virtual HRESULT put_ItemOffsetFromTop(LONG newVal) = 0;

protected:
    ~IOrlixFileContentItem() = default;
};
ORLIX_DECLARE_IID(IOrlixFileContentItem, "6DC66B5C-56B2-4FC2-837E-9429A5BE47AF")

// Text layer and selection geometry. Rectangle lists are 4 x n SAFEARRAYs of
// VT_I4 (left, top, right, bottom adjacent); no rectangle = no array.
struct IOrlixFileText : IDispatch {
    virtual HRESULT GetPageText(LONG PageIndex, BSTR* pText) = 0;
    // Since no rectangle means no array, check the pointer before asking for bounds. The dimension
    // of 4 varies fastest in memory, so rectangle i starts at value 4 x i: with two rectangles
    // there are 8 values, and the second begins at value 4, which is byte 16.
    virtual HRESULT GetTextRectsByRect(LONG PageIndex, tagRECT rc, SAFEARRAY** psaRectangles) = 0;
    // The range is a start and a length, not a start and an end. It has the same form as the pair
    // returned by GetTextIndexByRect, so a selection can go from rectangle to range and back to
    // rectangles.
    virtual HRESULT GetTextRectsByTextIndex(LONG PageIndex, LONG TextStartIndex, LONG TextLength,
                                            SAFEARRAY** psaRectangles) = 0;
    virtual HRESULT GetTextByRect(LONG PageIndex, tagRECT rc, BSTR* pText) = 0;
    virtual HRESULT GetTextIndexByRect(LONG PageIndex, tagRECT rc, LONG* pTextStartIndex, LONG* pTextLength) = 0;

protected:
    ~IOrlixFileText() = default;
};
ORLIX_DECLARE_IID(IOrlixFileText, "D99C5DFE-41D3-4D3E-88AF-379EA3C777AA")

struct IOrlixFileInternalLinks : IDispatch {
    // The answer is in *pVal, apart from the HRESULT. VARIANT_TRUE is -1, so test for non-zero and
    // do not compare with 1.
    virtual HRESULT IsInLink(LONG PageIndex, tagPOINT pt, VARIANT_BOOL* pVal) = 0;
    virtual HRESULT GetLink(LONG PageIndex, tagPOINT pt, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) = 0;
    // Turns a point into the link index that GetLinkType and GetLinkDestination expect. Those two
    // also take the page, so keep the index together with the PageIndex it was obtained for.
    virtual HRESULT GetLinkIndex(LONG PageIndex, tagPOINT pt, LONG* pLinkIndex) = 0;
    virtual HRESULT GetLinkType(LONG PageIndex, LONG LinkIndex, LONG* pType) = 0;
    virtual HRESULT GetLinkDestination(LONG PageIndex, LONG LinkIndex, BSTR* pDst) = 0;
    // Delivers the same kind of target as GetLink, a page and a top left point, but starts from a
    // name. It takes no source page because the name is looked up without one.
    virtual HRESULT GetDestinationByName(BSTR bsName, LONG* pDstPageIndex, tagPOINT* pDstTopLeft) = 0;

protected:
    ~IOrlixFileInternalLinks() = default;
};
ORLIX_DECLARE_IID(IOrlixFileInternalLinks, "6D64566F-A2B8-47AB-ADCC-F534C152B261")

struct IOrlixFileImageResource : IDispatch {
    // The members up to GetImage address images without a page, and this count goes with their
    // ImageIndex.
    virtual HRESULT get_ImagesCount(LONG* pCount) = 0;
    virtual HRESULT get_ImageWidth(LONG ImageIndex, LONG* pVal) = 0;
    virtual HRESULT get_ImageHeight(LONG ImageIndex, LONG* pVal) = 0;
    virtual HRESULT get_ImageName(LONG ImageIndex, BSTR* pVal) = 0;
    virtual HRESULT GetImage(LONG ImageIndex, IUnknown** ppunkImage) = 0;
    // From here on ImageIndex is paired with a PageIndex and goes with this count. An index from
    // the group above must not be reused here, since it may mean another image.
    virtual HRESULT get_PagesImagesCount(LONG PageIndex, LONG* pCount) = 0;
    virtual HRESULT get_PagesImageWidth(LONG PageIndex, LONG ImageIndex, LONG* pVal) = 0;
    virtual HRESULT get_PagesImageHeight(LONG PageIndex, LONG ImageIndex, LONG* pVal) = 0;
    virtual HRESULT get_PagesImageName(LONG PageIndex, LONG ImageIndex, BSTR* pVal) = 0;
    virtual HRESULT GetPagesImage(LONG PageIndex, LONG ImageIndex, IUnknown** ppunkImage) = 0;

protected:
    ~IOrlixFileImageResource() = default;
};
ORLIX_DECLARE_IID(IOrlixFileImageResource, "D8E87119-4ECB-4D0F-A3B0-60293988F8C7")

struct IOrlixFileDocumentInfo : IDispatch {
    // COM treats a null BSTR as an empty string, so callers should measure these results with
    // SysStringLen, which returns 0 for null, before touching the characters.
    virtual HRESULT get_Title(BSTR* pText) = 0;
    virtual HRESULT get_Author(BSTR* pText) = 0;
    virtual HRESULT get_Subject(BSTR* pText) = 0;
    virtual HRESULT get_Keywords(BSTR* pText) = 0;

protected:
    ~IOrlixFileDocumentInfo() = default;
};
ORLIX_DECLARE_IID(IOrlixFileDocumentInfo, "79A65EC4-0C1F-4A1A-A7B6-A91EF544B04E")

// Text reader page settings, millimetres except the colour.
struct IOrlixPageRenderSetting : IDispatch {
    // Lengths are fractional millimetres, so an A4 page is 210.0 by 297.0, not a count of pixels
    // or points.
    virtual HRESULT get_PageWidth(double* pVal) = 0;
    virtual HRESULT put_PageWidth(double newVal) = 0;
    virtual HRESULT get_PageHeight(double* pVal) = 0;
    virtual HRESULT put_PageHeight(double newVal) = 0;
    virtual HRESULT get_PageMarginLeft(double* pVal) = 0;
    virtual HRESULT put_PageMarginLeft(double newVal) = 0;
    virtual HRESULT get_PageMarginTop(double* pVal) = 0;
    virtual HRESULT put_PageMarginTop(double newVal) = 0;
    virtual HRESULT get_PageMarginRight(double* pVal) = 0;
    virtual HRESULT put_PageMarginRight(double newVal) = 0;
    virtual HRESULT get_PageMarginBottom(double* pVal) = 0;
    virtual HRESULT put_PageMarginBottom(double newVal) = 0;
    virtual HRESULT get_PageBackgroundColor(ULONG* pVal) = 0;
    virtual HRESULT put_PageBackgroundColor(ULONG newVal) = 0;
    // Takes no arguments, so the values have to be put beforehand. Several setters can precede a
    // single call.
    virtual HRESULT ApplyPageSetting() = 0;

protected:
    ~IOrlixPageRenderSetting() = default;
};
ORLIX_DECLARE_IID(IOrlixPageRenderSetting, "C0CE7F4E-F2E2-4824-9CC5-5176DDC51C41")

struct IOrlixFontRenderSetting : IDispatch {
    virtual HRESULT get_FontName(BSTR* pVal) = 0;
    virtual HRESULT put_FontName(BSTR newVal) = 0;
    virtual HRESULT get_FontSize(double* pVal) = 0;
    virtual HRESULT put_FontSize(double newVal) = 0;
    virtual HRESULT get_FontColor(ULONG* pVal) = 0;
    virtual HRESULT put_FontColor(ULONG newVal) = 0;
    virtual HRESULT get_FontItalic(VARIANT_BOOL* pVal) = 0;
    // Automation booleans are 16 bits wide, with -1 for true and 0 for false. Pass VARIANT_TRUE or
    // VARIANT_FALSE here, not a C++ bool, which would convert to 1.
    virtual HRESULT put_FontItalic(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_FontBold(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_FontBold(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_FontUnderline(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_FontUnderline(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_FontStrikeout(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_FontStrikeout(VARIANT_BOOL newVal) = 0;
    // Comes after the font setters, in the same pattern as ApplyPageSetting.
    virtual HRESULT ApplyFontSetting() = 0;

protected:
    ~IOrlixFontRenderSetting() = default;
};
ORLIX_DECLARE_IID(IOrlixFontRenderSetting, "E79D8DC3-BF40-464F-AA1A-66B109A89B8B")

struct IOrlixParagraphRenderSetting : IDispatch {
    virtual HRESULT get_Alignment(LONG* pVal) = 0;
    virtual HRESULT put_Alignment(LONG newVal) = 0;
    virtual HRESULT get_FirstLineIndent(double* pVal) = 0;
    virtual HRESULT put_FirstLineIndent(double newVal) = 0;
    virtual HRESULT get_LineSpaceCoeff(double* pVal) = 0;
    virtual HRESULT put_LineSpaceCoeff(double newVal) = 0;
    virtual HRESULT get_ParagraphSpacing(double* pVal) = 0;
    virtual HRESULT put_ParagraphSpacing(double newVal) = 0;
    // Closes the paragraph group in the same way. The three groups have separate apply calls, so a
    // change that spans page, font and paragraph needs all three.
    virtual HRESULT ApplyParagraphSetting() = 0;

protected:
    ~IOrlixParagraphRenderSetting() = default;
};
ORLIX_DECLARE_IID(IOrlixParagraphRenderSetting, "3F1CDED7-A71B-4BA4-BB0B-60DAD8A77B91")

// Outgoing dispatch interface offered by every reader object as its
// connection point; no reader fires it (one method OnFileLoaded, DISPID 0).
struct _IOrlixFileEvents : IDispatch {
protected:
    // No methods are declared because events reach a sink through IDispatch::Invoke with a DISPID,
    // not through a vtable slot. The DISPID 0 used for OnFileLoaded is also the value of
    // DISPID_VALUE, so a sink that has a default member must tell the two apart.
    ~_IOrlixFileEvents() = default;
};
ORLIX_DECLARE_IID(_IOrlixFileEvents, "889F3E0B-B8E8-4722-81D6-5EC8662BA0D2")
inline constexpr DISPID DISPID_OnFileLoaded = 0;

// ---------------------------------------------------------------- classes
inline constexpr CLSID CLSID_CPDFFile = orlix::com::guid("5479AE9E-D618-4D2E-8496-C31B68603CB4");
// Outline entries have a class of their own for PDF, XPS and DjVu. The comic, text and image
// readers have no such class in this list.
inline constexpr CLSID CLSID_CPDFFileContentItem = orlix::com::guid("B7A77AD7-BD11-491A-8389-53BE02192377");
inline constexpr CLSID CLSID_COrlixXPSFile = orlix::com::guid("313648F9-5287-40E5-AE0B-990EF16790A0");
inline constexpr CLSID CLSID_CXPSFileContentItem = orlix::com::guid("9DE90CF1-FFEE-41BD-9616-E56677B8F9CC");
inline constexpr CLSID CLSID_COrlixComicFile = orlix::com::guid("F655C27D-4A1A-48CD-AD66-6A7C9D037E77");
inline constexpr CLSID CLSID_CDjVuFile = orlix::com::guid("63DF9849-DA10-4213-9457-625B2AC92893");
inline constexpr CLSID CLSID_CDjVuFileContentItem = orlix::com::guid("9E0A706D-3245-49CE-BE2F-E5EB6C5FD81A");
inline constexpr CLSID CLSID_CTextFile = orlix::com::guid("C39D6766-0B14-4CCB-BEF0-D3DD8BE691B0");
inline constexpr CLSID CLSID_COrlixImageFile = orlix::com::guid("A3C5E108-321C-4A98-A08A-033666D8D536");

// Readers outside the system, created by class identifier only.
inline constexpr CLSID CLSID_OutsideTIFFFile = orlix::com::guid("9959578C-BBDF-4385-A93A-B3D86CED041B");
// These identifiers have no ClassInfo or ModuleInfo below, so creating one depends on a
// registration made elsewhere and callers must handle failure.
inline constexpr CLSID CLSID_OutsidePDBFile = orlix::com::guid("8D874BDE-11BB-4EEB-8D68-97295E722C97");
inline constexpr CLSID CLSID_OutsideJBIG2File = orlix::com::guid("4D4EAD98-8D63-46D6-9193-08B930859347");
inline constexpr CLSID CLSID_OutsideFB2File = orlix::com::guid("5459BCA7-D172-41B9-92ED-E63D2C5C3407");
inline constexpr CLSID CLSID_OutsidePCXFile = orlix::com::guid("B1B8AFD3-9D35-454B-9A42-25B9245EF679");

namespace orlix::readers {

using orlix::com::ClassInfo;
using orlix::com::guid;
using orlix::com::ModuleInfo;

// Registration facts of each reader class and module. The AppID values are
// our own; everything else is the published contract.
inline constexpr ClassInfo kPDFFile{CLSID_CPDFFile, "OrlixPDFFile.PDFFile.1", "OrlixPDFFile.PDFFile",
                                    "CPDFFile Object"};
// The fields are the class identifier, the ProgID with its version, the ProgID without it, and a
// readable description. Spelling differs on purpose of the contract: the reader is "PDFFile" while
// this entry keeps the leading C. Clients look these strings up literally, so do not even them
// out.
inline constexpr ClassInfo kPDFFileContentItem{CLSID_CPDFFileContentItem, "OrlixPDFFile.CPDFFileContentItem.1",
                                               "OrlixPDFFile.CPDFFileContentItem", "CPDFFileContentItem Object"};
inline constexpr ClassInfo kXPSFile{CLSID_COrlixXPSFile, "OrlixXPSFile.COrlixXPSFile.1", "OrlixXPSFile.COrlixXPSFile",
                                    "COrlixXPSFile Object"};
inline constexpr ClassInfo kXPSFileContentItem{CLSID_CXPSFileContentItem, "OrlixXPSFile.CXPSFileContentItem.1",
                                               "OrlixXPSFile.CXPSFileContentItem", "CXPSFileContentItem Object"};
inline constexpr ClassInfo kComicFile{CLSID_COrlixComicFile, "OrlixComicFile.COrlixComicFile.1",
                                      "OrlixComicFile.COrlixComicFile", "COrlixComicFile Object"};
inline constexpr ClassInfo kDjVuFile{CLSID_CDjVuFile, "OrlixDjVuFile.DjVuFile.1", "OrlixDjVuFile.DjVuFile",
                                     "CDjVuFile Object"};
inline constexpr ClassInfo kDjVuFileContentItem{CLSID_CDjVuFileContentItem, "OrlixDjVuFile.CDjVuFileContentItem.1",
                                                "OrlixDjVuFile.CDjVuFileContentItem", "CDjVuFileContentItem Object"};
inline constexpr ClassInfo kTextFile{CLSID_CTextFile, "OrlixTextFile.CTextFile.1", "OrlixTextFile.CTextFile",
                                     "CTextFile Object"};
inline constexpr ClassInfo kImageFile{CLSID_COrlixImageFile, "OrlixImageFile.COrlixImageFile.1",
                                      "OrlixImageFile.COrlixImageFile", "COrlixImageFile Object"};

// A module record holds two GUIDs of the same type. Swapping them would still compile, so check
// their order by hand when adding a module.
inline constexpr ModuleInfo kPDFModule{"OrlixPDFFile", guid("9D8A61B8-DDAB-4389-86B7-C4D30A56C5A7"),
                                       "OrlixPDFFile 1.0 Type Library", guid("CA12B748-5711-43CF-98CF-9D2C9309E5E1")};
inline constexpr ModuleInfo kXPSModule{"OrlixXPSFile", guid("F5B12E06-6895-4680-AF9E-402D02BF9B59"),
                                       "OrlixXPSFile 1.0 Type Library", guid("570BD491-BB7E-48B9-945F-F2CE02350E30")};
inline constexpr ModuleInfo kComicModule{"OrlixComicFile", guid("B6147BD0-1477-4F92-A4A7-069F9233DFC8"),
                                         "OrlixComicFile 1.0 Type Library",
                                         guid("9487381D-DBB3-4F37-A90D-AC49486E1F80")};
inline constexpr ModuleInfo kDjVuModule{"OrlixDjVuFile", guid("21250E41-F093-4DBF-9D1E-5B305B7CF925"),
                                        "OrlixDjVuFile 1.0 Type Library", guid("B049125C-35EC-47E8-9845-A0891BCEB5C1")};
inline constexpr ModuleInfo kTextModule{"OrlixTextFile", guid("26F52958-73C8-444D-806A-CA6B20447809"),
                                        "OrlixTextFile 1.0 Type Library", guid("626D9AB8-F679-4ACE-8585-D2D133C8E477")};
inline constexpr ModuleInfo kImageModule{"OrlixImageFile", guid("7E01E123-DC7E-4021-BD43-31E5FE4B7660"),
                                         "OrlixImageFile 1.0 Type Library",
                                         guid("803E5CA0-6AA0-4326-817C-83B20D128F97")};

} // namespace orlix::readers
