/*
 * Runs the slowfs helper as a child process and turns its log into lists of calls per thread. The
 * constructor checks the prerequisites, spawns the helper and polls until the mount appears; the
 * destructor unmounts and reaps it. Parent and child share two files in the scratch folder: the
 * log, which the child writes, and the hang switch, which SetHanging creates or removes. Both lie
 * beside the mount point, so using them adds no calls under the mount.
 */
#include "SlowShare.h"

#include <QFile>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace orlix::test {

namespace {

// Whether the mount table lists the path as a mount point, read from /proc
// so that nothing under the mount is touched.
bool listedAsMount(const std::string& path) {
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, point;
        // The mount point is the fifth field of a mountinfo line; the four before it are read only
        // to get there.
        fields >> id >> parent >> devices >> root >> point;
        if (point == path) return true;
    }
    return false;
}

} // namespace

bool SlowShareAvailable(std::string* why) {
    if (::access(SLOWFS_PATH, X_OK) != 0) {
        *why = "the slowfs helper was not built: install libfuse3-dev (and fuse3) and configure again";
        return false;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        *why = "/dev/fuse is missing or not usable by this user: FUSE mounts are not possible here";
        return false;
    }
    if (!haveTool("fusermount3")) {
        *why = "fusermount3 is missing: install the Debian package fuse3";
        return false;
    }
    return true;
}

CSlowShare::CSlowShare(const std::string& source, int delayMs, const std::string& hang, int hangMs, bool hangNow) {
    if (!SlowShareAvailable(&m_why)) return;
    m_mountPoint = m_scratch.str() + "/mnt";
    m_log = m_scratch.str() + "/calls.log";
    m_hangSwitch = m_scratch.str() + "/hanging";
    std::filesystem::create_directory(m_mountPoint);
    // Set before the helper starts, so that its first calls already find the wanted state.
    SetHanging(hangNow);
    std::vector<std::string> args = {SLOWFS_PATH,
                                     "--source",
                                     source,
                                     "--delay-ms",
                                     std::to_string(delayMs),
                                     "--log",
                                     m_log,
                                     "--hang",
                                     hang.empty() ? "-" : hang,
                                     "--hang-ms",
                                     std::to_string(hangMs),
                                     "--hang-switch",
                                     m_hangSwitch,
                                     m_mountPoint};
    // These pointers borrow the strings' buffers: args must stay alive and unchanged until
    // posix_spawn returns.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&m_child, SLOWFS_PATH, nullptr, nullptr, argv.data(), environ) != 0) {
        m_why = "slowfs could not be started";
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The mount is looked up before the clock, about every 20 ms, so one that is ready at once
    // costs no sleep.
    while (!(m_mounted = listedAsMount(m_mountPoint)) && std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(m_child, &status, WNOHANG) == m_child) {
            // The child is reaped and its pid may be reused: -1 keeps the destructor from
            // signalling it.
            m_child = -1;
            m_why = "slowfs exited without mounting (is FUSE allowed in this container?)";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // m_child stays set here, so the destructor still ends the helper.
    if (!m_mounted) m_why = "slowfs did not mount within 10 s";
}

CSlowShare::~CSlowShare() {
    // Lazily: a call still hanging in the file system must not hold us.
    if (m_mounted) run("fusermount3 -u -z " + quote(m_mountPoint) + " 2>/dev/null");
    // Also keeps -1 from reaching kill(), where it would signal every process this user may
    // signal.
    if (m_child <= 0) return;
    ::kill(m_child, SIGTERM);
    int status = 0;
    // Up to 100 waits of 20 ms, about 2 s. Once the child is reaped here, the next waitpid returns
    // -1, not 0, and SIGKILL is skipped.
    for (int i = 0; i < 100 && ::waitpid(m_child, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(m_child, &status, WNOHANG) == 0) { // a thread still sleeps in a hanging call
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, &status, 0);
    }
}

// The file's presence is the switch. Removing one that is not there is no error, so repeated calls
// are harmless.
void CSlowShare::SetHanging(bool hanging) {
    if (hanging)
        std::ofstream(m_hangSwitch) << "on";
    else
        std::filesystem::remove(m_hangSwitch);
}

std::string CSlowShare::Path(const std::string& relative) const {
    return relative.empty() ? m_mountPoint : m_mountPoint + "/" + relative;
}

std::vector<CSlowShare::SCall> CSlowShare::Calls() const {
    std::vector<SCall> calls;
    std::ifstream log(m_log);
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        SCall call{};
        // The path is the rest of the line, so its spaces survive: "12 open /a b" gives thread 12,
        // op "open", path "/a b". Lines lacking a field are skipped.
        if (fields >> call.thread >> call.op && std::getline(fields >> std::ws, call.path)) calls.push_back(call);
    }
    return calls;
}

std::vector<CSlowShare::SCall> CSlowShare::CallsSinceMark() const {
    std::vector<SCall> calls = Calls();
    // The clamp keeps the erase within the list: with a mark of 5, 8 calls leave the last 3, and 4
    // calls leave none.
    calls.erase(calls.begin(), calls.begin() + std::ptrdiff_t(std::min(m_mark, calls.size())));
    return calls;
}

std::vector<std::string> CSlowShare::CallsOfThisThreadSinceMark() const {
    // The kernel's thread id, compared with the logged one: call this on the thread being checked.
    const pid_t self = pid_t(::syscall(SYS_gettid));
    std::vector<std::string> mine;
    for (const SCall& call : CallsSinceMark())
        if (call.thread == self) mine.push_back(call.op + " " + call.path);
    return mine;
}

} // namespace orlix::test
