/*
 * Decides from raw header bytes where the ELF part of a file ends and whether a plausible SquashFS
 * 4.0 superblock stands there. The end found by the first check is meant as the `offset` of the
 * second. Both read fields byte by byte, so neither alignment nor the host's byte order matters,
 * and both return NULL or a constant text.
 */
#include "runtime/image_checks.h"

// Reads a little-endian number of at most 8 bytes, starting from its last and highest byte: 0x34
// 0x12 gives 0x1234.
static uint64_t le(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// `*end` is written only on success.
const char* zarn_elf_end(const unsigned char* header, size_t size, uint64_t file_size, uint64_t* end) {
    if (size < ZARN_ELF_HEADER_SIZE) {
        return "the file is too short for an ELF header";
    }
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        return "the file does not start with an ELF header";
    }
    if (header[4] != 2 || header[5] != 1) {
        return "the ELF header is not 64-bit little-endian";
    }
    const uint64_t section_headers = le(header + 0x28, 8);
    const uint64_t entry_size = le(header + 0x3a, 2);
    const uint64_t count = le(header + 0x3c, 2);
    if (section_headers == 0 || entry_size == 0 || count == 0) {
        return "the ELF file has no section headers to mark its end";
    }
    // entry_size and count are 16-bit, so their product cannot overflow; the sum can.
    const uint64_t table = entry_size * count;
    // Subtracting after the first comparison avoids the overflowing sum. A table at 4000 with 30
    // entries of 64 bytes takes 1920 and ends at 5920; in a file of 5900 only 1900 are left, so it
    // is refused.
    if (section_headers > file_size || table > file_size - section_headers) {
        return "the ELF section headers lie beyond the end of the file";
    }
    *end = section_headers + table;
    return NULL;
}

const char* zarn_check_superblock(const unsigned char* sb, size_t size, uint64_t offset, uint64_t file_size) {
    // `offset` is compared first so that the subtraction cannot wrap.
    if (offset > file_size || size < ZARN_SUPERBLOCK_SIZE || file_size - offset < ZARN_SUPERBLOCK_SIZE) {
        return "the file ends before the SquashFS superblock";
    }
    if (le(sb, 4) != 0x73717368u) {
        return "no SquashFS magic where the image should start";
    }
    const uint64_t major = le(sb + 28, 2);
    const uint64_t minor = le(sb + 30, 2);
    if (major != 4 || minor != 0) {
        return "the SquashFS version is not 4.0";
    }
    const uint64_t block_size = le(sb + 12, 4);
    const uint64_t block_log = le(sb + 22, 2);
    // The range test comes before the shift and keeps it within 64 bits. A logarithm of 17 demands
    // a block size of 131072.
    if (block_log < 12 || block_log > 20 || block_size != (UINT64_C(1) << block_log)) {
        return "the SquashFS block size is not a power of two between 4 KiB and 1 MiB matching its logarithm";
    }
    const uint64_t compression = le(sb + 20, 2);
    if (compression < 1 || compression > 6) {
        return "the SquashFS compressor is unknown";
    }
    const uint64_t bytes_used = le(sb + 40, 8);
    if (bytes_used < ZARN_SUPERBLOCK_SIZE) {
        return "the SquashFS image is said to be smaller than its superblock";
    }
    if (bytes_used > file_size - offset) {
        // Bytes after the image are accepted; only an image that needs more than the file has left
        // is refused.
        return "the SquashFS image is larger than what follows the runtime (truncated file?)";
    }
    // id, inode and directory tables must lie inside the image; the xattr, fragment and
    // export tables may be absent (all bits set).
    static const int required[] = {48, 64, 72};
    // Table starts count from the beginning of the image, not of the file, so they are compared
    // with `bytes_used` and not with `offset`.
    for (size_t i = 0; i < sizeof required / sizeof required[0]; ++i) {
        const uint64_t start = le(sb + required[i], 8);
        if (start < ZARN_SUPERBLOCK_SIZE || start >= bytes_used) {
            return "a SquashFS table starts outside the image";
        }
    }
    static const int optional[] = {56, 80, 88};
    for (size_t i = 0; i < sizeof optional / sizeof optional[0]; ++i) {
        const uint64_t start = le(sb + optional[i], 8);
        if (start != UINT64_MAX && (start < ZARN_SUPERBLOCK_SIZE || start >= bytes_used)) {
            return "a SquashFS table starts outside the image";
        }
    }
    // Both starts were range-checked above; equal ones are refused too.
    if (le(sb + 64, 8) >= le(sb + 72, 8)) {
        return "the SquashFS inode table does not precede the directory table";
    }
    return NULL;
}
