/*
 * Opens the SquashFS image that follows the ELF part of a file and offers it for a FUSE mount, a
 * checking walk or an extraction. Opening locates the end of the ELF part and checks the
 * superblock before squashfuse parses the image. Walk and extraction share one traversal that
 * passes entries to a callback; a nonzero callback result stops it and becomes the return value.
 * Failures detected here set `*error` to a constant text that must not be freed.
 */
#include "runtime/archive.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <squashfuse/ll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/image.h"

struct zarn_image {
    sqfs_ll ll;
    int fd;
    // Set when zarn_image_open opened the file itself; a descriptor that was passed in stays the
    // caller's to close.
    int owns_fd;
    uint64_t offset;
};

// Files are read in pieces of this size when walking or extracting.
enum { k_chunk = 64 * 1024 };
// The walk reads at most this much of each file: enough to reach every block kind.
static const sqfs_off_t k_walk_read_limit = 1024 * 1024;

// Fills the whole buffer or fails. pread may deliver fewer bytes than asked, so the loop goes on
// at `at + done`, and reaching the end of the file early is an error. pread also leaves the file
// position alone, which matters because `fd` may be the caller's.
static const char* read_exactly(int fd, unsigned char* buffer, size_t size, uint64_t at) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = pread(fd, buffer + done, size - done, (off_t)(at + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return "the file could not be read";
        }
        done += (size_t)got;
    }
    return NULL;
}

// A negative `fd` means that `path` is opened here; otherwise `path` is not used. `*error` is
// written only on failure, when a descriptor opened here is closed again.
zarn_image* zarn_image_open(const char* path, int fd, const char** error) {
    const int owns_fd = fd < 0;
    if (owns_fd) {
        fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            *error = "the file could not be opened";
            return NULL;
        }
    }
    struct stat info;
    unsigned char header[ZARN_ELF_HEADER_SIZE];
    unsigned char superblock[ZARN_SUPERBLOCK_SIZE];
    uint64_t offset = 0;
    // The first failing check leaves its text here and the later ones are skipped.
    const char* problem = NULL;
    if (fstat(fd, &info) != 0) {
        problem = "the file could not be read";
    } else if (info.st_size < ZARN_ELF_HEADER_SIZE) {
        problem = "the file is too short for an ELF header";
    } else if ((problem = read_exactly(fd, header, sizeof header, 0)) == NULL &&
               (problem = zarn_elf_end(header, sizeof header, (uint64_t)info.st_size, &offset)) == NULL) {
        // zarn_elf_end keeps the offset within the file, so this cannot wrap. An offset of 1640 in
        // a file of 1700 bytes leaves 60, too few for the 96-byte superblock.
        if ((uint64_t)info.st_size - offset < ZARN_SUPERBLOCK_SIZE) {
            problem = "the file ends before the SquashFS superblock (truncated file?)";
        } else if ((problem = read_exactly(fd, superblock, sizeof superblock, offset)) == NULL) {
            problem = zarn_check_superblock(superblock, sizeof superblock, offset, (uint64_t)info.st_size);
        }
    }
    zarn_image* image = NULL;
    if (problem == NULL) {
        image = calloc(1, sizeof *image);
        if (image == NULL) {
            problem = "out of memory";
        } else if (sqfs_init(&image->ll.fs, fd, (size_t)offset) != SQFS_OK) {
            free(image);
            image = NULL;
            problem = "the SquashFS image could not be opened (unsupported compressor or damaged tables)";
        } else if (sqfs_ll_init(&image->ll) != SQFS_OK) {
            // sqfs_init has succeeded by now, so what it set up is released before the memory
            // around it.
            sqfs_destroy(&image->ll.fs);
            free(image);
            image = NULL;
            problem = "the SquashFS image could not be prepared for mounting";
        }
    }
    if (image == NULL) {
        if (owns_fd) {
            close(fd);
        }
        *error = problem;
        return NULL;
    }
    image->fd = fd;
    image->owns_fd = owns_fd;
    image->offset = offset;
    return image;
}

void zarn_image_close(zarn_image* image) {
    if (image == NULL) {
        return;
    }
    // Comes before close(), because the file system reads through the descriptor.
    sqfs_ll_destroy(&image->ll);
    if (image->owns_fd) {
        close(image->fd);
    }
    free(image);
}

uint64_t zarn_image_offset(const zarn_image* image) {
    return image->offset;
}

// The result points into `image`: it must not be freed and is invalid after zarn_image_close.
void* zarn_image_fuse_fs(zarn_image* image) {
    return &image->ll;
}

// Entry names come from the image: one that could leave the extraction directory is refused.
static int safe_name(const sqfs_dir_entry* entry) {
    const char* name = sqfs_dentry_name((sqfs_dir_entry*)entry);
    const size_t size = sqfs_dentry_name_size((sqfs_dir_entry*)entry);
    if (size == 0 || (size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.')) {
        return 0;
    }
    // The search covers the stored size, since a NUL inside the name would cut it short as a C
    // string and make it name another file. A slash would add a path level.
    return memchr(name, '/', size) == NULL && memchr(name, '\0', size) == NULL;
}

// Returns 0 to go on. `mode` carries both type and permission bits; `inode` lives only for the
// duration of the call.
typedef int (*entry_fn)(void* context, sqfs* fs, const char* path, sqfs_inode* inode, unsigned mode);

static int traverse(sqfs* fs, entry_fn fn, void* context, const char** error) {
    sqfs_traverse trv;
    if (sqfs_traverse_open(&trv, fs, sqfs_inode_root(fs)) != SQFS_OK) {
        *error = "the SquashFS root directory is damaged";
        return -1;
    }
    int result = 0;
    sqfs_err err = SQFS_OK;
    while (result == 0 && sqfs_traverse_next(&trv, &err)) {
        // This step marks the end of a directory and brings no entry to handle.
        if (trv.dir_end) {
            continue;
        }
        if (!safe_name(&trv.entry)) {
            *error = "the SquashFS image has an entry with an unsafe name";
            result = -1;
            break;
        }
        sqfs_inode inode;
        if (sqfs_inode_get(fs, &inode, sqfs_dentry_inode(&trv.entry)) != SQFS_OK) {
            *error = "a SquashFS inode is damaged";
            result = -1;
            break;
        }
        // The type bits come from the inode type, so that S_ISREG and its relatives work on
        // `mode`.
        const unsigned mode = (unsigned)(inode.base.mode | sqfs_mode(inode.base.inode_type));
        result = fn(context, fs, trv.path, &inode, mode);
    }
    // sqfs_traverse_next returns false both at the normal end and on an error; only `err` tells
    // them apart. A failure from the loop keeps its own text.
    if (result == 0 && err != SQFS_OK) {
        *error = "a SquashFS directory is damaged";
        result = -1;
    }
    sqfs_traverse_close(&trv);
    return result;
}

typedef struct {
    zarn_visit visit;
    void* context;
    const char** error;
    char* buffer;
} walk_state;

// Reads the entry's data just to prove it readable, then calls the visitor, which therefore sees
// an entry only after its test. A nonzero result from the visitor ends the walk without setting
// `*error`.
static int walk_entry(void* context, sqfs* fs, const char* path, sqfs_inode* inode, unsigned mode) {
    walk_state* state = context;
    if (S_ISREG(mode)) {
        const sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
        const sqfs_off_t limit = size < k_walk_read_limit ? size : k_walk_read_limit;
        // A file of 150000 bytes is read in pieces of 65536, 65536 and 18928; one of 5 MiB stops
        // after the first 1 MiB, and an empty one is not read.
        for (sqfs_off_t at = 0; at < limit;) {
            sqfs_off_t piece = limit - at < k_chunk ? limit - at : k_chunk;
            // `piece` returns as the number of bytes read; zero must fail, or the loop would never
            // advance.
            if (sqfs_read_range(fs, inode, at, &piece, state->buffer) != SQFS_OK || piece <= 0) {
                *state->error = "a SquashFS file's data is damaged";
                return -1;
            }
            at += piece;
        }
    } else if (S_ISLNK(mode)) {
        char target[PATH_MAX];
        size_t size = sizeof target;
        if (sqfs_readlink(fs, inode, target, &size) != SQFS_OK) {
            *state->error = "a SquashFS symbolic link is damaged";
            return -1;
        }
    }
    return state->visit(state->context, path, mode);
}

int zarn_image_walk(zarn_image* image, zarn_visit visit, void* context, const char** error) {
    walk_state state = {visit, context, error, malloc(k_chunk)};
    if (state.buffer == NULL) {
        *error = "out of memory";
        return -1;
    }
    const int result = traverse(&image->ll.fs, walk_entry, &state, error);
    free(state.buffer);
    return result;
}

typedef struct {
    const char* target;
    // Matched against the path inside the image; NULL lets every path through.
    const char* pattern;
    int verbose;
    const char** error;
    char* buffer;
} extract_state;

// `out` must hold PATH_MAX bytes. snprintf returns the length it wanted, so a path that was cut
// short is refused.
static int join(char* out, const char* target, const char* path) {
    const int length = snprintf(out, PATH_MAX, "%s/%s", target, path);
    return length > 0 && length < PATH_MAX;
}

// mkdir -p for the parents of `full` below the extraction directory.
static int make_parents(char* full, size_t keep) {
    // Starts behind the target's own slash: for `out/usr/bin/zarn` with `keep` 3 it makes
    // `out/usr` and `out/usr/bin`, but neither `out` nor the last part.
    for (char* slash = strchr(full + keep + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        const int made = mkdir(full, 0755) == 0 || errno == EEXIST;
        *slash = '/';
        if (!made) {
            return 0;
        }
    }
    return 1;
}

// The file is private while it is written. The final mode is set through fchmod at the end,
// because the umask does not affect it and a later write could clear set-id bits.
static int copy_file(sqfs* fs, sqfs_inode* inode, const char* full, unsigned mode, char* buffer) {
    // O_NOFOLLOW makes the open fail when `full` is already a symbolic link, instead of writing to
    // its target.
    const int out = open(full, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        return 0;
    }
    const sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
    int ok = 1;
    for (sqfs_off_t at = 0; ok && at < size;) {
        sqfs_off_t piece = size - at < k_chunk ? size - at : k_chunk;
        // A short write counts as a failure and is not continued.
        ok = sqfs_read_range(fs, inode, at, &piece, buffer) == SQFS_OK && piece > 0 &&
             write(out, buffer, (size_t)piece) == (ssize_t)piece;
        at += piece;
    }
    ok = ok && fchmod(out, mode & 07777) == 0;
    // close() runs even after a failure, and its own error counts, as it may report a write that
    // failed late.
    return close(out) == 0 && ok;
}

static int extract_entry(void* context, sqfs* fs, const char* path, sqfs_inode* inode, unsigned mode) {
    extract_state* state = context;
    if (state->pattern != NULL && fnmatch(state->pattern, path, 0) != 0) {
        return 0;
    }
    char full[PATH_MAX];
    if (!join(full, state->target, path) || !make_parents(full, strlen(state->target))) {
        *state->error = "a directory could not be created for an extracted entry";
        return -1;
    }
    int ok = 1;
    if (S_ISDIR(mode)) {
        // Directories stay writable so their entries can be written into them.
        ok = (mkdir(full, 0755) == 0 || errno == EEXIST) && chmod(full, (mode & 0777) | 0700) == 0;
    } else if (S_ISREG(mode)) {
        ok = copy_file(fs, inode, full, mode, state->buffer);
    } else if (S_ISLNK(mode)) {
        // symlink() does not replace an existing name, so an entry left by an earlier extraction
        // is unlinked first.
        char link[PATH_MAX];
        size_t size = sizeof link;
        ok = sqfs_readlink(fs, inode, link, &size) == SQFS_OK && (unlink(full) == 0 || errno == ENOENT) &&
             symlink(link, full) == 0;
    } else {
        return 0;  // devices, fifos and sockets have no place in an AppDir
    }
    if (!ok) {
        *state->error = "an entry could not be extracted";
        return -1;
    }
    if (state->verbose) {
        printf("%s\n", full);
    }
    return 0;
}

// Stops at the first failure and leaves what was already extracted. A pattern that matches nothing
// still returns 0.
int zarn_image_extract(zarn_image* image, const char* target, const char* pattern, int verbose,
                       const char** error) {
    // Only the last part of `target` is created, so its parent must exist; an existing directory
    // is extracted into.
    if (mkdir(target, 0755) != 0 && errno != EEXIST) {
        *error = "the extraction directory could not be created";
        return -1;
    }
    extract_state state = {target, pattern, verbose, error, malloc(k_chunk)};
    if (state.buffer == NULL) {
        *error = "out of memory";
        return -1;
    }
    const int result = traverse(&image->ll.fs, extract_entry, &state, error);
    free(state.buffer);
    return result;
}
