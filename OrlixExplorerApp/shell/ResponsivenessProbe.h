#pragma once
// Measures how long the user-interface thread's event loop is blocked: a
// thread of its own posts an event to a receiver of that loop every 20 ms
// and notes, when each is delivered, how long it waited. The longest wait
// is the longest freeze the user would have felt (within 20 ms).
//
// On a loaded machine part of a wait is the thread waiting for a processor,
// which the program cannot help: OwnWorstMs() leaves out that run-queue
// time (from the kernel's schedstat of the loop's thread) and so measures
// what the loop itself spent, working or blocked in a call.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace OrlixShell {

class CResponsivenessProbe {
public:
    using Clock = std::chrono::steady_clock;

    // receiver lives on the thread whose loop is measured.
    explicit CResponsivenessProbe(QObject* receiver, std::chrono::milliseconds period = std::chrono::milliseconds(20))
        : m_receiver(receiver), m_period(period) {
        m_thread = std::thread([this] { Post(); });
    }
    ~CResponsivenessProbe() {
        Stop();
        *m_alive = false; // events still queued must not touch the probe
    }
    CResponsivenessProbe(const CResponsivenessProbe&) = delete;
    CResponsivenessProbe& operator=(const CResponsivenessProbe&) = delete;

    // Ends the posting thread; events already posted are still counted when
    // the loop runs them, as long as the probe lives.
    void Stop() {
        {
            std::scoped_lock lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    // The longest time an event waited for the loop, and how many arrived.
    double WorstMs() const { return m_worstUs / 1000.0; }
    // The same, less the time the loop's thread waited to be run.
    double OwnWorstMs() const { return m_ownWorstUs / 1000.0; }
    int Delivered() const { return m_delivered; }
    // Starts over; events sent before now are not counted.
    void Reset() {
        m_since = Clock::now().time_since_epoch().count();
        m_worstUs = 0;
        m_ownWorstUs = 0;
        m_delivered = 0;
    }

private:
    // Nanoseconds the thread has waited on a run queue, or -1 when unknown.
    static long long RunQueueNs(long tid) {
        if (tid <= 0) return -1;
        char path[64], text[96];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0) return -1;
        text[n] = 0;
        unsigned long long running = 0, waiting = 0;
        return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? (long long)waiting : -1;
    }

    void Post() {
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, m_period, [this] { return m_stop; })) {
            const Clock::time_point sent = Clock::now();
            const long long queuedAtSend = RunQueueNs(m_loopTid);
            auto alive = m_alive;
            QMetaObject::invokeMethod(
                m_receiver,
                [this, sent, queuedAtSend, alive] {
                    if (!alive->load()) return;
                    m_loopTid = long(::syscall(SYS_gettid));
                    if (sent.time_since_epoch().count() < m_since) return;
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
                    const long long queuedNow = queuedAtSend < 0 ? -1 : RunQueueNs(m_loopTid);
                    const long long queuedUs = queuedNow < 0 ? 0 : (queuedNow - queuedAtSend) / 1000;
                    m_worstUs = std::max<long long>(m_worstUs, us);
                    m_ownWorstUs = std::max<long long>(m_ownWorstUs, std::max<long long>(0, us - queuedUs));
                    ++m_delivered;
                },
                Qt::QueuedConnection);
        }
    }

    QObject* m_receiver;
    std::chrono::milliseconds m_period;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<long long> m_worstUs{0};
    std::atomic<long long> m_ownWorstUs{0};
    std::atomic<long> m_loopTid{0};
    std::atomic<Clock::rep> m_since{0};
    std::atomic<int> m_delivered{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace OrlixShell
