/*
 * Checks that installing a package replaces the AppImage as a whole or leaves the old one as it
 * was. The fixture gives each test its own directory with an old file of known content and mode; a
 * test then calls install_package directly, or runs a probe program in a child process when system
 * calls must fail or the process must be killed. Afterwards it compares the content and mode at
 * the path and usually counts the staging directories left behind. The last tests check the pure
 * decisions: which staging directories are abandoned and which locations are tried.
 */
#include "update/package_install.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "tests/update/files_support.hpp"

namespace {

namespace fs = std::filesystem;
using zarn::test::pattern_bytes;
using zarn::test::read_bytes;
using zarn::test::shell_quote;
using zarn::test::write_bytes;
using zarn::test::write_text;

// The mask keeps the set-user-ID, set-group-ID and sticky bits beside the nine permission bits, so
// a mode such as 04777 cannot pass for 0777. If stat fails, the test is marked failed and the
// zeroed struct gives mode 0.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Entries whose name starts with the staging prefix, left behind in `dir`.
std::size_t staging_dirs_in(const fs::path& dir) {
    std::size_t count = 0;
    // The iterator throws when the directory is missing, so callers pass one that exists.
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().starts_with(zarn::update::k_staging_prefix)) {
            ++count;
        }
    }
    return count;
}

// A tmpfs mounted for one test, so that staging locations lie on another device than the
// AppImage, or on a small file system that fills up. Needs root; otherwise `error` says why.
class TmpfsMount {
public:
    // Leaves an error instead of throwing, so the test can skip. The directory is created even
    // when the mount is not, and m_mounted turns true only after mount succeeds.
    TmpfsMount(const fs::path& where, std::string_view size) : m_path(where) {
        fs::create_directories(m_path);
        if (::geteuid() != 0) {
            m_error = "mounting a tmpfs needs root; run this test as root to cover it";
            return;
        }
        const std::string options = "size=" + std::string(size) + ",mode=0755";
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            m_error = "cannot mount a tmpfs here: " + zarn::errno_text(errno);
            return;
        }
        m_mounted = true;
    }
    // A detached unmount works even while something still holds the file system open. Tests keep
    // the mount as a local variable, so it is gone before the fixture's m_dir is destroyed.
    ~TmpfsMount() {
        if (m_mounted) {
            ::umount2(m_path.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same path a second time.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
    bool m_mounted = false;
    std::optional<std::string> m_error;
};

// Has to be a macro: GTEST_SKIP returns from the function it stands in, and from a helper function
// the test body would carry on. The do-while makes it a single statement that takes a semicolon.
#define SKIP_UNLESS_MOUNTED(mount)            \
    do {                                      \
        if ((mount).error()) {                \
            GTEST_SKIP() << *(mount).error(); \
        }                                     \
    } while (false)

// Holds a fresh directory and old AppImage for each test. Tests may point m_app at another path,
// as the full-disk test does, and expect_old_intact then follows it.
class Install : public testing::Test {
protected:
    void SetUp() override {
        m_app = m_dir.path() / "Zarn.AppImage";
        m_old = pattern_bytes(300000, 1);
        write_bytes(m_app, m_old);
        // Set explicitly after writing, so the umask has no say. 0751 gives group and others
        // different rights, which makes it easy to tell from common defaults such as 0755 or 0600.
        fs::permissions(m_app, static_cast<fs::perms>(0751));
    }

    // The old AppImage is still there: complete, with its bits, executable.
    void expect_old_intact() {
        EXPECT_EQ(read_bytes(m_app), m_old);
        EXPECT_EQ(mode_of(m_app), 0751U);
        EXPECT_EQ(::access(m_app.c_str(), X_OK), 0);
    }

    // Builds a gzip tar with the real tar tool from files under a staging tree.
    fs::path make_tarball(const std::vector<std::string>& members, const std::string& name) {
        // The tarball lies beside the tree, not in it, so it cannot end up in itself. The caller
        // must have created the tree first.
        const fs::path tarball = m_dir.path() / name;
        std::string command = "tar -czf " + shell_quote(tarball.string()) + " -C " +
                              shell_quote((m_dir.path() / "tree").string());
        // tar stores the members in the order given here, which matters to tests about the first
        // matching entry.
        for (const auto& member : members) {
            command += " " + shell_quote(member);
        }
        EXPECT_EQ(zarn::test::run_shell(command), 0) << command;
        return tarball;
    }

    zarn::test::ScratchDir m_dir;
    fs::path m_app;
    std::vector<std::uint8_t> m_old;
};

TEST_F(Install, PlainPackageReplacesTheFileAndKeepsItsPermissionBits) {
    // Differs from the old file in length and pattern (500000 bytes against 300000), so a leftover
    // or partly overwritten file would show.
    const auto package = pattern_bytes(500000, 9);
    const auto result = zarn::update::install_package(m_app, package, {m_dir.path()});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_bytes(m_app), package);
    EXPECT_EQ(mode_of(m_app), 0751U);
    EXPECT_EQ(staging_dirs_in(m_dir.path()), 0U);
}

TEST_F(Install, EmptyPlainPackageIsWrittenAsAnEmptyFile) {
    // An empty package is not an error at this level: the install succeeds and the mode is still
    // carried over.
    const auto result = zarn::update::install_package(m_app, {}, {m_dir.path()});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_TRUE(read_bytes(m_app).empty());
    EXPECT_EQ(mode_of(m_app), 0751U);
}

TEST_F(Install, TarballGivesItsFirstAppImageEntryFromAnySubdirectory) {
    const fs::path tree = m_dir.path() / "tree";
    fs::create_directories(tree / "sub" / "dir");
    fs::create_directories(tree / "later");
    fs::create_directories(tree / "Folder.AppImage");  // a directory entry: skipped
    write_text(tree / "NotAnAppImage", "only the extension counts");
    write_text(tree / "readme.txt", "notes");
    fs::create_symlink("readme.txt", tree / "Link.AppImage");  // a symlink entry: skipped
    const auto wanted = pattern_bytes(200000, 3);
    write_bytes(tree / "sub" / "dir" / "Zarn.AppImage", wanted);
    fs::permissions(tree / "sub" / "dir" / "Zarn.AppImage", static_cast<fs::perms>(0755));
    write_text(tree / "later" / "Other.AppImage", "second match");
    // The order is the point of the test. Four entries that must not match come first, then "sub"
    // with the wanted file two levels down, and "later" holds a second match that would win only
    // if the search did not stop at the first.
    const fs::path tarball = make_tarball(
        {"NotAnAppImage", "readme.txt", "Folder.AppImage", "Link.AppImage", "sub", "later"}, "p.tar.gz");

    const auto result = zarn::update::install_package(m_app, read_bytes(tarball), {m_dir.path()});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_bytes(m_app), wanted);
    EXPECT_EQ(mode_of(m_app), 0751U);  // the old file's bits, not the entry's 0755
    EXPECT_EQ(staging_dirs_in(m_dir.path()), 0U);
}

TEST_F(Install, UpdatesNeverWidenTheMode) {
    const fs::path tree = m_dir.path() / "tree";
    fs::create_directories(tree);
    const auto wanted = pattern_bytes(4000, 5);
    write_bytes(tree / "Zarn.AppImage", wanted);
    // The archive claims more than the old file allows: read and run for everyone, set-user-ID.
    fs::permissions(tree / "Zarn.AppImage", static_cast<fs::perms>(04777));
    // The archive is read into memory once and used by two of the cases; the plain cases install
    // the same content without a tar around it.
    const auto tarball = read_bytes(make_tarball({"Zarn.AppImage"}, "wide.tar.gz"));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        unsigned old_mode;
    };
    const std::vector<Case> cases = {
        {"archive, 0750", tarball, 0750},
        {"plain, 0750", wanted, 0750},
        {"archive, 0700", tarball, 0700},
        {"plain, 0700", wanted, 0700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round sets the mode that must survive. With 0750 the result must be 0750, although
        // the archive entry says 04777.
        fs::permissions(m_app, static_cast<fs::perms>(c.old_mode));
        const auto result = zarn::update::install_package(m_app, c.package, {m_dir.path()});
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(read_bytes(m_app), wanted);
        EXPECT_EQ(mode_of(m_app), c.old_mode);
    }
}

TEST_F(Install, FailuresLeaveTheOldFileInPlace) {
    const fs::path tree = m_dir.path() / "tree";
    fs::create_directories(tree);
    write_text(tree / "NotAnAppImage", "x");
    write_text(tree / "Zarn.appimage", "wrong case");
    // Neither name ends in exactly ".AppImage": one has no dot before it, the other is in lower
    // case.
    const fs::path no_entry = make_tarball({"NotAnAppImage", "Zarn.appimage"}, "none.tar.gz");
    // Begins like gzip data and then breaks off, so it has to fail in the archive reader and must
    // not be installed as a plain file.
    std::vector<std::uint8_t> broken_gzip = {0x1F, 0x8B, 0x08, 0x00, 0x01, 0x02, 0x03};

    struct Case {
        const char* name;
        std::vector<std::uint8_t> package;
        std::vector<fs::path> locations;
        std::string expected;  // empty: the archive reader's own text, whatever it is
    };
    // The locations are part of each case: a missing one gives the text of the operating system,
    // while an empty list ends like a list in which no location shares the AppImage's file system.
    const std::vector<Case> cases = {
        {"archive without an AppImage",
         read_bytes(no_entry),
         {m_dir.path()},
         "binary for the current target not found in the archive"},
        {"broken gzip", broken_gzip, {m_dir.path()}, ""},
        {"staging location missing",
         pattern_bytes(10, 0),
         {m_dir.path() / "missing"},
         "No such file or directory (os error 2)"},
        {"no location at all",
         pattern_bytes(10, 0),
         {},
         "temp directory is not on the same mount point as the AppImage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = zarn::update::install_package(m_app, c.package, c.locations);
        ASSERT_FALSE(result.has_value());
        // The reader's wording is left open, but it must say something and must not claim that a
        // readable archive merely lacked the entry.
        if (c.expected.empty()) {
            EXPECT_FALSE(result.error().message.empty());
            EXPECT_NE(result.error().message, "binary for the current target not found in the archive");
        } else {
            EXPECT_EQ(result.error().message, c.expected);
        }
        // The cases share one old file, so this also confirms that the next case starts from the
        // untouched state.
        expect_old_intact();
        EXPECT_EQ(staging_dirs_in(m_dir.path()), 0U);
    }
}

TEST_F(Install, MissingTargetGivesTheOsText) {
    // The staging location exists here, so the error can only come from the missing target.
    const auto result =
        zarn::update::install_package(m_dir.path() / "gone.AppImage", pattern_bytes(10, 0), {m_dir.path()});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
}

TEST_F(Install, OtherFileSystemsAreSkippedForTheDirectoryBesideTheAppImage) {
    TmpfsMount tmp(m_dir.path() / "tmpfs-tmp", "8m");
    SKIP_UNLESS_MOUNTED(tmp);
    TmpfsMount cache(m_dir.path() / "tmpfs-cache", "8m");
    SKIP_UNLESS_MOUNTED(cache);
    // The home argument has no effect because a cache directory is given. The order matters: the
    // two tmpfs mounts come before the directory of the AppImage.
    const auto locations =
        zarn::update::temp_locations(tmp.path().c_str(), cache.path().c_str(), "/home/nobody", m_app);
    ASSERT_EQ(locations, (std::vector<fs::path>{tmp.path(), cache.path(), m_dir.path()}));
    const auto package = pattern_bytes(400000, 5);
    // A rename cannot cross file systems, so both mounts must be passed over. Each has 8 MiB for a
    // package of 400000 bytes, so lack of space is not what rules them out.
    const auto result = zarn::update::install_package(m_app, package, locations);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_bytes(m_app), package);
    EXPECT_EQ(staging_dirs_in(tmp.path()), 0U);
    EXPECT_EQ(staging_dirs_in(cache.path()), 0U);
    EXPECT_EQ(staging_dirs_in(m_dir.path()), 0U);
}

TEST_F(Install, OnlyOtherFileSystemsGiveTheMountPointText) {
    TmpfsMount tmp(m_dir.path() / "tmpfs-tmp", "8m");
    SKIP_UNLESS_MOUNTED(tmp);
    // With no location on the AppImage's own file system there is nothing to fall back on, and the
    // install must fail rather than copy over the old file.
    const auto result = zarn::update::install_package(m_app, pattern_bytes(10, 0), {tmp.path()});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "temp directory is not on the same mount point as the AppImage");
    expect_old_intact();
    EXPECT_EQ(staging_dirs_in(tmp.path()), 0U);
}

TEST_F(Install, MissingCacheDirectoryEndsTheInstallWithTheOsText) {
    TmpfsMount tmp(m_dir.path() / "tmpfs-tmp", "8m");
    SKIP_UNLESS_MOUNTED(tmp);
    const fs::path missing_cache = m_dir.path() / "no-such-cache";
    // The two kinds of unusable location are treated differently: the tmpfs is on another device
    // and is skipped, but the missing cache directory is an error that ends the search before the
    // third location.
    const auto locations =
        zarn::update::temp_locations(tmp.path().c_str(), missing_cache.c_str(), nullptr, m_app);
    const auto result = zarn::update::install_package(m_app, pattern_bytes(10, 0), locations);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No such file or directory (os error 2)");
    expect_old_intact();
    // The directory beside the AppImage was not tried.
    EXPECT_EQ(staging_dirs_in(m_dir.path()), 0U);
}

TEST_F(Install, FullDiskLeavesTheOldFileComplete) {
    TmpfsMount small(m_dir.path() / "small", "1m");
    SKIP_UNLESS_MOUNTED(small);
    // Moves the target onto the small mount, so that staging there passes the device check and the
    // write itself is what fails.
    m_app = small.path() / "Zarn.AppImage";
    write_bytes(m_app, m_old);
    fs::permissions(m_app, static_cast<fs::perms>(0751));
    // The old file takes 300000 bytes of the 1 MiB, and the package is 2 << 20 = 2097152 bytes, so
    // the staged copy cannot fit.
    const auto result = zarn::update::install_package(m_app, pattern_bytes(2 << 20, 4), {small.path()});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "No space left on device (os error 28)");
    expect_old_intact();
    EXPECT_EQ(staging_dirs_in(small.path()), 0U);
}

TEST_F(Install, KilledMidWriteLeavesTheOldFileComplete) {
    // The child installs a large package; the parent kills it once the staged file has begun
    // to grow and before it is complete.
    const std::size_t size = std::size_t{256} << 20;
    // Built once before the fork, so the child inherits it and starts installing at once. The 256
    // MiB size keeps the write going long enough to be seen.
    const auto package = pattern_bytes(size, 8);
    bool killed_mid_write = false;
    // Stops after the first successful kill; up to three attempts allow for a child that finishes
    // too quickly.
    for (int attempt = 0; attempt < 3 && !killed_mid_write; ++attempt) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves through _exit, so it runs neither the fixture's destructors nor the
        // test framework's shutdown, which belong to the parent.
        if (child == 0) {
            const auto result = zarn::update::install_package(m_app, package, {m_dir.path()});
            ::_exit(result ? 0 : 1);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            bool growing = false;
            for (const auto& entry : fs::directory_iterator(m_dir.path())) {
                // The error code overload matters: most entries have no such file inside, and a
                // staging directory may vanish between the listing and the size query. Both are
                // passed over instead of throwing.
                std::error_code ec;
                const auto staged = entry.path() / "next_app.AppImage";
                const auto staged_size = fs::file_size(staged, ec);
                if (!ec && staged_size > 0 && staged_size < size) {
                    growing = true;
                }
            }
            if (growing) {
                ::kill(child, SIGKILL);
                killed_mid_write = true;
                break;
            }
            // WNOHANG makes this a poll. It has to sit inside the loop, or a child that finished
            // early would be waited for until the 20 seconds are over.
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                break;  // finished before it could be caught; try again
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        // Collects the killed child, so the checks below run after it is truly gone. If the
        // deadline passed without a kill, this waits for the install to finish. If the poll
        // already collected the child, the call fails and the status is not used.
        int status = 0;
        ::waitpid(child, &status, 0);
        if (killed_mid_write) {
            EXPECT_TRUE(WIFSIGNALED(status));
            expect_old_intact();
        } else {
            // The install finished: put the old file back for the next attempt.
            write_bytes(m_app, m_old);
            fs::permissions(m_app, static_cast<fs::perms>(0751));
        }
    }
    ASSERT_TRUE(killed_mid_write) << "the install always finished before it could be killed";
}

// Runs the install probe with the syscall shim preloaded and `environment` added, its standard
// output into `output` when given; returns the wait status.
int run_install_probe(const std::vector<std::string>& environment, const fs::path& target,
                      const fs::path& package, const fs::path& location, const fs::path& output = {}) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (!output.empty()) {
            // O_CLOEXEC closes the original descriptor at the exec, while the copy made by dup2
            // does not inherit the flag and stays open as standard output.
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(fd, STDOUT_FILENO);
        }
        ::setenv("LD_PRELOAD", ZARN_SYSCALL_SHIM, 1);
        ::unsetenv("ZARN_SHIM_REFUSE_LINK");
        // Comes after the unset above, so a refusal inherited from the test's own environment is
        // dropped and only the caller can ask for it. putenv keeps the pointer instead of copying
        // the text, so the strings must live until the exec, and they do.
        for (const auto& assignment : environment) {
            ::putenv(const_cast<char*>(assignment.c_str()));
        }
        ::execl(ZARN_INSTALL_PROBE, ZARN_INSTALL_PROBE, target.c_str(), package.c_str(), location.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Starts at -1 so that a failed wait does not look like a clean exit. If the exec fails, the
    // child ends with 127, which none of the callers accepts.
    int status = -1;
    ::waitpid(child, &status, 0);
    return status;
}

// The install is killed before each of its file-system steps in turn (writes, fchmod, fsync,
// link, rename): at every one of them the path holds the complete old file or the complete
// new one, executable, with and without the hard link to the old file.
TEST_F(Install, KilledAtEveryStepLeavesTheOldOrTheNewFile) {
    const auto package = pattern_bytes(70000, 6);
    const fs::path package_file = m_dir.path() / "package.bin";
    // A directory of its own keeps the staging count apart from the other files, while it stays on
    // the same file system as the AppImage.
    const fs::path location = m_dir.path() / "staging";
    write_bytes(package_file, package);
    for (const bool refuse_link : {false, true}) {
        SCOPED_TRACE(refuse_link ? "without the hard link" : "with the hard link");
        // The killed runs of the first round leave their staging directories behind, and these
        // would spoil the count in the second.
        fs::remove_all(location);
        fs::create_directory(location);
        int saw_old = 0;
        int saw_new = 0;
        bool finished = false;
        // Raises the kill point by one each time, until a run has fewer steps than that and
        // finishes. The limit of 64 only keeps a run that never finishes from looping forever.
        for (int step = 1; step < 64 && !finished; ++step) {
            SCOPED_TRACE("killed at step " + std::to_string(step));
            // A run killed after the switch has left the new file here, so each step must start
            // from the old one again.
            write_bytes(m_app, m_old);
            fs::permissions(m_app, static_cast<fs::perms>(0751));
            std::vector<std::string> environment = {"ZARN_SHIM_KILL_AT=" + std::to_string(step)};
            if (refuse_link) {
                environment.emplace_back("ZARN_SHIM_REFUSE_LINK=1");
            }
            const int status = run_install_probe(environment, m_app, package_file, location);
            const auto now = read_bytes(m_app);
            // A partly written or empty file fails this, and the mode is checked in both outcomes
            // because the new file must already have it when it appears at the path.
            EXPECT_TRUE(now == m_old || now == package);
            EXPECT_EQ(mode_of(m_app), 0751U);
            if (WIFSIGNALED(status)) {
                ASSERT_EQ(WTERMSIG(status), SIGKILL);
                (now == m_old ? saw_old : saw_new) += 1;
            } else {
                ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                EXPECT_EQ(now, package);
                // Each killed run leaves one staging directory, and the finishing run removes its
                // own. If the run with step 12 is the first to finish, 11 must remain. They are
                // too recent to be swept as abandoned.
                EXPECT_EQ(staging_dirs_in(location), static_cast<std::size_t>(step - 1));
                finished = true;
            }
        }
        EXPECT_TRUE(finished) << "the install never ran to its end";
        // The sweep passed the switch: killed before it (old file) and after it (new file).
        EXPECT_GE(saw_old, 3);
        EXPECT_GE(saw_new, 1);
    }
}

// Where hard links work, the old file is kept beside the new one by a link before the switch,
// so that a failed flush of the directory can put it back.
TEST_F(Install, KeepsTheOldFileByAHardLinkBeforeTheSwitch) {
    const fs::path package_file = m_dir.path() / "package.bin";
    const fs::path location = m_dir.path() / "staging";
    const fs::path log = m_dir.path() / "calls.log";
    write_bytes(package_file, pattern_bytes(1000, 3));
    fs::create_directory(location);
    // The shim writes each call it sees to the log as a line with the name and its paths, so the
    // order of lines is the order of calls.
    const int status = run_install_probe({"ZARN_SHIM_LOG=" + log.string()}, m_app, package_file, location);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string calls = zarn::test::read_text(log);
    const auto link_at = calls.find("link " + m_app.string() + " " + location.string() + "/");
    const auto rename_at = calls.find("rename ");
    // Has to end the test on failure, because the next search starts from this position.
    ASSERT_NE(link_at, std::string::npos) << calls;
    EXPECT_NE(calls.find("/current_app.AppImage\n", link_at), std::string::npos) << calls;
    EXPECT_LT(link_at, rename_at) << calls;
}

// The flush of the AppImage's directory after the switch fails (the shim makes that one fsync
// fail with EIO): the switch may never reach the disk, so the install reports the failure.
// With the hard link the old file is put back; without it the new file stays at the path (the
// old one is gone), but the caller is still told the install failed.
TEST_F(Install, AFailedDirectoryFlushAfterTheSwitchIsAFailure) {
    const auto package = pattern_bytes(5000, 9);
    const fs::path package_file = m_dir.path() / "package.bin";
    const fs::path location = m_dir.path() / "staging";
    const fs::path log = m_dir.path() / "calls.log";
    write_bytes(package_file, package);
    fs::create_directory(location);
    for (const bool refuse_link : {false, true}) {
        SCOPED_TRACE(refuse_link ? "without the hard link" : "with the hard link");
        // The first round may change the file at the path, so both rounds begin with the old
        // content and mode.
        write_bytes(m_app, m_old);
        fs::permissions(m_app, static_cast<fs::perms>(0751));
        // Otherwise a line from the first round could satisfy the log check in the second.
        fs::remove(log);
        // Names the directory whose fsync is to fail, so flushes of the staged file are left alone
        // and the install gets as far as the switch.
        std::vector<std::string> environment = {"ZARN_SHIM_FAIL_FSYNC=" + m_app.parent_path().string(),
                                                "ZARN_SHIM_LOG=" + log.string()};
        if (refuse_link) {
            environment.emplace_back("ZARN_SHIM_REFUSE_LINK=1");
        }
        const fs::path out = m_dir.path() / "probe.out";
        const int status = run_install_probe(environment, m_app, package_file, location, out);
        const std::string calls = zarn::test::read_text(log);
        // Proves that the failure was really injected; without it, an install that stopped earlier
        // for another reason could give the same exit status.
        ASSERT_NE(calls.find("fsync-failed " + m_app.parent_path().string() + "\n"), std::string::npos)
            << calls;
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed flush was reported as success";
        EXPECT_EQ(zarn::test::read_text(out), "error: Input/output error (os error 5)\n");
        // The link decides the outcome: with it the old content is back, without it the new
        // content stays. The mode is 0751 either way.
        EXPECT_EQ(read_bytes(m_app), refuse_link ? package : m_old);
        EXPECT_EQ(mode_of(m_app), 0751U);
        EXPECT_EQ(staging_dirs_in(location), 0U);
    }
}

// Run with the syscall shim preloaded (ZARN_SHIM_REFUSE_LINK=1), every other Install case
// goes without the hard link to the old file and must pass all the same; this case proves
// that the shim is in force there.
TEST_F(Install, HardLinksAreRefusedUnderTheShim) {
    // In a normal run the variable is not set and the test skips, so a skip here is expected.
    if (std::getenv("ZARN_SHIM_REFUSE_LINK") == nullptr) {
        GTEST_SKIP() << "runs under the link-refusing shim (update_install_test_without_hard_links)";
    }
    // EPERM is what Linux reports for a file system without hard links, so the refusal looks like
    // a real one.
    EXPECT_NE(::link(m_app.c_str(), (m_dir.path() / "probe").c_str()), 0);
    EXPECT_EQ(errno, EPERM);
}

// Staging directories of installations killed more than a day ago are swept from every
// location; anything else that looks like one stays.
TEST_F(Install, RemovesStagingDirectoriesThatKilledInstallsLeftBehind) {
    const auto two_days_ago = std::chrono::system_clock::now() - std::chrono::hours(48);
    // Makes one leftover directory with a file in it, and with `old` set dates it back by 48
    // hours.
    const auto make = [&](const std::string& name, bool old) {
        const fs::path dir = m_dir.path() / name;
        fs::create_directory(dir);
        write_text(dir / "current_app.AppImage", "left over");
        // Must come after the file is written, because creating an entry in a directory sets the
        // directory's modification time to now.
        if (old) {
            const timespec when{std::chrono::system_clock::to_time_t(two_days_ago), 0};
            const timespec times[2] = {when, when};
            EXPECT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
        }
    };
    // Only the first name meets every condition. The second is recent, the third has seven
    // characters after the prefix instead of six, and the fourth lacks the leading dot.
    const std::string prefix(zarn::update::k_staging_prefix);
    make(prefix + "Ab3dE9", true);
    make(prefix + "fresh1", false);
    make(prefix + "longer7", true);
    make("zarn-update-Ab3dE9", true);

    // The sweep is part of an ordinary install, so the directories must disappear or stay without
    // any separate call.
    const auto result = zarn::update::install_package(m_app, pattern_bytes(100, 7), {m_dir.path()});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_FALSE(fs::exists(m_dir.path() / (prefix + "Ab3dE9")));
    EXPECT_TRUE(fs::exists(m_dir.path() / (prefix + "fresh1")));
    EXPECT_TRUE(fs::exists(m_dir.path() / (prefix + "longer7")));
    EXPECT_TRUE(fs::exists(m_dir.path() / "zarn-update-Ab3dE9"));
}

TEST(AbandonedStaging, OnlyOwnDirectoriesOfTheStagingNameOlderThanADay) {
    using namespace std::chrono;
    // A fixed time is passed in, so the limit can be tested to the second without depending on the
    // clock.
    const system_clock::time_point now = system_clock::from_time_t(1'800'000'000);
    const uid_t self = 1000;
    struct Case {
        const char* name;
        zarn::update::StagingEntry entry;
        bool abandoned;
    };
    // Each refused row breaks one condition and keeps the others. The limit is strict: 24 hours
    // and one second counts as abandoned, exactly 24 hours does not. The fields after the name say
    // whether it is a real directory, who owns it and when it was last changed.
    const std::vector<Case> cases = {
        {"two days old", {".zarn-update-a1B2c3", true, self, now - hours(48)}, true},
        {"just over a day", {".zarn-update-a1B2c3", true, self, now - hours(24) - seconds(1)}, true},
        {"exactly a day", {".zarn-update-a1B2c3", true, self, now - hours(24)}, false},
        {"recent: may be running", {".zarn-update-a1B2c3", true, self, now - minutes(5)}, false},
        {"another user's", {".zarn-update-a1B2c3", true, 1001, now - hours(48)}, false},
        {"a file, or a link to a directory", {".zarn-update-a1B2c3", false, self, now - hours(48)}, false},
        {"five characters", {".zarn-update-a1B2c", true, self, now - hours(48)}, false},
        {"seven characters", {".zarn-update-a1B2c3d", true, self, now - hours(48)}, false},
        {"other prefix", {".zarn-updatE-a1B2c3", true, self, now - hours(48)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zarn::update::is_abandoned_staging(c.entry, self, now), c.abandoned);
    }
}

// A null pointer stands for a variable that is not set; the expected paths are in the order in
// which they are tried.
struct LocationCase {
    const char* name;
    const char* tmpdir;
    const char* cache;
    const char* home;
    std::vector<fs::path> expected;
};

TEST(TempLocations, FollowTheEnvironment) {
    const fs::path app = "/opt/apps/Zarn.AppImage";
    // The temporary directory falls back to /tmp. The cache directory falls back to .cache under
    // the home directory when it is not set or is relative, and drops out when the home directory
    // is missing or relative too. The directory of the AppImage comes last in each row.
    const std::vector<LocationCase> cases = {
        {"all set", "/var/tmp", "/home/u/.c", "/home/u", {"/var/tmp", "/home/u/.c", "/opt/apps"}},
        {"defaults", nullptr, nullptr, "/home/u", {"/tmp", "/home/u/.cache", "/opt/apps"}},
        {"empty tmpdir", "", nullptr, "/home/u", {"/tmp", "/home/u/.cache", "/opt/apps"}},
        {"relative cache ignored", "/t", "rel/cache", "/home/u", {"/t", "/home/u/.cache", "/opt/apps"}},
        {"no cache at all", "/t", nullptr, nullptr, {"/t", "/opt/apps"}},
        {"relative home", "/t", "", "home", {"/t", "/opt/apps"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zarn::update::temp_locations(c.tmpdir, c.cache, c.home, app), c.expected);
    }
    // A bare file name has an empty parent path, which must become "." to be usable as a
    // directory.
    EXPECT_EQ(zarn::update::temp_locations("/t", nullptr, nullptr, "Zarn.AppImage").back(), fs::path("."));
}

}  // namespace
