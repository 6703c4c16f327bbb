// Serving the image read-only through FUSE on a mount point, from a thread of this process.
#pragma once

#include "runtime/archive.h"

typedef struct zarn_mount zarn_mount;

/// Mounts `image` read-only on the existing empty directory `mount_point` and starts serving
/// it. On failure returns NULL with *error set to the reason (FUSE missing, mount refused).
zarn_mount* zarn_mount_start(zarn_image* image, const char* program, const char* mount_point,
                             const char** error);

/// Unmounts and stops serving. The mount is gone from the mount table when this returns.
void zarn_mount_stop(zarn_mount* mount);
