// run()'s own order, seen through the calls that mark its steps (the probe program watches
// them): the environment is adjusted first, then the services are registered, then the command
// dispatcher and the set-up step are installed, then the configuration is built on its one
// thread of 8 MiB, and only then is the toolkit started for the application. The probe refuses
// the toolkit, so the run ends there with the start-up panic and status 101.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_command.hpp"

namespace fs = std::filesystem;

namespace {

TEST(RunOrder, EnvironmentThenServicesThenDispatcherAndSetupThenConfigurationThreadThenToolkit) {
    char root[] = "/tmp/zarn-run-order-XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    fs::create_directories(fs::path(root) / "usr/lib/x86_64-linux-gnu/gio/modules");
    const std::string command = std::string("APPDIR='") + root + "' XDG_CONFIG_HOME='" + root +
                                "' XDG_DATA_HOME='" + root + "' '" + ZARN_RUN_ORDER_PROBE + "' 2>&1";
    auto [status, out] = zarn::test::run_command(command);
    fs::remove_all(root);
    std::vector<std::string> marks;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line == "[order] run begins") {
            marks.clear();  // what library constructors did before main
        } else if (line.starts_with("[order] ")) {
            marks.push_back(line.substr(8));
        }
    }
    // APPIMAGE is read by the updater's capture of the image path, made before the builder.
    EXPECT_EQ(marks, (std::vector<std::string>{
                         "setenv GIO_MODULE_DIR", "unsetenv GTK_MODULES", "getenv APPIMAGE", "service opener",
                         "service window-state", "service updater", "service dialog", "service process",
                         "install dispatcher", "install set-up step", "thread 8388608", "toolkit init"}))
        << out;
    EXPECT_NE(out.find("Failed to initialize gtk backend!"), std::string::npos) << out;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 101);
}

}  // namespace
