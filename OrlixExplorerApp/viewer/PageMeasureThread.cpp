/*
 * One background thread sleeps until it gets a document, asks its reader for page sizes in order
 * and passes them to the callback in batches. Start and Cancel only change the shared job fields
 * under m_mutex. Run copies those fields, measures with the mutex released, and compares
 * generations after each page to learn whether its job still counts.
 */
#include "PageMeasureThread.h"

#include "orlix/com_thread.h"

#include <chrono>

namespace Viewer {

namespace {
// A batch goes out after this long, so the column grows while it is read.
constexpr auto kBatchTime = std::chrono::milliseconds(50);
} // namespace

CPageMeasureThread::CPageMeasureThread(Deliver deliver) : m_deliver(std::move(deliver)) {
    m_thread = std::thread([this] { Run(); });
}

CPageMeasureThread::~CPageMeasureThread() {
    {
        std::scoped_lock lock(m_mutex);
        m_stop = true;
        m_document.reset();
    }
    m_wake.notify_all();
    m_thread.join();
}

void CPageMeasureThread::Start(std::shared_ptr<CRenderDocument> document, uint64_t generation, int32_t count) {
    {
        std::scoped_lock lock(m_mutex);
        m_document = std::move(document);
        m_generation = generation;
        m_count = count;
        // With no document or no pages the thread stays asleep and no batch is sent, but the new
        // generation still ends a running job.
        m_pending = m_document != nullptr && count > 0;
    }
    m_wake.notify_all();
}

void CPageMeasureThread::Cancel() {
    std::scoped_lock lock(m_mutex);
    m_document.reset();
    m_pending = false;
    // Clearing m_pending stops a job not yet picked up; the changed generation stops one already
    // running.
    ++m_generation;
}

void CPageMeasureThread::Run() {
    const orlix::com::ComScope com;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_pending; });
        if (m_stop) break;
        m_pending = false;
        const std::shared_ptr<CRenderDocument> document = m_document;
        const uint64_t generation = m_generation;
        const int32_t count = std::min(m_count, kMeasuredPages);
        lock.unlock();
        MeasureBatch batch{generation, 0, {}, false};
        auto sent = std::chrono::steady_clock::now();
        bool dropped = false;
        for (int32_t page = 0; page < count; ++page) {
            LONG w = 0, h = 0;
            {
                // Held for one page only, so rendering can get in between two measurements.
                std::scoped_lock readerLock(document->Lock());
                document->Reader()->get_PageWidth(page, &w);
                document->Reader()->get_PageHeight(page, &h);
            }
            batch.sizes.push_back({double(w), double(h)});
            {
                std::scoped_lock check(m_mutex);
                dropped = m_stop || m_generation != generation;
            }
            if (dropped) break;
            const auto now = std::chrono::steady_clock::now();
            // The last page is held back for the closing batch, which is therefore never empty. At
            // 15 ms a page, page 0 goes alone, then about four pages at a time.
            if (page + 1 < count && (page == 0 || now - sent >= kBatchTime)) {
                m_deliver(std::move(batch));
                batch = MeasureBatch{generation, page + 1, {}, false};
                sent = now;
            }
        }
        if (!dropped) {
            batch.last = true;
            m_deliver(std::move(batch));
        }
        lock.lock();
    }
    lock.unlock();
}

} // namespace Viewer
