/*
 * One worker thread takes page requests from a queue, has the reader draw each page and hands the
 * resulting bitmap to the callback. Post replaces the whole queue, so only the page already being
 * drawn outlives a new set of requests. RenderPage does the drawing on whichever thread calls it
 * and reports failure as a null image, never as a missing result.
 */
#include "PageRenderThread.h"

#include "ThumbnailBitmap.h"
#include "interfaces/PageImage.h"
#include "orlix/com_thread.h"

#include <algorithm>

namespace Viewer {

CRenderDocument::CRenderDocument(IOrlixFile* reader) : m_reader(reader) {
    if (m_reader) m_reader->AddRef();
}

CRenderDocument::~CRenderDocument() {
    if (m_reader) m_reader->Release();
}

namespace {

LONG imageWidth(IUnknown* image) {
    IPageImage* page = nullptr;
    if (FAILED(image->QueryInterface(IID_IPageImage, reinterpret_cast<void**>(&page))) || !page) return 0;
    LONG width = 0;
    page->get_Width(&width);
    page->Release();
    return width;
}

} // namespace

RenderResult RenderPage(const RenderRequest& request) {
    RenderResult result{request.generation, request.page, request.targetWidth, {}};
    if (!request.document || !request.document->Reader()) return result;
    IUnknown* image = nullptr;
    {
        // The lock covers only GetPage; the picture is converted after it is released, so other
        // calls to the reader need not wait for that.
        std::scoped_lock lock(request.document->Lock());
        // S_FALSE is a success code, so FAILED() would let a page without a picture through.
        if (request.document->Reader()->GetPage(request.page, request.zoom, &image) != S_OK) {
            if (image) image->Release();
            return result;
        }
    }
    if (!image) return result;
    const LONG width = imageWidth(image);
    // Guards the division below. A picture 800 wide with a target of 400 gives factor 0.5; one 200
    // wide gives 1.
    if (width > 0) {
        // Never enlarge here: painting scales a small page up.
        const double factor = std::min(1.0, double(std::max(request.targetWidth, 1)) / width);
        Thumbnails::PageImageToBitmap(image, result.image, factor);
    }
    image->Release();
    return result;
}

CPageRenderThread::CPageRenderThread(Deliver deliver) : m_deliver(std::move(deliver)) {
    m_thread = std::thread([this] { Run(); });
}

CPageRenderThread::~CPageRenderThread() {
    {
        std::scoped_lock lock(m_mutex);
        m_stop = true;
        m_queue.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void CPageRenderThread::Post(std::vector<RenderRequest> requests) {
    {
        std::scoped_lock lock(m_mutex);
        m_queue.assign(std::make_move_iterator(requests.begin()), std::make_move_iterator(requests.end()));
    }
    m_wake.notify_all();
}

void CPageRenderThread::Run() {
    const orlix::com::ComScope com;
    for (;;) {
        RenderRequest request;
        {
            // This lock ends before rendering starts, so Post never waits for a page to finish.
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) break;
            request = std::move(m_queue.front());
            m_queue.pop_front();
        }
        RenderResult result = RenderPage(request);
        request.document.reset(); // the last reference may go here, before COM ends
        if (m_deliver) m_deliver(std::move(result));
    }
}

} // namespace Viewer
