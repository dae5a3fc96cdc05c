// The viewer's measuring thread: asks the reader for the size of each page,
// in order, so the window never waits for a document whose pages are slow
// to measure (an archive of large pictures). Sizes come back in batches,
// the first page alone first; a new document (or none) drops the old one's
// work after the page being measured. Every reader call goes through the
// document's lock, shared with the render thread.
#pragma once

#include "PageLayout.h"
#include "PageRenderThread.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Viewer {

struct MeasureBatch {
    uint64_t generation = 0;
    int32_t first = 0;           // index of sizes[0]
    std::vector<PageSize> sizes; // as the reader answered
    bool last = false;           // no more for this generation
};

class CPageMeasureThread {
public:
    // Called on the measuring thread; must hand the batch over (queued).
    using Deliver = std::function<void(MeasureBatch)>;
    explicit CPageMeasureThread(Deliver deliver);
    // Waits for the page being measured.
    ~CPageMeasureThread();
    CPageMeasureThread(const CPageMeasureThread&) = delete;
    CPageMeasureThread& operator=(const CPageMeasureThread&) = delete;

    // Measures pages 0..count-1 of the document; replaces any earlier job.
    void Start(std::shared_ptr<CRenderDocument> document, uint64_t generation, int32_t count);
    void Cancel();

private:
    void Run();

    Deliver m_deliver;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<CRenderDocument> m_document;
    uint64_t m_generation = 0;
    int32_t m_count = 0;
    bool m_pending = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace Viewer
