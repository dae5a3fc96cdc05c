// CDjVuFileContentItem: one outline entry of a DjVu document as a COM
// object. Its page index is resolved when the outline is built, so the
// common item body answers every property.
#pragma once

#include "outline/FileContentItemBase.h"

class CDjVuFileContentItem final : public CFileContentItemBase<CDjVuFileContentItem> {
public:
    static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kDjVuFileContentItem;
    CFileContentItemData& ItemData() { return m_data; }

private:
    CFileContentItemData m_data;
};
