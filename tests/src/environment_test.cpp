/*
 * Tests the start-up's changes to GIO_MODULE_DIR, GTK_MODULES and the variable that disables
 * WebKit's DMA-BUF renderer. The decisions are pure functions, checked through tables with made-up
 * inputs. The fixture then runs adjust_environment() on the real process environment, with APPDIR
 * pointing into a scratch directory where files matter. Since that environment is shared by the
 * whole test process, the fixture sets known values before each test and clears them afterwards.
 */
#include "src/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/row_name.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn::shell {
namespace {

struct PlanCase {
    const char* name;
    // No value means that APPDIR is unset, which is kept apart from an empty string.
    std::optional<std::string> appdir;
    std::set<std::string> directories;  // paths that exist as directories
    EnvironmentPlan expected;
};

// GoogleTest finds this overload by the argument's type and prints the row's name; otherwise it
// would fall back to dumping the object's bytes.
void PrintTo(const PlanCase& c, std::ostream* out) {
    *out << c.name;
}

class EnvironmentPlanTable : public ::testing::TestWithParam<PlanCase> {};

TEST_P(EnvironmentPlanTable, Plans) {
    const auto& c = GetParam();
    // The view borrows the string held by the test parameter, which outlives the call. The lambda
    // stands in for the file system: a path is a directory only if the row lists exactly that
    // spelling.
    const auto plan = plan_environment(c.appdir ? std::optional<std::string_view>(*c.appdir) : std::nullopt,
                                       [&](const std::string& path) { return c.directories.contains(path); });
    EXPECT_EQ(plan.gio_module_dir, c.expected.gio_module_dir);
    EXPECT_EQ(plan.remove_gtk_modules, c.expected.remove_gtk_modules);
}

// Also the expected result for "/tmp/app/": a doubled separator would match neither the listed
// directory nor the plan.
const std::string k_modules = "/tmp/app/usr/lib/x86_64-linux-gnu/gio/modules";

// An unset, empty or non-UTF-8 APPDIR changes nothing; the "unset" row lists the modules directory
// to show that its presence alone has no effect. With a usable APPDIR, GTK_MODULES is removed in
// any case, but the GIO path is set only when the directory exists.
INSTANTIATE_TEST_SUITE_P(
    Appdir, EnvironmentPlanTable,
    ::testing::Values(PlanCase{"unset", std::nullopt, {k_modules}, {std::nullopt, false}},
                      PlanCase{"empty", std::string(""), {}, {std::nullopt, false}},
                      PlanCase{"not_utf8", std::string("/tmp/\xff\xfe"), {}, {std::nullopt, false}},
                      PlanCase{"modules_missing", std::string("/tmp/app"), {}, {std::nullopt, true}},
                      PlanCase{"modules_present", std::string("/tmp/app"), {k_modules}, {k_modules, true}},
                      PlanCase{"trailing_slash", std::string("/tmp/app/"), {k_modules}, {k_modules, true}}),
    zarn::test::NameField{});

struct DmabufCase {
    const char* name;
    bool render_node_present;
    // An empty string is still a choice by the user; only no value leaves the decision to the
    // program.
    std::optional<std::string> user_value;
    bool expected;
};

void PrintTo(const DmabufCase& c, std::ostream* out) {
    *out << c.name;
}

class DmabufDecisionTable : public ::testing::TestWithParam<DmabufCase> {};

TEST_P(DmabufDecisionTable, Decides) {
    const auto& c = GetParam();
    EXPECT_EQ(
        disable_dmabuf_renderer(c.render_node_present,
                                c.user_value ? std::optional<std::string_view>(*c.user_value) : std::nullopt),
        c.expected);
}

// Only a machine without a render node and a user who left the variable alone gets the change.
INSTANTIATE_TEST_SUITE_P(RenderNodeAndUserValue, DmabufDecisionTable,
                         ::testing::Values(DmabufCase{"no_node_unset", false, std::nullopt, true},
                                           DmabufCase{"no_node_set_1", false, std::string("1"), false},
                                           DmabufCase{"no_node_set_0", false, std::string("0"), false},
                                           DmabufCase{"no_node_set_empty", false, std::string(""), false},
                                           DmabufCase{"node_unset", true, std::nullopt, false},
                                           DmabufCase{"node_set_1", true, std::string("1"), false},
                                           DmabufCase{"node_set_0", true, std::string("0"), false},
                                           DmabufCase{"node_set_empty", true, std::string(""), false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(JoinPath, OneSeparator) {
    EXPECT_EQ(join_path("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(join_path("/a/", "b"), "/a/b");
    // Three slashes meet at the joint, two trailing and one leading, and one remains.
    EXPECT_EQ(join_path("/a//", "/b"), "/a/b");
}

// The acting part on the real process environment, with real directories and files.
class AdjustEnvironment : public ::testing::Test {
protected:
    // Both variables get a value so that "kept" and "removed" can be told apart. APPDIR is left to
    // the individual tests.
    void SetUp() override {
        ::setenv("GIO_MODULE_DIR", "/previous", 1);
        ::setenv("GTK_MODULES", "canberra-gtk-module", 1);
    }
    // Unsets the variables instead of restoring earlier values, so a test must set whatever it
    // relies on. The renderer variable is included because adjust_environment() may set it in
    // tests that are about something else.
    void TearDown() override {
        ::unsetenv("APPDIR");
        ::unsetenv("GIO_MODULE_DIR");
        ::unsetenv("GTK_MODULES");
        ::unsetenv(k_disable_dmabuf_renderer);
    }
    // Replaces null, from which no std::string may be built, with a marker that differs from a
    // variable set to the empty string.
    static std::string env(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? value : "<unset>";
    }
    zarn::test::ScratchDir m_scratch{"zarn-env"};
    // Initialised from m_scratch, so it must stay declared after it.
    std::filesystem::path m_root = m_scratch.path();
};

TEST_F(AdjustEnvironment, UnsetAppdirKeepsEverything) {
    ::unsetenv("APPDIR");
    adjust_environment();
    EXPECT_EQ(env("GIO_MODULE_DIR"), "/previous");
    EXPECT_EQ(env("GTK_MODULES"), "canberra-gtk-module");
}

// Expects the same outcome as an unset APPDIR; an empty one must not be read as the root
// directory.
TEST_F(AdjustEnvironment, EmptyAppdirKeepsGtkModules) {
    ::setenv("APPDIR", "", 1);
    adjust_environment();
    EXPECT_EQ(env("GIO_MODULE_DIR"), "/previous");
    EXPECT_EQ(env("GTK_MODULES"), "canberra-gtk-module");
}

TEST_F(AdjustEnvironment, ModulesPathIsAPlainFile) {
    // The constant has to be a relative path: with an absolute right-hand side, operator/ would
    // drop m_root.
    const auto modules = m_root / k_appimage_gio_modules;
    std::filesystem::create_directories(modules.parent_path());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // adjustment looks at it. The path exists but is no directory, so GIO_MODULE_DIR stays while
    // GTK_MODULES still goes.
    std::ofstream(modules) << "not a directory";
    ::setenv("APPDIR", m_root.c_str(), 1);
    adjust_environment();
    EXPECT_EQ(env("GIO_MODULE_DIR"), "/previous");
    EXPECT_EQ(env("GTK_MODULES"), "<unset>");
}

TEST_F(AdjustEnvironment, ModulesDirectoryPresentWithTrailingSlash) {
    const auto modules = m_root / k_appimage_gio_modules;
    std::filesystem::create_directories(modules);
    ::setenv("APPDIR", (m_root.string() + "/").c_str(), 1);
    adjust_environment();
    // APPDIR ended in a slash, yet the value must equal the path built without a doubled one.
    EXPECT_EQ(env("GIO_MODULE_DIR"), modules.string());
    EXPECT_EQ(env("GTK_MODULES"), "<unset>");
}

// A DRM directory as the kernel lays it out: card nodes, render nodes, a by-path folder.
TEST_F(AdjustEnvironment, RenderNodeFoundOnlyAsRenderD) {
    const auto dri = m_root / "dri";
    EXPECT_FALSE(has_render_node(dri.c_str())) << "missing directory";
    std::filesystem::create_directories(dri / "by-path");
    // Creates an empty ordinary file. The render node below is made the same way, so detection has
    // to go by the name and not by the device type.
    std::ofstream(dri / "card0");
    EXPECT_FALSE(has_render_node(dri.c_str())) << "card node only";
    std::ofstream(dri / "renderD128");
    EXPECT_TRUE(has_render_node(dri.c_str()));
}

TEST_F(AdjustEnvironment, UserDmabufChoiceKept) {
    // The empty value is the telling one: treating it as unset would let the adjustment overwrite
    // it on a machine without a render node.
    for (const char* value : {"0", "", "1"}) {
        ::setenv(k_disable_dmabuf_renderer, value, 1);
        adjust_environment();
        EXPECT_EQ(env(k_disable_dmabuf_renderer), value);
    }
}

TEST_F(AdjustEnvironment, UnsetDmabufFollowsThisMachinesRenderNode) {
    ::unsetenv(k_disable_dmabuf_renderer);
    adjust_environment();
    // The result depends on the hardware, so the expectation asks the same detection function for
    // its default directory. One run covers one of the two outcomes; the table above covers both.
    EXPECT_EQ(env(k_disable_dmabuf_renderer), has_render_node() ? "<unset>" : "1");
}

}  // namespace
}  // namespace zarn::shell
