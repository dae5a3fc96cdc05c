// Turning a core CPageBitmap into a page-image object at a reader's COM
// boundary.
//
// How a reader module declares its object (see orlix/com_server.h):
//
//   #include "interfaces/OrlixDispatch.h"      // interfaces + dispatch tables
//   #include "interfaces/PageImageFactory.h"
//
//   class CImageFile final : public orlix::com::CComObject<CImageFile,
//                                IOrlixFile, OrlixFileEvents> {   // default first
//   public:
//       static constexpr const orlix::com::ClassInfo& kClassInfo = orlix::readers::kImageFile;
//       HRESULT GetPage(LONG index, double zoom, IUnknown** ppImage) override {
//           return orlix::com::guarded([&] {
//               std::scoped_lock lock(m_lock);
//               CPageBitmap bitmap = ...;                 // the core renders
//               return orlix::readers::CreatePageImage(bitmap, ppImage);
//           });
//       }
//       ...every other IOrlixFile member...
//   private:
//       std::recursive_mutex m_lock;
//   };
//   ORLIX_COM_MODULE(orlix::readers::kImageModule, CImageFile)
//
// and in CMake: orlix_add_module(OrlixImageFile SOURCES ... LIBS <core> OrlixKit OrlixCom)
#pragma once

#include <cstddef> // base/PageBitmap.h uses size_t without including it

#include "base/PageBitmap.h"
#include "interfaces/PageImage.h"

namespace orlix::readers {

// A new page-image object carrying a copy of the bitmap: S_OK with
// *ppImage holding the caller's only reference; S_FALSE with *ppImage NULL
// when the page-image class cannot be created or refuses the layout.
HRESULT CreatePageImage(const CPageBitmap& bitmap, IUnknown** ppImage);

// An empty page-image object (IPageImage) to fill, or NULL.
IPageImage* CreateEmptyPageImage();

// Reads a page image back into a bitmap (for tests and the cache); false
// when the object is not a page image or its buffer is shorter than its
// layout needs.
bool ReadPageImage(IUnknown* image, CPageBitmap& out);

} // namespace orlix::readers
