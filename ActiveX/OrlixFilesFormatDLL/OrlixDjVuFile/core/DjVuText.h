// Text helpers of the DjVu core.
#pragma once

#include <string>
#include <string_view>

namespace DjVuText {

// A component name that may be opened beside the document: not empty, not
// "." or "..", and free of '/', '\\' and NUL, so that it cannot leave the
// document's folder.
bool IsPlainFileName(std::string_view name);

} // namespace DjVuText
