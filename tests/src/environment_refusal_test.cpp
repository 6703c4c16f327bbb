// The start-up's environment adjustment when the system refuses to change a variable: a
// panic that names the variable (with the value it was to get) and the system's error, and
// status 101. The probe program makes setenv or unsetenv refuse one variable.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/row_name.hpp"
#include "tests/support/run_command.hpp"

namespace fs = std::filesystem;

namespace {

struct RefusalCase {
    const char* name;
    const char* refuse;  // ZARN_REFUSE for the probe, empty for none
    int status;
    std::string output;  // after the panic's location line, or the whole output
};

class EnvironmentRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(EnvironmentRefusal, PanicsNamingTheVariableAndTheError) {
    const auto& c = GetParam();
    char root[] = "/tmp/zarn-env-refusal-XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    fs::create_directories(fs::path(root) / "usr/lib/x86_64-linux-gnu/gio/modules");
    const std::string command = std::string("APPDIR='") + root +
                                "' GTK_MODULES=canberra-gtk-module ZARN_REFUSE='" + c.refuse + "' '" +
                                ZARN_ENVIRONMENT_REFUSAL_PROBE + "' 2>&1";
    auto [status, out] = zarn::test::run_command(command);
    fs::remove_all(root);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    std::string expected = c.output;
    if (const auto at = expected.find("{root}"); at != std::string::npos) {
        expected.replace(at, 6, root);
    }
    if (c.status == 101) {
        ASSERT_TRUE(out.starts_with("zarn_desktop panicked at ")) << out;
        ASSERT_NE(out.find("environment.cpp:"), std::string::npos) << out;
        out = out.substr(out.find('\n') + 1);
    }
    EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentRefusal,
    testing::Values(
        RefusalCase{"NothingRefused", "", 0, "adjusted\n"},
        RefusalCase{
            "SettingGioModuleDir", "setenv:GIO_MODULE_DIR", 101,
            "failed to set GIO_MODULE_DIR={root}/usr/lib/x86_64-linux-gnu/gio/modules: Cannot allocate "
            "memory (os error 12)\n"},
        RefusalCase{"RemovingGtkModules", "unsetenv:GTK_MODULES", 101,
                    "failed to remove GTK_MODULES: Cannot allocate memory (os error 12)\n"}),
    zarn::test::NameField{});

}  // namespace
