/*
 * Checks which environment variables reach programs that the shell starts. The first test gives
 * lists of entries to the filter `user_environment`. The second works on the real process
 * environment: it captures, changes variables afterwards, then starts a recording script once with
 * the user's environment and once with the current one. The capture is state of the whole process,
 * so the order of these steps matters.
 */
#include "platform/user_environment.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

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

// Entries have the form `NAME=value`; `expected` is compared as a whole, order included.
struct FilterCase {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> expected;
};

// The name is what stands before the first `=` and must match in full: `APPDIRS=1` stays, and
// `NOTE=APPDIR=/x` has the name `NOTE`.
TEST(UserEnvironment, DropsTheShellsOwnVariablesOnly) {
    const std::vector<FilterCase> cases = {
        {"empty", {}, {}},
        {"user's variables kept in order",
         {"PATH=/usr/bin", "GTK_MODULES=canberra-gtk-module", "SSL_CERT_FILE=/mine.pem", "HOME=/home/u"},
         {"PATH=/usr/bin", "GTK_MODULES=canberra-gtk-module", "SSL_CERT_FILE=/mine.pem", "HOME=/home/u"}},
        {"AppImage and automation variables dropped",
         {"APPDIR=/tmp/.mount_x", "HOME=/h", "APPIMAGE=/a/Zarn.AppImage", "ARGV0=Zarn.AppImage", "OWD=/w",
          "WEBVIEW_AUTOMATION=true"},
         {"HOME=/h"}},
        {"empty values dropped the same way", {"APPDIR=", "OWD=", "X="}, {"X="}},
        {"names that only start alike are kept",
         {"APPDIRS=1", "APPIMAGE_EXTRACT_AND_RUN=1", "XOWD=2", "OWD_=3"},
         {"APPDIRS=1", "APPIMAGE_EXTRACT_AND_RUN=1", "XOWD=2", "OWD_=3"}},
        {"value holding a dropped name is kept", {"NOTE=APPDIR=/x"}, {"NOTE=APPDIR=/x"}},
        {"entry without '=' dropped", {"APPDIR", "BROKEN", "A=1"}, {"A=1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(user_environment(c.entries), c.expected) << c.name;
    }
}

// The environment captured before the shell changes its own reaches a program started for the
// user; a program started as the shell (a restart) gets the current one.
TEST(UserEnvironment, CapturedBeforeTheAdjustmentReachesTheUsersProgram) {
    const zarn::test::ScratchDir scratch("zarn-user-env");
    const fs::path& dir = scratch.path();
    const fs::path program = dir / "record-env";
    // The stream is a temporary, closed at the end of this statement. Linux refuses to execute a
    // file that is still open for writing.
    std::ofstream(program) << "#!/bin/sh\n/usr/bin/env > \"$1\"\n";
    fs::permissions(program, fs::perms::owner_all);

    // Nothing else in this process may have captured before this point.
    ASSERT_EQ(captured_user_environment(), nullptr);
    ::setenv("GTK_MODULES", "user-module", 1);
    ::setenv("APPDIR", "/tmp/.mount_zarn", 1);
    ::setenv("OWD", "/home/user", 1);
    ::unsetenv("ZARN_SHELL_ONLY");
    // `APPDIR` and `OWD` are set by now, so their absence later is the filter's work and not the
    // timing's.
    capture_user_environment();
    // What the shell then does to itself.
    ::unsetenv("GTK_MODULES");
    ::setenv("ZARN_SHELL_ONLY", "1", 1);

    // The program runs detached, so its file is polled: 500 rounds of 10 ms, about five seconds.
    auto read_when_written = [](const fs::path& file) {
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("PATH=") != std::string::npos) {
                // The added newline lets a search for `\nNAME=` match the first line as well.
                return "\n" + text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::string("<nothing written>");
    };
    ASSERT_TRUE(
        spawn_detached(program, {(dir / "user.txt").string()}, StdStreams::null, ChildEnvironment::user));
    const std::string user = read_when_written(dir / "user.txt");
    // This also guards the three checks below, which would pass on the placeholder for a missing
    // file.
    EXPECT_NE(user.find("\nGTK_MODULES=user-module\n"), std::string::npos) << user;
    EXPECT_EQ(user.find("\nAPPDIR="), std::string::npos) << user;
    EXPECT_EQ(user.find("\nOWD="), std::string::npos) << user;
    // Set after the capture, so it must be missing here.
    EXPECT_EQ(user.find("\nZARN_SHELL_ONLY="), std::string::npos) << user;

    // Without the last argument the child gets the current environment, later changes included.
    ASSERT_TRUE(spawn_detached(program, {(dir / "shell.txt").string()}, StdStreams::null));
    const std::string shell = read_when_written(dir / "shell.txt");
    EXPECT_EQ(shell.find("\nGTK_MODULES="), std::string::npos) << shell;
    EXPECT_NE(shell.find("\nAPPDIR=/tmp/.mount_zarn\n"), std::string::npos) << shell;
    EXPECT_NE(shell.find("\nZARN_SHELL_ONLY=1\n"), std::string::npos) << shell;

    ::unsetenv("APPDIR");
    ::unsetenv("OWD");
    ::unsetenv("ZARN_SHELL_ONLY");
}

}  // namespace
}  // namespace zarn::platform
