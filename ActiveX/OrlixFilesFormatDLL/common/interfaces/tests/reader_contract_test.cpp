// The reader contract written out once more, by hand, from the interface
// definitions: identifiers, ProgIDs, friendly names, type libraries and
// dispatch identifiers. Every product class must be registered and must
// answer exactly this table. The tables that serve QueryInterface, IDispatch
// and registration are not consulted, so a wrong row there (two dispatch
// identifiers swapped, a class left unregistered) fails here.
#include "interfaces/OrlixDispatch.h"
#include "orlix/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A dispatch name and the number that scripts and compiled clients bind to. Changing a number
// breaks those clients even if the name stays the same.
struct Member {
    const char* name;
    DISPID id;
};

// An interface is known to the class table by its name and to COM by its identifier. Both are kept
// as text and the identifier is parsed only when it is needed.
struct Interface {
    const char* name;
    const char* iid;
    std::vector<Member> members; // a getter and its setter share one row
};

// The identifiers are unique only within one interface. 10 is PageCount in IOrlixFile and ItemID
// in IOrlixFileContentItem, and 40000 is ImagesCount in one place and PageWidth in another. Names
// repeat as well: PageWidth is 20 in IOrlixFile but 40000 in the page settings. Lookups must
// therefore go through the right interface pointer.
const std::vector<Interface>& contractInterfaces() {
    static const std::vector<Interface> kInterfaces = {
        {"IOrlixFile",
         "{23112AD1-A56C-4398-8764-7033EAD03804}",
         {{"OpenFile", 1},
          {"CloseFile", 2},
          {"PageCount", 10},
          {"PageWidth", 20},
          {"PageHeight", 21},
          {"PageHorizontalDPI", 30},
          {"PageVerticalDPI", 31},
          {"HasInternalZoom", 50},
          {"GetPage", 100},
          {"PageFormat", 200}}},
        {"IOrlixFileDecrypt", "{A378DE44-2C90-47F5-8D3C-0783DE448109}", {{"Password", 1000}}},
        {"IOrlixFileContent",
         "{C6189D6F-A24A-4EB2-B22B-22F186C42274}",
         {{"ChildsCount", 10000},
          {"GotoRoot", 10010},
          {"GotoParent", 10020},
          {"GotoChilds", 10030},
          {"GotoFirst", 10040},
          {"GotoPrevious", 10050},
          {"GotoNext", 10060},
          {"GotoLast", 10070},
          {"GetCurrentItem", 10100},
          {"GetItem", 10110}}},
        {"IOrlixFileContentItem",
         "{6DC66B5C-56B2-4FC2-837E-9429A5BE47AF}",
         {{"ItemID", 10}, {"ItemName", 20}, {"ItemPageIndex", 30}, {"ItemOffsetFromTop", 40}}},
        {"IOrlixFileText",
         "{D99C5DFE-41D3-4D3E-88AF-379EA3C777AA}",
         {{"GetPageText", 20000},
          {"GetTextRectsByRect", 20010},
          {"GetTextRectsByTextIndex", 20020},
          {"GetTextByRect", 20030},
          {"GetTextIndexByRect", 20040}}},
        {"IOrlixFileInternalLinks",
         "{6D64566F-A2B8-47AB-ADCC-F534C152B261}",
         {{"IsInLink", 30000},
          {"GetLink", 30010},
          {"GetLinkIndex", 30020},
          {"GetLinkType", 30030},
          {"GetLinkDestination", 30040},
          {"GetDestinationByName", 30100}}},
        {"IOrlixFileImageResource",
         "{D8E87119-4ECB-4D0F-A3B0-60293988F8C7}",
         {{"ImagesCount", 40000},
          {"ImageWidth", 40010},
          {"ImageHeight", 40020},
          {"ImageName", 40030},
          {"GetImage", 40040},
          {"PagesImagesCount", 40100},
          {"PagesImageWidth", 40110},
          {"PagesImageHeight", 40120},
          {"PagesImageName", 40130},
          {"GetPagesImage", 40140}}},
        {"IOrlixFileDocumentInfo",
         "{79A65EC4-0C1F-4A1A-A7B6-A91EF544B04E}",
         {{"Title", 50000}, {"Author", 50010}, {"Subject", 50020}, {"Keywords", 50030}}},
        {"IOrlixPageRenderSetting",
         "{C0CE7F4E-F2E2-4824-9CC5-5176DDC51C41}",
         {{"PageWidth", 40000},
          {"PageHeight", 40010},
          {"PageMarginLeft", 40020},
          {"PageMarginTop", 40030},
          {"PageMarginRight", 40040},
          {"PageMarginBottom", 40050},
          {"PageBackgroundColor", 40060},
          {"ApplyPageSetting", 40100}}},
        {"IOrlixFontRenderSetting",
         "{E79D8DC3-BF40-464F-AA1A-66B109A89B8B}",
         {{"FontName", 41000},
          {"FontSize", 41010},
          {"FontColor", 41020},
          {"FontItalic", 41030},
          {"FontBold", 41040},
          {"FontUnderline", 41050},
          {"FontStrikeout", 41060},
          {"ApplyFontSetting", 41100}}},
        {"IOrlixParagraphRenderSetting",
         "{3F1CDED7-A71B-4BA4-BB0B-60DAD8A77B91}",
         {{"Alignment", 42000},
          {"FirstLineIndent", 42010},
          {"LineSpaceCoeff", 42020},
          {"ParagraphSpacing", 42030},
          {"ApplyParagraphSetting", 42100}}},
    };
    return kInterfaces;
}

// Interface identifier of the events, used as the connection point that every class with events
// must offer.
constexpr const char* kEventsIid = "{889F3E0B-B8E8-4722-81D6-5EC8662BA0D2}";

// What one class must have in the registry and what its object must answer. Every field is
// compared with the registry or a live object, so a new class needs all of them.
struct Class {
    const char* module;
    // Type library identifier. It belongs to the module, so rows with the same module repeat it.
    const char* libid;
    const char* clsid;
    // The versioned name, with a number at the end. The version independent one must lead to it
    // through CurVer.
    const char* progId;
    const char* versionIndependentProgId;
    const char* friendlyName;
    // Names from contractInterfaces(). A misspelled name matches nothing there, so that entry
    // would silently go unchecked, while the interface actually meant would be expected to be
    // refused.
    std::vector<const char*> interfaces; // default first
    bool events;
};

// The expected classes, main readers and their content items alike. The names follow no single
// pattern, so they have to be copied and not derived: the PDF class has the ProgID
// OrlixPDFFile.PDFFile, while the XPS one repeats the C prefix in OrlixXPSFile.COrlixXPSFile.
const std::vector<Class>& productClasses() {
    static const std::vector<Class> kClasses = {
        {"OrlixPDFFile",
         "{9D8A61B8-DDAB-4389-86B7-C4D30A56C5A7}",
         "{5479AE9E-D618-4D2E-8496-C31B68603CB4}",
         "OrlixPDFFile.PDFFile.1",
         "OrlixPDFFile.PDFFile",
         "CPDFFile Object",
         {"IOrlixFile", "IOrlixFileDecrypt", "IOrlixFileContent", "IOrlixFileText", "IOrlixFileInternalLinks",
          "IOrlixFileImageResource", "IOrlixFileDocumentInfo"},
         true},
        {"OrlixPDFFile",
         "{9D8A61B8-DDAB-4389-86B7-C4D30A56C5A7}",
         "{B7A77AD7-BD11-491A-8389-53BE02192377}",
         "OrlixPDFFile.CPDFFileContentItem.1",
         "OrlixPDFFile.CPDFFileContentItem",
         "CPDFFileContentItem Object",
         {"IOrlixFileContentItem"},
         false},
        {"OrlixXPSFile",
         "{F5B12E06-6895-4680-AF9E-402D02BF9B59}",
         "{313648F9-5287-40E5-AE0B-990EF16790A0}",
         "OrlixXPSFile.COrlixXPSFile.1",
         "OrlixXPSFile.COrlixXPSFile",
         "COrlixXPSFile Object",
         {"IOrlixFile", "IOrlixFileText", "IOrlixFileContent", "IOrlixFileInternalLinks", "IOrlixFileImageResource",
          "IOrlixFileDocumentInfo"},
         true},
        {"OrlixXPSFile",
         "{F5B12E06-6895-4680-AF9E-402D02BF9B59}",
         "{9DE90CF1-FFEE-41BD-9616-E56677B8F9CC}",
         "OrlixXPSFile.CXPSFileContentItem.1",
         "OrlixXPSFile.CXPSFileContentItem",
         "CXPSFileContentItem Object",
         {"IOrlixFileContentItem"},
         false},
        {"OrlixComicFile",
         "{B6147BD0-1477-4F92-A4A7-069F9233DFC8}",
         "{F655C27D-4A1A-48CD-AD66-6A7C9D037E77}",
         "OrlixComicFile.COrlixComicFile.1",
         "OrlixComicFile.COrlixComicFile",
         "COrlixComicFile Object",
         {"IOrlixFile"},
         true},
        {"OrlixDjVuFile",
         "{21250E41-F093-4DBF-9D1E-5B305B7CF925}",
         "{63DF9849-DA10-4213-9457-625B2AC92893}",
         "OrlixDjVuFile.DjVuFile.1",
         "OrlixDjVuFile.DjVuFile",
         "CDjVuFile Object",
         {"IOrlixFile", "IOrlixFileContent", "IOrlixFileText", "IOrlixFileInternalLinks"},
         true},
        {"OrlixDjVuFile",
         "{21250E41-F093-4DBF-9D1E-5B305B7CF925}",
         "{9E0A706D-3245-49CE-BE2F-E5EB6C5FD81A}",
         "OrlixDjVuFile.CDjVuFileContentItem.1",
         "OrlixDjVuFile.CDjVuFileContentItem",
         "CDjVuFileContentItem Object",
         {"IOrlixFileContentItem"},
         false},
        {"OrlixTextFile",
         "{26F52958-73C8-444D-806A-CA6B20447809}",
         "{C39D6766-0B14-4CCB-BEF0-D3DD8BE691B0}",
         "OrlixTextFile.CTextFile.1",
         "OrlixTextFile.CTextFile",
         "CTextFile Object",
         {"IOrlixFile", "IOrlixFileText", "IOrlixPageRenderSetting", "IOrlixFontRenderSetting",
          "IOrlixParagraphRenderSetting"},
         true},
        {"OrlixImageFile",
         "{7E01E123-DC7E-4021-BD43-31E5FE4B7660}",
         "{A3C5E108-321C-4A98-A08A-033666D8D536}",
         "OrlixImageFile.COrlixImageFile.1",
         "OrlixImageFile.COrlixImageFile",
         "COrlixImageFile Object",
         {"IOrlixFile"},
         true},
    };
    return kClasses;
}

// Parses a table entry. A bad one is reported with its text and the test goes on with whatever the
// parser left in g; an ASSERT is not possible here, because it can only be used in functions that
// return void.
GUID guid(const char* text) {
    GUID g{};
    EXPECT_TRUE(orlix::com::parseGuid(text, std::strlen(text), g)) << text;
    return g;
}

// Registry keys spell identifiers in upper case, as the table does.
std::string upper(std::string s) {
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // hold.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Loads the class registry before each test and reads it through value(), which makes missing
// entries and the spelling of identifiers easy to compare.
class ReaderContract : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        registry = orlix::com::registry::load(orlix::com::registry::classesFile());
    }
    void TearDown() override { CoUninitialize(); }
    // An empty name asks for the key's default value. An absent entry comes back as the text
    // <missing>, so a plain comparison fails with a readable message and no caller has to unwrap
    // an optional.
    std::string value(const std::string& key, const std::string& name = {}) const {
        auto v = name.empty() ? registry.getDefault(key) : registry.getValue(key, name);
        return v ? upperIfGuid(*v) : std::string("<missing>");
    }
    // Only values that begin with a brace are changed, so identifiers compare without regard to
    // case while ProgIDs, friendly names and paths must match exactly.
    static std::string upperIfGuid(const std::string& v) { return !v.empty() && v.front() == '{' ? upper(v) : v; }
    orlix::com::registry::KeyStore registry;
};

// Follows the registration from both ends: from the CLSID to its server, names and type library,
// and from both ProgIDs back to the CLSID. A link that is right in one direction only would still
// break some clients.
TEST_F(ReaderContract, EveryProductClassIsRegisteredUnderItsOwnNames) {
    for (const Class& c : productClasses()) {
        const std::string key = std::string("CLSID\\") + c.clsid;
        SCOPED_TRACE(c.progId);
        const std::string server = value(key + "\\InprocServer32");
        // An ASSERT, because the remaining checks would only repeat the same failure; it ends the
        // whole test, so later classes are not looked at.
        ASSERT_NE(server, "<missing>") << c.module << " is not registered";
        const std::string moduleFile = std::string("/lib") + c.module + ".so";
        // The directory depends on the build, so only the end of the path is compared. For
        // OrlixPDFFile the ending has 4 + 12 + 3 = 19 characters, so a path of 25 is compared from
        // position 6. The size test comes first to keep that subtraction from wrapping below zero.
        EXPECT_TRUE(server.size() > moduleFile.size() &&
                    server.compare(server.size() - moduleFile.size(), moduleFile.size(), moduleFile) == 0)
            << server;
        // The apartment model tells COM to run the object's calls on the thread of the apartment
        // that created it.
        EXPECT_EQ(value(key + "\\InprocServer32", "ThreadingModel"), "apartment");
        EXPECT_EQ(value(key), c.friendlyName);
        EXPECT_EQ(value(key + "\\ProgID"), c.progId);
        EXPECT_EQ(value(key + "\\VersionIndependentProgID"), c.versionIndependentProgId);
        EXPECT_EQ(value(key + "\\TypeLib"), c.libid);
        EXPECT_EQ(value(std::string(c.progId) + "\\CLSID"), c.clsid);
        EXPECT_EQ(value(std::string(c.versionIndependentProgId) + "\\CLSID"), c.clsid);
        EXPECT_EQ(value(std::string(c.versionIndependentProgId) + "\\CurVer"), c.progId);
        // Only the shape is checked, since the table holds no AppID: an identifier starts with a
        // brace, whereas the text for an absent entry starts with '<'.
        EXPECT_EQ(value(std::string("AppID\\") + c.module + ".DLL", "AppID").front(), '{');
    }
}

// Creates each class by its identifier and tries every interface of the contract on it, listed or
// not. Names are resolved on the pointer of the interface they belong to, because the numbers mean
// something only there.
TEST_F(ReaderContract, EveryProductClassAnswersExactlyItsInterfacesAndDispatchIds) {
    const auto& interfaces = contractInterfaces();
    for (const Class& c : productClasses()) {
        SCOPED_TRACE(c.progId);
        IUnknown* unk = nullptr;
        ASSERT_EQ(CoCreateInstance(guid(c.clsid), nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
                  S_OK);
        for (const Interface& itf : interfaces) {
            // Compares the characters, since two equal literals need not share an address.
            const bool listed = std::any_of(c.interfaces.begin(), c.interfaces.end(),
                                            [&](const char* n) { return std::strcmp(n, itf.name) == 0; });
            // Every interface in the contract is dispatch based, so one IDispatch pointer serves
            // for whichever was asked for.
            IDispatch* disp = nullptr;
            const HRESULT hr = unk->QueryInterface(guid(itf.iid), reinterpret_cast<void**>(&disp));
            if (!listed) {
                EXPECT_EQ(hr, E_NOINTERFACE) << itf.name;
                // A refused interface gives no pointer, so there is nothing to resolve or release.
                continue;
            }
            ASSERT_EQ(hr, S_OK) << itf.name;
            for (const Member& m : itf.members) {
                std::u16string name(m.name, m.name + std::strlen(m.name));
                LPOLESTR names[1] = {name.data()};
                // -1 occurs nowhere in the table, so an identifier that was never written cannot
                // match the expected one.
                DISPID id = -1;
                EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << itf.name << "." << m.name;
                // The name and number come from the table above and the answer from the object, so
                // two swapped identifiers fail on both members.
                EXPECT_EQ(id, m.id) << itf.name << "." << m.name;
            }
            // Names the contract does not know are refused.
            LPOLESTR unknown[1] = {const_cast<LPOLESTR>(u"NoSuchMember")};
            DISPID id = 0;
            // Guards against a lookup that answers every name with some number, which the checks
            // on known names would not notice in full.
            EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME) << itf.name;
            disp->Release();
        }
        IConnectionPointContainer* cpc = nullptr;
        const HRESULT cpcResult = unk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        if (c.events) {
            ASSERT_EQ(cpcResult, S_OK);
            IConnectionPoint* cp = nullptr;
            // Having the container is not enough: it must also find the connection point for the
            // identifier written out above. EXPECT lets the container be released even when this
            // fails, and the null test covers that case.
            EXPECT_EQ(cpc->FindConnectionPoint(guid(kEventsIid), &cp), S_OK);
            if (cp) cp->Release();
            cpc->Release();
        } else {
            EXPECT_EQ(cpcResult, E_NOINTERFACE);
        }
        // The count is not checked here; this only gives up the reference from CoCreateInstance
        // before the next class is created.
        unk->Release();
    }
}

} // namespace
