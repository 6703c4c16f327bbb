#include "runtime/mount.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <squashfuse/ll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct zarn_mount {
    struct fuse_session* session;
    pthread_t thread;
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

static void keep_fuse_message(enum fuse_log_level level, const char* format, va_list args) {
    (void)level;
    vsnprintf(g_fuse_said, sizeof g_fuse_said, format, args);
    g_fuse_said[strcspn(g_fuse_said, "\n")] = '\0';
}

static void* serve(void* session) {
    fuse_session_loop(session);
    return NULL;
}

zarn_mount* zarn_mount_start(zarn_image* image, const char* program, const char* mount_point,
                             const char** error) {
    // libfuse opens /dev/fuse itself (or asks fusermount3 when not root); checking first
    // gives the common case, no FUSE at all, a plain reason.
    const int probe = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (probe < 0) {
        *error = errno == ENOENT ? "/dev/fuse does not exist" : "/dev/fuse cannot be opened";
        return NULL;
    }
    close(probe);
    fuse_set_log_func(keep_fuse_message);
    char* argv[] = {(char*)program, "-o", "ro,nodev,nosuid,subtype=zarn,fsname=zarn_appimage", NULL};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    zarn_mount* mount = calloc(1, sizeof *mount);
    if (mount == NULL) {
        *error = "out of memory";
        return NULL;
    }
    mount->session = fuse_session_new(&args, &k_operations, sizeof k_operations, zarn_image_fuse_fs(image));
    if (mount->session == NULL) {
        free(mount);
        *error = "libfuse could not start a session";
        return NULL;
    }
    if (fuse_session_mount(mount->session, mount_point) != 0) {
        fuse_session_destroy(mount->session);
        free(mount);
        *error = g_fuse_said[0] != '\0' ? g_fuse_said : "the kernel refused the FUSE mount";
        return NULL;
    }
    if (pthread_create(&mount->thread, NULL, serve, mount->session) != 0) {
        fuse_session_unmount(mount->session);
        fuse_session_destroy(mount->session);
        free(mount);
        *error = "no thread could be started to serve the mount";
        return NULL;
    }
    return mount;
}

void zarn_mount_stop(zarn_mount* mount) {
    // Unmounting detaches the mount at once (lazily, should a leftover process still hold a
    // file open). The serving thread may stay blocked until such a process lets go, so it is
    // left to end with the process instead of being joined.
    fuse_session_exit(mount->session);
    fuse_session_unmount(mount->session);
}
