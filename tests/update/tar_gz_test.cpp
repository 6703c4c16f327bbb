// The update package's tar reader against archives built here byte by byte (so each fault is
// exactly the one named) and against the real tar tool's output.
#include "update/tar_gz.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"
#include "tests/update/files_support.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One tar header block; `size` is written in octal unless `raw_size` gives the field's bytes.
Bytes header(const std::string& name, std::uint64_t size, char type = '0', const std::string& prefix = {},
             std::optional<std::string> raw_size = std::nullopt) {
    // Starting from zeros leaves the unwritten fields as NUL bytes and terminates a name shorter
    // than its field.
    Bytes block(512, 0);
    // A name past 100 bytes is cut without notice, and one of exactly 100 has no NUL after it.
    // Longer paths need `prefix` or a long-name entry ahead of this one.
    std::copy(name.begin(),
              name.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(name.size(), 100)),
              block.begin());
    std::snprintf(reinterpret_cast<char*>(&block[100]), 8, "%07o", 0755);
    std::snprintf(reinterpret_cast<char*>(&block[108]), 8, "%07o", 0);
    std::snprintf(reinterpret_cast<char*>(&block[116]), 8, "%07o", 0);
    // Copied whole with no length check: the field has 12 bytes, so a longer string would run on
    // into the time field at 136.
    if (raw_size) {
        std::copy(raw_size->begin(), raw_size->end(), block.begin() + 124);
    } else {
        // Eleven octal digits and a NUL fill the field: 70000 becomes "00000210560". The largest
        // size that fits is one byte less than 8 GiB.
        std::snprintf(reinterpret_cast<char*>(&block[124]), 12, "%011llo",
                      static_cast<unsigned long long>(size));
    }
    std::snprintf(reinterpret_cast<char*>(&block[136]), 12, "%011o", 0);
    block[156] = static_cast<std::uint8_t>(type);
    // Six bytes, so the literal's own NUL is copied as the end of the magic; the two version
    // digits follow it.
    std::copy_n("ustar", 6, block.begin() + 257);
    block[263] = '0';
    block[264] = '0';
    std::copy(prefix.begin(), prefix.end(), block.begin() + 345);
    // The checksum comes last because it covers the other fields. Its own eight bytes count as
    // spaces (8 * 32 = 256) whatever they hold. The sum is at most 512 * 255 = 130560, octal
    // 377000, so six digits are enough; snprintf adds the NUL and a space fills the last byte.
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += i >= 148 && i < 156 ? ' ' : block[i];
    }
    std::snprintf(reinterpret_cast<char*>(&block[148]), 8, "%06o", sum);
    block[155] = ' ';
    return block;
}

void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// An entry: its header, its data and the padding to a whole block.
Bytes entry(const std::string& name, const std::string& data, char type = '0',
            const std::string& prefix = {}) {
    Bytes out = header(name, data.size(), type, prefix);
    out.insert(out.end(), data.begin(), data.end());
    // The outer remainder keeps data that already fills its blocks from gaining an extra one: 5
    // bytes get 507 of padding, 70000 get 144, and 0 or 512 get none.
    out.resize(out.size() + (512 - data.size() % 512) % 512, 0);
    return out;
}

// Two zero blocks mark the end of a tar archive.
Bytes end_blocks() {
    return Bytes(1024, 0);
}

Bytes gzip(const Bytes& tar) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Output sized from the bound lets one deflate call take everything. Z_STREAM_END confirms
    // that, and total_out then gives the length to cut to.
    Bytes out(deflateBound(&stream, tar.size()) + 64);
    stream.next_in = const_cast<Bytef*>(tar.data());
    stream.avail_in = static_cast<uInt>(tar.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct Outcome {
    zarn::Result<std::string> name;
    std::string contents;
};

// The empty name is a placeholder until the call returns. The sink appends each piece and reports
// success, so `contents` may hold data even when the reading ends in an error.
Outcome read(const Bytes& archive) {
    Outcome outcome{std::string(), {}};
    outcome.name = zarn::update::extract_first_appimage(archive, [&](std::span<const std::uint8_t> piece) {
        outcome.contents.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return zarn::Result<void>();
    });
    return outcome;
}

const std::string k_not_found = "binary for the current target not found in the archive";
const std::string k_damaged = "the update archive is damaged: ";

// The spoiled copies of `good` rely on its layout: the notes.txt header at 0 and its data at 512,
// the `dir/` header at 1024, the AppImage header at 1536 and its data from 2048.
TEST(TarGz, HostileArchives) {
    const std::string body(70000, 'z');
    Bytes good;
    append(good, entry("notes.txt", "hello"));
    append(good, entry("dir/", "", '5'));
    append(good, entry("dir/Zarn.AppImage", body));
    append(good, entry("later/Other.AppImage", "second"));
    append(good, end_blocks());
    const Bytes good_gz = gzip(good);

    Bytes bad_sum = good;
    bad_sum[3] ^= 0x01;  // "notes.txt" changes, its checksum does not

    Bytes huge_octal;  // 8 GiB announced, a few bytes there
    append(huge_octal, header("Zarn.AppImage", std::uint64_t{8} << 30));
    append(huge_octal, Bytes(512, 'x'));
    Bytes huge_base256;  // a base-256 size of 2^88
    // The top bit of the first byte marks a binary size. The value does not fit in 64 bits and its
    // low 64 bits are zero, so a reader that let it wrap would see an empty entry. The explicit
    // length keeps the literal's NULs.
    append(huge_base256,
           header("Zarn.AppImage", 0, '0', {}, std::string("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12)));
    Bytes garbled_size;
    // A parser that stopped at the `x` would take octal 12, which is 10 bytes, instead of refusing
    // the field.
    append(garbled_size, header("Zarn.AppImage", 0, '0', {}, std::string("12x4\0\0\0\0\0\0\0\0", 12)));

    // These names all end in `.AppImage`, so the ending cannot be what rules them out. `a/../../`
    // goes down one level and up two, which lands above the start.
    Bytes climbing;
    append(climbing, entry("../Zarn.AppImage", "up"));
    append(climbing, entry("a/../../Zarn.AppImage", "up twice"));
    append(climbing, entry("/opt/Zarn.AppImage", "absolute"));
    append(climbing, end_blocks());
    Bytes climbing_then_good = climbing;
    // Drops the two end blocks; otherwise the good entry would lie behind the archive's end mark.
    climbing_then_good.resize(climbing_then_good.size() - 1024);
    append(climbing_then_good, entry("ok/Zarn.AppImage", "contained"));
    append(climbing_then_good, end_blocks());

    // Types 2, 1 and 6 are a symbolic link, a hard link and a FIFO.
    Bytes links;
    append(links, header("Sym.AppImage", 0, '2'));
    append(links, header("Hard.AppImage", 0, '1'));
    append(links, entry("fifo.AppImage", "", '6'));
    append(links, end_blocks());

    Bytes none;
    append(none, entry("Zarn.appimage", "wrong case"));
    append(none, entry(".AppImage", "a hidden name, no extension"));
    append(none, end_blocks());

    Bytes cut_entry = good;
    // This leaves 2536 bytes, so 488 of the 70000 data bytes remain after offset 2048.
    cut_entry.resize(512 * 3 + 1000);  // inside the AppImage's data
    Bytes cut_header = good;
    cut_header.resize(512 * 2 + 300);  // inside the directory entry's header

    Bytes long_names;
    const std::string deep = std::string(120, 'd') + "/Zarn.AppImage";
    // The data of an `L` entry, here 134 bytes and a NUL, names the entry after it. `shortened`
    // has no AppImage ending, so that entry is found only if the long name replaces its own.
    append(long_names, entry("././@LongLink", deep + std::string(1, '\0'), 'L'));
    append(long_names, entry("shortened", "via GNU long name"));
    append(long_names, end_blocks());
    Bytes pax;
    const std::string record = "path=" + deep + "\n";
    // A pax record starts with its total length, which counts its own digits and the space. The
    // record is 140 bytes, so the prefix is "144 ". Adding 4 is right only while the total has
    // three digits.
    const std::string pax_data = std::to_string(record.size() + 4) + " " + record;
    append(pax, entry("PaxHeader", pax_data, 'x'));
    append(pax, entry("shortened", "via pax path"));
    append(pax, end_blocks());
    Bytes prefixed;
    append(prefixed, entry("Zarn.AppImage", "via ustar prefix", '0', "some/where"));

    // The first member has no end blocks, so the tar carries on in the second. A reader that
    // stopped after one member would miss the AppImage.
    Bytes two_members = gzip(entry("a.txt", "first member"));
    append(two_members, gzip([&] {
               Bytes rest = entry("b/Zarn.AppImage", "second member");
               append(rest, end_blocks());
               return rest;
           }()));
    Bytes trailing = good_gz;
    append(trailing, Bytes{'j', 'u', 'n', 'k'});
    Bytes truncated_gz(good_gz.begin(), good_gz.begin() + static_cast<std::ptrdiff_t>(good_gz.size() / 2));
    Bytes corrupt_gz = good_gz;
    // Byte 20 lies past the 10-byte gzip header, so the damage falls in the compressed data.
    corrupt_gz[20] ^= 0xFF;

    struct Case {
        const char* name;
        Bytes archive;
        std::string result;  // the entry's name, or the error (a prefix when ending in ": ")
        std::string contents = {};
    };
    const std::vector<Case> cases = {
        {"first AppImage entry wins", good_gz, "dir/Zarn.AppImage", body},
        {"trailing bytes after the gzip data", trailing, "dir/Zarn.AppImage", body},
        {"two gzip members", two_members, "b/Zarn.AppImage", "second member"},
        {"GNU long name", gzip(long_names), deep, "via GNU long name"},
        {"pax path", gzip(pax), deep, "via pax path"},
        {"ustar prefix, no end blocks", gzip(prefixed), "some/where/Zarn.AppImage", "via ustar prefix"},
        {"no AppImage entry", gzip(none), k_not_found},
        {"links and devices are not taken", gzip(links), k_not_found},
        {"names that climb out are not taken", gzip(climbing), k_not_found},
        {"a contained name after climbing ones", gzip(climbing_then_good), "ok/Zarn.AppImage", "contained"},
        {"bad checksum", gzip(bad_sum), k_damaged + "a header's checksum does not match"},
        {"huge octal size", gzip(huge_octal), k_damaged + "an entry is cut short"},
        {"huge base-256 size", gzip(huge_base256), k_damaged + "an entry's size field cannot be read"},
        {"garbled size", gzip(garbled_size), k_damaged + "an entry's size field cannot be read"},
        {"cut inside the entry", gzip(cut_entry), k_damaged + "an entry is cut short"},
        {"cut inside a header", gzip(cut_header), k_damaged + "a header is cut short"},
        {"truncated gzip", truncated_gz, k_damaged},
        {"corrupt gzip", corrupt_gz, k_damaged},
        {"gzip magic only", Bytes{0x1F, 0x8B, 0x08}, k_damaged},
        {"empty", Bytes{}, k_damaged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = read(c.archive);
        // The expected text itself tells the kinds of row apart: a failure row starts with the
        // damage prefix or equals the not-found message, and `contents` is compared only for the
        // others.
        const bool expect_entry = !c.result.starts_with(k_damaged) && c.result != k_not_found;
        if (expect_entry) {
            ASSERT_TRUE(outcome.name.has_value()) << outcome.name.error().message;
            EXPECT_EQ(*outcome.name, c.result);
            EXPECT_EQ(outcome.contents, c.contents);
        } else {
            ASSERT_FALSE(outcome.name.has_value()) << *outcome.name;
            // A row holding the bare prefix accepts any reason; other failures must match in full.
            if (c.result == k_damaged) {
                EXPECT_TRUE(outcome.name.error().message.starts_with(k_damaged))
                    << outcome.name.error().message;
            } else {
                EXPECT_EQ(outcome.name.error().message, c.result);
            }
        }
    }
}

TEST(TarGz, ReadsWhatTheTarToolWrites) {
    zarn::test::ScratchDir dir;
    const fs::path tree = dir.path() / "tree";
    // Past the 100 bytes of a plain name field: a GNU long name, a ustar prefix or a pax path.
    const fs::path folders = fs::path(std::string(70, 'a')) / std::string(70, 'b');
    // With the leading "./" the stored path has 170 bytes. For ustar it splits at a slash into a
    // 143-byte prefix and a 26-byte name, within that format's limits of 155 and 100.
    fs::create_directories(tree / folders);
    const auto wanted = zarn::test::pattern_bytes(3 << 20, 7);
    const fs::path deep = folders / "Zarn-1.2.3-x86_64.AppImage";
    zarn::test::write_bytes(tree / deep, wanted);
    for (const char* format : {"gnu", "ustar", "pax"}) {
        SCOPED_TRACE(format);
        const fs::path tarball = dir.path() / (std::string(format) + ".tar.gz");
        const std::string command = "tar --format=" + std::string(format) + " -czf " +
                                    zarn::test::shell_quote(tarball.string()) + " -C " +
                                    zarn::test::shell_quote(tree.string()) + " .";
        ASSERT_EQ(zarn::test::run_shell(command), 0) << command;
        const auto outcome = read(zarn::test::read_bytes(tarball));
        ASSERT_TRUE(outcome.name.has_value()) << outcome.name.error().message;
        // Archiving "." makes tar store names with a leading "./", and the reader is expected to
        // return the name as stored.
        EXPECT_EQ(*outcome.name, "./" + deep.string());
        EXPECT_EQ(outcome.contents, std::string(wanted.begin(), wanted.end()));
    }
}

TEST(TarGz, TheSinksErrorStopsTheReading) {
    Bytes tar = entry("Zarn.AppImage", std::string(300000, 'q'));
    append(tar, end_blocks());
    int calls = 0;
    const auto result = zarn::update::extract_first_appimage(gzip(tar), [&](std::span<const std::uint8_t>) {
        ++calls;
        return zarn::Result<void>(zarn::fail("disk full"));
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "disk full");
    // Counting the calls tells a reader that stops at the first refusal from one that keeps
    // passing on pieces and reports the error afterwards.
    EXPECT_EQ(calls, 1);
}

}  // namespace
