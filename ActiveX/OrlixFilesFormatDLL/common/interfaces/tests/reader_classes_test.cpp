// Every class registered in the build's class registry is created through
// COM and checked against the table of which reader implements what: the
// interfaces it answers and refuses, its identity, its connection point and
// its dispatch names. Every class in the table must be registered.
#include "TestSupport.h"
#include "interfaces/OrlixDispatch.h"
#include "orlix/registry.h"

#include <gtest/gtest.h>

#include <sstream>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <set>

namespace {

using orlix::com::InterfaceDesc;
using orlix::com::registry::KeyStore;

// Gives a reference to the one descriptor of the interface, so the tests below can compare
// descriptors by address instead of by identifier.
template <class I>
const InterfaceDesc& table() {
    return orlix::com::DispatchTable<I>::desc;
}

// The reader interfaces a class may answer.
const InterfaceDesc* const kReaderInterfaces[] = {
    &table<IOrlixFile>(),
    &table<IOrlixFileDecrypt>(),
    &table<IOrlixFileContent>(),
    &table<IOrlixFileContentItem>(),
    &table<IOrlixFileText>(),
    &table<IOrlixFileInternalLinks>(),
    &table<IOrlixFileImageResource>(),
    &table<IOrlixFileDocumentInfo>(),
    &table<IOrlixPageRenderSetting>(),
    &table<IOrlixFontRenderSetting>(),
    &table<IOrlixParagraphRenderSetting>(),
    &table<IPageImage>(),
};

// One row of the expectation table. The rows are plain data; each test walks all of them and picks
// those that concern it.
struct ExpectedClass {
    const orlix::com::ClassInfo* info;
    const char* module; // AppID file key is "<module>.DLL"
    // Order matters at the front: the first entry must be the interface whose pointer IDispatch
    // also returns, and the tests that open with IOrlixFile select their classes by looking at
    // this entry alone. The order of the rest is free, since they are looked up with a search.
    std::vector<const InterfaceDesc*> answers;
    // True when the class must offer a connection point container that knows the file events;
    // false means that the container itself must be refused.
    bool events;
};

// Builds the table anew on each call. To add a reader, add a row here with its default interface
// first; several rows may name the same module, as the PDF reader and its content item do.
std::vector<ExpectedClass> expectedClasses() {
    using namespace orlix::readers;
    // These two are static because the rows store only their addresses, which must stay valid
    // after the function has returned.
    static const orlix::com::ClassInfo kFakeTiff{CLSID_OutsideTIFFFile, "", "", ""};
    static const orlix::com::ClassInfo kPageImage{CLSID_PageImage, "", "", ""};
    const auto file = &table<IOrlixFile>(), decrypt = &table<IOrlixFileDecrypt>(),
               content = &table<IOrlixFileContent>(), item = &table<IOrlixFileContentItem>(),
               text = &table<IOrlixFileText>(), links = &table<IOrlixFileInternalLinks>(),
               images = &table<IOrlixFileImageResource>(), info = &table<IOrlixFileDocumentInfo>(),
               page = &table<IOrlixPageRenderSetting>(), font = &table<IOrlixFontRenderSetting>(),
               paragraph = &table<IOrlixParagraphRenderSetting>();
    return {
        {&kPDFFile, "OrlixPDFFile", {file, decrypt, content, text, links, images, info}, true},
        {&kPDFFileContentItem, "OrlixPDFFile", {item}, false},
        {&kXPSFile, "OrlixXPSFile", {file, text, content, links, images, info}, true},
        {&kXPSFileContentItem, "OrlixXPSFile", {item}, false},
        {&kComicFile, "OrlixComicFile", {file}, true},
        {&kDjVuFile, "OrlixDjVuFile", {file, content, text, links}, true},
        {&kDjVuFileContentItem, "OrlixDjVuFile", {item}, false},
        {&kTextFile, "OrlixTextFile", {file, text, page, font, paragraph}, true},
        {&kImageFile, "OrlixImageFile", {file}, true},
        // Stand-ins built here: the page image and the test reader that
        // takes the outside TIFF reader's class identifier.
        {&kPageImage, "OrlixPageImage", {&table<IPageImage>()}, false},
        {&kFakeTiff, "OrlixTestReader", {file, info}, true},
    };
}

// Formats an identifier the way registry keys spell it. The buffer holds the 38 characters of a
// braced GUID (32 digits, 4 hyphens, 2 braces) and the terminating null.
std::string text(const GUID& g) {
    char buf[39];
    orlix::com::guidToString(g, buf);
    return buf;
}

// Each test gets its own COM initialization and a freshly loaded copy of the class registry, so
// nothing a test does to the copy reaches the next one.
class ReaderClasses : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        registry = orlix::com::registry::load(orlix::com::registry::classesFile());
    }
    void TearDown() override { CoUninitialize(); }
    // A class counts as registered when its server key has a default value, which is the module
    // path; a bare CLSID key is not enough.
    bool registered(const CLSID& clsid) const {
        return registry.getDefault("CLSID\\" + text(clsid) + "\\InprocServer32").has_value();
    }
    KeyStore registry;
};

// Asks the object for one interface and checks that every member name, alone and together with its
// parameter names, maps to the identifiers in the descriptor. The ASSERT inside leaves only this
// helper, so the calling test goes on with the next interface.
void checkDispatchNames(IUnknown* unk, const InterfaceDesc& desc, const std::string& where) {
    IDispatch* disp = nullptr;
    ASSERT_EQ(unk->QueryInterface(desc.iid, reinterpret_cast<void**>(&disp)), S_OK) << where;
    for (std::size_t m = 0; m < desc.memberCount; ++m) {
        // The descriptor's narrow names are widened character by character, which is correct as
        // long as they are plain ASCII. The copy also gives the writable buffer that LPOLESTR asks
        // for.
        std::u16string name(desc.members[m].name, desc.members[m].name + std::strlen(desc.members[m].name));
        LPOLESTR names[1] = {name.data()};
        DISPID id = 0;
        EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << where << " " << desc.members[m].name;
        EXPECT_EQ(id, desc.members[m].id) << where << " " << desc.members[m].name;
        // Parameter names resolve to their positions.
        std::vector<std::u16string> params;
        // Splits the comma-separated parameter list. For "A,B" the first pass takes one character
        // and steps over the comma, the second takes B and stops on the terminating null. A null
        // or empty list yields no parameters.
        for (const char* p = desc.members[m].paramNames; p && *p;) {
            const char* end = std::strchr(p, ',');
            const std::size_t n = end ? std::size_t(end - p) : std::strlen(p);
            params.emplace_back(p, p + n);
            p += n + (end ? 1 : 0);
        }
        // Without parameters the call below would only repeat the single-name lookup already made.
        if (params.empty()) continue;
        std::vector<LPOLESTR> all{name.data()};
        for (auto& param : params) all.push_back(param.data());
        // Filled with 99 so that an identifier the call fails to write does not pass for position
        // 0.
        std::vector<DISPID> ids(all.size(), 99);
        EXPECT_EQ(disp->GetIDsOfNames(GUID_NULL, all.data(), UINT(all.size()), 0, ids.data()), S_OK)
            << where << " " << desc.members[m].name;
        // Slot 0 belongs to the member name, so parameter k is found in slot k + 1: with two
        // parameters, ids[1] must be 0 and ids[2] must be 1.
        for (std::size_t k = 0; k < params.size(); ++k) EXPECT_EQ(ids[k + 1], DISPID(k)) << desc.members[m].name;
    }
    // Starts at 9 so that the expected zero can only come from the call, which reports that the
    // object has no type information.
    UINT count = 9;
    EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    disp->Release();
}

// Walks all known interfaces for each class, not just the listed ones, so an interface answered by
// mistake fails as surely as a missing one. Each pointer obtained is released before the final
// count is taken.
TEST_F(ReaderClasses, EachRegisteredClassAnswersExactlyItsInterfaces) {
    const auto classes = expectedClasses();
    for (const auto& expected : classes) {
        const std::string where = text(expected.info->clsid) + " (" + expected.module + ")";
        // Every class is built and registered; a missing one is a broken build, not a skip.
        ASSERT_TRUE(registered(expected.info->clsid)) << where << " is not registered";
        IUnknown* unk = nullptr;
        ASSERT_EQ(
            CoCreateInstance(expected.info->clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
            S_OK)
            << where;
        for (const InterfaceDesc* itf : kReaderInterfaces) {
            const bool wanted =
                std::find(expected.answers.begin(), expected.answers.end(), itf) != expected.answers.end();
            // A value other than null, so the test sees whether a refused query really clears the
            // out pointer, as COM requires.
            void* p = reinterpret_cast<void*>(1);
            const HRESULT hr = unk->QueryInterface(itf->iid, &p);
            if (!wanted) {
                EXPECT_EQ(hr, E_NOINTERFACE) << where << " must not answer " << itf->name;
                EXPECT_EQ(p, nullptr);
                continue;
            }
            ASSERT_EQ(hr, S_OK) << where << " must answer " << itf->name;
            IUnknown* identity = nullptr;
            static_cast<IUnknown*>(p)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
            // COM identity rule: asking any interface of an object for IUnknown must lead back to
            // the same pointer, here the one CoCreateInstance returned.
            EXPECT_EQ(identity, unk) << where << " identity through " << itf->name;
            identity->Release();
            static_cast<IUnknown*>(p)->Release();
            checkDispatchNames(unk, *itf, where);
        }
        // IDispatch is the default interface.
        IDispatch* disp = nullptr;
        void* first = nullptr;
        ASSERT_EQ(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp)), S_OK) << where;
        ASSERT_EQ(unk->QueryInterface(expected.answers.front()->iid, &first), S_OK);
        // Comparing raw addresses shows which of the object's several IDispatch bases is handed
        // out. Scripts that ask for plain IDispatch therefore reach the members of the first
        // listed interface.
        EXPECT_EQ(static_cast<void*>(disp), first) << where;
        disp->Release();
        static_cast<IUnknown*>(first)->Release();

        IConnectionPointContainer* cpc = nullptr;
        const HRESULT cpcResult = unk->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
        // Classes with events must also know the event interface by its identifier; the others
        // must refuse the container, not return one with nothing in it.
        if (expected.events) {
            ASSERT_EQ(cpcResult, S_OK) << where;
            IConnectionPoint* cp = nullptr;
            EXPECT_EQ(cpc->FindConnectionPoint(IID__IOrlixFileEvents, &cp), S_OK) << where;
            if (cp) cp->Release();
            cpc->Release();
        } else {
            EXPECT_EQ(cpcResult, E_NOINTERFACE) << where;
        }
        // Release returns the remaining count. Anything but 0 means that a query above, or the
        // object itself, left a reference behind.
        EXPECT_EQ(unk->Release(), 0u) << where << " the test held the only reference";

        EXPECT_TRUE(registry.hasKey(std::string("AppID\\") + expected.module + ".DLL")) << where;
        if (*expected.info->progId) {
            EXPECT_EQ(registry.getDefault(std::string(expected.info->versionIndependentProgId) + "\\CurVer"),
                      expected.info->progId);
            EXPECT_EQ(registry.getDefault("CLSID\\" + text(expected.info->clsid)), expected.info->friendlyName);
        }
    }
}

// Reads PageCount the way a script would: resolve the name, then invoke the identifier with late
// binding. Without an open document the result must still be a typed 0 and not an empty VARIANT.
TEST_F(ReaderClasses, ReaderGettersAnswerWithoutAnOpenDocumentThroughDispatch) {
    for (const auto& expected : expectedClasses()) {
        // Skips classes whose default interface is not IOrlixFile, such as the content items and
        // the page image, because they have no PageCount.
        if (!registered(expected.info->clsid) || expected.answers.front() != &table<IOrlixFile>()) continue;
        IDispatch* disp = nullptr;
        ASSERT_EQ(CoCreateInstance(expected.info->clsid, nullptr, CLSCTX_ALL, IID_IOrlixFile,
                                   reinterpret_cast<void**>(&disp)),
                  S_OK);
        LPOLESTR names[1] = {const_cast<LPOLESTR>(u"PageCount")};
        DISPID id = 0;
        ASSERT_EQ(disp->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, 10);
        VARIANT result;
        VariantInit(&result);
        DISPPARAMS none{};
        const HRESULT hr = disp->Invoke(id, GUID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << expected.module;
        EXPECT_EQ(result.vt, VT_I4) << expected.module;
        EXPECT_EQ(result.lVal, 0) << expected.module;
        disp->Release();
    }
}

// Starts from the registry instead of the table, so a class that was registered but never added to
// the table is at least created and released once.
TEST_F(ReaderClasses, EveryRegisteredModuleClassCanBeCreated) {
    // Whatever the build registered, known to the table or not.
    std::set<std::string> known;
    for (const auto& e : expectedClasses()) known.insert(text(e.info->clsid));
    for (const std::string& key : registry.subkeys("CLSID")) {
        GUID clsid{};
        // Subkeys that do not parse as identifiers, and those without a server path, are not
        // classes to create.
        if (!orlix::com::parseGuid(key.c_str(), key.size(), clsid)) continue;
        if (!registered(clsid)) continue;
        IUnknown* unk = nullptr;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK)
            << key;
        if (unk) unk->Release();
        // An unknown class is only reported, not failed. The lookup compares text, so a key counts
        // as known only if it is spelled exactly as guidToString writes it.
        if (!known.count(key)) std::printf("registered class outside the table: %s\n", key.c_str());
    }
}

// Every dispatch member of every registered class can be invoked through
// IDispatch with plain arguments: scalar members answer S_OK or S_FALSE,
// members taking records answer DISP_E_BADVARTYPE; results are owned by the
// caller (ASan checks the frees).
TEST_F(ReaderClasses, EveryMemberInvokesThroughDispatch) {
    for (const auto& expected : expectedClasses()) {
        if (!registered(expected.info->clsid)) continue;
        IUnknown* unk = nullptr;
        ASSERT_EQ(
            CoCreateInstance(expected.info->clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
            S_OK);
        for (const InterfaceDesc* itf : expected.answers) {
            IDispatch* disp = nullptr;
            ASSERT_EQ(unk->QueryInterface(itf->iid, reinterpret_cast<void**>(&disp)), S_OK);
            for (std::size_t m = 0; m < itf->memberCount; ++m) {
                const orlix::com::DispMember& member = itf->members[m];
                const std::string where = std::string(expected.module) + " " + itf->name + "." + member.name;
                bool record = false;
                std::size_t count = member.paramCount;
                // A trailing by-reference parameter is the return value, which Invoke delivers in
                // its result VARIANT and not among the arguments. A member typed VT_I4, VT_I4 |
                // VT_BYREF is thus called with one argument.
                if (count && (member.paramTypes[count - 1] & VT_BYREF)) --count; // the result
                // Storage for [out] arguments passed by reference.
                std::vector<LONG> longs(count);
                std::vector<BSTR> strings(count, nullptr);
                std::vector<SAFEARRAY*> arrays(count, nullptr);
                std::vector<VARIANT> args(count);
                for (std::size_t k = 0; k < count; ++k) {
                    // DISPPARAMS holds its arguments last to first. With three arguments,
                    // parameter 0 goes to args[2] and parameter 2 to args[0].
                    VARIANT& v = args[count - 1 - k];
                    VariantInit(&v);
                    const VARTYPE t = member.paramTypes[k];
                    // The mask strips the by-reference and array flags, so records passed by
                    // pointer or in an array are recognised too.
                    if ((t & VT_TYPEMASK) == VT_RECORD) record = true;
                    // These types share the VARIANT's union, so writing a zero LONG also sets the
                    // unsigned and the boolean member to zero.
                    if (t == VT_I4 || t == VT_UI4 || t == VT_BOOL) {
                        v.vt = t;
                        v.lVal = 0;
                    } else if (t == VT_R8) {
                        v.vt = VT_R8;
                        v.dblVal = 1.0;
                    } else if (t == VT_BSTR) {
                        v.vt = VT_BSTR;
                        // By convention a null BSTR is the empty string, so this is a valid
                        // argument and leaves nothing to free.
                        v.bstrVal = nullptr;
                    } else if (t == VT_UNKNOWN) {
                        v.vt = VT_UNKNOWN;
                    } else if (t == (VT_I4 | VT_BYREF)) {
                        v.vt = t;
                        v.plVal = &longs[k];
                    } else if (t == (VT_BSTR | VT_BYREF)) {
                        v.vt = t;
                        v.pbstrVal = &strings[k];
                    } else if (t == (VT_ARRAY | VT_I4 | VT_BYREF)) {
                        v.vt = t;
                        v.pparray = &arrays[k];
                    } else {
                        // A type with no branch above has no storage here. Its VARIANT stays
                        // VT_EMPTY and the call is expected to be refused like one that takes a
                        // record.
                        record = true;
                    }
                }
                // A property put must pass the new value as a named argument carrying
                // DISPID_PROPERTYPUT. The variable lives outside the branch because the parameters
                // keep a pointer to it until Invoke.
                DISPID putId = DISPID_PROPERTYPUT;
                DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(count), 0};
                WORD flags = DISPATCH_METHOD;
                if (member.kind == orlix::com::MemberKind::Get) flags = DISPATCH_PROPERTYGET;
                if (member.kind == orlix::com::MemberKind::Put) {
                    flags = DISPATCH_PROPERTYPUT;
                    params.rgdispidNamedArgs = &putId;
                    params.cNamedArgs = 1;
                }
                VARIANT result;
                VariantInit(&result);
                const HRESULT hr = disp->Invoke(member.id, GUID_NULL, 0, flags, &params, &result, nullptr, nullptr);
                // Three outcomes. Records must be refused by type. The page image may fail for
                // reasons of its own, so only dispatch errors count: masking off the low 16 bits
                // turns DISP_E_TYPEMISMATCH, 0x80020005, into 0x80020000, which is the value
                // excluded. All other members must answer S_OK or S_FALSE.
                if (record)
                    EXPECT_EQ(hr, DISP_E_BADVARTYPE) << where;
                else if (itf == &table<IPageImage>()) // may refuse a layout, but the call arrives
                    EXPECT_NE(uint32_t(hr) & 0xFFFF0000u, 0x80020000u) << where << " 0x" << std::hex << hr;
                else
                    EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << where << " 0x" << std::hex << hr;
                // Clearing the result frees a returned string or array, or releases a returned
                // object, so the count at the end of the class can reach 0.
                EXPECT_EQ(VariantClear(&result), S_OK) << where;
                // What the call stored in the by-reference slots belongs to the caller. Slots it
                // left alone are still null, which both free functions accept.
                for (BSTR b : strings) SysFreeString(b);
                for (SAFEARRAY* a : arrays) SafeArrayDestroy(a);
            }
            disp->Release();
        }
        EXPECT_EQ(unk->Release(), 0u) << expected.module;
    }
}

// Without an open document the size getters answer zero, GetPage no image
// and the document information no text, each with S_OK or S_FALSE; out
// values are written even then.
TEST_F(ReaderClasses, ReadersWithoutAnOpenDocumentAnswerZero) {
    // Calls through the interface pointer directly, unlike the dispatch tests above, so the out
    // parameters themselves can be watched.
    for (const auto& expected : expectedClasses()) {
        if (!registered(expected.info->clsid) || expected.answers.front() != &table<IOrlixFile>()) continue;
        const std::string where = expected.module;
        IOrlixFile* file = nullptr;
        ASSERT_EQ(CoCreateInstance(expected.info->clsid, nullptr, CLSCTX_ALL, IID_IOrlixFile,
                                   reinterpret_cast<void**>(&file)),
                  S_OK);
        auto answered = [&](HRESULT hr, const char* what) {
            EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << where << " " << what << " 0x" << std::hex << hr;
        };
        // Set to -1 before each getter, so a 0 left by the previous one cannot hide a getter that
        // returns without writing.
        LONG value = -1;
        answered(file->get_PageCount(&value), "PageCount");
        EXPECT_EQ(value, 0) << where << " PageCount";
        value = -1;
        answered(file->get_PageWidth(0, &value), "PageWidth");
        EXPECT_EQ(value, 0) << where << " PageWidth";
        value = -1;
        answered(file->get_PageHeight(0, &value), "PageHeight");
        EXPECT_EQ(value, 0) << where << " PageHeight";
        // The pointer is poisoned and must come back null even if the call answers S_FALSE;
        // otherwise a caller could release a garbage address.
        IUnknown* image = reinterpret_cast<IUnknown*>(1);
        answered(file->GetPage(0, 1.0, &image), "GetPage");
        EXPECT_EQ(image, nullptr) << where << " GetPage";
        IOrlixFileDocumentInfo* info = nullptr;
        // Document information is optional for a reader, so a refusal is not a failure here; which
        // classes must offer it is checked against the table elsewhere.
        if (SUCCEEDED(file->QueryInterface(IID_IOrlixFileDocumentInfo, reinterpret_cast<void**>(&info)))) {
            // The four getters have the same signature, which lets one loop call them through
            // pointers to members.
            for (auto getter : {&IOrlixFileDocumentInfo::get_Title, &IOrlixFileDocumentInfo::get_Author,
                                &IOrlixFileDocumentInfo::get_Subject, &IOrlixFileDocumentInfo::get_Keywords}) {
                BSTR text = reinterpret_cast<BSTR>(1);
                answered((info->*getter)(&text), "document information");
                // Null and a zero-length string both mean no text to a BSTR caller, so either is
                // accepted.
                EXPECT_TRUE(text == nullptr || SysStringLen(text) == 0) << where;
                // If the getter wrote nothing, the pointer still holds the marker 1, which must
                // not be passed to the allocator.
                if (text != reinterpret_cast<BSTR>(1)) SysFreeString(text);
            }
            // This reference has to go before the file's own, or the count checked below would be
            // 1.
            info->Release();
        }
        EXPECT_EQ(file->Release(), 0u) << where;
    }
}

// Modules export exactly the four server entry points; everything else of a
// module (its copy of the kit, its templates) stays private to it.
TEST_F(ReaderClasses, RegisteredModulesExportOnlyTheEntryPoints) {
    // A set, because several classes can live in one module; each module file is then listed only
    // once.
    std::set<std::string> paths;
    for (const std::string& key : registry.subkeys("CLSID"))
        if (auto path = registry.getDefault("CLSID\\" + key + "\\InprocServer32")) paths.insert(*path);
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                            "DllUnregisterServer"};
    for (const std::string& path : paths) {
        // Lists the symbols that the dynamic linker can see and the module itself defines;
        // imported ones are left out. The path is quoted because it passes through a shell.
        const orlix::test::CommandResult listed =
            orlix::test::run("nm -D --defined-only " + orlix::test::quote(path) + " 2>/dev/null");
        EXPECT_EQ(listed.exitCode, 0) << path;
        std::set<std::string> exported;
        std::istringstream lines(listed.output);
        for (std::string text; std::getline(lines, text);) {
            // Each line ends in the symbol name, so the text after the last space is kept:
            // "0000000000001234 T DllCanUnloadNow" gives DllCanUnloadNow.
            const auto space = text.rfind(' ');
            if (space != std::string::npos) exported.insert(text.substr(space + 1));
        }
        // Comparing whole sets makes a missing entry point fail as well as an extra export.
        EXPECT_EQ(exported, expected) << path;
    }
}

} // namespace
