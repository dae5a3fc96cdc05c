/*
 * Reads list rows on detached threads and hands them back in batches through a locked queue.
 * ReadFolder and ReadNames number a request and start its first thread, which brings in up to
 * three helpers; they share out the names, and the last to end pushes a result marked finished. A
 * queued "ready" call tells the reader's thread to collect with Take. Cancelling only raises a
 * number that the threads compare with their own request. Queue and counters live in a shared
 * block that outlasts the reader while a thread still holds it.
 */
#include "ListRowReader.h"

#include "FsUtil.h"
#include "ListFormat.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QMimeDatabase>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace OrlixShell;

namespace {

constexpr uint32_t kEnumFlags = kEnumFolders | kEnumNonFolders | kEnumIncludeHidden;
constexpr int kMaxThreads = 4;
constexpr size_t kBatchRows = 256;
constexpr int kBatchMs = 15;
constexpr qint64 kSniffBytes = 16 * 1024;
constexpr int kEndWaitMs = 1000;

// The first bytes of a regular file, read with our own descriptor so the
// type database's lock is never held while a slow file answers.
QByteArray ReadHead(const QByteArray& path) {
    // Looking must not change the file's date accessed (refused on files of others).
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    CFd fd(::open(path.constData(), flags | O_NOATIME));
    if (!fd.Valid() && errno == EPERM) fd = CFd(::open(path.constData(), flags));
    if (!fd.Valid()) return {};
    QByteArray head(kSniffBytes, Qt::Uninitialized);
    const ssize_t got = ::read(fd.Get(), head.data(), size_t(head.size()));
    // A failed read gives -1 and leaves an empty head, so the type is then guessed from the name.
    head.truncate(got > 0 ? qsizetype(got) : 0);
    return head;
}

QString GuessIconName(const QByteArray& path, const QString& fileName) {
    static const QMimeDatabase database;
    const QList<QMimeType> byName = database.mimeTypesForFileName(fileName);
    // The file is opened only when its name matches no type or several; a single match spares the
    // read, which matters on slow shares.
    const QMimeType type =
        byName.size() == 1 ? byName.front() : database.mimeTypeForFileNameAndData(fileName, ReadHead(path));
    return type.iconName().isEmpty() ? type.genericIconName() : type.iconName();
}

// The system's words for why a folder cannot be listed.
QString UnreadableFolderReason(const QByteArray& path) {
    // The listing's own error is not passed on, so the folder is opened again just to get errno.
    // If that succeeds, there is no system text to show and a general one is used.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return QCoreApplication::translate("COrlixShellListCtrl", "This folder cannot be read.");
    }
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

int64_t ListRowClockNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

void ReadListRowFacts(SListRow& row) {
    // Stamped before anything is read: a change told before this is in the facts.
    row.readAt = ListRowClockNow();
    const SShellItemData& d = *row.data;
    row.name = CShellNamespace::DisplayName(d.absolute);
    row.bytes = d.relative.Count() ? d.relative.Items().back() : QByteArray();
    row.folder = CShellNamespace::IsFolderPidl(d.absolute);
    uint32_t attrs = kAttrCanRename | kAttrGhosted;
    // Without a parent folder to ask, or when it gives no answer, the row cannot be renamed.
    row.canRename = d.parentFolder && d.parentFolder->GetAttributesOf(d.relative, &attrs) && (attrs & kAttrCanRename);
    row.ghosted = attrs & kAttrGhosted;
    SFileFacts facts;
    const QByteArray path = d.absolute.Count() > 0 ? d.absolute.Path() : QByteArray();
    row.hasAttrs = ReadFileFacts(path, &facts);
    row.device = facts.device;
    row.size = facts.size;
    row.mtime = facts.mtime;
    // ctime holds the creation time, not the inode's change time; it is -1 when unknown, and its
    // text then stays empty.
    row.ctime = facts.btime;
    row.atime = facts.atime;
    row.attrText = row.hasAttrs ? FormatAttributes(facts.attributes) : QString();
    row.sizeText = row.hasAttrs && !row.folder && !row.device ? FormatFileSize(row.size) : QString();
    row.mtimeText = row.hasAttrs ? FormatFileTime(row.mtime) : QString();
    row.ctimeText = row.hasAttrs && row.ctime >= 0 ? FormatFileTime(row.ctime) : QString();
    row.atimeText = row.hasAttrs ? FormatFileTime(row.atime) : QString();
    row.iconName.clear();
    if (row.hasAttrs && !row.folder && !row.device) row.iconName = GuessIconName(path, row.name);
}

// Held by the reader and by each job, so a thread that outlives the reader still has a valid lock
// and queue. The fields are guarded by lock.
struct CListRowReader::SShared {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<SResult> results;
    uint64_t lastRequest = 0;
    uint64_t cancelledUpTo = 0; // requests up to this one are dropped
    // Requests whose closing result is still in the queue; WaitFinished looks here without taking
    // any rows.
    std::vector<uint64_t> finished;
    QObject* receiver = nullptr; // cleared when the reader goes
    // Set while a "ready" call is on its way, so many batches cause one call; Take clears it.
    bool notified = false;
    int threads = 0; // reading now; the reader's end waits for them a little

    void Enter() {
        std::scoped_lock guard(lock);
        ++threads;
    }
    void Leave() {
        std::scoped_lock guard(lock);
        --threads;
        changed.notify_all();
    }

    bool Cancelled(uint64_t request) {
        std::scoped_lock guard(lock);
        return request <= cancelledUpTo;
    }
    void Push(SResult result) {
        std::scoped_lock guard(lock);
        // Tested under the same lock that CancelAll holds, so no row of a cancelled request can
        // enter the queue after it was emptied.
        if (result.request <= cancelledUpTo) return;
        if (result.finished) finished.push_back(result.request);
        results.push_back(std::move(result));
        changed.notify_all();
        if (notified || !receiver) return;
        notified = true;
        // Queued, so it runs on the receiver's thread and not under this lock. The reader's
        // destructor clears receiver under the lock, so it cannot go between the test above and
        // this post.
        QMetaObject::invokeMethod(receiver, "ready", Qt::QueuedConnection);
    }
};

namespace {

// One request's work: names to read, shared by its threads.
struct SJob {
    std::shared_ptr<CListRowReader::SShared> shared;
    uint64_t request = 0;
    // One folder object serves all the job's threads, so its attribute calls must bear running at
    // the same time.
    ShellFolderPtr folder;
    CShellItemId folderId;
    std::vector<QByteArray> names;
    bool reportMissing = false;
    std::atomic<size_t> next{0};
    std::atomic<int> running{0};
};

void ReadRowsOf(const std::shared_ptr<SJob>& job) {
    CListRowReader::SResult batch;
    batch.request = job->request;
    batch.listed = job->names.size();
    QElapsedTimer clock;
    clock.start();
    // The atomic counter gives each index to one thread. It may run past the end: with 2 names and
    // 2 threads it stops at 4, each thread having drawn one index too many.
    for (size_t i; (i = job->next++) < job->names.size();) {
        if (job->shared->Cancelled(job->request)) break;
        auto row = std::make_unique<SListRow>();
        row->data = std::make_unique<SShellItemData>();
        row->data->parentFolder = job->folder;
        row->data->relative = CShellItemId::Single(job->names[i]);
        row->data->absolute = ConcatPidls(job->folderId, row->data->relative);
        struct stat st {};
        // Only ReadNames asks for this: a name that has gone is reported as missing instead of
        // becoming a row. LStat does not follow links, so a broken link still gets its row.
        if (job->reportMissing && !LStat(row->data->absolute.Path(), &st)) {
            batch.missing.push_back(job->names[i]);
            continue;
        }
        ReadListRowFacts(*row);
        batch.rows.push_back(std::move(row));
        // A batch leaves at 256 rows, or with the first row that ends 15 ms or more after the last
        // batch, so a slow folder still fills bit by bit.
        if (batch.rows.size() >= kBatchRows || clock.elapsed() >= kBatchMs) {
            job->shared->Push(std::move(batch));
            batch = CListRowReader::SResult();
            batch.request = job->request;
            batch.listed = job->names.size();
            clock.restart();
        }
    }
    if (!batch.rows.empty() || !batch.missing.empty()) job->shared->Push(std::move(batch));
    // The last thread out closes the request, after every thread's rows.
    if (--job->running > 0) return;
    CListRowReader::SResult end;
    end.request = job->request;
    end.finished = true;
    job->shared->Push(std::move(end));
}

void StartThreads(const std::shared_ptr<SJob>& job) {
    // Every request gets its threads, however few its rows: on a share one
    // file that hangs must hold up only its own row, not the rest of a small
    // folder behind it.
    const int threads = int(std::clamp<size_t>(job->names.size(), 1, kMaxThreads));
    // Set before any helper starts; otherwise a quick thread could count down to zero and close
    // the request while others still have rows to push. For 3 names it is 3, for 1000 it is 4, and
    // for none it is 1, so that an empty folder is closed too.
    job->running = threads;
    for (int t = 1; t < threads; ++t) {
        job->shared->Enter();
        std::thread([job] {
            ReadRowsOf(job);
            job->shared->Leave();
        }).detach();
    }
    // The calling thread does a share of the work itself, which is why the loop above starts at 1.
    ReadRowsOf(job);
}

void ReadListing(const std::shared_ptr<SJob>& job) {
    std::vector<CShellItemId> children;
    if (!job->folder || !job->folder->EnumObjects(kEnumFlags, &children)) {
        CListRowReader::SResult result;
        result.request = job->request;
        // This one result is also the closing one, since no thread is started that could send
        // another.
        result.finished = result.unreadable = true;
        result.reason = UnreadableFolderReason(job->folderId.Path());
        job->shared->Push(std::move(result));
        return;
    }
    // The names are complete before StartThreads runs and are not changed afterwards, so the
    // threads read them without a lock.
    job->names.reserve(children.size());
    for (const CShellItemId& child : children) job->names.push_back(child.Item(child.Count() - 1));
    children = {};
    StartThreads(job);
}

} // namespace

CListRowReader::CListRowReader(QObject* parent) : QObject(parent), m_shared(std::make_shared<SShared>()) {
    m_shared->receiver = this;
}

CListRowReader::~CListRowReader() {
    std::unique_lock guard(m_shared->lock);
    m_shared->receiver = nullptr;
    m_shared->cancelledUpTo = m_shared->lastRequest;
    m_shared->results.clear();
    // Threads see the cancel at their next row; one stuck on a dead share is
    // left behind (it holds only the shared state).
    m_shared->changed.wait_for(guard, std::chrono::milliseconds(kEndWaitMs), [&] { return m_shared->threads == 0; });
}

uint64_t CListRowReader::ReadFolder(const ShellFolderPtr& folder, const CShellItemId& folderId) {
    auto job = std::make_shared<SJob>();
    job->shared = m_shared;
    job->folder = folder;
    job->folderId = folderId;
    {
        std::scoped_lock guard(m_shared->lock);
        // Numbers start at 1 and only grow, so 0 can stand for no request.
        job->request = ++m_shared->lastRequest;
    }
    // Counted before the thread exists, so a reader deleted at once still waits for it.
    m_shared->Enter();
    std::thread([job] {
        ReadListing(job);
        job->shared->Leave();
    }).detach();
    // Rows may be queued before this returns, but "ready" is a posted call, so a caller on the
    // reader's thread has the number before it hears of them.
    return job->request;
}

uint64_t CListRowReader::ReadNames(const ShellFolderPtr& folder, const CShellItemId& folderId,
                                   std::vector<QByteArray> names) {
    auto job = std::make_shared<SJob>();
    job->shared = m_shared;
    job->folder = folder;
    job->folderId = folderId;
    job->names = std::move(names);
    job->reportMissing = true;
    {
        std::scoped_lock guard(m_shared->lock);
        job->request = ++m_shared->lastRequest;
    }
    m_shared->Enter();
    std::thread([job] {
        StartThreads(job);
        job->shared->Leave();
    }).detach();
    return job->request;
}

void CListRowReader::CancelAll() {
    std::scoped_lock guard(m_shared->lock);
    // With 7 as the last request, 1 to 7 are dropped and the next, 8, runs as usual. Threads at
    // work stop at their next name.
    m_shared->cancelledUpTo = m_shared->lastRequest;
    m_shared->results.clear();
    m_shared->finished.clear();
}

bool CListRowReader::Take(SResult* out) {
    std::scoped_lock guard(m_shared->lock);
    // Cleared even when nothing is left, so the next Push posts "ready" again. Results still
    // queued post nothing themselves, so the caller goes on until this answers false.
    m_shared->notified = false;
    if (m_shared->results.empty()) return false;
    *out = std::move(m_shared->results.front());
    m_shared->results.pop_front();
    if (out->finished) std::erase(m_shared->finished, out->request);
    return true;
}

bool CListRowReader::WaitFinished(uint64_t request, int ms) {
    std::unique_lock guard(m_shared->lock);
    // True only while the closing result is still queued; once it is taken or cancelled, the wait
    // runs its full time and answers false.
    return m_shared->changed.wait_for(guard, std::chrono::milliseconds(ms), [&] {
        return std::find(m_shared->finished.begin(), m_shared->finished.end(), request) != m_shared->finished.end();
    });
}
