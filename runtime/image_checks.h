// The two checks the runtime makes on its own file before it trusts any byte of the image:
// where the ELF part ends (the appended SquashFS image starts there) and whether the SquashFS
// superblock found there describes an image that fits in the file. Pure functions on bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// Bytes needed by zarn_elf_end: the ELF64 file header.
#define ZARN_ELF_HEADER_SIZE 64
/// Bytes needed by zarn_check_superblock: the SquashFS 4.0 superblock.
#define ZARN_SUPERBLOCK_SIZE 96

/// Reads an x86-64 ELF64 little-endian file header and stores in *end the offset just past its
/// section header table, where a type-2 AppImage's SquashFS image begins. `file_size` is the
/// whole file's size. Returns NULL on success, or a text saying what is wrong.
const char* zarn_elf_end(const unsigned char* header, size_t size, uint64_t file_size, uint64_t* end);

/// Checks a SquashFS 4.0 superblock found at `offset` in a file of `file_size` bytes: magic,
/// version, block size and its logarithm, a known compressor, and that the image and each of
/// its tables lie inside the file. Returns NULL when it checks out, or a text saying why not.
const char* zarn_check_superblock(const unsigned char* superblock, size_t size, uint64_t offset,
                                  uint64_t file_size);

#ifdef __cplusplus
}
#endif
