// The shell builder on the real toolkit: the order in which services see the application,
// and the start-up failure texts. Each case runs in a child process (needs a display).
#include "src/shell_builder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/service.hpp"
#include "platform/application.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/scratch_dir.hpp"

namespace zarn::bridge {
namespace {

namespace fs = std::filesystem;
using shell::ShellBuilder;

// Writes each call to standard error, so the parent sees the order.
class TracingService final : public Service {
public:
    // With fail_init the service returns an error from initialize, after its trace; with
    // take_over_show it claims the show decision once the window is ready. Both are off by
    // default, so a plain instance only traces.
    TracingService(std::string name, bool fail_init = false, bool take_over_show = false)
        : m_name(std::move(name)), m_fail_init(fail_init), m_take_over_show(take_over_show) {}
    [[nodiscard]] std::string_view name() const override { return m_name; }
    [[nodiscard]] Result<void> initialize(AppHandle& app) override {
        // The first service of this name in the application's state is this one.
        const auto& services = app.state().services;
        const auto named = std::find_if(services.begin(), services.end(),
                                        [this](const auto& service) { return service->name() == m_name; });
        // Comparing the pointer with this, not just the name, shows that the application's state
        // already holds this very object when its initialize is called.
        trace("initialize", named != services.end() && named->get() == this ? "found" : "missing");
        if (m_fail_init) {
            return fail("cannot start");
        }
        return {};
    }
    void on_window_ready(platform::Window& window) override {
        // Traced before take_over_show is called, so the text tells in what state the service was
        // given the window.
        trace("window_ready", window.is_visible() ? "visible" : "hidden");
        if (m_take_over_show) {
            window.take_over_show();
        }
    }
    // Other event kinds write nothing; a trace for them could land between the parts that the
    // tests expect side by side.
    void on_window_event(platform::Window& /*window*/, const platform::WindowEvent& event) override {
        if (event.kind == platform::WindowEventKind::close_requested) {
            trace("close_requested", "");
        }
    }
    void on_exit() override { trace("exit", ""); }

private:
    // No newline is written, so consecutive calls join into one string for a single pattern. An
    // empty detail still leaves its space, as in [one exit ].
    void trace(const char* what, const char* detail) const {
        std::fprintf(stderr, "[%s %s %s]", m_name.c_str(), what, detail);
        std::fflush(stderr);
    }
    std::string m_name;
    bool m_fail_init;
    bool m_take_over_show;
};

config::BuildConfig test_config() {
    auto config = config::build_config();
    if (!config) {
        // Runs in the child process, where status 3 matches none of the expected 0, 4 and 101, so
        // a configuration that cannot be built fails the death test.
        std::_Exit(3);
    }
    return std::move(*config);
}

class ShellBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        }
        // In this style the child starts the test program afresh and runs the test again up to its
        // death statement, so SetUp runs in the child too.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ::setenv("XDG_DATA_HOME", m_dir.c_str(), 1);
    }
    // Must stay before m_dir, whose initialiser reads its path: members are initialised in the
    // order of their declaration.
    zarn::test::ScratchDir m_scratch{"zarn-builder"};
    fs::path m_dir = m_scratch.path();
};

TEST_F(ShellBuilderTest, ServicesSeeInitWindowCloseAndExitInRegistrationOrder) {
    EXPECT_EXIT(
        {
            ShellBuilder builder;
            builder.add_service(std::make_unique<TracingService>("one"));
            builder.add_service(std::make_unique<TracingService>("two"));
            builder.set_setup([](AppHandle& app) -> Result<void> {
                platform::WindowOptions options;
                options.label = "main";
                auto window = ZARN_TRY(app.platform().create_window(std::move(options)));
                // Falls between the window_ready and close_requested traces: by the time
                // create_window returns, both services have seen the hidden window and it has been
                // shown.
                std::fprintf(stderr, "[shown %s]", window->is_visible() ? "yes" : "no");
                // Closing the only window ends the run with status 0, after both services have
                // traced the close request and then the exit.
                window->close();
                return {};
            });
            std::move(builder).run(test_config());
        },
        ::testing::ExitedWithCode(0),
        "\\[one initialize found\\]\\[two initialize found\\]\\[one window_ready hidden\\]\\[two "
        "window_ready "
        "hidden\\]\\[shown yes\\]\\[one close_requested \\]\\[two close_requested \\]\\[one exit \\]\\[two "
        "exit \\]");
}

TEST_F(ShellBuilderTest, ServiceThatTakesOverTheShowDecisionKeepsTheWindowHidden) {
    EXPECT_EXIT(
        {
            ShellBuilder builder;
            builder.add_service(std::make_unique<TracingService>("keeper", false, true));
            builder.set_setup([](AppHandle& app) -> Result<void> {
                platform::WindowOptions options;
                options.label = "main";
                auto window = ZARN_TRY(app.platform().create_window(std::move(options)));
                // Prints no where the test above prints yes, because keeper called take_over_show
                // while the window was still hidden.
                std::fprintf(stderr, "[shown %s]", window->is_visible() ? "yes" : "no");
                // Ends the application without a close_requested trace; on_exit is still called,
                // and 4 becomes the status of the process.
                app.exit(4);
                return {};
            });
            std::move(builder).run(test_config());
        },
        ::testing::ExitedWithCode(4), "\\[keeper window_ready hidden\\]\\[shown no\\]\\[keeper exit \\]");
}

struct FailureCase {
    const char* name;
    bool failing_installer;
    bool failing_service;
    bool failing_setup;
    // A regular expression searched for in the child's standard error, so traces written before
    // the panic text do no harm.
    const char* message;
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class StartupFailure : public ShellBuilderTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(StartupFailure, PanicsWithItsTextAndStatus101) {
    const auto& c = GetParam();
    EXPECT_EXIT(
        {
            ShellBuilder builder;
            builder.add_service(std::make_unique<TracingService>("svc", c.failing_service));
            if (c.failing_installer) {
                builder.add_installer([](AppHandle&) -> Result<void> { return fail("no scheme for you"); });
            }
            builder.set_setup([&c](AppHandle&) -> Result<void> {
                if (c.failing_setup) {
                    return fail("window cannot be built");
                }
                // Reached only when an earlier step that should have failed did not; status 5 then
                // differs from the expected 101.
                std::_Exit(5);
            });
            std::move(builder).run(test_config());
        },
        ::testing::ExitedWithCode(101), c.message);
}

// Each row sets one flag. Installer and service failures share the same opening text, and a
// service's message is preceded by its name: svc and "cannot start" give "service svc: cannot
// start". A set-up failure has a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupFailure,
    ::testing::Values(
        FailureCase{"installer", true, false, false,
                    "panicked at .*\n?error encountered while running the application: no scheme for you"},
        FailureCase{
            "service", false, true, false,
            "panicked at .*\n?error encountered while running the application: service svc: cannot start"},
        FailureCase{
            "setup", false, false, true,
            "panicked at .*\n?Failed to setup app: error encountered during setup hook: window cannot be "
            "built"}),
    zarn::test::NameField{});

}  // namespace
}  // namespace zarn::bridge
