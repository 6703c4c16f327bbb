#include "runtime/mount.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <squashfuse/ll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

struct zarn_mount {
    struct fuse_session* session;
    pthread_t thread;
    pid_t watcher;
    int watch_fd;  // write end of the watcher's pipe; its closing without 'E' means we died
};

// Write requests are answered by the kernel for a read-only mount; these are the reads.
static const struct fuse_lowlevel_ops k_operations = {
    .lookup = sqfs_ll_op_lookup,
    .forget = sqfs_ll_op_forget,
    .getattr = sqfs_ll_op_getattr,
    .readlink = sqfs_ll_op_readlink,
    .open = sqfs_ll_op_open,
    .read = sqfs_ll_op_read,
    .release = sqfs_ll_op_release,
    .opendir = sqfs_ll_op_opendir,
    .readdir = sqfs_ll_op_readdir,
    .releasedir = sqfs_ll_op_releasedir,
    .statfs = stfs_ll_op_statfs,
    .getxattr = sqfs_ll_op_getxattr,
    .listxattr = sqfs_ll_op_listxattr,
    .create = sqfs_ll_op_create,
};

// libfuse reports a refused mount on standard error itself; the runtime's own sentence says
// it instead, with libfuse's last words as the reason.
static char g_fuse_said[256];

__attribute__((format(printf, 2, 0))) static void keep_fuse_message(enum fuse_log_level level,
                                                                    const char* format, va_list args) {
    (void)level;
    vsnprintf(g_fuse_said, sizeof g_fuse_said, format, args);
    g_fuse_said[strcspn(g_fuse_said, "\n")] = '\0';
}

// fusermount3 as libfuse finds it: in /usr/bin, else on PATH. Writes its path to `out`.
static int find_fusermount(char* out, size_t size) {
    if (access("/usr/bin/fusermount3", X_OK) == 0) {
        snprintf(out, size, "/usr/bin/fusermount3");
        return 1;
    }
    const char* path = getenv("PATH");
    while (path != NULL && *path != '\0') {
        const char* end = strchr(path, ':');
        const size_t length = end != NULL ? (size_t)(end - path) : strlen(path);
        if (length > 0 && snprintf(out, size, "%.*s/fusermount3", (int)length, path) < (int)size &&
            access(out, X_OK) == 0) {
            return 1;
        }
        path = end != NULL ? end + 1 : NULL;
    }
    return 0;
}

// The last non-empty line of `text`, without its line feed, in place.
static const char* last_line(char* text) {
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == ' ')) {
        text[--length] = '\0';
    }
    char* newline = strrchr(text, '\n');
    return newline != NULL ? newline + 1 : text;
}

static pid_t g_watched = 0;

static int pidfd_for(pid_t pid) {
#ifdef SYS_pidfd_open
    return (int)syscall(SYS_pidfd_open, pid, 0);
#else
    (void)pid;
    return -1;
#endif
}

static void signal_child(int pidfd, int signal_number) {
#ifdef SYS_pidfd_send_signal
    if (pidfd >= 0 && syscall(SYS_pidfd_send_signal, pidfd, signal_number, NULL, 0) == 0) {
        return;
    }
#endif
    if (pidfd < 0 && g_watched > 0) {
        kill(g_watched, signal_number);
    }
}

// The watcher: a process of its own, holding nothing of ours but the read end of a pipe. It
// learns the child's pid, then waits. 'E' means a clean end. The pipe closing without it means
// this runtime was killed: the FUSE connection is gone with it, so the program running from
// the mount is asked to end (then made to), and the dead mount is detached.
static void watch(int fd, const char* mount_point, const char* fusermount) {
    // Named apart from the runtime it watches, for ps and for the tests that count runtimes.
    prctl(PR_SET_NAME, "zarn_fuse_watch", 0, 0, 0);
    static const int k_ignored[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};
    for (size_t i = 0; i < sizeof k_ignored / sizeof k_ignored[0]; ++i) {
        signal(k_ignored[i], SIG_IGN);
    }
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
    }
    dup2(fd, 3);
    for (int other = 4; other < 1024; ++other) {
        close(other);
    }
    if (chdir("/") != 0) {
        _exit(1);
    }
    // Messages: 'P' and the pid's bytes, or 'E' for a clean end.
    int pidfd = -1;
    pid_t child = 0;
    size_t got = 0;
    size_t expected = 0;
    for (;;) {
        char byte = 0;
        const ssize_t n = read(3, &byte, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        if (expected > 0) {
            ((char*)&child)[got++] = byte;
            if (--expected == 0) {
                g_watched = child;
                pidfd = pidfd_for(child);
            }
        } else if (byte == 'P') {
            got = 0;
            expected = sizeof child;
        } else if (byte == 'E') {
            _exit(0);
        }
    }
    if (got == sizeof child) {
        signal_child(pidfd, SIGTERM);
    }
    if (geteuid() == 0) {
        umount2(mount_point, MNT_DETACH);
    } else if (fusermount[0] != '\0') {
        const pid_t helper = fork();
        if (helper == 0) {
            char* args[] = {(char*)fusermount, "-u", "-z", "-q", (char*)mount_point, NULL};
            execv(fusermount, args);
            _exit(127);
        }
        while (helper > 0 && waitpid(helper, NULL, 0) < 0 && errno == EINTR) {
        }
    }
    if (got == sizeof child) {
        // Three seconds to end on its own, then it is made to.
        struct pollfd ended = {pidfd, POLLIN, 0};
        if (pidfd < 0 || poll(&ended, 1, 3000) == 0) {
            signal_child(pidfd, SIGKILL);
        }
    }
    rmdir(mount_point);
    _exit(0);
}

static int start_watcher(zarn_mount* mount, const char* mount_point) {
    char fusermount[PATH_MAX] = "";
    if (geteuid() != 0 && !find_fusermount(fusermount, sizeof fusermount)) {
        fusermount[0] = '\0';
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return 0;
    }
    const pid_t watcher = fork();
    if (watcher < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return 0;
    }
    if (watcher == 0) {
        close(pipe_fds[1]);
        watch(pipe_fds[0], mount_point, fusermount);
    }
    close(pipe_fds[0]);
    mount->watcher = watcher;
    mount->watch_fd = pipe_fds[1];
    return 1;
}

void zarn_mount_watch_child(zarn_mount* mount, pid_t child) {
    char message[1 + sizeof child];
    message[0] = 'P';
    memcpy(message + 1, &child, sizeof child);
    if (mount->watch_fd >= 0) {
        (void)!write(mount->watch_fd, message, sizeof message);
    }
}

static void* serve(void* session) {
    fuse_session_loop(session);
    return NULL;
}

zarn_mount* zarn_mount_start(zarn_image* image, const char* program, const char* mount_point,
                             const char** error) {
    // libfuse opens /dev/fuse itself (or asks fusermount3 when not root); checking first
    // gives the common cases, no FUSE at all or no fusermount3, their plain reasons.
    static char why[128];
    const int probe = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    struct stat info;
    if (probe < 0) {
        snprintf(why, sizeof why,
                 errno == ENOENT ? "/dev/fuse does not exist" : "/dev/fuse cannot be opened: %s",
                 strerror(errno));
        *error = why;
        return NULL;
    }
    // The FUSE device is character device 10, 229 on every Linux.
    const int is_device = fstat(probe, &info) == 0 && S_ISCHR(info.st_mode) && major(info.st_rdev) == 10 &&
                          minor(info.st_rdev) == 229;
    close(probe);
    if (!is_device) {
        *error = "/dev/fuse is not the FUSE device";
        return NULL;
    }
    char fusermount[PATH_MAX];
    if (geteuid() != 0 && !find_fusermount(fusermount, sizeof fusermount)) {
        *error = "fusermount3, from the fuse3 package, is not installed";
        return NULL;
    }
    fuse_set_log_func(keep_fuse_message);
    char* argv[] = {(char*)program, "-o", "ro,nodev,nosuid,subtype=zarn,fsname=zarn_appimage", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    zarn_mount* mount = calloc(1, sizeof *mount);
    if (mount == NULL) {
        *error = "out of memory";
        return NULL;
    }
    mount->watch_fd = -1;
    mount->session = fuse_session_new(&args, &k_operations, sizeof k_operations, zarn_image_fuse_fs(image));
    if (mount->session == NULL) {
        free(mount);
        *error = "libfuse could not start a session";
        return NULL;
    }
    // What libfuse and fusermount3 write on standard error while mounting is caught, so the
    // user reads one line, ours, with their last words as the reason.
    static char said[1024];
    said[0] = '\0';
    int caught[2] = {-1, -1};
    const int saved_stderr = pipe2(caught, O_CLOEXEC | O_NONBLOCK) == 0 ? dup(STDERR_FILENO) : -1;
    if (saved_stderr >= 0) {
        dup2(caught[1], STDERR_FILENO);
        close(caught[1]);
    }
    const int mounted = fuse_session_mount(mount->session, mount_point);
    if (saved_stderr >= 0) {
        dup2(saved_stderr, STDERR_FILENO);
        close(saved_stderr);
        const ssize_t got = read(caught[0], said, sizeof said - 1);
        said[got > 0 ? got : 0] = '\0';
        close(caught[0]);
    }
    if (mounted != 0) {
        fuse_session_destroy(mount->session);
        free(mount);
        const char* reason = last_line(said);
        *error = reason[0] != '\0'        ? reason
                 : g_fuse_said[0] != '\0' ? g_fuse_said
                                          : "the kernel refused the FUSE mount";
        return NULL;
    }
    if (!start_watcher(mount, mount_point) ||
        pthread_create(&mount->thread, NULL, serve, mount->session) != 0) {
        if (mount->watch_fd >= 0) {
            (void)!write(mount->watch_fd, "E", 1);
            close(mount->watch_fd);
            waitpid(mount->watcher, NULL, 0);
        }
        fuse_session_unmount(mount->session);
        fuse_session_destroy(mount->session);
        free(mount);
        *error = "no process or thread could be started to serve the mount";
        return NULL;
    }
    return mount;
}

void zarn_mount_stop(zarn_mount* mount) {
    // Unmounting detaches the mount at once (lazily, should a leftover process still hold a
    // file open). The serving thread may stay blocked until such a process lets go, so it is
    // left to end with the process instead of being joined. The watcher is told all is well.
    fuse_session_exit(mount->session);
    fuse_session_unmount(mount->session);
    if (mount->watch_fd >= 0) {
        (void)!write(mount->watch_fd, "E", 1);
        close(mount->watch_fd);
        while (waitpid(mount->watcher, NULL, 0) < 0 && errno == EINTR) {
        }
    }
}
