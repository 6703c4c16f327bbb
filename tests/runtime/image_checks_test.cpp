/*
 * Builds ELF and SquashFS headers in memory and feeds them to two C functions: one finds where an
 * ELF file ends, the other decides whether a superblock describes an image that fits behind it.
 * Both answer with a null pointer for acceptance or an error message otherwise, which text() makes
 * comparable. The tables start from a valid header and alter a field, a byte or the file size,
 * then compare the whole message, so rewording an error means changing its rows too.
 */
#include "runtime/image_checks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using Bytes = std::array<unsigned char, 96>;

// Writes the low `count` bytes of `value`, lowest byte first, as both formats here store numbers:
// 131072 (0x20000) in 4 bytes becomes 00 00 02 00. Indexing is unchecked, so at + count must not
// exceed 96, and a count above 8 would shift by the full width of the value.
void put(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// An ELF64 header whose section header table starts at `table` with `count` entries of 64 bytes.
Bytes elf_header(std::uint64_t table, std::uint64_t count) {
    // Byte 4 is the class (2 for 64-bit) and byte 5 the byte order (1 for little-endian); the
    // tests change exactly these two to get the format refusals. Bytes not listed are zero.
    Bytes bytes{0x7f, 'E', 'L', 'F', 2, 1, 1};
    put(bytes, 0x28, table, 8);
    put(bytes, 0x3a, 64, 2);
    put(bytes, 0x3c, count, 2);
    return bytes;
}

// The superblock of a 64 KiB gzip image: 128 KiB blocks, tables in order, no xattrs or export.
Bytes superblock() {
    Bytes sb{};
    put(sb, 0, 0x73717368, 4);
    put(sb, 12, 131072, 4);
    put(sb, 20, 1, 2);
    // The block size is stored twice, and 2^17 = 131072 makes the copies agree. Changing either
    // one alone must be refused.
    put(sb, 22, 17, 2);
    put(sb, 28, 4, 2);
    put(sb, 30, 0, 2);
    // The image's length in bytes; the table starts below are offsets from the image's start and
    // must stay under it.
    put(sb, 40, 65536, 8);
    put(sb, 48, 65000, 8);
    // All bits set marks a table that is absent, so this value must pass although it exceeds the
    // image size.
    put(sb, 56, UINT64_MAX, 8);
    put(sb, 64, 1000, 8);
    put(sb, 72, 30000, 8);
    put(sb, 80, 60000, 8);
    put(sb, 88, UINT64_MAX, 8);
    return sb;
}

// Maps acceptance to the empty string, so that one comparison covers both outcomes and null never
// reaches std::string.
std::string text(const char* result) {
    return result == nullptr ? "" : result;
}

TEST(RuntimeImage, ElfEndIsPastTheSectionHeaders) {
    struct Row {
        const char* name;
        Bytes header;
        std::uint64_t file_size;
        std::string error;  // empty: accepted
        std::uint64_t end;
    };
    Bytes not_elf = elf_header(4096, 3);
    not_elf[1] = 'X';
    Bytes thirty_two_bit = elf_header(4096, 3);
    thirty_two_bit[4] = 1;
    Bytes big_endian = elf_header(4096, 3);
    big_endian[5] = 2;
    // Three entries of 64 bytes from 4096 end at 4288: a file of 4288 bytes is accepted, one of
    // 4287 refused. In the last row the sum would wrap round to 181 and seem to fit, so the check
    // must not rely on a plain addition.
    const Row rows[] = {
        {"three entries", elf_header(4096, 3), 10000, "", 4096 + 192},
        {"table ends at the file's end", elf_header(4096, 3), 4096 + 192, "", 4096 + 192},
        {"not ELF", not_elf, 10000, "the file does not start with an ELF header", 0},
        {"32-bit", thirty_two_bit, 10000, "the ELF header is not 64-bit little-endian", 0},
        {"big-endian", big_endian, 10000, "the ELF header is not 64-bit little-endian", 0},
        {"no section headers", elf_header(0, 0), 10000, "the ELF file has no section headers to mark its end",
         0},
        {"table past the file", elf_header(4096, 3), 4096 + 191,
         "the ELF section headers lie beyond the end of the file", 0},
        {"offset that would wrap", elf_header(UINT64_MAX - 10, 3), UINT64_MAX,
         "the ELF section headers lie beyond the end of the file", 0},
    };
    for (const auto& row : rows) {
        std::uint64_t end = 0;
        EXPECT_EQ(text(zarn_elf_end(row.header.data(), 64, row.file_size, &end)), row.error) << row.name;
        // `end` is compared only for accepted headers; the 0 in the other rows is a filler.
        if (row.error.empty()) {
            EXPECT_EQ(end, row.end) << row.name;
        }
    }
    std::uint64_t end = 0;
    // One byte less than an ELF64 header, with a large file size so that only the buffer's length
    // can cause the refusal.
    EXPECT_EQ(text(zarn_elf_end(elf_header(4096, 3).data(), 63, 10000, &end)),
              "the file is too short for an ELF header");
}

TEST(RuntimeImage, SuperblockMustDescribeAnImageInsideTheFile) {
    struct Row {
        const char* name;
        std::size_t at;
        std::uint64_t value;
        int count;
        std::uint64_t file_size;  // the image starts at 1000
        std::string error;
    };
    // The first rows write the magic over itself, leaving the superblock unchanged while the file
    // size varies: 66536 bytes hold the image exactly, 66535 do not. The id table at 65536 shows
    // that a table may not start at the image's end, and the inode table at 95 that it may not
    // start within the 96-byte superblock.
    const Row rows[] = {
        {"sound", 0, 0x73717368, 4, 1000 + 65536, ""},
        {"more after the image", 0, 0x73717368, 4, 1000 + 70000, ""},
        {"truncated by one byte", 0, 0x73717368, 4, 1000 + 65535,
         "the SquashFS image is larger than what follows the runtime (truncated file?)"},
        {"file ends in the superblock", 0, 0x73717368, 4, 1000 + 95,
         "the file ends before the SquashFS superblock"},
        {"magic", 0, 0x73717369, 4, 1000 + 65536, "no SquashFS magic where the image should start"},
        {"version 3", 28, 3, 2, 1000 + 65536, "the SquashFS version is not 4.0"},
        {"version 4.1", 30, 1, 2, 1000 + 65536, "the SquashFS version is not 4.0"},
        {"block size not the logarithm's", 12, 65536, 4, 1000 + 65536,
         "the SquashFS block size is not a power of two between 4 KiB and 1 MiB matching its logarithm"},
        {"block logarithm 21", 22, 21, 2, 1000 + 65536,
         "the SquashFS block size is not a power of two between 4 KiB and 1 MiB matching its logarithm"},
        {"compressor 0", 20, 0, 2, 1000 + 65536, "the SquashFS compressor is unknown"},
        {"compressor 7", 20, 7, 2, 1000 + 65536, "the SquashFS compressor is unknown"},
        {"id table past the image", 48, 65536, 8, 1000 + 65536, "a SquashFS table starts outside the image"},
        {"inode table inside the superblock", 64, 95, 8, 1000 + 65536,
         "a SquashFS table starts outside the image"},
        {"xattr table past the image", 56, 70000, 8, 1000 + 65536,
         "a SquashFS table starts outside the image"},
        {"directories before inodes", 72, 999, 8, 1000 + 65536,
         "the SquashFS inode table does not precede the directory table"},
        {"image smaller than its superblock", 40, 95, 8, 1000 + 65536,
         "the SquashFS image is said to be smaller than its superblock"},
    };
    for (const auto& row : rows) {
        Bytes sb = superblock();
        put(sb, row.at, row.value, row.count);
        EXPECT_EQ(text(zarn_check_superblock(sb.data(), sb.size(), 1000, row.file_size)), row.error)
            << row.name;
    }
    // The image would start beyond the end of the file. An unsigned 1000 - 2000 would wrap to a
    // huge remainder, so this must be caught as too little room.
    EXPECT_EQ(text(zarn_check_superblock(superblock().data(), 96, 2000, 1000)),
              "the file ends before the SquashFS superblock");
}

}  // namespace
