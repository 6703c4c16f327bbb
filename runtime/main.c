// The AppImage runtime: the ELF part of a type-2 AppImage. It finds the SquashFS image appended
// to its own file, mounts it read-only through FUSE on a private directory (or extracts it),
// runs the AppDir's AppRun with APPIMAGE, APPDIR, ARGV0 and OWD set, and passes on its status.
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/loader_message.h"
#include "runtime/mount.h"
#include "runtime/squashfs_image.h"

#ifndef ZARN_RUNTIME_VERSION
#define ZARN_RUNTIME_VERSION "unknown"
#endif
// 0 builds the runtime that bench_appimage compares against: the shell's standard error is
// not watched for the loader's lines, so the difference is what the watch costs a start.
#ifndef ZARN_RUNTIME_WATCH_LOADER
#define ZARN_RUNTIME_WATCH_LOADER 1
#endif

static const char k_help[] =
    "Options of this AppImage's runtime (any other arguments go to the application):\n"
    "  --appimage-extract [PATTERN]  unpack the files (matching the fnmatch PATTERN) into ./squashfs-root\n"
    "  --appimage-extract-and-run    unpack into a temporary directory, run from there, then remove it\n"
    "                                (also when APPIMAGE_EXTRACT_AND_RUN=1; needs no FUSE)\n"
    "  --appimage-mount              mount the image, print the mount point, keep it until interrupted\n"
    "  --appimage-offset             print the offset of the SquashFS image in this file\n"
    "  --appimage-version            print the runtime's version\n"
    "  --appimage-help               print this text\n";

static const char* g_program = "AppImage";
static volatile sig_atomic_t g_child = 0;
static volatile sig_atomic_t g_interrupted = 0;

static void forward_signal(int signal_number) {
    g_interrupted = 1;
    if (g_child > 0) {
        kill((pid_t)g_child, signal_number);
    }
}

// The signals that end a run: passed on to AppRun, or ending --appimage-mount.
static const int k_stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
enum { k_stop_signal_count = sizeof k_stop_signals / sizeof k_stop_signals[0] };

static void handle_signals(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = forward_signal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < k_stop_signal_count; ++i) {
        sigaction(k_stop_signals[i], &action, NULL);
    }
}

static int fail(const char* what, const char* why) {
    fprintf(stderr, "%s: %s: %s.\n", g_program, what, why);
    return 1;
}

// Sets the variables AppRun and the application read; OWD is where the user started us.
static int set_environment(const char* image_path, const char* appdir, const char* argv0) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == NULL) {
        cwd[0] = '\0';
    }
    return setenv("APPIMAGE", image_path, 1) == 0 && setenv("APPDIR", appdir, 1) == 0 &&
           setenv("ARGV0", argv0, 1) == 0 && setenv("OWD", cwd, 1) == 0;
}

static void child_ended(int signal_number) {
    (void)signal_number;  // only wakes ppoll in relay_until_exit
}

// The system's glibc version, read from its libc.so.6: this program is static, so its own
// gnu_get_libc_version() would name the copy linked into it. Only asked once the shell has
// failed to load. Returns NULL when no libc.so.6 is found.
static const char* host_glibc_version(char* out, size_t size) {
    static const char* const k_places[] = {"/lib/x86_64-linux-gnu/libc.so.6", "/lib64/libc.so.6",
                                           "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib64/libc.so.6",
                                           "/usr/lib/libc.so.6"};
    for (size_t i = 0; i < sizeof k_places / sizeof k_places[0]; ++i) {
        const int fd = open(k_places[i], O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd < 0) {
            continue;
        }
        if (fstat(fd, &info) == 0 && info.st_size > 0) {
            void* bytes = mmap(NULL, (size_t)info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (bytes != MAP_FAILED) {
                const int found = zarn_glibc_version_in(bytes, (size_t)info.st_size, out, size);
                munmap(bytes, (size_t)info.st_size);
                if (found) {
                    close(fd);
                    return out;
                }
            }
        }
        close(fd);
    }
    return NULL;
}

// What the child writes on its standard error passes through here line by line. The dynamic
// loader's failure lines are held back (in `held`); everything else goes on to our own
// standard error at once.
typedef struct {
    char line[4096];
    size_t used;
    char held[8192];
    size_t held_used;
} relay;

static void write_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return;
        }
        bytes += wrote;
        size -= (size_t)wrote;
    }
}

static void pass_line(relay* r, const char* line, size_t size) {
    if (zarn_is_loader_line(line, size)) {
        if (r->held_used + size < sizeof r->held) {
            memcpy(r->held + r->held_used, line, size);
            r->held_used += size;
            r->held[r->held_used] = '\0';
        }
    } else {
        write_all(STDERR_FILENO, line, size);
    }
}

// Reads what is there: 1 after reading, 0 at the end of the stream, -1 when nothing could be
// read now (errno says why).
static int relay_some(relay* r, int fd) {
    const ssize_t got = read(fd, r->line + r->used, sizeof r->line - r->used);
    if (got <= 0) {
        return got == 0 ? 0 : -1;
    }
    r->used += (size_t)got;
    size_t start = 0;
    for (size_t i = 0; i < r->used; ++i) {
        if (r->line[i] == '\n') {
            pass_line(r, r->line + start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start == 0 && r->used == sizeof r->line) {
        pass_line(r, r->line, r->used);  // a line too long for the buffer is no loader line
        start = r->used;
    }
    memmove(r->line, r->line + start, r->used - start);
    r->used -= start;
    return 1;
}

// Relays the child's standard error until the child ends (not until the stream ends: what
// the shell started may hold it open far longer), then what is left in the pipe. SIGCHLD is
// blocked by the caller and unblocked only inside ppoll, so its arrival cannot be missed.
static int relay_until_exit(relay* r, int fd, pid_t child, const sigset_t* waiting_mask) {
    int status = 0;
    int open_stream = 1;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            break;
        }
        struct pollfd wanted = {fd, POLLIN, 0};
        if (ppoll(&wanted, open_stream ? 1 : 0, NULL, waiting_mask) > 0 &&
            (wanted.revents & (POLLIN | POLLHUP))) {
            const int got = relay_some(r, fd);
            open_stream = got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN));
        }
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (open_stream && relay_some(r, fd) > 0) {
    }
    if (r->used > 0) {
        pass_line(r, r->line, r->used);
        r->used = 0;
    }
    return status;
}

// Runs APPDIR/AppRun with our arguments (less the runtime's own) and waits for it. Returns
// its exit status, or 128 plus the signal that ended it. Its standard error goes through a
// pipe: when the shell cannot be loaded at all (C library too old, WebKitGTK or GTK missing or
// unusable), the loader's lines are replaced by one paragraph in plain words and the status
// is 127. `on_start` is told the child's pid.
static int run_app_run(const char* appdir, int argc, char** argv, void (*on_start)(pid_t, void*),
                       void* context) {
    char app_run[PATH_MAX];
    if (snprintf(app_run, sizeof app_run, "%s/AppRun", appdir) >= (int)sizeof app_run) {
        return fail("cannot start AppRun", "the mount point's path is too long");
    }
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (args == NULL) {
        return fail("cannot start AppRun", "out of memory");
    }
    args[0] = app_run;
    for (int i = 1; i < argc; ++i) {
        args[i] = argv[i];
    }
    int errors[2];
    if (pipe2(errors, O_CLOEXEC) != 0) {
        free(args);
        return fail("cannot start AppRun", strerror(errno));
    }
    struct sigaction ended;
    memset(&ended, 0, sizeof ended);
    ended.sa_handler = child_ended;
    sigemptyset(&ended.sa_mask);
    sigaction(SIGCHLD, &ended, NULL);
    sigset_t child_signal;
    sigset_t previous;
    sigemptyset(&child_signal);
    sigaddset(&child_signal, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child_signal, &previous);
    // AppRun leaves the loader check to us when it sees this (and removes it for the shell).
    setenv("ZARN_RUNTIME_WATCHES_LOADER", "1", 1);
    const pid_t child = fork();
    if (child < 0) {
        const int saved = errno;
        sigprocmask(SIG_SETMASK, &previous, NULL);
        close(errors[0]);
        close(errors[1]);
        free(args);
        return fail("cannot start AppRun", strerror(saved));
    }
    if (child == 0) {
        sigprocmask(SIG_SETMASK, &previous, NULL);
        if (ZARN_RUNTIME_WATCH_LOADER) {
            dup2(errors[1], STDERR_FILENO);
        }
        execv(app_run, args);
        fprintf(stderr, "%s: cannot start %s: %s.\n", g_program, app_run, strerror(errno));
        _exit(127);
    }
    close(errors[1]);
    g_child = child;
    if (on_start != NULL) {
        on_start(child, context);
    }
    sigset_t waiting = previous;
    sigdelset(&waiting, SIGCHLD);
    static relay r;
    r.used = 0;
    r.held_used = 0;
    const int status = relay_until_exit(&r, errors[0], child, &waiting);
    close(errors[0]);
    sigprocmask(SIG_SETMASK, &previous, NULL);
    g_child = 0;
    free(args);
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r.held_used == 0) {
        return result;
    }
    if (result == 0) {
        write_all(STDERR_FILENO, r.held, r.held_used);  // the shell ran after all: say what was said
        return 0;
    }
    char version[32];
    char paragraph[2048];
    zarn_unsupported_paragraph(r.held, host_glibc_version(version, sizeof version), paragraph,
                               sizeof paragraph);
    write_all(STDERR_FILENO, paragraph, strlen(paragraph));
    return 127;
}

static const char* temporary_base(void) {
    const char* base = getenv("TMPDIR");
    return base != NULL && base[0] == '/' ? base : "/tmp";
}

static int remove_entry(const char* path, const struct stat* info, int kind, struct FTW* walk) {
    (void)info;
    (void)kind;
    (void)walk;
    return remove(path);
}

static void tell_watcher(pid_t child, void* mount) {
    zarn_mount_watch_child(mount, child);
}

static int mount_and_run(zarn_image* image, const char* self, int argc, char** argv, int hold_only) {
    char mount_point[PATH_MAX];
    if (snprintf(mount_point, sizeof mount_point, "%s/.mount_zarn_XXXXXX", temporary_base()) >=
            (int)sizeof mount_point ||
        mkdtemp(mount_point) == NULL) {
        return fail("cannot create a mount point", strerror(errno));
    }
    const char* why = NULL;
    zarn_mount* mount = zarn_mount_start(image, g_program, mount_point, &why);
    if (mount == NULL) {
        rmdir(mount_point);
        fprintf(stderr,
                "%s: cannot mount the AppImage because FUSE is not available here (%s); run it with "
                "--appimage-extract-and-run to unpack and run it without FUSE.\n",
                g_program, why);
        return 127;
    }
    int status = 0;
    if (hold_only) {
        // The signals stay blocked except inside sigsuspend, so one that comes right after the
        // mount point is printed is not lost before the wait begins.
        sigset_t stopping;
        sigset_t previous;
        sigemptyset(&stopping);
        for (size_t i = 0; i < k_stop_signal_count; ++i) {
            sigaddset(&stopping, k_stop_signals[i]);
        }
        sigprocmask(SIG_BLOCK, &stopping, &previous);
        printf("%s\n", mount_point);
        fflush(stdout);
        while (!g_interrupted) {
            sigsuspend(&previous);
        }
        sigprocmask(SIG_SETMASK, &previous, NULL);
    } else if (!set_environment(self, mount_point, argv[0])) {
        status = fail("cannot set the environment", strerror(errno));
    } else {
        status = run_app_run(mount_point, argc, argv, tell_watcher, mount);
    }
    zarn_mount_stop(mount);
    rmdir(mount_point);
    return status;
}

static int extract_and_run(zarn_image* image, const char* self, int argc, char** argv) {
    char target[PATH_MAX];
    if (snprintf(target, sizeof target, "%s/appimage_extracted_XXXXXX", temporary_base()) >=
            (int)sizeof target ||
        mkdtemp(target) == NULL) {
        return fail("cannot create a directory to extract into", strerror(errno));
    }
    const char* why = NULL;
    int status = 0;
    if (zarn_image_extract(image, target, NULL, 0, &why) != 0) {
        status = fail("cannot extract the AppImage", why);
    } else if (!set_environment(self, target, argv[0])) {
        status = fail("cannot set the environment", strerror(errno));
    } else {
        status = run_app_run(target, argc, argv, NULL, NULL);
    }
    nftw(target, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
}

static int accept_entry(void* context, const char* path, unsigned mode) {
    (void)context;
    (void)path;
    (void)mode;
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 0 && argv[0] != NULL && argv[0][0] != '\0') {
        const char* slash = strrchr(argv[0], '/');
        g_program = slash != NULL ? slash + 1 : argv[0];
    }
    const char* option = argc > 1 ? argv[1] : "";
    if (strcmp(option, "--appimage-help") == 0) {
        fputs(k_help, stdout);
        return 0;
    }
    if (strcmp(option, "--appimage-version") == 0) {
        printf("Zarn AppImage runtime %s\n", ZARN_RUNTIME_VERSION);
        return 0;
    }
    char self[PATH_MAX];
    if (realpath("/proc/self/exe", self) == NULL) {
        return fail("cannot find its own file", strerror(errno));
    }
    // The whole tree's metadata is checked before anything is mounted or extracted: the FUSE
    // side serves lookups and listings through libsquashfuse, which trusts what it reads. It
    // is a millisecond's work for an AppDir of this size.
    const char* why = NULL;
    zarn_image* image = zarn_image_open(self, -1, &why);
    if (image == NULL || zarn_image_walk(image, accept_entry, NULL, &why) != 0) {
        fprintf(stderr, "%s: %s is not a usable AppImage: %s.\n", g_program, self, why);
        zarn_image_close(image);
        return 1;
    }
    handle_signals();
    int status = 0;
    const char* extract_env = getenv("APPIMAGE_EXTRACT_AND_RUN");
    if (strcmp(option, "--appimage-offset") == 0) {
        printf("%llu\n", (unsigned long long)zarn_image_offset(image));
    } else if (strcmp(option, "--appimage-extract") == 0) {
        if (zarn_image_extract(image, "squashfs-root", argc > 2 ? argv[2] : NULL, 1, &why) != 0) {
            status = fail("cannot extract the AppImage", why);
        }
    } else if (strcmp(option, "--appimage-mount") == 0) {
        status = mount_and_run(image, self, argc, argv, 1);
    } else if (strncmp(option, "--appimage-", 11) == 0 && strcmp(option, "--appimage-extract-and-run") != 0) {
        fprintf(stderr, "%s: unknown runtime option %s; --appimage-help lists them.\n", g_program, option);
        status = 1;
    } else if (strcmp(option, "--appimage-extract-and-run") == 0) {
        // The option is the runtime's own: AppRun gets the arguments after it.
        argv[1] = argv[0];
        status = extract_and_run(image, self, argc - 1, argv + 1);
    } else if (extract_env != NULL && strcmp(extract_env, "1") == 0) {
        status = extract_and_run(image, self, argc, argv);
    } else {
        status = mount_and_run(image, self, argc, argv, 0);
    }
    zarn_image_close(image);
    return status;
}
