/*
 * Checks how a URL is handed to a desktop launcher, without starting a real one. The fixture
 * points PATH at a directory of small shell scripts named like the launchers; open_with_desktop
 * starts one of them, and the script writes what it saw to a record file. As the launcher runs
 * detached, the tests learn about it by polling that file. PATH and WSL_DISTRO_NAME belong to the
 * whole process, so these tests cannot share it with other threads that read or change the
 * environment.
 */
#include "platform/desktop_opener.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn::platform {
namespace {

namespace fs = std::filesystem;

TEST(DesktopLaunchers, OrderOnLinuxAndUnderWsl) {
    const std::vector<Launcher> linux_order = {
        {"xdg-open", {}}, {"gio", {"open"}}, {"gnome-open", {}}, {"kde-open", {}}};
    EXPECT_EQ(desktop_launchers(WslSystem::no), linux_order);
    auto wsl_order = desktop_launchers(WslSystem::yes);
    ASSERT_EQ(wsl_order.size(), 5U);
    EXPECT_EQ(wsl_order.front().program, "explorer.exe");
    // Under WSL the list is the Linux one with a single entry put in front, so the usual launchers
    // remain as fallbacks.
    EXPECT_EQ(std::vector<Launcher>(wsl_order.begin() + 1, wsl_order.end()), linux_order);
}

// A temporary PATH holding only the fake launchers a case asks for. Each fake appends one
// line to the record file: its name, its arguments, and facts about how it was started.
class FakeLaunchers : public ::testing::Test {
protected:
    // From here on a lookup through PATH finds only what the test puts into bin. WSL_DISTRO_NAME
    // is cleared so that a run inside WSL starts with the same launcher order as one on plain
    // Linux.
    void SetUp() override {
        fs::create_directories(m_dir / "bin");
        m_record = m_dir / "record.txt";
        const char* path = std::getenv("PATH");
        // Copied at once, because the setenv below may invalidate the pointer getenv returned.
        m_old_path = path != nullptr ? path : "";
        m_old_wsl = std::getenv("WSL_DISTRO_NAME") != nullptr;
        ::unsetenv("WSL_DISTRO_NAME");
        ::setenv("PATH", (m_dir / "bin").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", m_old_path.c_str(), 1); }
    void add_fake(const std::string& name) {
        const auto file = m_dir / "bin" / name;
        std::ofstream out(file);
        // PATH holds only fakes, so the script calls cut and readlink by absolute path. Fields 5
        // and 6 of /proc/<pid>/stat are the process group and the session; counting them by spaces
        // works because the fakes' names contain none. Inside $(...) $$ is still the script's own
        // shell, so the facts describe the launcher and not the helper programs.
        out << "#!/bin/sh\n"
            << "sid=$(/usr/bin/cut -d' ' -f6 /proc/$$/stat)\n"
            << "pgid=$(/usr/bin/cut -d' ' -f5 /proc/$$/stat)\n"
            << "in=$(/usr/bin/readlink /proc/$$/fd/0); o=$(/usr/bin/readlink /proc/$$/fd/1); "
               "e=$(/usr/bin/readlink /proc/$$/fd/2)\n"
            << "echo \"" << name
            << " $* | sid=$([ \"$sid\" = $$ ] && echo self) pgid=$([ \"$pgid\" = $$ ] && echo self)"
            << " streams=$in,$o,$e\" >> '" << m_record.string() << "'\n";
        // Closed before anyone starts it: Linux refuses to execute a file that is still open for
        // writing.
        out.close();
        fs::permissions(file, fs::perms::owner_all);
    }
    void add_broken(const std::string& name) {
        // Exists but cannot be executed: the start fails with "Permission denied".
        std::ofstream(m_dir / "bin" / name) << "#!/bin/sh\n";
        // With no execute bit at all, the start fails even for root.
        fs::permissions(m_dir / "bin" / name, fs::perms::owner_read);
    }
    // Polls up to 200 times, 10 ms apart, so about two seconds. Counting newlines keeps a
    // half-written line from being returned. On a timeout the marker text comes back, which
    // matches no expected record, so the caller's comparison fails.
    std::string wait_for_record(std::size_t lines) const {
        for (int i = 0; i < 200; ++i) {
            std::ifstream in(m_record);
            std::stringstream text;
            text << in.rdbuf();
            const std::string s = text.str();
            if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines) {
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "<no record>";
    }
    zarn::test::ScratchDir m_scratch{"zarn-opener"};
    fs::path m_dir = m_scratch.path();
    fs::path m_record;
    std::string m_old_path;
    bool m_old_wsl = false;
};

struct FallbackCase {
    const char* name;
    std::vector<std::string> present;  // fakes that work
    std::vector<std::string> broken;   // present but not executable
    // Also decides the expected arguments, as gio takes an extra "open" before the URL.
    std::string expected_first_word;   // which launcher ran
};

TEST_F(FakeLaunchers, FirstStartableLauncherWins) {
    const FallbackCase cases[] = {
        {"all_present", {"xdg-open", "gio", "gnome-open", "kde-open"}, {}, "xdg-open"},
        {"no_xdg_open", {"gio", "gnome-open", "kde-open"}, {}, "gio"},
        {"only_gnome_open", {"gnome-open"}, {}, "gnome-open"},
        {"only_kde_open", {"kde-open"}, {}, "kde-open"},
        {"broken_xdg_open", {"gio"}, {"xdg-open"}, "gio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with an empty bin and no record, so a launcher or a line left by the
        // case before cannot satisfy it.
        for (const auto& entry : fs::directory_iterator(m_dir / "bin")) {
            fs::remove(entry.path());
        }
        fs::remove(m_record);
        for (const auto& name : c.present) {
            add_fake(name);
        }
        for (const auto& name : c.broken) {
            add_broken(name);
        }
        // The URL holds ? and &, which a shell would interpret: passed through one unquoted, it
        // would be cut at the &.
        ASSERT_TRUE(open_with_desktop("https://example.org/a?b=1&c=2"));
        const auto record = wait_for_record(1);
        const std::string expected_args = c.expected_first_word == "gio"
                                              ? "gio open https://example.org/a?b=1&c=2"
                                              : c.expected_first_word + " https://example.org/a?b=1&c=2";
        // Only the name and arguments before " |" count here; the facts about the process have
        // their own test.
        EXPECT_EQ(record.substr(0, record.find(" |")), expected_args);
        // Exactly one launcher ran.
        EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 1);
    }
}

TEST_F(FakeLaunchers, LauncherIsDetachedWithNullStreams) {
    add_fake("xdg-open");
    ASSERT_TRUE(open_with_desktop("mailto:someone@example.org"));
    const auto record = wait_for_record(1);
    // A session and process group equal to its own pid mean that the launcher leads a new session,
    // so signals from the caller's terminal do not reach it.
    EXPECT_EQ(
        record,
        "xdg-open mailto:someone@example.org | sid=self pgid=self streams=/dev/null,/dev/null,/dev/null\n");
}

TEST_F(FakeLaunchers, LauncherInheritsOnlyTheStandardStreams) {
    // The fake has find(1) list the descriptors its shell holds, one "<fd> <target>" a line,
    // into the record file find opens itself: a redirection or a pipe would give the shell
    // descriptors of its own. Besides those it inherited, the shell holds only the script.
    const auto file = m_dir / "bin" / "xdg-open";
    std::ofstream(file) << "#!/bin/sh\n"
                        << "/usr/bin/find /proc/$$/fd -mindepth 1 -fprintf '" << m_record.string()
                        << "' '%f %l\\n'\n"
                        << "exit 0\n";  // so the shell forks for find instead of becoming it
    fs::permissions(file, fs::perms::owner_all);
    // Descriptors the shell holds without close-on-exec, as libraries leave them.
    const int leaked[] = {::open("/dev/urandom", O_RDONLY), ::open("/dev/null", O_WRONLY)};
    // Also catches a failed open, which gives -1. Numbers below 3 would be mistaken for the
    // standard streams.
    ASSERT_GE(leaked[0], 3);
    ASSERT_GE(leaked[1], 3);
    const auto opened = open_with_desktop("https://example.org/");
    // Closed before the result is asserted, so a failure does not leave them open for later tests.
    for (const int fd : leaked) {
        ::close(fd);
    }
    ASSERT_TRUE(opened) << opened.error().message;
    // Three lines are the least to expect, one for each standard stream.
    std::istringstream lines(wait_for_record(3));
    std::vector<std::string> inherited;
    // After a timeout the marker splits into "<no" and "record>", which ends up in the list and
    // fails the comparison.
    for (std::string fd, target; lines >> fd >> target;) {
        if (target != file.string()) {
            inherited.push_back(fd + " " + target);
        }
    }
    // find lists entries in directory order, which is not guaranteed to be numeric.
    std::sort(inherited.begin(), inherited.end());
    EXPECT_EQ(inherited, (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null"}));
}

TEST_F(FakeLaunchers, NoLauncherGivesTheLastError) {
    auto none = open_with_desktop("https://example.org/");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "No such file or directory (os error 2)");
    // kde-open is the last launcher tried. The three before it are still missing, so getting error
    // 13 instead of 2 shows that the last failure is the one reported.
    add_broken("kde-open");
    auto broken_last = open_with_desktop("https://example.org/");
    ASSERT_FALSE(broken_last);
    EXPECT_EQ(broken_last.error().message, "Permission denied (os error 13)");
}

TEST_F(FakeLaunchers, WslTriesTheWindowsLauncherFirst) {
    add_fake("explorer.exe");
    add_fake("xdg-open");
    ::setenv("WSL_DISTRO_NAME", "Debian", 1);
    auto opened = open_with_desktop("https://example.org/");
    ::unsetenv("WSL_DISTRO_NAME");
    ASSERT_TRUE(opened);
    // Both fakes would work, so the first line shows which one was preferred.
    const auto record = wait_for_record(1);
    EXPECT_EQ(record.substr(0, record.find(" |")), "explorer.exe https://example.org/");
}

TEST_F(FakeLaunchers, NoZombieIsLeft) {
    add_fake("xdg-open");
    ASSERT_TRUE(open_with_desktop("https://example.org/"));
    // Waits until the launcher has really run before looking for children.
    wait_for_record(1);
    // The intermediate child was reaped and the launcher belongs to init: no child of ours.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    // A return of 0 would mean a child still running, and a pid one that was not reaped before;
    // only -1 with ECHILD means there is none.
    EXPECT_EQ(errno, ECHILD);
}

TEST(OwnCommandLine, ReadsArgv) {
    const auto args = own_command_line();
    ASSERT_FALSE(args.empty());
    // Depends on the test binary's path containing "platform_test".
    EXPECT_NE(args.front().find("platform_test"), std::string::npos);
}

}  // namespace
}  // namespace zarn::platform
