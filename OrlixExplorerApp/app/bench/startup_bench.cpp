// How long the program's window fails to answer after it appears, started
// as a user starts it: the built program with its registered reader modules,
// on a local folder of real documents, under Xvfb with a window manager
// (openbox). From the moment the window manager lists the window, a
// _NET_WM_PING is sent every 20 ms; the longest round trip is the longest
// block of the window's event loop. Each start has a fresh X server: first
// with no settings and no cache file (the program makes it), then again with
// what the first start left, in the details and the thumbnails view, on a
// document of the folder, and once more afresh with the reader modules'
// libraries out of the page cache. Reported beside the 100 ms target.
// Run: startup_bench [runs, default 3] [seconds watched, default 8]
#include "TestSupport.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double kTargetMs = 100;
constexpr int kPingEveryMs = 20;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A child process, ended (SIGTERM, then SIGKILL) and reaped when this goes.
class CChild {
public:
    CChild(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
           int keepFd = -1) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
                return mine.compare(0, mine.find('=') + 1, entry, 0, eq + 1) == 0;
            });
            if (!replaced) environment.push_back(entry);
        }
        environment.insert(environment.end(), env.begin(), env.end());
        std::vector<char*> args, envs;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
        envs.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (keepFd < 0) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envs.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CChild() { Stop(); }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Running() {
        if (m_pid <= 0) return false;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }
    // The program saves its settings and its cache at SIGTERM: it is given
    // time to finish, as a session's logout would.
    void Stop(int graceMs = 10000) {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        const Clock::time_point start = Clock::now();
        while (Running() && msSince(start) < graceMs) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

// An X server of its own, with openbox managing its windows.
class CDisplay {
public:
    CDisplay(const std::string& root, const std::string& log) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        ::fcntl(fds[1], F_SETFD, 0); // only the write end is handed to the server
        // Xvfb writes the display number it chose to the inherited pipe.
        m_server =
            std::make_unique<CChild>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen",
                                                              "0", "1600x1000x24", "-nolisten", "tcp"},
                                     std::vector<std::string>{}, log, fds[1]);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return;
        m_name = ":" + number;
        m_wm = std::make_unique<CChild>(std::vector<std::string>{"openbox", "--sm-disable"},
                                        std::vector<std::string>{"DISPLAY=" + m_name, "HOME=" + root}, log);
        m_connection = xcb_connect(m_name.c_str(), nullptr);
        if (xcb_connection_has_error(m_connection)) return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const Clock::time_point start = Clock::now();
        while (!Property(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW) && msSince(start) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_ok = Property(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).has_value();
        // The answers to pings come back as messages to the root window,
        // sent to those selecting its structure events.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_connection);
    }
    ~CDisplay() {
        if (m_connection) xcb_disconnect(m_connection);
    }

    bool Ok() const { return m_ok; }
    const std::string& Name() const { return m_name; }

    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }
    std::vector<uint32_t> Values(xcb_window_t window, const char* name, xcb_atom_t type) {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, Atom(name), type, 0, 4096), nullptr);
        if (reply && reply->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            values.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return values;
    }
    std::optional<uint32_t> Property(xcb_window_t window, const char* name, xcb_atom_t type) {
        const std::vector<uint32_t> values = Values(window, name, type);
        if (values.empty()) return std::nullopt;
        return values.front();
    }

    // The window the window manager has taken on for the process.
    std::optional<xcb_window_t> ManagedWindowOf(pid_t pid) {
        for (uint32_t window : Values(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW))
            if (Property(window, "_NET_WM_PID", XCB_ATOM_CARDINAL) == uint32_t(pid)) return window;
        return std::nullopt;
    }

    struct Watch {
        double worstMs = 0;
        double worstAtMs = 0; // when the longest round trip began, after the window appeared
        int answered = 0;
        int over = 0; // round trips longer than the target
    };
    // Pings the window every 20 ms for the duration and times each answer.
    Watch Ping(xcb_window_t window, int seconds) {
        const xcb_atom_t protocols = Atom("WM_PROTOCOLS"), ping = Atom("_NET_WM_PING");
        Watch watch;
        const Clock::time_point start = Clock::now();
        for (uint32_t n = 1; msSince(start) < seconds * 1000.0; ++n) {
            xcb_client_message_event_t event{};
            event.response_type = XCB_CLIENT_MESSAGE;
            event.format = 32;
            event.window = window;
            event.type = protocols;
            event.data.data32[0] = ping;
            event.data.data32[1] = n;
            event.data.data32[2] = window;
            const Clock::time_point sent = Clock::now();
            const double sentAt = msSince(start);
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
            xcb_flush(m_connection);
            if (!AwaitAnswer(protocols, ping, n, 30000)) {
                watch.worstMs = std::max(watch.worstMs, 30000.0);
                watch.worstAtMs = sentAt;
                ++watch.over;
                break;
            }
            const double took = msSince(sent);
            ++watch.answered;
            if (took > kTargetMs) ++watch.over;
            if (took > watch.worstMs) {
                watch.worstMs = took;
                watch.worstAtMs = sentAt;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(kPingEveryMs));
        }
        return watch;
    }

private:
    bool AwaitAnswer(xcb_atom_t protocols, xcb_atom_t ping, uint32_t n, int timeoutMs) {
        const Clock::time_point start = Clock::now();
        while (msSince(start) < timeoutMs) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                bool answer = false;
                if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    answer =
                        message->type == protocols && message->data.data32[0] == ping && message->data.data32[1] == n;
                }
                std::free(event);
                if (answer) return true;
            }
            if (xcb_connection_has_error(m_connection)) return false;
            pollfd p{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return false;
    }

    std::unique_ptr<CChild> m_server, m_wm;
    std::string m_name;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

// The documents a user keeps in one folder, made by real tools: reports and
// a long manual by ghostscript, scanned and bundled DjVu books by cjb2, c44
// and djvm, photos and scans by ImageMagick, a comic zipped, notes; with
// sub-folders for the tree.
std::string makeDocuments(const std::string& docs) {
    struct Tool {
        const char* name;
        const char* package;
    };
    for (const Tool& tool : {Tool{"gs", "ghostscript"}, Tool{"c44", "djvulibre-bin"}, Tool{"cjb2", "djvulibre-bin"},
                             Tool{"djvm", "djvulibre-bin"}, Tool{"/usr/bin/convert", "imagemagick"}, Tool{"zip", "zip"},
                             Tool{"Xvfb", "xvfb"}, Tool{"openbox", "openbox"}})
        if (!orlix::test::haveTool(tool.name)) return std::string(tool.name) + " is missing: install " + tool.package;
    std::filesystem::create_directories(docs + "/Archive/2019");
    std::filesystem::create_directories(docs + "/Scans");
    const auto pages = [](int count, const char* title) {
        return "/Times-Roman findfont 24 scalefont setfont 1 1 " + std::to_string(count) +
               " { /n exch def 72 720 moveto (" + title +
               " page ) show n 3 string cvs show 72 690 moveto (The quick brown fox jumps over the lazy dog.) "
               "show 100 100 moveto 400 0 rlineto 0 400 rlineto -400 0 rlineto closepath stroke showpage } for";
    };
    std::string script = "set -e; cd " + orlix::test::quote(docs) + "\n";
    const struct {
        const char* file;
        int pages;
        const char* title;
    } pdfs[] = {{"annual-report.pdf", 24, "Annual report"},
                {"invoice-0412.pdf", 1, "Invoice"},
                {"manual.pdf", 120, "Manual"},
                {"minutes.pdf", 3, "Minutes"},
                {"thesis.pdf", 60, "Thesis"},
                {"Archive/2019/taxes.pdf", 8, "Taxes"}};
    for (const auto& pdf : pdfs)
        script += "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + std::string(pdf.file) + "' -c '" +
                  pages(pdf.pages, pdf.title) + "'\n";
    script += "for i in 1 2 3 4; do /usr/bin/convert -size 1275x1650 xc:white -fill black -pointsize 40 "
              "-draw \"text 200,300 'Scanned page $i'\" -draw 'rectangle 100,300 1100,320' -monochrome p$i.pbm;"
              " cjb2 p$i.pbm p$i.djvu; rm p$i.pbm; done\n"
              "djvm -c scanned-book.djvu p1.djvu p2.djvu p3.djvu p4.djvu; mv p1.djvu Scans/letter.djvu;"
              " rm p2.djvu p3.djvu p4.djvu\n"
              "/usr/bin/convert -size 1200x900 plasma:red-blue photo.ppm; c44 photo.ppm photo.djvu\n"
              "/usr/bin/convert photo.ppm holiday.jpg; /usr/bin/convert photo.ppm -resize 50% diagram.png;"
              " /usr/bin/convert photo.ppm -resize 25% icon.gif; /usr/bin/convert photo.ppm Scans/fax.tif\n"
              "for i in 1 2 3 4 5; do /usr/bin/convert -size 800x1200 gradient:white-navy -pointsize 80"
              " -draw \"text 100,200 'Panel $i'\" page-0$i.jpg; done; zip -q comic.cbz page-0*.jpg; rm page-0*.jpg "
              "photo.ppm\n"
              "for i in 1 2 3; do seq 1 2000 | sed \"s/^/Note $i line /\" > notes-$i.txt; done\n";
    const std::string scriptPath = docs + "/../make-documents.sh";
    std::ofstream(scriptPath) << script;
    if (orlix::test::run("sh " + orlix::test::quote(scriptPath) + " >/dev/null 2>&1").exitCode != 0)
        return "the documents could not be made (" + scriptPath + ")";
    return {};
}

int documentCount(const std::string& docs) {
    int count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(docs))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

struct SRun {
    bool shown = false;
    double appearedMs = 0; // from the start of the process to the window manager taking the window
    CDisplay::Watch watch;
};

SRun startOnce(const std::string& root, const std::string& argument, int seconds) {
    SRun run;
    const std::string log = root + "/run.log";
    CDisplay display(root, log);
    if (!display.Ok()) return run;
    const std::string build = orlix::test::binaryDir().string();
    CChild explorer({build + "/bin/OrlixExplorerApp", argument},
                    {"DISPLAY=" + display.Name(), "ORLIX_CLASSES=" + build + "/classes.reg",
                     "XDG_CONFIG_HOME=" + root + "/config", "XDG_CACHE_HOME=" + root + "/cache",
                     "XDG_DATA_HOME=" + root + "/data", "XDG_RUNTIME_DIR=" + root + "/runtime", "QT_QPA_PLATFORM=xcb"},
                    log);
    const Clock::time_point start = Clock::now();
    std::optional<xcb_window_t> window;
    while (!window && explorer.Running() && msSince(start) < 60000) {
        window = display.ManagedWindowOf(explorer.Pid());
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!window) return run;
    run.shown = true;
    run.appearedMs = msSince(start);
    run.watch = display.Ping(*window, seconds);
    explorer.Stop();
    return run;
}

// The settings file as the installer leaves it (the persistent cache file
// only), or the one the last run saved with the view type set.
void writeSettings(const std::filesystem::path& file, const std::string& cache, int viewType, bool fresh) {
    std::vector<std::string> lines;
    if (!fresh) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("ViewType=", 0) != 0) lines.push_back(line);
    }
    if (lines.empty()) lines = {"[MainSection]", "CacheFilePath=" + cache};
    auto section = std::find(lines.begin(), lines.end(), "[ListCtrl]");
    if (section == lines.end()) {
        lines.push_back("[ListCtrl]");
        section = lines.end() - 1;
    }
    lines.insert(section + 1, "ViewType=" + std::to_string(viewType));
    std::ofstream out(file, std::ios::trunc);
    for (const std::string& line : lines) out << line << "\n";
}

struct SScenario {
    const char* name;
    bool fresh;           // no settings saved and no cache file yet
    int viewType;         // 1 details, 4 thumbnails
    const char* document; // started on a document of the folder (as the desktop file does), or on the folder
    bool cold;            // the reader modules and their libraries dropped from the page cache first
};

constexpr SScenario kScenarios[] = {
    {"first start, cache file made", true, 1, nullptr, false},
    {"start again, cache file kept", false, 1, nullptr, false},
    {"start again, thumbnails view", false, 4, nullptr, false},
    {"start on a 120-page manual", false, 1, "manual.pdf", false},
    {"start with cold reader modules", true, 1, nullptr, true},
};

// As after a reboot: the reader modules, every library they load and the
// PDF engine's data leave the page cache (as far as the kernel lets go of
// pages other processes map), so the first reader loads from the disk.
int dropReaderLibraries() {
    const std::string lib = (orlix::test::binaryDir() / "lib").string();
    const orlix::test::CommandResult listed =
        orlix::test::run("ls " + orlix::test::quote(lib) + "/libOrlix*.so; ldd " + orlix::test::quote(lib) +
                         "/libOrlix*.so | awk '$3 ~ /^\\// {print $3}'; find /usr/share/poppler -type f 2>/dev/null");
    std::istringstream lines(listed.output);
    int dropped = 0;
    for (std::string path; std::getline(lines, path);) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        dropped += ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        ::close(fd);
    }
    return dropped;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int seconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 8;
    orlix::test::TempDir root("orlix-startup-bench");
    const std::string docs = root.str() + "/Documents";
    if (const std::string error = makeDocuments(docs); !error.empty()) {
        std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
        return 2;
    }
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    std::filesystem::create_directories(root / "config/Brennwick");
    const std::filesystem::path settings = root / "config/Brennwick/OrlixExplorerApp.conf";
    const std::string cache = (root / "OrlixExplorer.cache").string();
    std::printf("%d documents in %s; each start watched for %d s\n", documentCount(docs), docs.c_str(), seconds);
    int failures = 0;
    for (int i = 1; i <= runs; ++i) {
        for (const SScenario& scenario : kScenarios) {
            if (scenario.fresh) std::filesystem::remove(cache);
            writeSettings(settings, cache, scenario.viewType, scenario.fresh);
            if (scenario.cold && dropReaderLibraries() == 0) {
                ++failures;
                std::printf("run %d %-30s no library could be dropped from the page cache\n", i, scenario.name);
                continue;
            }
            const SRun run = startOnce(root.str(), scenario.document ? docs + "/" + scenario.document : docs, seconds);
            if (!run.shown) {
                ++failures;
                std::printf("run %d %-30s the window never appeared; the log:\n", i, scenario.name);
                std::fflush(stdout);
                orlix::test::run("tail -n 20 " + orlix::test::quote(root.str() + "/run.log") + " >&2");
                continue;
            }
            const bool ok = run.watch.worstMs <= kTargetMs;
            if (!ok) ++failures;
            std::printf("run %d %-30s window after %6.0f ms; longest block %7.1f ms at +%5.0f ms, %3d of %4d "
                        "answers over (target %.0f ms) %s\n",
                        i, scenario.name, run.appearedMs, run.watch.worstMs, run.watch.worstAtMs, run.watch.over,
                        run.watch.answered, kTargetMs, ok ? "ok" : "OVER");
            std::fflush(stdout);
        }
    }
    return failures == 0 ? 0 : 1;
}
