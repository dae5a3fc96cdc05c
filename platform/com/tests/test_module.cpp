// Test server module number TEST_MODULE_INDEX: one counter class.
#include "test_counter.h"

// Builds one COM server module around CTestCounter, with names and identifiers taken from
// TEST_MODULE_INDEX so that differently numbered modules can coexist.
#define ORLIX_STR2_(x) #x
// The extra level expands the index before it is quoted; quoting directly would give the macro's
// name.
#define ORLIX_STR_(x) ORLIX_STR2_(x)
#define INDEX_TEXT ORLIX_STR_(TEST_MODULE_INDEX)

namespace {

constexpr orlix::com::ClassInfo kInfo{testClassId(TEST_MODULE_INDEX), "OrlixComTest" INDEX_TEXT ".Counter.1",
                                      "OrlixComTest" INDEX_TEXT ".Counter", "CTestCounter" INDEX_TEXT " Object"};
constexpr orlix::com::ModuleInfo kModule{"OrlixComTest" INDEX_TEXT, testLibId(TEST_MODULE_INDEX),
                                         "OrlixComTest" INDEX_TEXT " 1.0 Type Library", testAppId(TEST_MODULE_INDEX)};

} // namespace

ORLIX_COM_MODULE(kModule, CTestCounter<kInfo>)
