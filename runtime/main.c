// The AppImage runtime: the ELF part of a type-2 AppImage. It finds the SquashFS image appended
// to its own file, mounts it read-only through FUSE on a private directory (or extracts it),
// runs the AppDir's AppRun with APPIMAGE, APPDIR, ARGV0 and OWD set, and passes on its status.
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/archive.h"
#include "runtime/mount.h"

#ifndef ZARN_RUNTIME_VERSION
#define ZARN_RUNTIME_VERSION "unknown"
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

// Runs APPDIR/AppRun with our arguments (less the runtime's own) and waits for it. Returns
// its exit status, or 128 plus the signal that ended it.
static int run_app_run(const char* appdir, int argc, char** argv) {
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
    const pid_t child = fork();
    if (child < 0) {
        free(args);
        return fail("cannot start AppRun", strerror(errno));
    }
    if (child == 0) {
        execv(app_run, args);
        fprintf(stderr, "%s: cannot start %s: %s.\n", g_program, app_run, strerror(errno));
        _exit(127);
    }
    g_child = child;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    g_child = 0;
    free(args);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
        status = run_app_run(mount_point, argc, argv);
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
        status = run_app_run(target, argc, argv);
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
