/*
 * Collects the names of files written in one folder and emits them in batches. Watch adds the
 * inotify watch on a pool thread, and the result comes back through the application's event loop.
 * OnReadable then gathers names in m_pending until the settle timer sends them. The generation
 * number tells a late result from the current one.
 */
#include "FolderWriteWatcher.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

struct CFolderWriteWatcher::SInotify {
    // Non-blocking, because OnReadable reads until nothing is left and would otherwise hang on its
    // last read.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ~SInotify() {
        if (fd >= 0) ::close(fd);
    }
};

CFolderWriteWatcher::CFolderWriteWatcher(QObject* parent) : QObject(parent), m_inotify(std::make_shared<SInotify>()) {
    m_fd = m_inotify->fd;
    if (m_fd >= 0) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &CFolderWriteWatcher::OnReadable);
    }
    m_settle.setSingleShot(true);
    m_settle.setInterval(50);
    connect(&m_settle, &QTimer::timeout, this, [this] {
        std::vector<QByteArray> names(m_pending.begin(), m_pending.end());
        m_pending.clear();
        // Unwatch empties m_pending but leaves the timer running, so a tick may find no names.
        if (!names.empty()) emit filesWritten(names);
    });
}

CFolderWriteWatcher::~CFolderWriteWatcher() = default;

void CFolderWriteWatcher::Unwatch() {
    if (m_fd >= 0 && m_wd >= 0) ::inotify_rm_watch(m_fd, m_wd);
    m_wd = -1;
    m_pending.clear();
}

void CFolderWriteWatcher::Watch(const QByteArray& folder) {
    Unwatch();
    const uint64_t generation = ++m_generation;
    m_folder = folder;
    if (m_fd < 0 || folder.isEmpty() || !QCoreApplication::instance()) return;
    QPointer<CFolderWriteWatcher> self(this);
    QThreadPool::globalInstance()->start([self, inotify = m_inotify, folder, generation] {
        const int wd = ::inotify_add_watch(inotify->fd, folder.constData(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
        if (wd < 0) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, inotify, wd, generation, folder] {
                // After Watch(A) and Watch(B), A's result carries generation 1 against 2 and
                // another folder, so its watch is removed; B's is taken.
                if (self && self->m_generation == generation && self->m_wd < 0)
                    self->m_wd = wd;
                else if (!self || self->m_folder != folder) // a folder left meanwhile (the same one shares the watch)
                    ::inotify_rm_watch(inotify->fd, wd);
            },
            Qt::QueuedConnection);
    });
}

void CFolderWriteWatcher::OnReadable() {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at + ssize_t(sizeof(struct inotify_event)) <= n;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The name field is padded with zeros, and len counts them. For "a.pdf" with len 16
            // after a 16-byte header, the next event starts 32 bytes on, while strnlen keeps 5
            // characters.
            const ssize_t next = at + ssize_t(sizeof event) + ssize_t(event.len);
            if (next > n) break;
            // Events of a folder watched before belong to nobody now.
            if (event.wd == m_wd && event.len > 0 && !(event.mask & IN_ISDIR)) {
                const char* name = buffer + at + sizeof event;
                m_pending.insert(QByteArray(name, qsizetype(::strnlen(name, event.len))));
            }
            at = next;
        }
    }
    // Starting a running timer restarts it, so a steady run of writes goes out as one batch, with
    // each name once.
    if (!m_pending.empty()) m_settle.start();
}
