// Static facts about a COM class and the module that serves it: what
// registration writes and what the class factory creates. Declared once per
// class, next to the interface declarations or in the module.
#pragma once

#include "orlix/com.h"

namespace orlix::com {

// One creatable class.
struct ClassInfo {
    CLSID clsid;
    const char* progId;                   // versioned, "Module.Class.1"
    const char* versionIndependentProgId; // "Module.Class"
    const char* friendlyName;             // default value of the class and ProgID keys
};

// One in-process server module.
struct ModuleInfo {
    const char* name;        // "OrlixPDFFile": AppID default value, "<name>.DLL" file key
    GUID libid;              // written as the classes' TypeLib
    const char* libraryHelp; // "OrlixPDFFile 1.0 Type Library"
    GUID appid;
};

} // namespace orlix::com
