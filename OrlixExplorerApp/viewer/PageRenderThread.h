// The viewer's render thread: takes page requests, asks the reader for the
// page and turns the page image into a bitmap. COM is initialised on the
// thread. A reader is called by one thread at a time: every call goes
// through the document's lock, which the user-interface thread takes only
// while it measures a document that is not rendering.
#pragma once

#include "interfaces/OrlixFileInterfaces.h"

#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Viewer {

// One attached reader with the lock that serialises calls to it. Holds one
// reference to the reader for as long as anybody holds the document.
class CRenderDocument {
public:
    explicit CRenderDocument(IOrlixFile* reader);
    ~CRenderDocument();
    CRenderDocument(const CRenderDocument&) = delete;
    CRenderDocument& operator=(const CRenderDocument&) = delete;

    IOrlixFile* Reader() const { return m_reader; }
    std::mutex& Lock() { return m_lock; }

private:
    IOrlixFile* m_reader;
    std::mutex m_lock;
};

struct RenderRequest {
    std::shared_ptr<CRenderDocument> document;
    uint64_t generation = 0;
    int32_t page = 0;
    double zoom = 1;
    int32_t targetWidth = 0;
};

struct RenderResult {
    uint64_t generation = 0;
    int32_t page = 0;
    int32_t targetWidth = 0;
    QImage image; // null when the page could not be rendered
};

// Renders a request on the calling thread (the render thread's body; also
// used by tests). The bitmap is never wider than what the reader gave nor
// than targetWidth.
RenderResult RenderPage(const RenderRequest& request);

class CPageRenderThread {
public:
    // deliver runs on the render thread for every finished request.
    using Deliver = std::function<void(RenderResult)>;
    explicit CPageRenderThread(Deliver deliver);
    // Drops what is pending and waits for the page being rendered.
    ~CPageRenderThread();
    CPageRenderThread(const CPageRenderThread&) = delete;
    CPageRenderThread& operator=(const CPageRenderThread&) = delete;

    // Replaces every pending request (pages scrolled past are not rendered).
    void Post(std::vector<RenderRequest> requests);
    void Cancel() { Post({}); }

private:
    void Run();

    Deliver m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<RenderRequest> m_queue;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Viewer
