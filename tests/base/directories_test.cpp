// Where the shell's small per-user files go: the configuration folder from the environment.
#include "base/directories.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/row_name.hpp"

namespace {

using zarn::config_home_from;

struct HomeCase {
    const char* name;
    const char* xdg;
    const char* home;
    // Is nullopt when neither variable holds an absolute path. A nullptr in xdg or home stands for
    // a variable that is not set, which the table keeps apart from an empty one.
    std::optional<std::string> expected;
};

class ConfigHome : public testing::TestWithParam<HomeCase> {};

TEST_P(ConfigHome, XdgFirstThenHomeDotConfig) {
    const HomeCase& c = GetParam();
    EXPECT_EQ(config_home_from(c.xdg, c.home), c.expected) << c.name;
}

// An absolute xdg value comes back as it is, without ".config" added; otherwise the answer is
// built from home. Plain concatenation of home and "/.config" would fail two rows: "/home/u/"
// would give "/home/u//.config" and "/" would give "//.config".
INSTANTIATE_TEST_SUITE_P(Table, ConfigHome,
                         testing::Values(HomeCase{"xdg", "/x/conf", "/home/u", "/x/conf"},
                                         HomeCase{"xdg_unset", nullptr, "/home/u", "/home/u/.config"},
                                         HomeCase{"xdg_empty", "", "/home/u", "/home/u/.config"},
                                         // A relative XDG_CONFIG_HOME is invalid and ignored.
                                         HomeCase{"xdg_relative", "conf", "/home/u", "/home/u/.config"},
                                         HomeCase{"home_trailing_slash", nullptr, "/home/u/",
                                                  "/home/u/.config"},
                                         HomeCase{"home_root", nullptr, "/", "/.config"},
                                         HomeCase{"nothing", nullptr, nullptr, std::nullopt},
                                         HomeCase{"home_relative", nullptr, "home", std::nullopt}),
                         zarn::test::NameField{});

}  // namespace
