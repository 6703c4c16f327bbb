// The SquashFS image inside an AppImage, read through libsquashfuse: opening it at its offset
// after the checks of image_checks.h, and walking or extracting its tree.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zarn_image zarn_image;

/// Opens the AppImage at `path` (or the bytes behind `fd` when it is not negative): finds the
/// ELF end, checks the superblock there and opens the SquashFS image. On failure returns NULL
/// and points *error at a text saying why.
zarn_image* zarn_image_open(const char* path, int fd, const char** error);
void zarn_image_close(zarn_image* image);
uint64_t zarn_image_offset(const zarn_image* image);
/// The libsquashfuse low-level file system (an `sqfs_ll*`) that a FUSE session serves.
void* zarn_image_fuse_fs(zarn_image* image);

/// Called for every entry of the tree, parents first; `path` is relative to the root.
/// Return 0 to go on, anything else to stop the walk with that value.
typedef int (*zarn_visit)(void* context, const char* path, unsigned mode);

/// Walks the whole tree: every entry's inode, each directory's listing, each file's block list
/// and fragment, each link's target. Returns 0, a visitor's value, or -1 when the image is
/// damaged (then *error says where).
int zarn_image_walk(zarn_image* image, zarn_visit visit, void* context, const char** error);

/// Extracts the entries whose path matches the fnmatch(3) `pattern` (all when NULL) below
/// `target`, creating directories as needed; `verbose` lists each entry on standard output.
/// Returns 0, or -1 with *error set.
int zarn_image_extract(zarn_image* image, const char* target, const char* pattern, int verbose,
                       const char** error);

#ifdef __cplusplus
}
#endif
