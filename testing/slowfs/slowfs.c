// A read-only passthrough file system that behaves like a slow share: each
// getattr, readdir, open and read waits a fixed delay first, attributes and
// names are never cached by the kernel, and one file can be made to hang.
// Every operation is logged with the thread id of the caller, so a test can
// tell which of its threads touched the mount. With --hang-switch the file
// hangs only while the switch file exists, so a test can let it be read
// first and make it hang later.
//
//   slowfs --source DIR --delay-ms N [--hang NAME --hang-ms M [--hang-switch FILE]] --log FILE MOUNTPOINT
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <fuse.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static const char* g_source;
static long g_delayMs;
static const char* g_hangName;
static long g_hangMs;
static const char* g_hangSwitch;
static int g_log = -1;

static void sleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {}
}

// One line per operation: caller's thread id, operation, path. A single
// write with O_APPEND keeps lines whole across threads.
static void logOp(const char* op, const char* path) {
    char line[PATH_MAX + 64];
    const int n = snprintf(line, sizeof line, "%d %s %s\n", (int)fuse_get_context()->pid, op, path);
    if (g_log >= 0 && n > 0) (void)!write(g_log, line, (size_t)(n < (int)sizeof line ? n : (int)sizeof line - 1));
}

static int hangs(const char* path) {
    const char* base = strrchr(path, '/');
    if (!g_hangName || strcmp(base ? base + 1 : path, g_hangName) != 0) return 0;
    return !g_hangSwitch || access(g_hangSwitch, F_OK) == 0;
}

static void slow(const char* op, const char* path, int mayHang) {
    logOp(op, path);
    sleepMs(mayHang && hangs(path) ? g_hangMs : g_delayMs);
}

static void real(char* out, const char* path) { snprintf(out, PATH_MAX, "%s%s", g_source, path); }

static void* slowInit(struct fuse_conn_info* conn, struct fuse_config* cfg) {
    (void)conn;
    cfg->attr_timeout = 0;
    cfg->entry_timeout = 0;
    cfg->negative_timeout = 0;
    cfg->use_ino = 1;
    cfg->kernel_cache = 0;
    cfg->direct_io = 1; // every read comes here, none from the page cache
    return NULL;
}

static int slowGetattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
    (void)fi;
    char p[PATH_MAX];
    real(p, path);
    slow("getattr", path, 0);
    return lstat(p, st) == 0 ? 0 : -errno;
}

static int slowReadlink(const char* path, char* buf, size_t size) {
    char p[PATH_MAX];
    real(p, path);
    slow("readlink", path, 0);
    const ssize_t n = readlink(p, buf, size - 1);
    if (n < 0) return -errno;
    buf[n] = '\0';
    return 0;
}

static int slowReaddir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset, struct fuse_file_info* fi,
                       enum fuse_readdir_flags flags) {
    (void)offset, (void)fi, (void)flags;
    char p[PATH_MAX];
    real(p, path);
    slow("readdir", path, 0);
    DIR* dir = opendir(p);
    if (!dir) return -errno;
    for (struct dirent* e; (e = readdir(dir));) {
        struct stat st;
        memset(&st, 0, sizeof st);
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (fill(buf, e->d_name, &st, 0, 0)) break;
    }
    closedir(dir);
    return 0;
}

static int slowOpen(const char* path, struct fuse_file_info* fi) {
    if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
    char p[PATH_MAX];
    real(p, path);
    slow("open", path, 1);
    const int fd = open(p, O_RDONLY);
    if (fd < 0) return -errno;
    fi->fh = (uint64_t)fd;
    fi->direct_io = 1;
    return 0;
}

static int slowRead(const char* path, char* buf, size_t size, off_t offset, struct fuse_file_info* fi) {
    slow("read", path, 1);
    const ssize_t n = pread((int)fi->fh, buf, size, offset);
    return n < 0 ? -errno : (int)n;
}

static int slowRelease(const char* path, struct fuse_file_info* fi) {
    (void)path;
    close((int)fi->fh);
    return 0;
}

static int slowStatfs(const char* path, struct statvfs* st) {
    (void)path;
    return statvfs(g_source, st) == 0 ? 0 : -errno;
}

static const struct fuse_operations kOperations = {
    .init = slowInit,
    .getattr = slowGetattr,
    .readlink = slowReadlink,
    .readdir = slowReaddir,
    .open = slowOpen,
    .read = slowRead,
    .release = slowRelease,
    .statfs = slowStatfs,
};

int main(int argc, char** argv) {
    const char* logPath = NULL;
    const char* mountPoint = NULL;
    for (int i = 1; i < argc; ++i) {
        const char* next = i + 1 < argc ? argv[i + 1] : NULL;
        if (!strcmp(argv[i], "--source") && next)
            g_source = argv[++i];
        else if (!strcmp(argv[i], "--delay-ms") && next)
            g_delayMs = atol(argv[++i]);
        else if (!strcmp(argv[i], "--hang") && next)
            g_hangName = argv[++i];
        else if (!strcmp(argv[i], "--hang-ms") && next)
            g_hangMs = atol(argv[++i]);
        else if (!strcmp(argv[i], "--hang-switch") && next)
            g_hangSwitch = argv[++i];
        else if (!strcmp(argv[i], "--log") && next)
            logPath = argv[++i];
        else
            mountPoint = argv[i];
    }
    if (!g_source || !mountPoint || !logPath) {
        fprintf(stderr,
                "usage: slowfs --source DIR --delay-ms N [--hang NAME --hang-ms M [--hang-switch FILE]] --log FILE "
                "MOUNTPOINT\n");
        return 2;
    }
    g_log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (g_log < 0) {
        perror(logPath);
        return 2;
    }
    char* fuseArgv[] = {argv[0], "-f", "-o", "ro,fsname=slowfs,subtype=slowfs", (char*)mountPoint, NULL};
    return fuse_main(5, fuseArgv, &kOperations, NULL);
}
