// The lock, OpenFile and CloseFile of a reader whose open document is one
// object made from the path (a comic archive, an image file's handler).
// The reader derives from CSourceFile<Itself, Source> and provides
//   static std::unique_ptr<Source> CreateSource(const std::string& path);
//   void ForgetSource();  // drops what it keeps of the source; under the lock
// and calls CloseSource() from its destructor.
#pragma once

#include "interfaces/OrlixDispatch.h"
#include "text/Utf.h"

#include <memory>
#include <mutex>
#include <string>

template <class Derived, class Source>
class CSourceFile : public orlix::com::CComObject<Derived, IOrlixFile, OrlixFileEvents> {
public:
    HRESULT OpenFile(BSTR FilePath) override {
        return Locked([&] {
            CloseSource();
            const std::string path = Utf::Utf16ToUtf8(orlix::com::BstrView(FilePath));
            std::unique_ptr<Source> source = Derived::CreateSource(path);
            if (!source || !source->Open(path)) return S_FALSE;
            m_source = std::move(source);
            return S_OK;
        });
    }
    HRESULT CloseFile() override {
        return Locked([&] {
            CloseSource();
            return S_OK;
        });
    }

protected:
    template <class F>
    HRESULT Locked(F&& body) {
        return orlix::com::guardedLocked(m_lock, body);
    }
    void CloseSource() {
        static_cast<Derived*>(this)->ForgetSource();
        m_source.reset();
    }

    std::recursive_mutex m_lock;
    std::unique_ptr<Source> m_source;
};
