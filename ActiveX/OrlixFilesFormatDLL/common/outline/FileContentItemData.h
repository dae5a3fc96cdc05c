// The fields every outline item carries, kept apart from COM so that the
// readers' item classes share one body. Page index -2 means "not yet
// resolved", -1 "no destination".
#pragma once

#include <cstdint>
#include <string>

struct CFileContentItemData {
    static constexpr int32_t kUnresolved = -2;
    static constexpr int32_t kNoDestination = -1;

    int32_t id = 0;
    std::u16string name;
    int32_t pageIndex = 0;
    int32_t offsetFromTop = 0;

    // Keeps the text up to its first zero code unit (a BSTR may hold more).
    void SetName(const char16_t* text) { name = text ? std::u16string(text) : std::u16string(); }
};
