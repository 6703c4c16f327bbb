// Serving the image read-only through FUSE on a mount point, from a thread of this process, and
// a watcher process that cleans up should this process be killed outright.
#pragma once

#include <sys/types.h>

#include "runtime/squashfs_image.h"

typedef struct zarn_mount zarn_mount;

/// Mounts `image` read-only on the existing empty directory `mount_point` and starts serving
/// it. On failure returns NULL with *error set to the one-line reason (FUSE missing, no
/// fusermount3, the mount refused, with what libfuse or fusermount3 said); nothing of theirs
/// reaches standard error. A watcher process is started with the mount: if this process ends
/// without zarn_mount_stop (SIGKILL), it ends the program named by zarn_mount_watch_child and
/// unmounts.
zarn_mount* zarn_mount_start(zarn_image* image, const char* program, const char* mount_point,
                             const char** error);

/// Tells the watcher the pid of the program that runs from the mount.
void zarn_mount_watch_child(zarn_mount* mount, pid_t child);

/// Unmounts and stops serving. The mount is gone from the mount table when this returns, and
/// the watcher has ended.
void zarn_mount_stop(zarn_mount* mount);
