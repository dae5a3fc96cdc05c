// Dispatch tables of the reader interfaces and of the page image: member
// names, dispatch identifiers and kinds, in interface order. IDispatch of
// every reader object answers from these (there are no type-library files).
#pragma once

#include "interfaces/OrlixFileInterfaces.h"
#include "interfaces/PageImage.h"
#include "orlix/com_dispatch.h"
#include "orlix/com_server.h"

#include <iterator>

// Interface-list entry for the outgoing _IOrlixFileEvents connection point
// that every reader object offers (and never fires).
using OrlixFileEvents = orlix::com::ConnectionPoints<_IOrlixFileEvents>;

template <>
struct orlix::com::DispatchTable<IOrlixFile> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_METHOD(IOrlixFile, OpenFile, 1),
        ORLIX_DISP_METHOD(IOrlixFile, CloseFile, 2),
        ORLIX_DISP_PROPGET(IOrlixFile, PageCount, 10),
        ORLIX_DISP_PROPGET(IOrlixFile, PageWidth, 20),
        ORLIX_DISP_PROPGET(IOrlixFile, PageHeight, 21),
        ORLIX_DISP_PROPGET(IOrlixFile, PageHorizontalDPI, 30),
        ORLIX_DISP_PROPGET(IOrlixFile, PageVerticalDPI, 31),
        ORLIX_DISP_PROPGET(IOrlixFile, HasInternalZoom, 50),
        ORLIX_DISP_METHOD(IOrlixFile, GetPage, 100),
        ORLIX_DISP_PROPGET(IOrlixFile, PageFormat, 200),
    };
    static constexpr InterfaceDesc desc{"IOrlixFile", IID_IOrlixFile, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileDecrypt> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileDecrypt, Password, 1000),
        ORLIX_DISP_PROPPUT(IOrlixFileDecrypt, Password, 1000),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileDecrypt", IID_IOrlixFileDecrypt, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileContent> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileContent, ChildsCount, 10000),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoRoot, 10010),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoParent, 10020),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoChilds, 10030),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoFirst, 10040),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoPrevious, 10050),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoNext, 10060),
        ORLIX_DISP_METHOD(IOrlixFileContent, GotoLast, 10070),
        ORLIX_DISP_METHOD(IOrlixFileContent, GetCurrentItem, 10100),
        ORLIX_DISP_METHOD(IOrlixFileContent, GetItem, 10110),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileContent", IID_IOrlixFileContent, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileContentItem> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemID, 10),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemID, 10),
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemName, 20),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemName, 20),
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemPageIndex, 30),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemPageIndex, 30),
        ORLIX_DISP_PROPGET(IOrlixFileContentItem, ItemOffsetFromTop, 40),
        ORLIX_DISP_PROPPUT(IOrlixFileContentItem, ItemOffsetFromTop, 40),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileContentItem", IID_IOrlixFileContentItem, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileText> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_METHOD(IOrlixFileText, GetPageText, 20000),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextRectsByRect, 20010),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextRectsByTextIndex, 20020),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextByRect, 20030),
        ORLIX_DISP_METHOD(IOrlixFileText, GetTextIndexByRect, 20040),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileText", IID_IOrlixFileText, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileInternalLinks> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, IsInLink, 30000),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLink, 30010),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLinkIndex, 30020),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLinkType, 30030),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetLinkDestination, 30040),
        ORLIX_DISP_METHOD(IOrlixFileInternalLinks, GetDestinationByName, 30100),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileInternalLinks", IID_IOrlixFileInternalLinks, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileImageResource> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImagesCount, 40000),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImageWidth, 40010),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImageHeight, 40020),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, ImageName, 40030),
        ORLIX_DISP_METHOD(IOrlixFileImageResource, GetImage, 40040),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImagesCount, 40100),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImageWidth, 40110),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImageHeight, 40120),
        ORLIX_DISP_PROPGET(IOrlixFileImageResource, PagesImageName, 40130),
        ORLIX_DISP_METHOD(IOrlixFileImageResource, GetPagesImage, 40140),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileImageResource", IID_IOrlixFileImageResource, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFileDocumentInfo> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Title, 50000),
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Author, 50010),
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Subject, 50020),
        ORLIX_DISP_PROPGET(IOrlixFileDocumentInfo, Keywords, 50030),
    };
    static constexpr InterfaceDesc desc{"IOrlixFileDocumentInfo", IID_IOrlixFileDocumentInfo, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixPageRenderSetting> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageWidth, 40000),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageWidth, 40000),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageHeight, 40010),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageHeight, 40010),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginLeft, 40020),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginLeft, 40020),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginTop, 40030),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginTop, 40030),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginRight, 40040),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginRight, 40040),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageMarginBottom, 40050),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageMarginBottom, 40050),
        ORLIX_DISP_PROPGET(IOrlixPageRenderSetting, PageBackgroundColor, 40060),
        ORLIX_DISP_PROPPUT(IOrlixPageRenderSetting, PageBackgroundColor, 40060),
        ORLIX_DISP_METHOD(IOrlixPageRenderSetting, ApplyPageSetting, 40100),
    };
    static constexpr InterfaceDesc desc{"IOrlixPageRenderSetting", IID_IOrlixPageRenderSetting, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixFontRenderSetting> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontName, 41000),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontName, 41000),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontSize, 41010),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontSize, 41010),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontColor, 41020),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontColor, 41020),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontItalic, 41030),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontItalic, 41030),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontBold, 41040),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontBold, 41040),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontUnderline, 41050),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontUnderline, 41050),
        ORLIX_DISP_PROPGET(IOrlixFontRenderSetting, FontStrikeout, 41060),
        ORLIX_DISP_PROPPUT(IOrlixFontRenderSetting, FontStrikeout, 41060),
        ORLIX_DISP_METHOD(IOrlixFontRenderSetting, ApplyFontSetting, 41100),
    };
    static constexpr InterfaceDesc desc{"IOrlixFontRenderSetting", IID_IOrlixFontRenderSetting, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IOrlixParagraphRenderSetting> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, Alignment, 42000),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, Alignment, 42000),
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, FirstLineIndent, 42010),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, FirstLineIndent, 42010),
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, LineSpaceCoeff, 42020),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, LineSpaceCoeff, 42020),
        ORLIX_DISP_PROPGET(IOrlixParagraphRenderSetting, ParagraphSpacing, 42030),
        ORLIX_DISP_PROPPUT(IOrlixParagraphRenderSetting, ParagraphSpacing, 42030),
        ORLIX_DISP_METHOD(IOrlixParagraphRenderSetting, ApplyParagraphSetting, 42100),
    };
    static constexpr InterfaceDesc desc{"IOrlixParagraphRenderSetting", IID_IOrlixParagraphRenderSetting, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<IPageImage> {
    static constexpr DispMember members[] = {
        ORLIX_DISP_PROPGET(IPageImage, PixelFormat, 1),
        ORLIX_DISP_PROPPUT(IPageImage, PixelFormat, 1),
        ORLIX_DISP_PROPGET(IPageImage, Width, 2),
        ORLIX_DISP_PROPPUT(IPageImage, Width, 2),
        ORLIX_DISP_PROPGET(IPageImage, Height, 3),
        ORLIX_DISP_PROPPUT(IPageImage, Height, 3),
        ORLIX_DISP_PROPGET(IPageImage, Stride, 4),
        ORLIX_DISP_PROPPUT(IPageImage, Stride, 4),
        ORLIX_DISP_PROPGET(IPageImage, Orientation, 5),
        ORLIX_DISP_PROPPUT(IPageImage, Orientation, 5),
        ORLIX_DISP_METHOD(IPageImage, AllocateBuffer, 10),
        ORLIX_DISP_PROPGET(IPageImage, Buffer, 11),
        ORLIX_DISP_PROPGET(IPageImage, BufferSize, 12),
        ORLIX_DISP_METHOD(IPageImage, AttachBuffer, 13),
    };
    static constexpr InterfaceDesc desc{"IPageImage", IID_IPageImage, members, std::size(members)};
};

template <>
struct orlix::com::DispatchTable<_IOrlixFileEvents> {
    static constexpr InterfaceDesc desc{"_IOrlixFileEvents", IID__IOrlixFileEvents, nullptr, 0};
};
