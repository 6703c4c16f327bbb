// The start-up check's own routine, `check_for_update`, on configurations whose updater cannot
// be built: the one line on standard error, and nothing else (no request, no dialog). The
// shipped and test shells have endpoints compiled in, so an end-to-end run cannot reach this
// line; the configuration is the only thing changed here.
#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <string>

#include "bridge/app_handle.hpp"
#include "config/build_config.hpp"
#include "config/build_settings.hpp"
#include "tests/support/row_name.hpp"
#include "update/shell/startup_check.hpp"

namespace zarn::update {
namespace {

struct LineCase {
    const char* name;
    std::vector<const char*> endpoints;
    const char* line;
};

class StartupCheckLine : public testing::TestWithParam<LineCase> {};

TEST_P(StartupCheckLine, UpdaterThatCannotBeBuiltIsOneLine) {
    auto built = config::build_config();
    ASSERT_TRUE(built.has_value());
    auto state = std::make_shared<bridge::AppState>();
    state->config = std::move(*built);
    boost::json::array endpoints;
    for (const char* endpoint : GetParam().endpoints) {
        endpoints.emplace_back(endpoint);
    }
    boost::json::object updater;
    updater["endpoints"] = std::move(endpoints);
    updater["pubkey"] = boost::json::string(config::build_settings().updater_pubkey);
    state->config.service_settings["updater"] = std::move(updater);

    testing::internal::CaptureStderr();
    check_for_update(bridge::AppHandle(state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupCheckLine,
    testing::Values(
        LineCase{"NoEndpoints", {}, "updater not available: Updater does not have any endpoints set.\n"},
        LineCase{"EndpointThatIsNoUrl",
                 {"not a url"},
                 "updater not available: invalid URL `not a url`: URI is not absolute, and no base URI was "
                 "provided\n"}),
    test::NameField{});

}  // namespace
}  // namespace zarn::update
