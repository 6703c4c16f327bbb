// Preloaded into a test's process (LD_PRELOAD) to watch and steer a few file-system calls.
//   ZARN_SHIM_LOG=<file>      appends one line per write, fchmod, fsync, rename and link on a
//                             path: "write <path> <mode> <uid> <gid>", "fchmod <path> <mode
//                             before>", "fsync <path>", "rename <from> <to>", "link <from> <to>"
//                             (modes in octal)
//   ZARN_SHIM_LOG_OPENS=1     with ZARN_SHIM_LOG, also one line per open, openat and
//                             readlink: "open <path as given>", "openat <path as given>",
//                             "readlink <path as given>"
//   ZARN_SHIM_REFUSE_LINK=1   link and linkat fail with EPERM, as with fs.protected_hardlinks
//                             on another user's file or on a file system without hard links
//   ZARN_SHIM_REFUSE_RENAME=<EPERM|EACCES|EXDEV>  rename, renameat and renameat2 fail with that
//                             error, as a security module or a file system's own rule may
//                             refuse it
//   ZARN_SHIM_KILL_AT=<n>     the process kills itself (SIGKILL) instead of making the n-th of
//                             these calls: a write to a regular file, fchmod, fsync, link,
//                             linkat, rename
//   ZARN_SHIM_HOLD_FSYNC=<d>  an fsync of a regular file right in directory <d> (not in one
//                             below it) logs "fsync-held <path>" and then waits until the file
//                             named by ZARN_SHIM_RELEASE exists: a slow disk, as slow as a test
//                             needs
//   ZARN_SHIM_FAIL_FSYNC=<p>  an fsync of the file or directory at exactly <p> logs
//                             "fsync-failed <p>" and fails with EIO without syncing, as a
//                             failing disk or a lost network file system answers
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static __thread int in_shim;

static ssize_t real_write(int fd, const void* data, size_t size) {
    static ssize_t (*next)(int, const void*, size_t);
    if (next == NULL) {
        next = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    }
    return next(fd, data, size);
}

static void fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // The shim's own look-up is not one of the calls it watches.
    const int outer = in_shim;
    in_shim = 1;
    const ssize_t length = readlink(link, out, size - 1);
    in_shim = outer;
    out[length > 0 ? length : 0] = '\0';
}

static void log_line(const char* line) {
    const char* log = getenv("ZARN_SHIM_LOG");
    if (log == NULL || in_shim) {
        return;
    }
    in_shim = 1;
    const int saved = errno;
    const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        real_write(fd, line, strlen(line));
        close(fd);
    }
    errno = saved;
    in_shim = 0;
}

static void log_fd(const char* call, int fd, int with_owner) {
    if (getenv("ZARN_SHIM_LOG") == NULL || in_shim) {
        return;
    }
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    struct stat st;
    if (fstat(fd, &st) != 0 || (with_owner && !S_ISREG(st.st_mode))) {
        return;
    }
    char line[PATH_MAX + 96];
    if (with_owner) {
        snprintf(line, sizeof line, "%s %s %o %u %u\n", call, path, (unsigned)(st.st_mode & 07777),
                 (unsigned)st.st_uid, (unsigned)st.st_gid);
    } else if (strcmp(call, "fchmod") == 0) {
        snprintf(line, sizeof line, "%s %s %o\n", call, path, (unsigned)(st.st_mode & 07777));
    } else {
        snprintf(line, sizeof line, "%s %s\n", call, path);
    }
    log_line(line);
}

// Counts one step toward ZARN_SHIM_KILL_AT; `fd` >= 0 counts only when it is a regular file.
static void step(int fd) {
    static int steps;
    const char* kill_at = getenv("ZARN_SHIM_KILL_AT");
    if (kill_at == NULL || in_shim) {
        return;
    }
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        return;
    }
    if (++steps == atoi(kill_at)) {
        raise(SIGKILL);
    }
}

ssize_t write(int fd, const void* data, size_t size) {
    step(fd);
    log_fd("write", fd, 1);
    return real_write(fd, data, size);
}

int fchmod(int fd, mode_t mode) {
    static int (*next)(int, mode_t);
    if (next == NULL) {
        next = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
    }
    step(-1);
    log_fd("fchmod", fd, 0);
    return next(fd, mode);
}

static void hold_fsync(int fd) {
    const char* held = getenv("ZARN_SHIM_HOLD_FSYNC");
    const char* release = getenv("ZARN_SHIM_RELEASE");
    if (held == NULL || release == NULL || in_shim) {
        return;
    }
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    struct stat st;
    const size_t length = strlen(held);
    const int right_in =
        strncmp(path, held, length) == 0 && path[length] == '/' && strchr(path + length + 1, '/') == NULL;
    if (!right_in || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    char line[PATH_MAX + 16];
    snprintf(line, sizeof line, "fsync-held %s\n", path);
    log_line(line);
    const struct timespec pause = {0, 20 * 1000 * 1000};
    while (access(release, F_OK) != 0) {
        nanosleep(&pause, NULL);
    }
}

// Whether this fsync is the one ZARN_SHIM_FAIL_FSYNC names; logs it when it is.
static int fail_fsync(int fd) {
    const char* failing = getenv("ZARN_SHIM_FAIL_FSYNC");
    if (failing == NULL || in_shim) {
        return 0;
    }
    char path[PATH_MAX];
    fd_path(fd, path, sizeof path);
    if (strcmp(path, failing) != 0) {
        return 0;
    }
    char line[PATH_MAX + 16];
    snprintf(line, sizeof line, "fsync-failed %s\n", path);
    log_line(line);
    return 1;
}

int fsync(int fd) {
    static int (*next)(int);
    if (next == NULL) {
        next = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    }
    step(-1);
    log_fd("fsync", fd, 0);
    hold_fsync(fd);
    if (fail_fsync(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd);
}

// The error ZARN_SHIM_REFUSE_RENAME names, or 0.
static int rename_refusal(void) {
    const char* name = getenv("ZARN_SHIM_REFUSE_RENAME");
    if (name == NULL) {
        return 0;
    }
    static const struct {
        const char* name;
        int error;
    } known[] = {{"EPERM", EPERM}, {"EACCES", EACCES}, {"EXDEV", EXDEV}};
    for (size_t i = 0; i < sizeof known / sizeof known[0]; ++i) {
        if (strcmp(name, known[i].name) == 0) {
            return known[i].error;
        }
    }
    return 0;
}

int rename(const char* from, const char* to) {
    static int (*next)(const char*, const char*);
    if (next == NULL) {
        next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    }
    char line[2 * PATH_MAX + 16];
    step(-1);
    const int refusal = rename_refusal();
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    snprintf(line, sizeof line, "rename %s %s\n", from, to);
    log_line(line);
    return next(from, to);
}

// rename in a directory: refused like rename, and logged with the paths written in full.
// Returns 0 when the call may go on, or -1 with errno set when it is refused.
static int watch_rename_at(int from_dir, const char* from, int to_dir, const char* to) {
    step(-1);
    const int refusal = rename_refusal();
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    char from_base[PATH_MAX] = "";
    char to_base[PATH_MAX] = "";
    if (from[0] != '/' && from_dir != AT_FDCWD) {
        fd_path(from_dir, from_base, sizeof from_base);
        strcat(from_base, "/");
    }
    if (to[0] != '/' && to_dir != AT_FDCWD) {
        fd_path(to_dir, to_base, sizeof to_base);
        strcat(to_base, "/");
    }
    char line[4 * PATH_MAX + 16];
    snprintf(line, sizeof line, "rename %s%s %s%s\n", from_base, from, to_base, to);
    log_line(line);
    return 0;
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    static int (*next)(int, const char*, int, const char*);
    if (next == NULL) {
        next = (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    }
    return watch_rename_at(from_dir, from, to_dir, to) != 0 ? -1 : next(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    static int (*next)(int, const char*, int, const char*, unsigned int);
    if (next == NULL) {
        next = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    }
    return watch_rename_at(from_dir, from, to_dir, to) != 0 ? -1 : next(from_dir, from, to_dir, to, flags);
}

static void log_open(const char* call, const char* path) {
    const char* opens = getenv("ZARN_SHIM_LOG_OPENS");
    if (opens == NULL || strcmp(opens, "1") != 0 || in_shim) {
        return;
    }
    char line[PATH_MAX + 32];
    snprintf(line, sizeof line, "%s %s\n", call, path);
    log_line(line);
}

static int (*next_open(const char* name))(const char*, int, ...) {
    return (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, name);
}

int open(const char* path, int flags, ...) {
    static int (*next)(const char*, int, ...);
    if (next == NULL) {
        next = next_open("open");
    }
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    log_open("open", path);
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    static int (*next)(const char*, int, ...);
    if (next == NULL) {
        next = next_open("open64");
    }
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    log_open("open", path);
    return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    static int (*next)(int, const char*, int, ...);
    if (next == NULL) {
        next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    }
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    log_open("openat", path);
    return next(dir, path, flags, mode);
}

ssize_t readlink(const char* path, char* out, size_t size) {
    static ssize_t (*next)(const char*, char*, size_t);
    if (next == NULL) {
        next = (ssize_t(*)(const char*, char*, size_t))dlsym(RTLD_NEXT, "readlink");
    }
    log_open("readlink", path);
    return next(path, out, size);
}

static int refuse_link(void) {
    const char* refuse = getenv("ZARN_SHIM_REFUSE_LINK");
    return refuse != NULL && strcmp(refuse, "1") == 0;
}

int link(const char* from, const char* to) {
    static int (*next)(const char*, const char*);
    step(-1);
    if (refuse_link()) {
        errno = EPERM;
        return -1;
    }
    if (next == NULL) {
        next = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
    }
    char line[2 * PATH_MAX + 16];
    snprintf(line, sizeof line, "link %s %s\n", from, to);
    log_line(line);
    return next(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    static int (*next)(int, const char*, int, const char*, int);
    step(-1);
    if (refuse_link()) {
        errno = EPERM;
        return -1;
    }
    if (next == NULL) {
        next = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
    }
    return next(from_dir, from, to_dir, to, flags);
}
