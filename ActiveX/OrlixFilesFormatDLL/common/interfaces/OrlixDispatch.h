// Dispatch tables of the reader interfaces and of the page image: member
// names, dispatch identifiers, kinds and parameter names, in interface
// order. IDispatch of every reader object answers from these (there are no
// type-library files).
#pragma once

#include "interfaces/OrlixFileInterfaces.h"
#include "interfaces/PageImage.h"
#include "orlix/com_dispatch.h"
#include "orlix/com_server.h"

#include <iterator>

// Interface-list entry for the outgoing _IOrlixFileEvents connection point
// that every reader object offers (and never fires).
using OrlixFileEvents = orlix::com::ConnectionPoints<_IOrlixFileEvents>;

// A late-bound caller turns a member name into its identifier and then invokes by that number, so
// a published identifier must keep its meaning; new members take unused numbers. The parameter
// names form one comma-separated string in declaration order, with the result last: PageWidth
// lists Index before pVal because it is read per page.
template <>
struct orlix::com::DispatchTable<IOrlixFile> {
    // The gaps between the numbers carry no meaning for the lookup; they leave room to add members
    // beside related ones.
    static constexpr DispMember members[] = {
        ORLIX_DISP_METHOD(IOrlixFile, OpenFile, 1, "FilePath"),
        ORLIX_DISP_METHOD(IOrlixFile, CloseFile, 2),
        ORLIX_DISP_PROPGET(IOrlixFile, PageCount, 10, "pVal"),
        ORLIX_DISP_PROPGET(IOrlixFile, PageWidth, 20, "Index,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFile, PageHeight, 21, "Index,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFile, PageHorizontalDPI, 30, "Index,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFile, PageVerticalDPI, 31, "Index,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFile, HasInternalZoom, 50, "pVal"),
        ORLIX_DISP_METHOD(IOrlixFile, GetPage, 100, "Index,Zoom,ppImage"),
        ORLIX_DISP_PROPGET(IOrlixFile, PageFormat, 200, "Index,pVal"),
    };
    // Points at the array above instead of copying it, which works because both are static and
    // last as long as the program. The count comes from the array itself, so a new row needs no
    // change here. The array must stay declared first, as this initialiser uses its size.
    static constexpr InterfaceDesc desc{"IOrlixFile", IID_IOrlixFile, members, std::size(members)};
};

// Reading and writing Password share the identifier 1000, as COM expects of one property. The
// number alone therefore does not select an entry: the kind of access, get or put, has to match as
// well. Both rows must change together if the identifier ever does.
template <>
struct orlix::com::DispatchTable<IOrlixFileDecrypt> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileDecrypt, Password, 1000, "Password"),
        ORLIX_DISP_PROPPUT(IOrlixFileDecrypt, Password, 1000, "value"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileDecrypt", IID_IOrlixFileDecrypt, members, std::size(members)};
};

// The Goto members list no parameters, so nothing but their HRESULT tells a caller how a move
// went. The position they work on has to be kept by the object, which makes the order of calls
// matter to GetCurrentItem. GetItem instead names its item by lItemID.
template <>
struct orlix::com::DispatchTable<IOrlixFileContent> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileContent, ChildsCount, 10000, "pVal"),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoRoot, 10010),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoParent, 10020),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoChilds, 10030),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoFirst, 10040),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoPrevious, 10050),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoNext, 10060),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoLast, 10070),
        ORLIX_DISP_METHOD(IOrlixFileContent, GetCurrentItem, 10100, "pItem"),
        ORLIX_DISP_METHOD(IOrlixFileContent, GetItem, 10110, "lItemID,pItem"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileContent", IID_IOrlixFileContent, members, std::size(members)};
};

// Identifiers are unique only within one interface: 10, 20 and 30 here are ItemID, ItemName and
// ItemPageIndex, while in IOrlixFile they are PageCount, PageWidth and PageHorizontalDPI. A lookup
// must therefore pick the table first and the number second. Four properties make eight rows, a
// get and a put for each.
template <>
struct orlix::com::DispatchTable<IOrlixFileContentItem> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemID, 10, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemID, 10, "value"),
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemName, 20, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemName, 20, "value"),
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemPageIndex, 30, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemPageIndex, 30, "value"),
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemOffsetFromTop, 40, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemOffsetFromTop, 40, "value"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileContentItem", IID_IOrlixFileContentItem, members,
                                        std::size(members)};
};

// The methods take a page index first and then select text by rectangle (rc) or by start and
// length. GetTextIndexByRect ends in two outputs, pTextStartIndex and pTextLength, so code that
// treats only the last parameter as the result would lose the start.
template <>
struct orlix::com::DispatchTable<IOrlixFileText> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_METHOD(IOrlixFileText, GetPageText, 20000, "PageIndex,pText"),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextRectsByRect, 20010, "PageIndex,rc,psaRectangles"),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextRectsByTextIndex, 20020,
                          "PageIndex,TextStartIndex,TextLength,psaRectangles"),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextByRect, 20030, "PageIndex,rc,pText"),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextIndexByRect, 20040, "PageIndex,rc,pTextStartIndex,pTextLength"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileText", IID_IOrlixFileText, members, std::size(members)};
};

// A link is addressed in two ways: by a point on the page (pt), or by LinkIndex. GetLinkIndex
// joins them, as its output pLinkIndex is what GetLinkType and GetLinkDestination take.
// GetDestinationByName needs neither page nor point and sits apart at 30100. Like GetLink, it has
// two outputs, the page index and the top-left position.
template <>
struct orlix::com::DispatchTable<IOrlixFileInternalLinks> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, IsInLink, 30000, "PageIndex,pt,pVal"),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLink, 30010, "PageIndex,pt,pDstPageIndex,pDstTopLeft"),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLinkIndex, 30020, "PageIndex,pt,pLinkIndex"),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLinkType, 30030, "PageIndex,LinkIndex,pType"),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLinkDestination, 30040, "PageIndex,LinkIndex,pDst"),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetDestinationByName, 30100, "bsName,pDstPageIndex,pDstTopLeft"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileInternalLinks", IID_IOrlixFileInternalLinks, members,
                                        std::size(members)};
};

// Two parallel groups. The members from 40000 to 40040 take ImageIndex alone or nothing, and those
// from 40100 to 40140 ask the same with PageIndex in front. The partner of a member is found by
// adding 100: ImageWidth is 40010 and PagesImageWidth 40110. A new member in one group should keep
// that distance to its partner in the other.
template <>
struct orlix::com::DispatchTable<IOrlixFileImageResource> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImagesCount, 40000, "pCount"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImageWidth, 40010, "ImageIndex,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImageHeight, 40020, "ImageIndex,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImageName, 40030, "ImageIndex,pVal"),
        ORLIX_DISP_METHOD(IOrlixFileImageResource, GetImage, 40040, "ImageIndex,ppunkImage"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImagesCount, 40100, "PageIndex,pCount"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImageWidth, 40110, "PageIndex,ImageIndex,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImageHeight, 40120, "PageIndex,ImageIndex,pVal"),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImageName, 40130, "PageIndex,ImageIndex,pVal"),
        ORLIX_DISP_METHOD(IOrlixFileImageResource, GetPagesImage, 40140, "PageIndex,ImageIndex,ppunkImage"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileImageResource", IID_IOrlixFileImageResource, members,
                                        std::size(members)};
};

// These properties have get rows only, so a late-bound caller finds no entry for assigning to
// them.
template <>
struct orlix::com::DispatchTable<IOrlixFileDocumentInfo> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Title, 50000, "pText"),
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Author, 50010, "pText"),
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Subject, 50020, "pText"),
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Keywords, 50030, "pText"),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileDocumentInfo", IID_IOrlixFileDocumentInfo, members,
                                        std::size(members)};
};

// The numbers overlap those of IOrlixFileImageResource: 40000 is PageWidth here and ImagesCount
// there, and 40100 is ApplyPageSetting here and PagesImagesCount there. The name PageWidth also
// occurs in IOrlixFile, where it is 20, takes an Index and cannot be assigned. Neither number nor
// name may be looked up across tables without knowing the interface.
template <>
struct orlix::com::DispatchTable<IOrlixPageRenderSetting> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageWidth, 40000, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageWidth, 40000, "value"),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageHeight, 40010, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageHeight, 40010, "value"),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginLeft, 40020, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginLeft, 40020, "value"),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginTop, 40030, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginTop, 40030, "value"),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginRight, 40040, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginRight, 40040, "value"),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginBottom, 40050, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginBottom, 40050, "value"),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageBackgroundColor, 40060, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageBackgroundColor, 40060, "value"),
        ORLIX_DISP_METHOD(IOrlixPageRenderSetting, ApplyPageSetting, 40100),
    };
    static constexpr InterfaceDesc desc{"IOrlixPageRenderSetting", IID_IOrlixPageRenderSetting, members,
                                        std::size(members)};
};

// Same layout as the page settings, moved to 41000: get and put rows in pairs, ten apart, then an
// Apply method at 41100. The numbers 41070 to 41090 are free for further properties before that
// method.
template <>
struct orlix::com::DispatchTable<IOrlixFontRenderSetting> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontName, 41000, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontName, 41000, "value"),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontSize, 41010, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontSize, 41010, "value"),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontColor, 41020, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontColor, 41020, "value"),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontItalic, 41030, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontItalic, 41030, "value"),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontBold, 41040, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontBold, 41040, "value"),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontUnderline, 41050, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontUnderline, 41050, "value"),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontStrikeout, 41060, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontStrikeout, 41060, "value"),
        ORLIX_DISP_METHOD(IOrlixFontRenderSetting, ApplyFontSetting, 41100),
    };
    static constexpr InterfaceDesc desc{"IOrlixFontRenderSetting", IID_IOrlixFontRenderSetting, members,
                                        std::size(members)};
};

// Continues the pattern at 42000. The page, font and paragraph tables stay within 40000 to 40100,
// 41000 to 41100 and 42000 to 42100, so these three do not collide with one another.
template <>
struct orlix::com::DispatchTable<IOrlixParagraphRenderSetting> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, Alignment, 42000, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, Alignment, 42000, "value"),
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, FirstLineIndent, 42010, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, FirstLineIndent, 42010, "value"),
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, LineSpaceCoeff, 42020, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, LineSpaceCoeff, 42020, "value"),
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, ParagraphSpacing, 42030, "pVal"),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, ParagraphSpacing, 42030, "value"),
        ORLIX_DISP_METHOD(IOrlixParagraphRenderSetting, ApplyParagraphSetting, 42100),
    };
    static constexpr InterfaceDesc desc{"IOrlixParagraphRenderSetting", IID_IOrlixParagraphRenderSetting, members,
                                        std::size(members)};
};

// The first five properties describe the picture and can be read and written. Buffer and
// BufferSize can only be read; memory is supplied through AllocateBuffer or AttachBuffer instead.
// ImageBridge calls the interface methods directly, so this table serves only callers that go
// through IDispatch.
template <>
struct orlix::com::DispatchTable<IPageImage> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IPageImage, PixelFormat, 1, "pVal"),
        ORLIX_DISP_PROPPUT(IPageImage, PixelFormat, 1, "value"),
        ORLIX_DISP_PROPGET(IPageImage, Width, 2, "pVal"),
        ORLIX_DISP_PROPPUT(IPageImage, Width, 2, "value"),
        ORLIX_DISP_PROPGET(IPageImage, Height, 3, "pVal"),
        ORLIX_DISP_PROPPUT(IPageImage, Height, 3, "value"),
        ORLIX_DISP_PROPGET(IPageImage, Stride, 4, "pVal"),
        ORLIX_DISP_PROPPUT(IPageImage, Stride, 4, "value"),
        ORLIX_DISP_PROPGET(IPageImage, Orientation, 5, "pVal"),
        ORLIX_DISP_PROPPUT(IPageImage, Orientation, 5, "value"),
        ORLIX_DISP_METHOD(IPageImage, AllocateBuffer, 10, "Size"),
        ORLIX_DISP_PROPGET(IPageImage, Buffer, 11, "ppBuffer"),
        ORLIX_DISP_PROPGET(IPageImage, BufferSize, 12, "pVal"),
        ORLIX_DISP_METHOD(IPageImage, AttachBuffer, 13, "pBuffer,Size"),
    };
    static constexpr InterfaceDesc desc{"IPageImage", IID_IPageImage, members, std::size(members)};
};

// The interface declares no members here, and C++ has no arrays of length zero, so the description
// gets a null pointer and a count of 0. Code that walks the members must go by the count and not
// follow the pointer. The name and interface identifier are still available.
template <>
struct orlix::com::DispatchTable<_IOrlixFileEvents> {
    static constexpr InterfaceDesc desc{"_IOrlixFileEvents", IID__IOrlixFileEvents, nullptr, 0};
};
