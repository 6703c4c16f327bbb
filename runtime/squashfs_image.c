#include "runtime/squashfs_image.h"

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

#include "runtime/image_checks.h"

struct zarn_image {
    sqfs_ll ll;
    int fd;
    int owns_fd;
    uint64_t offset;
};

// Files are read in pieces of this size when walking or extracting.
enum { k_chunk = 64 * 1024 };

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
    const char* problem = NULL;
    if (fstat(fd, &info) != 0) {
        problem = "the file could not be read";
    } else if (info.st_size < ZARN_ELF_HEADER_SIZE) {
        problem = "the file is too short for an ELF header";
    } else if ((problem = read_exactly(fd, header, sizeof header, 0)) == NULL &&
               (problem = zarn_elf_end(header, sizeof header, (uint64_t)info.st_size, &offset)) == NULL) {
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
            // A failed init leaves the tables it had read (the caches come last, so they are
            // not made yet); the structure started zeroed, so unread tables free nothing.
            sqfs_table_destroy(&image->ll.fs.id_table);
            sqfs_table_destroy(&image->ll.fs.frag_table);
            sqfs_table_destroy(&image->ll.fs.export_table);
            sqfs_table_destroy(&image->ll.fs.xattr_table);
            free(image);
            image = NULL;
            problem = "the SquashFS image could not be opened (unsupported compressor or damaged tables)";
        } else if (sqfs_ll_init(&image->ll) != SQFS_OK) {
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
    sqfs_ll_destroy(&image->ll);
    if (image->owns_fd) {
        close(image->fd);
    }
    free(image);
}

uint64_t zarn_image_offset(const zarn_image* image) {
    return image->offset;
}

void* zarn_image_fuse_fs(zarn_image* image) {
    return &image->ll;
}

// Entry names come from the image: one that could leave the extraction directory is refused.
static int safe_name(const char* name, size_t size) {
    if (size == 0 || (size == 1 && name[0] == '.') || (size == 2 && name[0] == '.' && name[1] == '.')) {
        return 0;
    }
    return memchr(name, '/', size) == NULL && memchr(name, '\0', size) == NULL;
}

typedef int (*entry_fn)(void* context, sqfs* fs, const char* path, sqfs_inode* inode, unsigned mode);

// libsquashfuse trusts the offset into a metadata block that inode ids and directory inodes
// carry, and copies from before or past the block when it is larger than the block: so each
// is checked against the block's real size before the library follows it.
static int offset_in_block(sqfs* fs, uint64_t table, uint64_t block, uint64_t offset) {
    sqfs_off_t position = (sqfs_off_t)(table + block);
    sqfs_block* metadata = NULL;
    return sqfs_md_cache(fs, &position, &metadata) == SQFS_OK && offset < metadata->size;
}

static int inode_reachable(sqfs* fs, sqfs_inode_id id) {
    return offset_in_block(fs, fs->sb.inode_table_start, id >> 16, id & 0xffff);
}

static int directory_reachable(sqfs* fs, const sqfs_inode* inode) {
    return offset_in_block(fs, fs->sb.directory_table_start, inode->xtra.dir.start_block,
                           inode->xtra.dir.offset);
}

// A data or fragment block as the image describes it: the library allocates and reads the
// stored size it is given, so it must fit a block and lie inside the image.
static int block_fits(const sqfs* fs, uint64_t start, uint32_t header) {
    bool compressed = false;
    uint32_t size = 0;
    sqfs_data_header(header, &compressed, &size);
    return size <= fs->sb.block_size && start <= fs->sb.bytes_used && size <= fs->sb.bytes_used - start;
}

// Every block of a regular file fits (see block_fits). A file cannot have more blocks than the
// image has bytes, which also bounds this walk.
static int file_blocks_fit(sqfs* fs, sqfs_inode* inode) {
    if (sqfs_blocklist_count(fs, inode) > fs->sb.bytes_used) {
        return 0;
    }
    sqfs_blocklist list;
    sqfs_blocklist_init(fs, inode, &list);
    while (list.remain > 0) {
        if (sqfs_blocklist_next(&list) != SQFS_OK || !block_fits(fs, list.block, list.header)) {
            return 0;
        }
    }
    // The fragment (a file's tail in a block shared with other files) is looked up by the
    // library when the data is read; that lookup is not checked here.
    return 1;
}
// Gets an inode after checking that its id points inside its metadata block, that a
// directory's listing starts inside its block, and that a file's blocks fit.
static int get_inode(sqfs* fs, sqfs_inode_id id, sqfs_inode* inode) {
    if (!inode_reachable(fs, id) || sqfs_inode_get(fs, inode, id) != SQFS_OK) {
        return 0;
    }
    const sqfs_mode_t mode = sqfs_mode(inode->base.inode_type);
    if (S_ISDIR(mode)) {
        return directory_reachable(fs, inode);
    }
    return !S_ISREG(mode) || file_blocks_fit(fs, inode);
}

// Directories nest at most this deep; deeper is taken for a loop in a damaged image.
enum { k_max_depth = 128 };

typedef struct {
    sqfs* fs;
    entry_fn fn;
    void* context;
    const char** error;
    char path[PATH_MAX];
} tree_walk;

static int damaged(tree_walk* walk, const char* what) {
    *walk->error = what;
    return -1;
}

// Lists the directory `directory` (checked by get_inode) whose path is walk->path, of
// `length` bytes, and below it, parents before children. The directory table is read here
// rather than through libsquashfuse's reader, which trusts the stored name sizes.
static int walk_directory(tree_walk* walk, const sqfs_inode* directory, size_t length, int depth) {
    if (depth > k_max_depth) {
        return damaged(walk, "the SquashFS directories nest too deeply (a loop?)");
    }
    sqfs* fs = walk->fs;
    sqfs_md_cursor cursor = {(sqfs_off_t)(fs->sb.directory_table_start + directory->xtra.dir.start_block),
                             directory->xtra.dir.offset};
    // The stored size counts three bytes for the implicit "." and "..".
    uint64_t remaining = directory->xtra.dir.dir_size > 3 ? directory->xtra.dir.dir_size - 3 : 0;
    while (remaining > 0) {
        struct squashfs_dir_header header;
        if (remaining < sizeof header || sqfs_md_read(fs, &cursor, &header, sizeof header) != SQFS_OK ||
            header.count >= 256) {
            return damaged(walk, "a SquashFS directory is damaged");
        }
        remaining -= sizeof header;
        for (uint32_t i = 0; i <= header.count; ++i) {
            struct squashfs_dir_entry entry;
            char name[SQUASHFS_NAME_LEN + 1];
            if (remaining < sizeof entry || sqfs_md_read(fs, &cursor, &entry, sizeof entry) != SQFS_OK) {
                return damaged(walk, "a SquashFS directory is damaged");
            }
            remaining -= sizeof entry;
            const size_t name_size = (size_t)entry.size + 1;
            if (name_size > SQUASHFS_NAME_LEN || remaining < name_size ||
                sqfs_md_read(fs, &cursor, name, name_size) != SQFS_OK) {
                return damaged(walk, "a SquashFS directory is damaged");
            }
            remaining -= name_size;
            if (!safe_name(name, name_size)) {
                return damaged(walk, "the SquashFS image has an entry with an unsafe name");
            }
            const size_t start = length == 0 ? 0 : length + 1;
            if (start + name_size >= sizeof walk->path) {
                return damaged(walk, "a SquashFS path is too long");
            }
            if (length != 0) {
                walk->path[length] = '/';
            }
            memcpy(walk->path + start, name, name_size);
            walk->path[start + name_size] = '\0';
            sqfs_inode inode;
            if (!get_inode(fs, ((sqfs_inode_id)header.start_block << 16) | entry.offset, &inode)) {
                return damaged(walk, "a SquashFS inode is damaged");
            }
            const unsigned mode = (unsigned)(inode.base.mode | sqfs_mode(inode.base.inode_type));
            int result = walk->fn(walk->context, fs, walk->path, &inode, mode);
            if (result == 0 && S_ISDIR(mode)) {
                result = walk_directory(walk, &inode, start + name_size, depth + 1);
            }
            if (result != 0) {
                return result;
            }
            walk->path[length] = '\0';
        }
    }
    return 0;
}

static int traverse(sqfs* fs, entry_fn fn, void* context, const char** error) {
    sqfs_inode root;
    if (!get_inode(fs, sqfs_inode_root(fs), &root) || !S_ISDIR(sqfs_mode(root.base.inode_type))) {
        *error = "the SquashFS root directory is damaged";
        return -1;
    }
    tree_walk* walk = calloc(1, sizeof *walk);
    if (walk == NULL) {
        *error = "out of memory";
        return -1;
    }
    walk->fs = fs;
    walk->fn = fn;
    walk->context = context;
    walk->error = error;
    const int result = walk_directory(walk, &root, 0, 0);
    free(walk);
    return result;
}

typedef struct {
    zarn_visit visit;
    void* context;
    const char** error;
} walk_state;

static int walk_entry(void* context, sqfs* fs, const char* path, sqfs_inode* inode, unsigned mode) {
    walk_state* state = context;
    if (S_ISLNK(mode)) {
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
    walk_state state = {visit, context, error};
    return traverse(&image->ll.fs, walk_entry, &state, error);
}

typedef struct {
    const char* target;
    const char* pattern;
    int verbose;
    const char** error;
    char* buffer;
} extract_state;

static int join(char* out, const char* target, const char* path) {
    const int length = snprintf(out, PATH_MAX, "%s/%s", target, path);
    return length > 0 && length < PATH_MAX;
}

// Makes the directory `path`, or accepts one that is there: a real directory, never a link to
// one (an image with two entries of one name, a link and then a directory, would otherwise
// have the directory's entries written wherever the link points).
static int make_directory(const char* path) {
    struct stat info;
    return mkdir(path, 0755) == 0 || (errno == EEXIST && lstat(path, &info) == 0 && S_ISDIR(info.st_mode));
}

// mkdir -p for the parents of `full` below the extraction directory.
static int make_parents(char* full, size_t keep) {
    for (char* slash = strchr(full + keep + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
        *slash = '\0';
        const int made = make_directory(full);
        *slash = '/';
        if (!made) {
            return 0;
        }
    }
    return 1;
}

static int copy_file(sqfs* fs, sqfs_inode* inode, const char* full, unsigned mode, char* buffer) {
    const int out = open(full, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        return 0;
    }
    const sqfs_off_t size = (sqfs_off_t)inode->xtra.reg.file_size;
    int ok = 1;
    for (sqfs_off_t at = 0; ok && at < size;) {
        sqfs_off_t piece = size - at < k_chunk ? size - at : k_chunk;
        ok = sqfs_read_range(fs, inode, at, &piece, buffer) == SQFS_OK && piece > 0 &&
             write(out, buffer, (size_t)piece) == (ssize_t)piece;
        at += piece;
    }
    ok = ok && fchmod(out, mode & 07777) == 0;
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
        ok = make_directory(full) && chmod(full, (mode & 0777) | 0700) == 0;
    } else if (S_ISREG(mode)) {
        ok = copy_file(fs, inode, full, mode, state->buffer);
    } else if (S_ISLNK(mode)) {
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

int zarn_image_extract(zarn_image* image, const char* target, const char* pattern, int verbose,
                       const char** error) {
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
