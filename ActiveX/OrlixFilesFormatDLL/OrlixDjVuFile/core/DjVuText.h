// Text helpers of the DjVu core. DjVu strings (directory ids, INCL names,
// annotations) are UTF-8; the reader interfaces speak UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace DjVuText {

// Malformed sequences become U+FFFD each; never fails.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// A component name that may be opened beside the document: not empty, not
// "." or "..", and free of '/', '\\' and NUL, so that it cannot leave the
// document's folder.
bool IsPlainFileName(std::string_view name);

} // namespace DjVuText
