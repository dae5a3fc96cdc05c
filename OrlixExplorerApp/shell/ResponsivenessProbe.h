#pragma once
// Measures how long the user-interface thread's event loop is blocked: a
// thread of its own posts an event to a receiver of that loop every 20 ms
// and notes, when each is delivered, how long it waited. The longest wait
// is the longest freeze the user would have felt (within 20 ms).
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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
    int Delivered() const { return m_delivered; }
    // Starts over; events sent before now are not counted.
    void Reset() {
        m_since = Clock::now().time_since_epoch().count();
        m_worstUs = 0;
        m_delivered = 0;
    }

private:
    void Post() {
        std::unique_lock lock(m_lock);
        while (!m_wake.wait_for(lock, m_period, [this] { return m_stop; })) {
            const Clock::time_point sent = Clock::now();
            auto alive = m_alive;
            QMetaObject::invokeMethod(
                m_receiver,
                [this, sent, alive] {
                    if (!alive->load() || sent.time_since_epoch().count() < m_since) return;
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
                    m_worstUs = std::max<long long>(m_worstUs, us);
                    ++m_delivered;
                },
                Qt::QueuedConnection);
        }
    }

    QObject* m_receiver;
    std::chrono::milliseconds m_period;
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
    std::atomic<long long> m_worstUs{0};
    std::atomic<Clock::rep> m_since{0};
    std::atomic<int> m_delivered{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace OrlixShell
