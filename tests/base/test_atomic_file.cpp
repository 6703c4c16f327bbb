/*
 * Runs zarn::write_file_atomic on a real file system and inspects what it leaves on disk. The
 * tests work in a fresh TempDir that is deleted with its contents afterwards. One table covers
 * writes that succeed, with the method reported and the names left in the directory; another
 * covers failures, with the exact error text. Two further tests cover the mode of a new file under
 * several umasks and a file system that runs out of space.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/atomic_file.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string read_file(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so this alone cannot tell a missing
    // file from an empty one.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_plain(const fs::path& path, const std::string& text) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Keeps the permission, set-ID and sticky bits and drops the file type: 0100640 for a regular
    // file becomes 0640. stat follows symlinks, so a link would give its target's mode.
    return st.st_mode & 07777;
}

// Names in the directory other than the ones a case made on purpose: a leftover temporary
// file shows up here.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    // Does not descend into subdirectories, so a stray file inside "sub" stays unseen here; the
    // symlink chain case lists that folder separately.
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified. Sorting makes the result comparable, and the lists it is
    // compared with must be sorted too.
    std::sort(names.begin(), names.end());
    return names;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp needs a writable string ending in XXXXXX and overwrites those six characters in
        // place, so pattern holds the real name afterwards.
        std::string pattern = (fs::temp_directory_path() / "zarn-atomic-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        m_path = pattern;
    }
    ~TempDir() {
        // The error_code overload reports failure without throwing a filesystem error; an
        // exception leaving a destructor would end the whole test program.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

struct Scenario {
    const char* name;
    // Prepares the directory and returns the path handed to write_file_atomic.
    std::function<fs::path(const fs::path& dir)> prepare;
    zarn::WriteMethod method;
    // Checks after a successful write of "new content".
    std::function<void(const fs::path& dir)> check;
    // Sorted names that must remain after the write, counting those made by prepare. One extra
    // name fails the case.
    std::vector<std::string> expected_entries;
};

class AtomicWrite : public testing::TestWithParam<Scenario> {};

TEST_P(AtomicWrite, WritesAndLeavesNoTemporaryFile) {
    const auto& scenario = GetParam();
    TempDir dir;
    // The setup runs inside dir, which stays alive until the checks below are done.
    const fs::path target = scenario.prepare(dir.path());
    const auto result = zarn::write_file_atomic(target.string(), bytes_of("new content"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, scenario.method);
    scenario.check(dir.path());
    EXPECT_EQ(entries(dir.path()), scenario.expected_entries);
}

// File names are limited to 255 bytes on the usual Linux file systems, so 250 is still valid but
// leaves only five bytes for anything a temporary name would add.
const std::string long_name(250, 'n');

INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWrite,
    testing::Values(Scenario{"NewFile",
                             [](const fs::path& d) { return d / "out.bin"; },
                             zarn::WriteMethod::Replaced,
                             [](const fs::path& d) { EXPECT_EQ(read_file(d / "out.bin"), "new content"); },
                             {"out.bin"}},
                    Scenario{"ExistingLongerFileKeepsMode",
                             [](const fs::path& d) {
                                 // The old file has 4096 bytes and the new text 11, so an old tail
                                 // left behind would show in the comparison.
                                 write_plain(d / "doc.txt", std::string(4096, 'o'));
                                 // 0640 is not what a new file gets under the common umask 022,
                                 // which is 0644, so the check can tell a kept mode from a default
                                 // one.
                                 fs::permissions(d / "doc.txt", fs::perms(0640));
                                 return d / "doc.txt";
                             },
                             zarn::WriteMethod::Replaced,
                             [](const fs::path& d) {
                                 EXPECT_EQ(read_file(d / "doc.txt"), "new content");
                                 EXPECT_EQ(mode_of(d / "doc.txt"), 0640u);
                             },
                             {"doc.txt"}},
                    Scenario{"SymlinkSurvives",
                             [](const fs::path& d) {
                                 write_plain(d / "real.txt", "old");
                                 // The link text is relative and counts from the folder that holds
                                 // the link. Resolving it against the working directory would miss
                                 // real.txt and leave it at "old".
                                 fs::create_symlink("real.txt", d / "link.txt");
                                 return d / "link.txt";
                             },
                             zarn::WriteMethod::Replaced,
                             [](const fs::path& d) {
                                 // Renaming a new file over the link itself would turn link.txt
                                 // into a regular file and leave real.txt unchanged; these three
                                 // checks would catch that.
                                 EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
                                 EXPECT_EQ(fs::read_symlink(d / "link.txt"), "real.txt");
                                 EXPECT_EQ(read_file(d / "real.txt"), "new content");
                             },
                             {"link.txt", "real.txt"}},
                    Scenario{"SymlinkChainIntoSubdirectory",
                             [](const fs::path& d) {
                                 fs::create_directory(d / "sub");
                                 write_plain(d / "sub" / "real.txt", "old");
                                 fs::create_symlink("sub/real.txt", d / "hop");
                                 // Makes two hops: link.txt points to hop by its full path, and
                                 // hop points into sub by a relative one. Both have to be followed
                                 // before the file to replace is known.
                                 fs::create_symlink(d / "hop", d / "link.txt");
                                 return d / "link.txt";
                             },
                             zarn::WriteMethod::Replaced,
                             [](const fs::path& d) {
                                 EXPECT_EQ(read_file(d / "sub" / "real.txt"), "new content");
                                 EXPECT_EQ(std::vector<std::string>{"real.txt"}, entries(d / "sub"));
                             },
                             {"hop", "link.txt", "sub"}},
                    Scenario{"DanglingSymlinkCreatesTarget",
                             [](const fs::path& d) {
                                 // made.txt does not exist yet. The write has to create it through
                                 // the link, and the method is still Replaced although there was
                                 // no old file.
                                 fs::create_symlink("made.txt", d / "link.txt");
                                 return d / "link.txt";
                             },
                             zarn::WriteMethod::Replaced,
                             [](const fs::path& d) {
                                 EXPECT_TRUE(fs::is_symlink(d / "link.txt"));
                                 EXPECT_EQ(read_file(d / "made.txt"), "new content");
                             },
                             {"link.txt", "made.txt"}},
                    Scenario{"HardLinksWrittenInPlace",
                             [](const fs::path& d) {
                                 write_plain(d / "a.txt", "old old old");
                                 // Both names share one inode. Renaming a new file over a.txt
                                 // would leave b.txt with the old text and drop the link count to
                                 // 1, so this case expects InPlace.
                                 fs::create_hard_link(d / "a.txt", d / "b.txt");
                                 return d / "a.txt";
                             },
                             zarn::WriteMethod::InPlace,
                             [](const fs::path& d) {
                                 EXPECT_EQ(read_file(d / "a.txt"), "new content");
                                 EXPECT_EQ(read_file(d / "b.txt"), "new content");
                                 EXPECT_EQ(fs::hard_link_count(d / "a.txt"), 2u);
                             },
                             {"a.txt", "b.txt"}},
                    // A name so long that no temporary name fits beside it: written in place.
                    Scenario{"NoRoomForTemporaryName",
                             [](const fs::path& d) {
                                 write_plain(d / long_name, "old");
                                 return d / long_name;
                             },
                             zarn::WriteMethod::InPlace,
                             [](const fs::path& d) { EXPECT_EQ(read_file(d / long_name), "new content"); },
                             {long_name}},
                    Scenario{"CharacterDeviceWrittenInPlace",
                             [](const fs::path&) { return fs::path("/dev/null"); },
                             zarn::WriteMethod::InPlace,
                             [](const fs::path&) {},
                             {}}),
    [](const testing::TestParamInfo<Scenario>& row) { return std::string(row.param.name); });

struct FailureCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> prepare;
    std::string message;
};

class AtomicWriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AtomicWriteFailure, AnswersTheOperatingSystemText) {
    const auto& c = GetParam();
    TempDir dir;
    const auto result = zarn::write_file_atomic(c.prepare(dir.path()).string(), bytes_of("x"));
    ASSERT_FALSE(result.has_value());
    // The whole text is compared, error number included. The numbers in the table are Linux ones;
    // 40 for a symlink loop, for example, differs on other systems.
    EXPECT_EQ(result.error().message, c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWriteFailure,
    testing::Values(FailureCase{"MissingDirectory", [](const fs::path& d) { return d / "nope" / "f.txt"; },
                                "No such file or directory (os error 2)"},
                    FailureCase{"TargetIsDirectory",
                                [](const fs::path& d) {
                                    fs::create_directory(d / "folder");
                                    return d / "folder";
                                },
                                "Is a directory (os error 21)"},
                    FailureCase{"ParentIsFile",
                                [](const fs::path& d) {
                                    // A regular file stands where a directory is needed, which
                                    // gives a different error from a missing parent.
                                    write_plain(d / "plain", "");
                                    return d / "plain" / "f.txt";
                                },
                                "Not a directory (os error 20)"},
                    FailureCase{"SymlinkLoop",
                                [](const fs::path& d) {
                                    // A symlink may be created before its target exists, so "a"
                                    // can point to "b" first and "b" back to "a" next. Following
                                    // either one never reaches a file.
                                    fs::create_symlink("b", d / "a");
                                    fs::create_symlink("a", d / "b");
                                    return d / "a";
                                },
                                "Too many levels of symbolic links (os error 40)"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST(AtomicWriteMode, NewFileGetsUmaskedDefaultMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        TempDir dir;
        // The umask belongs to the whole process. It is put back before the first assertion,
        // because a failing ASSERT returns at once and would leave the changed mask to later
        // tests.
        const mode_t previous = ::umask(mask);
        const auto result = zarn::write_file_atomic((dir.path() / "f").string(), bytes_of(""));
        ::umask(previous);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        // The masks 022, 077 and 0 must give 0644, 0600 and 0666. A temporary file created as 0600
        // and renamed without a mode change would fail for the first and the last.
        EXPECT_EQ(mode_of(dir.path() / "f"), 0666u & ~mask) << "umask " << mask;
        EXPECT_EQ(read_file(dir.path() / "f"), "");
    }
}

// A full disk must leave the existing file as it was and no temporary file behind. Needs a
// small tmpfs of its own, so it runs only where the test may mount one (root).
TEST(AtomicWriteFullDisk, ExistingTargetStaysIntact) {
    TempDir dir;
    const fs::path mount_point = dir.path() / "small";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const fs::path target = mount_point / "keep.txt";
    write_plain(target, "precious");
    // 1 MiB against a 64 KiB file system, so the space must run out during the write.
    const std::vector<std::uint8_t> big(1 << 20, 'z');
    const auto result = zarn::write_file_atomic(target.string(), big);
    // Content and names are collected while the tmpfs is mounted, since they vanish with it. The
    // assertions wait until after the unmount, because an early return would leave the mount in
    // place when TempDir tries to delete the directory.
    const std::string content = read_file(target);
    const auto names = entries(mount_point);
    ::umount(mount_point.c_str());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No space left on device (os error 28)");
    EXPECT_EQ(content, "precious");
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
}

}  // namespace
