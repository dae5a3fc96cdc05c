// A slow share for tests: the documents of a local folder behind the slowfs
// passthrough file system, mounted for the life of the object, and the log
// of which thread made each file-system call under the mount.
#pragma once

#include "TestSupport.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <sys/types.h>
#include <vector>

namespace orlix::test {

class CSlowShare {
public:
    struct SCall {
        pid_t thread;
        std::string op, path;
    };

    // Mounts source at a fresh mount point; each getattr, readdir, open and
    // read waits delayMs, and every open and read of the file named hang
    // waits hangMs (from the start, or once SetHanging(true) is called when
    // hangNow is false). Mounted() says whether it worked; Why() says why not.
    CSlowShare(const std::string& source, int delayMs, const std::string& hang = {}, int hangMs = 0,
               bool hangNow = true);
    ~CSlowShare();
    CSlowShare(const CSlowShare&) = delete;
    CSlowShare& operator=(const CSlowShare&) = delete;

    bool Mounted() const { return m_mounted; }
    // Whether opens and reads of the hanging file wait from now on; calls
    // already waiting go on waiting.
    void SetHanging(bool hanging);
    const std::string& Why() const { return m_why; }
    // The mount point and a path under it.
    std::string Path(const std::string& relative = {}) const;
    QString QPath(const std::string& relative = {}) const { return QString::fromStdString(Path(relative)); }
    // The calls logged so far; Mark() sets where CallsSinceMark() starts.
    std::vector<SCall> Calls() const;
    void Mark() { m_mark = Calls().size(); }
    std::vector<SCall> CallsSinceMark() const;
    // The calls since the mark made by this thread, as "op path" lines.
    std::vector<std::string> CallsOfThisThreadSinceMark() const;

private:
    TempDir m_scratch{"orlix-slowfs"};
    std::string m_mountPoint, m_log, m_hangSwitch;
    pid_t m_child = -1;
    bool m_mounted = false;
    std::string m_why;
    size_t m_mark = 0;
};

// Whether slowfs can mount here at all (fuse3, /dev/fuse, permission); the
// reason when not.
bool SlowShareAvailable(std::string* why);

} // namespace orlix::test
