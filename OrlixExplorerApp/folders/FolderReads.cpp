/*
 * Runs folder reads on a private thread pool and gives each result to exactly one taker. Start
 * queues Read and, when it is done, posts the delivery to the application's thread; WaitUntil lets
 * that thread claim the result sooner. Both share the job's lock and its taken flag, and whoever
 * sets the flag first uses the result.
 */
#include "FolderReads.h"

#include "OwnThreadPool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

using namespace OrlixShell;

namespace FolderReads {

namespace {

// Reads have threads of their own: a hung share holds one of them, never
// the window nor the other pools.
QThreadPool& pool() {
    static QThreadPool* p = NewOwnThreadPool(4);
    return *p;
}

} // namespace

SResult Read(const SRequest& request) {
    SResult result;
    if (!request.locate.isEmpty()) {
        // A file names its folder.
        result.located = CShellNamespace::ParseDisplayName(request.locate);
        if (!result.located.IsNull() && !IsFolderPidl(result.located)) result.located = GetParentPidl(result.located);
        return result;
    }
    if (request.parent) {
        uint32_t attributes = kAttrHasSubFolder | kAttrValidate;
        result.exists = request.parent->GetAttributesOf(request.relative, &attributes);
        result.attributesRead = result.exists;
        result.hasSubFolder = !result.exists || (attributes & kAttrHasSubFolder) != 0;
        if (!result.exists) return result;
    }
    // A request without list stops here with only the folder's own attributes.
    if (!request.list) return result;
    result.folder = request.parent ? request.parent->BindToObject(request.relative) : request.desktop;
    std::vector<CShellItemId> children;
    // On failure listed stays false, which tells an unreadable folder from an empty one.
    if (!result.folder || !result.folder->EnumObjects(request.enumFlags, &children)) return result;
    result.listed = true;
    result.children.reserve(children.size());
    for (CShellItemId& relative : children) {
        SChild child;
        child.key = result.folder->SortKeyOf(relative);
        uint32_t attributes = kAttrHasSubFolder | kAttrFolder | kAttrCanRename | kAttrCanDelete;
        child.attributesRead = result.folder->GetAttributesOf(relative, &attributes);
        // If the attributes can't be read, the child keeps its expand button but is not offered
        // for deletion.
        child.hasSubFolder = !child.attributesRead || (attributes & kAttrHasSubFolder) != 0;
        child.canDelete = child.attributesRead && (attributes & kAttrCanDelete) != 0;
        // Moved last, because the sort key and the attributes are read from this identifier.
        child.relative = std::move(relative);
        result.children.push_back(std::move(child));
    }
    return result;
}

std::shared_ptr<SJob> Start(SRequest request, QObject* context,
                            std::function<void(const std::shared_ptr<SJob>&)> deliver) {
    auto job = std::make_shared<SJob>();
    QPointer<QObject> target(context);
    pool().start([job, request = std::move(request), target, deliver = std::move(deliver)] {
        // Only the window's thread looks at target: it is the one that may delete it.
        SResult result = Read(request);
        {
            std::scoped_lock lock(job->lock);
            job->result = std::move(result);
            job->finished = true;
        }
        job->done.notify_all();
        // Posted to the application object, not to the target, which may be gone by now.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [job, target, deliver] {
                if (!target) return;
                {
                    std::scoped_lock lock(job->lock);
                    if (job->taken) return;
                    job->taken = true;
                }
                // Called after the lock is released, so the callback may lock the job itself.
                deliver(job);
            },
            Qt::QueuedConnection);
    });
    return job;
}

bool WaitUntil(SJob& job, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(job.lock);
    // A timeout leaves taken unset, so the posted delivery still hands over the result later.
    if (!job.done.wait_until(lock, deadline, [&] { return job.finished; })) return false;
    if (job.taken) return false;
    job.taken = true;
    return true;
}

} // namespace FolderReads
