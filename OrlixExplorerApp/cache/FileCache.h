// What a folder cache stores per document: an object that names itself and
// saves to and loads from one stream (the document record).
#pragma once

#include <orlix/com.h>

#include <string>

namespace FileCacheStorage {

class IFileCache {
public:
    // The document's file name, the key of its stream.
    virtual std::u16string GetName() const = 0;
    virtual bool Load(IStream* stream) = 0;
    // False on a short write; the folder cache then removes the stream.
    virtual bool Save(IStream* stream) const = 0;

protected:
    ~IFileCache() = default;
};

} // namespace FileCacheStorage
