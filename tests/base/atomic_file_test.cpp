#include "base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/row_name.hpp"
#include "tests/support/run_command.hpp"
#include "tests/support/scratch_dir.hpp"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_plain(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

// Names in the directory other than the ones a case made on purpose: a leftover temporary
// file shows up here.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

using zarn::test::ScratchDir;

struct Scenario {
    const char* name;
    // Prepares the directory and returns the path handed to write_file_atomic.
    std::function<fs::path(const fs::path& dir)> prepare;
    zarn::WriteMethod method;
    // Checks after a successful write of "new content".
    std::function<void(const fs::path& dir)> check;
    std::vector<std::string> expected_entries;
};

class AtomicWrite : public testing::TestWithParam<Scenario> {};

TEST_P(AtomicWrite, WritesAndLeavesNoTemporaryFile) {
    const auto& scenario = GetParam();
    ScratchDir dir;
    const fs::path target = scenario.prepare(dir.path());
    const auto result = zarn::write_file_atomic(target.string(), bytes_of("new content"));
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, scenario.method);
    scenario.check(dir.path());
    EXPECT_EQ(entries(dir.path()), scenario.expected_entries);
}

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
                                 write_plain(d / "doc.txt", std::string(4096, 'o'));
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
                                 fs::create_symlink("real.txt", d / "link.txt");
                                 return d / "link.txt";
                             },
                             zarn::WriteMethod::Replaced,
                             [](const fs::path& d) {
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
    zarn::test::NameField{});

struct FailureCase {
    const char* name;
    // Prepares the directory and returns the path handed to write_file_atomic, or nothing
    // when this machine cannot set the case up.
    std::function<std::optional<fs::path>(const fs::path& dir)> prepare;
    std::string message;
    std::function<void(const fs::path& target)> cleanup = [](const fs::path&) {};
};

class AtomicWriteFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(AtomicWriteFailure, AnswersTheOperatingSystemTextAndLeavesNothing) {
    const auto& c = GetParam();
    ScratchDir dir;
    const auto target = c.prepare(dir.path());
    if (!target) {
        GTEST_SKIP() << "needs root to bind-mount over the target";
    }
    const auto before = entries(dir.path());
    const auto result = zarn::write_file_atomic(target->string(), bytes_of("x"));
    c.cleanup(*target);
    EXPECT_EQ(entries(dir.path()), before);
    ASSERT_FALSE(result.has_value());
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
                                    write_plain(d / "plain", "");
                                    return d / "plain" / "f.txt";
                                },
                                "Not a directory (os error 20)"},
                    FailureCase{"SymlinkLoop",
                                [](const fs::path& d) {
                                    fs::create_symlink("b", d / "a");
                                    fs::create_symlink("a", d / "b");
                                    return d / "a";
                                },
                                "Too many levels of symbolic links (os error 40)"},
                    // A mount point cannot be renamed over: the rename itself fails, after the
                    // temporary file was written in full.
                    FailureCase{"RenameRefusedOverMountPoint",
                                [](const fs::path& d) -> std::optional<fs::path> {
                                    write_plain(d / "busy.txt", "old");
                                    write_plain(d / "source.txt", "mounted");
                                    if (::mount((d / "source.txt").c_str(), (d / "busy.txt").c_str(), nullptr,
                                                MS_BIND, nullptr) != 0) {
                                        return std::nullopt;
                                    }
                                    return d / "busy.txt";
                                },
                                "Device or resource busy (os error 16)",
                                [](const fs::path& target) { ::umount2(target.c_str(), MNT_DETACH); }}),
    zarn::test::NameField{});

TEST(AtomicWriteMode, NewFileGetsUmaskedDefaultMode) {
    for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
        ScratchDir dir;
        const mode_t previous = ::umask(mask);
        const auto result = zarn::write_file_atomic((dir.path() / "f").string(), bytes_of(""));
        ::umask(previous);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(mode_of(dir.path() / "f"), 0666u & ~mask) << "umask " << mask;
        EXPECT_EQ(read_file(dir.path() / "f"), "");
    }
}

// A full disk must leave the existing file as it was and no temporary file behind. Needs a
// small tmpfs of its own, so it runs only where the test may mount one (root).
TEST(AtomicWriteFullDisk, ExistingTargetStaysIntact) {
    ScratchDir dir;
    const fs::path mount_point = dir.path() / "small";
    fs::create_directory(mount_point);
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const fs::path target = mount_point / "keep.txt";
    write_plain(target, "precious");
    const std::vector<std::uint8_t> big(1 << 20, 'z');
    const auto result = zarn::write_file_atomic(target.string(), big);
    const std::string content = read_file(target);
    const auto names = entries(mount_point);
    ::umount(mount_point.c_str());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No space left on device (os error 28)");
    EXPECT_EQ(content, "precious");
    EXPECT_EQ(names, std::vector<std::string>{"keep.txt"});
}

// ---- Another user's view: the probe program runs as nobody, on files prepared by root ----

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

struct Owner {
    uid_t uid;
    gid_t gid;
    bool operator==(const Owner&) const = default;
};
constexpr Owner as_nobody{nobody, nogroup};
constexpr Owner as_root{0, 0};

Owner owner_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid};
}

using Command = zarn::test::CommandOutput;

Command run(const std::string& command) {
    return zarn::test::run_command(command);
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";
}

// Any file a write left beside its target: a temporary name starts with "." and the target's.
bool temporary_left(const fs::path& dir) {
    return std::ranges::any_of(entries(dir), [](const std::string& name) { return name.ends_with(".tmp"); });
}

struct PermissionCase {
    const char* name;
    mode_t dir_mode;
    Owner dir_owner;
    // The existing target, or nothing for a new file.
    std::optional<mode_t> file_mode;
    Owner file_owner;
    // Lets the writer give files away (CAP_CHOWN) without any other privilege.
    bool may_chown;
    std::string answer;
};

class AtomicWritePermissions : public testing::TestWithParam<PermissionCase> {};

TEST_P(AtomicWritePermissions, NeverReachFurtherThanAPlainOpen) {
    const auto& c = GetParam();
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root and setpriv to prepare files for another user and to run as nobody";
    }
    ScratchDir top;
    fs::permissions(top.path(), fs::perms(0755));
    const fs::path dir = top.path() / "d";
    fs::create_directory(dir);
    const fs::path target = dir / "doc.txt";
    if (c.file_mode) {
        write_plain(target, "old content");
        ASSERT_EQ(::chown(target.c_str(), c.file_owner.uid, c.file_owner.gid), 0);
        ASSERT_EQ(::chmod(target.c_str(), *c.file_mode), 0);
    }
    ASSERT_EQ(::chown(dir.c_str(), c.dir_owner.uid, c.dir_owner.gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);

    const std::string setpriv = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
    if (run(setpriv + " test -x " + quoted(top.path().string())).status != 0) {
        GTEST_SKIP() << "nobody cannot enter " << top.path()
                     << "; set TMPDIR to a directory others may enter";
    }
    const std::string caps = c.may_chown ? " --inh-caps=+chown --ambient-caps=+chown" : "";
    const auto probe = run(setpriv + caps + " " + quoted(ZARN_ATOMIC_WRITE_PROBE) + " " +
                           quoted(target.string()) + " 'new content' 2>&1");
    EXPECT_EQ(probe.out, c.answer + "\n");
    const bool written = !c.answer.starts_with("error");
    if (c.file_mode) {
        EXPECT_EQ(read_file(target), written ? "new content" : "old content");
        EXPECT_EQ(owner_of(target), c.file_owner);
        EXPECT_EQ(mode_of(target), *c.file_mode);
    } else {
        EXPECT_EQ(fs::exists(target), written);
    }
    EXPECT_FALSE(temporary_left(dir)) << testing::PrintToString(entries(dir));
}

const std::string denied = "error: Permission denied (os error 13)";

INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWritePermissions,
    testing::Values(
        PermissionCase{"OwnFile", 0755, as_nobody, 0640, as_nobody, false, "replaced"},
        PermissionCase{"ReadOnlyTarget", 0755, as_nobody, 0444, as_nobody, false, denied},
        PermissionCase{"AnotherOwnersReadableFile", 0755, as_nobody, 0644, as_root, false, denied},
        PermissionCase{"ReadOnlyDirectoryWritableTarget", 0755, as_root, 0644, as_nobody, false, "in place"},
        PermissionCase{"ReadOnlyDirectoryNewFile", 0755, as_root, std::nullopt, as_nobody, false, denied},
        PermissionCase{"AnotherOwnersWritableFile", 0755, as_nobody, 0666, as_root, false, "in place"},
        PermissionCase{"AnotherGroupsFile", 0755, as_nobody, 0664, Owner{nobody, 0}, false, "in place"},
        PermissionCase{"StickyDirectoryOwnFile", 01777, as_root, 0600, as_nobody, false, "replaced"},
        // Writing as an unprivileged user clears set-id bits; the replacement gets them back.
        PermissionCase{"OwnSetUserIdFile", 0755, as_nobody, 04755, as_nobody, false, "replaced"},
        PermissionCase{"OwnSetIdFile", 0755, as_nobody, 06775, as_nobody, false, "replaced"},
        PermissionCase{"StickyDirectoryRefusesRename", 01777, as_root, 0666, as_root, true, "in place"}),
    zarn::test::NameField{});

std::vector<std::string> lines_of(const std::string& text);

// ---- Links, as another user: the kernel decides where a write through a link may go ----

// Whether the kernel refuses to follow a link in a sticky world-writable directory that
// belongs to neither the follower nor the directory's owner (fs.protected_symlinks).
bool kernel_protects_symlinks() {
    std::ifstream in("/proc/sys/fs/protected_symlinks");
    int value = 0;
    in >> value;
    return value != 0;
}

void lchown_to(const fs::path& path, Owner owner) {
    ASSERT_EQ(::lchown(path.c_str(), owner.uid, owner.gid), 0) << path;
}

void prepare_dir(const fs::path& dir, mode_t mode, Owner owner) {
    fs::create_directory(dir);
    ASSERT_EQ(::chown(dir.c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(::chmod(dir.c_str(), mode), 0);
}

void prepare_file(const fs::path& path, const std::string& text, mode_t mode, Owner owner) {
    write_plain(path, text);
    ASSERT_EQ(::chown(path.c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

const std::string as_nobody_command = "setpriv --reuid=nobody --regid=nogroup --clear-groups";

// Skips unless this process may prepare files for another user and run the probe as nobody
// inside `top`.
bool can_run_as_nobody(const fs::path& top) {
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        return false;
    }
    fs::permissions(top, fs::perms(0755));
    return run(as_nobody_command + " test -x " + quoted(top.string())).status == 0;
}

struct LinkCase {
    const char* name;
    // Lays out `top` (root-owned, 0755) and returns the path handed to the write.
    std::function<fs::path(const fs::path& top)> prepare;
    // The probe's answer; empty: whatever the kernel's protected_symlinks setting decides,
    // "error: Permission denied" when it is on and `unprotected` when it is off.
    std::string answer;
    std::string unprotected;
    // Checks after the write, given whether it was refused.
    std::function<void(const fs::path& top, bool refused)> check;
};

class AtomicWriteLinks : public testing::TestWithParam<LinkCase> {};

TEST_P(AtomicWriteLinks, GoOnlyWhereThePlainOpenGoes) {
    const auto& c = GetParam();
    ScratchDir top;
    if (!can_run_as_nobody(top.path())) {
        GTEST_SKIP() << "needs root and setpriv, and a TMPDIR that nobody may enter";
    }
    const fs::path target = c.prepare(top.path());
    const std::string expected =
        !c.answer.empty() ? c.answer : (kernel_protects_symlinks() ? denied : c.unprotected);
    const auto probe = run(as_nobody_command + " " + quoted(ZARN_ATOMIC_WRITE_PROBE) + " " +
                           quoted(target.string()) + " 'new content' 2>&1");
    EXPECT_EQ(probe.out, expected + "\n");
    c.check(top.path(), expected.starts_with("error"));
    for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWriteLinks,
    testing::Values(
        // Another user's link in a sticky world-writable directory, to a file the writer owns
        // elsewhere: only the kernel's rule stands between the two.
        LinkCase{"StickyDirectoryLinkOfAnotherUser",
                 [](const fs::path& base) {
                     prepare_dir(base / "shared", 01777, as_root);
                     prepare_dir(base / "own", 0755, as_nobody);
                     prepare_file(base / "own" / "doc.txt", "old content", 0644, as_nobody);
                     fs::create_symlink(base / "own" / "doc.txt", base / "shared" / "link");
                     lchown_to(base / "shared" / "link", as_root);
                     return base / "shared" / "link";
                 },
                 "", "replaced",
                 [](const fs::path& base, bool refused) {
                     EXPECT_EQ(read_file(base / "own" / "doc.txt"), refused ? "old content" : "new content");
                     EXPECT_TRUE(fs::is_symlink(base / "shared" / "link"));
                     EXPECT_EQ(owner_of(base / "own" / "doc.txt"), as_nobody);
                 }},
        // The same with a dangling link: refused, nothing is created where it points.
        LinkCase{"StickyDirectoryDanglingLinkOfAnotherUser",
                 [](const fs::path& base) {
                     prepare_dir(base / "shared", 01777, as_root);
                     prepare_dir(base / "own", 0755, as_nobody);
                     fs::create_symlink(base / "own" / "autostart.desktop", base / "shared" / "link");
                     lchown_to(base / "shared" / "link", as_root);
                     return base / "shared" / "link";
                 },
                 "", "replaced",
                 [](const fs::path& base, bool refused) {
                     EXPECT_EQ(fs::exists(base / "own" / "autostart.desktop"), !refused);
                     EXPECT_EQ(entries(base / "own").size(), refused ? 0u : 1u);
                 }},
        // A dangling link into a directory the writer may not write: the open's own refusal.
        LinkCase{"DanglingLinkIntoAnUnwritableDirectory",
                 [](const fs::path& base) {
                     prepare_dir(base / "locked", 0755, as_root);
                     prepare_dir(base / "own", 0755, as_nobody);
                     fs::create_symlink(base / "locked" / "new.txt", base / "own" / "link");
                     lchown_to(base / "own" / "link", as_nobody);
                     return base / "own" / "link";
                 },
                 denied, "",
                 [](const fs::path& base, bool) {
                     EXPECT_TRUE(entries(base / "locked").empty());
                     EXPECT_TRUE(fs::is_symlink(base / "own" / "link"));
                 }},
        // The writer's own dangling link in its own directory: the plain open creates the
        // target, and so does the write.
        LinkCase{"OwnDanglingLinkCreatesTheTarget",
                 [](const fs::path& base) {
                     prepare_dir(base / "own", 0755, as_nobody);
                     fs::create_symlink("made.txt", base / "own" / "link");
                     lchown_to(base / "own" / "link", as_nobody);
                     return base / "own" / "link";
                 },
                 "replaced", "",
                 [](const fs::path& base, bool) {
                     EXPECT_EQ(read_file(base / "own" / "made.txt"), "new content");
                     EXPECT_EQ(owner_of(base / "own" / "made.txt"), as_nobody);
                     EXPECT_TRUE(fs::is_symlink(base / "own" / "link"));
                 }},
        // A link to a writable file in a directory the writer may not write: no temporary file
        // can go beside the file, so it is written in place, and the link stays a link.
        LinkCase{"LinkToAFileInAnUnwritableDirectory",
                 [](const fs::path& base) {
                     prepare_dir(base / "locked", 0755, as_root);
                     prepare_file(base / "locked" / "doc.txt", "old content", 0644, as_nobody);
                     prepare_dir(base / "own", 0755, as_nobody);
                     fs::create_symlink(base / "locked" / "doc.txt", base / "own" / "link");
                     lchown_to(base / "own" / "link", as_nobody);
                     return base / "own" / "link";
                 },
                 "in place", "",
                 [](const fs::path& base, bool) {
                     EXPECT_EQ(read_file(base / "locked" / "doc.txt"), "new content");
                     EXPECT_EQ(entries(base / "locked"), std::vector<std::string>{"doc.txt"});
                     EXPECT_TRUE(fs::is_symlink(base / "own" / "link"));
                 }},
        // A link to a file the writer may read but not write: refused, as by the plain open.
        LinkCase{"LinkToAnotherUsersReadOnlyFile",
                 [](const fs::path& base) {
                     prepare_dir(base / "own", 0755, as_nobody);
                     prepare_file(base / "own" / "theirs.txt", "old content", 0644, as_root);
                     fs::create_symlink("theirs.txt", base / "own" / "link");
                     lchown_to(base / "own" / "link", as_nobody);
                     return base / "own" / "link";
                 },
                 denied, "",
                 [](const fs::path& base, bool) {
                     EXPECT_EQ(read_file(base / "own" / "theirs.txt"), "old content");
                     EXPECT_EQ(owner_of(base / "own" / "theirs.txt"), as_root);
                 }}),
    zarn::test::NameField{});

// The link is swapped while the write is under way (held at the temporary file's fsync): the
// replacement still lands on the file that was opened, in its directory, and the file the
// link points to now is untouched.
TEST(AtomicWriteLinkSwapped, ReplacementGoesToTheFileThatWasOpened) {
    ScratchDir top;
    if (!can_run_as_nobody(top.path())) {
        GTEST_SKIP() << "needs root and setpriv, and a TMPDIR that nobody may enter";
    }
    const fs::path own = top.path() / "own";
    const fs::path other = top.path() / "other";
    prepare_dir(own, 0755, as_nobody);
    prepare_dir(other, 0755, as_nobody);
    prepare_file(own / "chosen.txt", "chosen before", 0644, as_nobody);
    prepare_file(other / "else.txt", "else before", 0644, as_nobody);
    const fs::path link = own / "link";
    fs::create_symlink(own / "chosen.txt", link);
    lchown_to(link, as_nobody);
    const fs::path log = top.path() / "calls.log";
    const fs::path release = top.path() / "release";
    prepare_file(log, "", 0666, as_nobody);

    Command probe;
    std::thread writer([&] {
        probe = run(as_nobody_command + " env ZARN_SHIM_LOG=" + quoted(log.string()) +
                    " ZARN_SHIM_HOLD_FSYNC=" + quoted(own.string()) + " ZARN_SHIM_RELEASE=" +
                    quoted(release.string()) + " LD_PRELOAD=" + quoted(ZARN_SYSCALL_SHIM) + " " +
                    quoted(ZARN_ATOMIC_WRITE_PROBE) + " " + quoted(link.string()) + " 'new content' 2>&1");
    });
    bool held = false;
    for (int i = 0; i < 500 && !held; ++i) {
        held = read_file(log).find("fsync-held ") != std::string::npos;
        if (!held) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    fs::remove(link);
    fs::create_symlink(other / "else.txt", link);
    write_plain(release, "");
    writer.join();
    ASSERT_TRUE(held) << read_file(log);
    EXPECT_EQ(probe.out, "replaced\n");
    EXPECT_EQ(read_file(own / "chosen.txt"), "new content");
    EXPECT_EQ(read_file(other / "else.txt"), "else before");
    EXPECT_EQ(fs::read_symlink(link), other / "else.txt");
    EXPECT_EQ(entries(own), (std::vector<std::string>{"chosen.txt", "link"}));
}

// What the write opens, seen through the shim: the path it was given, link and all, so the
// kernel follows the link and applies its rules. The link is never read by the write itself,
// and the file it points to is never opened by name. Holds whatever protected_symlinks says.
TEST(AtomicWriteCalls, TheLinkPathItselfIsOpened) {
    ScratchDir dir;
    fs::create_directory(dir.path() / "sub");
    write_plain(dir.path() / "sub" / "real.txt", "old");
    const fs::path link = dir.path() / "link.txt";
    fs::create_symlink(dir.path() / "sub" / "real.txt", link);
    const fs::path log = dir.path() / "calls.log";
    const auto probe = run("ZARN_SHIM_LOG=" + quoted(log.string()) +
                           " ZARN_SHIM_LOG_OPENS=1 LD_PRELOAD=" + quoted(ZARN_SYSCALL_SHIM) + " " +
                           quoted(ZARN_ATOMIC_WRITE_PROBE) + " " + quoted(link.string()) + " 'new content'");
    ASSERT_EQ(probe.out, "replaced\n");
    EXPECT_EQ(read_file(dir.path() / "sub" / "real.txt"), "new content");
    EXPECT_TRUE(fs::is_symlink(link));
    const auto calls = lines_of(read_file(log));
    const auto first_open =
        std::ranges::find_if(calls, [](const std::string& l) { return l.starts_with("open "); });
    ASSERT_NE(first_open, calls.end()) << testing::PrintToString(calls);
    EXPECT_EQ(*first_open, "open " + link.string()) << testing::PrintToString(calls);
    const std::string real = (dir.path() / "sub" / "real.txt").string();
    for (const auto& line : calls) {
        EXPECT_NE(line, "readlink " + link.string());
        EXPECT_NE(line, "open " + real);
        EXPECT_NE(line, "openat " + real);
    }
    // The replacement is renamed over the opened file's own name, in its own directory.
    const auto rename_at =
        std::ranges::find_if(calls, [](const std::string& l) { return l.starts_with("rename "); });
    ASSERT_NE(rename_at, calls.end()) << testing::PrintToString(calls);
    EXPECT_TRUE(rename_at->ends_with(" " + real)) << *rename_at;
}

// ---- A rename refused by a rule the writer could not see beforehand, through the shim ----

struct RefusedRenameCase {
    const char* name;
    const char* error;  // what the shim makes rename fail with
    bool existing;      // whether the target is there before the write
    std::string answer;
    std::optional<std::string> content_after;  // nothing: no file
};

class AtomicWriteRefusedRename : public testing::TestWithParam<RefusedRenameCase> {};

// A refusal of privileges (a security module, say) came after a plain open of the target
// succeeded, so the plain write is the answer; any other refusal fails the write. Either way
// the temporary file goes.
TEST_P(AtomicWriteRefusedRename, WritesInPlaceOnlyWherePrivilegesRefusedIt) {
    const auto& c = GetParam();
    ScratchDir dir;
    const fs::path target = dir.path() / "doc.txt";
    if (c.existing) {
        write_plain(target, "old");
    }
    const auto probe =
        run(std::string("ZARN_SHIM_REFUSE_RENAME=") + c.error + " LD_PRELOAD=" + quoted(ZARN_SYSCALL_SHIM) +
            " " + quoted(ZARN_ATOMIC_WRITE_PROBE) + " " + quoted(target.string()) + " 'new content'");
    EXPECT_EQ(probe.out, c.answer + "\n");
    if (c.content_after) {
        EXPECT_EQ(read_file(target), *c.content_after);
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"doc.txt"});
    } else {
        EXPECT_EQ(entries(dir.path()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtomicWriteRefusedRename,
    testing::Values(RefusedRenameCase{"NotPermitted", "EPERM", true, "in place", "new content"},
                    RefusedRenameCase{"AccessDenied", "EACCES", true, "in place", "new content"},
                    RefusedRenameCase{"OtherError", "EXDEV", true,
                                      "error: Invalid cross-device link (os error 18)", "old"},
                    RefusedRenameCase{"NewFileNotPermitted", "EPERM", false,
                                      "error: Operation not permitted (os error 1)", std::nullopt}),
    zarn::test::NameField{});

// ---- The order of the calls that make the replacement durable, seen through a preloaded shim ----

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(AtomicWriteCalls, TemporaryIsPrivateThenSyncedBeforeTheRenameAndTheDirectoryAfter) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the target another owner";
    }
    ScratchDir dir;
    const fs::path target = dir.path() / "doc.txt";
    const fs::path log = dir.path() / "calls.log";
    write_plain(target, "old");
    ASSERT_EQ(::chown(target.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);

    const auto probe =
        run("umask 022; ZARN_SHIM_LOG=" + quoted(log.string()) + " LD_PRELOAD=" + quoted(ZARN_SYSCALL_SHIM) +
            " " + quoted(ZARN_ATOMIC_WRITE_PROBE) + " " + quoted(target.string()) + " 'new content'");
    ASSERT_EQ(probe.out, "replaced\n");
    EXPECT_EQ(read_file(target), "new content");

    const auto calls = lines_of(read_file(log));
    const auto rename_at =
        std::ranges::find_if(calls, [](const std::string& l) { return l.starts_with("rename "); });
    ASSERT_NE(rename_at, calls.end()) << testing::PrintToString(calls);
    // "rename <temporary> <target>"
    const std::string rest = rename_at->substr(7);
    const std::string temporary = rest.substr(0, rest.find(' '));
    EXPECT_EQ(rest.substr(temporary.size() + 1), target.string());

    const auto index_of = [&](const std::string& line) {
        return std::ranges::find(calls, line) - calls.begin();
    };
    const auto rename_index = rename_at - calls.begin();
    // Created private, and owned and moded like the target before any byte went in.
    EXPECT_EQ(index_of("fchmod " + temporary + " 600"), 0) << testing::PrintToString(calls);
    EXPECT_EQ(index_of("write " + temporary + " 640 65534 65534"), 1) << testing::PrintToString(calls);
    EXPECT_LT(index_of("fsync " + temporary), rename_index) << testing::PrintToString(calls);
    const auto directory_sync = index_of("fsync " + dir.path().string());
    EXPECT_GT(directory_sync, rename_index) << testing::PrintToString(calls);
    EXPECT_LT(directory_sync, static_cast<std::ptrdiff_t>(calls.size())) << testing::PrintToString(calls);
}

}  // namespace
