// The updater service's set-up: the compiled-in settings it reads and the https rule it
// applies when the shell initialises its services.

#include "update/shell/updater_service.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>

#include "bridge/app_handle.hpp"
#include "config/build_config.hpp"
#include "config/build_settings.hpp"
#include "tests/support/row_name.hpp"

namespace zarn::update {
namespace {

config::BuildConfig test_config() {
    auto built = config::build_config();
    EXPECT_TRUE(built) << built.error().message;
    return *built;
}

// Nothing is overridden here: these are the settings the test build carries. The first assertion
// ends the test on a failed read, since the later lines dereference the result.
TEST(UpdaterServiceSettings, TheTestShellsCompiledSettings) {
    const auto settings = compiled_update_settings(test_config());
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(settings->endpoints,
              std::vector<std::string>{"http://localhost:47300/downloads/desktop/latest.json"});
    EXPECT_EQ(settings->pubkey, config::build_settings().updater_pubkey);
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);  // the test variant is http
    // The endpoint above is plain http, so the rule is met here through the insecure-transport
    // flag and not through the scheme.
    EXPECT_TRUE(check_endpoints_secure(*settings).has_value());
    EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
    EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
    // The test shell's cap (ZARN_TEST_UPDATE_MAX_BYTES), not the shipped default.
    EXPECT_EQ(settings->max_package_bytes, config::build_settings().update_max_bytes);
    // Backs up the comparison above: if the build's cap equalled the default, that comparison
    // would also hold for a reader that ignored the setting.
    EXPECT_NE(settings->max_package_bytes, k_default_max_package_bytes);
}

// One configuration and its outcome. `insecure_allowed` decides whether the flag is written at
// all, and `error` is compared as the whole message.
struct SetUpCase {
    const char* name;
    const char* endpoint;
    bool insecure_allowed;
    const char* error;  // nullptr: initialises
};

class UpdaterServiceSetUp : public testing::TestWithParam<SetUpCase> {};

TEST_P(UpdaterServiceSetUp, AppliesTheHttpsRule) {
    const SetUpCase& c = GetParam();
    auto state = std::make_shared<bridge::AppState>();
    state->config = test_config();
    boost::json::object updater;
    updater["endpoints"] = boost::json::array{boost::json::string(c.endpoint)};
    updater["pubkey"] = boost::json::string(config::build_settings().updater_pubkey);
    // Left out instead of set to false, so the refused rows also show that an absent flag means
    // not allowed.
    if (c.insecure_allowed) {
        updater["dangerousInsecureTransportProtocol"] = true;
    }
    // Assignment replaces the whole entry, so a flag that came with test_config() cannot reach a
    // row; the test build's own permission for http could otherwise let "http refused" through.
    state->config.service_settings["updater"] = std::move(updater);
    bridge::AppHandle app(state);

    auto service = make_updater_service();
    ASSERT_EQ(service->name(), "updater");
    const auto initialized = service->initialize(app);
    if (c.error == nullptr) {
        EXPECT_TRUE(initialized.has_value()) << c.name << ": " << initialized.error().message;
    } else {
        // error() may be read only on a failed result, so the test has to stop here if the set-up
        // succeeded.
        ASSERT_FALSE(initialized.has_value()) << c.name;
        EXPECT_EQ(initialized.error().message, c.error) << c.name;
    }
}

// The two ftp rows differ only in the flag: it lifts the rule for that scheme too, not just for
// http.
INSTANTIATE_TEST_SUITE_P(
    Table, UpdaterServiceSetUp,
    testing::Values(SetUpCase{"https", "https://app.zarn.example/downloads/desktop/latest.json", false,
                              nullptr},
                    SetUpCase{"http refused", "http://app.zarn.example/downloads/desktop/latest.json", false,
                              "The configured updater endpoint must use a secure protocol like `https`."},
                    SetUpCase{"http allowed for development",
                              "http://localhost:8080/downloads/desktop/latest.json", true, nullptr},
                    // Endpoints are held as parsed URLs, whose scheme is in lower case.
                    SetUpCase{"scheme in capitals reads as https", "HTTPS://app.zarn.example/latest.json",
                              false, nullptr},
                    SetUpCase{"another scheme", "ftp://app.zarn.example/latest.json", true, nullptr},
                    SetUpCase{"another scheme refused", "ftp://app.zarn.example/latest.json", false,
                              "The configured updater endpoint must use a secure protocol like `https`."}),
    test::NameField{});

TEST(UpdaterServiceSetUp, SettingsWithoutAKeyAreRefused) {
    auto state = std::make_shared<bridge::AppState>();
    state->config = test_config();
    // Erasing the entry takes the endpoints away along with the key. The test therefore asks for a
    // refusal with some message and does not pin the wording.
    state->config.service_settings.erase("updater");
    bridge::AppHandle app(state);
    auto service = make_updater_service();
    const auto initialized = service->initialize(app);
    ASSERT_FALSE(initialized.has_value());
    EXPECT_FALSE(initialized.error().message.empty());
}

}  // namespace
}  // namespace zarn::update
