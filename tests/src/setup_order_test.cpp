// The set-up step starts the update check before it creates the main window, and does not
// wait for it. Seen from outside: when the window cannot be made (the web view's data
// directory cannot be created), the set-up step fails, and the check it started first still
// runs. Its configuration has no update endpoints, so all the check does is write its one
// line. Needs a display.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "bridge/app_handle.hpp"
#include "config/build_config.hpp"
#include "config/build_settings.hpp"
#include "platform/application.hpp"
#include "src/setup.hpp"

namespace fs = std::filesystem;

namespace {

TEST(SetupOrder, UpdateCheckStartsBeforeTheWindowIsMade) {
    char dir[] = "/tmp/zarn-setup-order-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    // The data directory would be made below a plain file: creating the window fails.
    const fs::path blocker = fs::path(dir) / "file";
    std::ofstream(blocker) << "x";
    ::setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    auto app = zarn::platform::Application::create({"setup-order-test", "0.2.6", "example.zarn.setuptest"});
    if (!app) {
        GTEST_SKIP() << "needs a display: " << app.error().message;
    }
    auto built = zarn::config::build_config();
    ASSERT_TRUE(built.has_value());
    auto state = std::make_shared<zarn::bridge::AppState>();
    state->config = std::move(*built);
    state->platform = app->get();
    boost::json::object updater;
    updater["endpoints"] = boost::json::array{};
    updater["pubkey"] = boost::json::string(zarn::config::build_settings().updater_pubkey);
    state->config.service_settings["updater"] = std::move(updater);
    zarn::bridge::AppHandle handle(state);

    testing::internal::CaptureStderr();
    const auto outcome = zarn::shell::setup(handle);
    // The check runs on the pool at once (the window that went releases its wait); give it
    // time to write its line.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome.has_value()) << "the window was made";
    EXPECT_EQ(err, "updater not available: Updater does not have any endpoints set.\n");
    fs::remove_all(dir);
}

}  // namespace
