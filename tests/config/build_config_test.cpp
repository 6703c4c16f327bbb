/*
 * Checks the configuration built from the compiled-in settings and from a hand-written set with an
 * https origin. Calling build_config without arguments uses the former, while passing settings and
 * a version text exercises the other transport and the version parser. The tests follow the result
 * from identity fields and updater settings to the embedded page and the window icon, and finally
 * feed damaged data to the decompressor that the stored page relies on. Each test builds its own
 * configuration, so they can run in any order.
 */
#include "config/build_config.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

namespace zarn::config {
namespace {

// A full set for an https origin, to contrast with the http origin compiled into the test build.
// The key and version are borrowed from the real settings so that they stay valid, while the size
// cap is an unusual number that is easy to recognise when it comes out the other end.
BuildSettings https_settings() {
    return BuildSettings{
        .service_origin = "https://app.zarn.example",
        .service_host = "app.zarn.example",
        .app_url = "https://app.zarn.example/dashboard",
        .update_endpoint = "https://app.zarn.example/downloads/desktop/latest.json",
        .access_pattern = "https://app.zarn.example/*",
        .identifier = "example.zarn.app.desktop",
        .updater_pubkey = build_settings().updater_pubkey,
        .insecure_update_transport = false,
        .version = build_settings().version,
        .update_max_bytes = 123456789,
        .bridge_max_body_bytes = 1000,
    };
}

TEST(BuildConfig, IdentityFields) {
    auto config = build_config();
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->product_name, "Zarn");
    // The configured package version (ZARN_VERSION, by default the version in project()).
    EXPECT_EQ(config->version_text, ZARN_EXPECTED_VERSION);
    // Turning the parsed version back into text must give the same string, so parsing loses
    // nothing.
    EXPECT_EQ(config->version.to_string(), ZARN_EXPECTED_VERSION);
    EXPECT_EQ(config->package_name, "zarn-desktop");
    EXPECT_EQ(config->description, "Zarn desktop client");
    EXPECT_EQ(config->authors, "Zarn");
    EXPECT_EQ(config->frontend_dist, "../dist");
    EXPECT_EQ(config->identifier, build_settings().identifier);
}

TEST(BuildConfig, PackagingIconsAreListedInOrderAndExist) {
    auto config = build_config();
    ASSERT_TRUE(config) << config.error().message;
    const std::vector<std::string> expected = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"};
    // Vector equality also covers order and count, so a moved, extra or repeated icon fails.
    EXPECT_EQ(config->packaging_icons, expected);
    // The packaging directory of this tree is assets/. (__FILE__ may be relative to the build
    // directory when the compiler cache rewrites paths, so the source directory is passed in.)
    const auto assets = std::filesystem::path(ZARN_SOURCE_DIR) / "assets";
    for (const auto& icon : config->packaging_icons) {
        EXPECT_TRUE(std::filesystem::is_regular_file(assets / icon)) << icon;
    }
}

TEST(BuildConfig, InvalidVersionTextFails) {
    // In turn: empty, a missing third part, a leading letter, a trailing space, and a leading zero
    // in the first number.
    for (const char* text : {"", "0.2", "v0.2.6", "0.2.6 ", "00.2.6"}) {
        EXPECT_FALSE(build_config(https_settings(), text)) << '"' << text << '"';
    }
}

TEST(BuildConfig, ServiceConstantsNameOneHost) {
    // The invariant: APP_URL, the update endpoint and the access pattern all name the
    // service host, on the service origin's scheme and port.
    const auto& s = build_settings();
    const std::string origin(s.service_origin);
    EXPECT_EQ(s.app_url, origin + "/dashboard");
    EXPECT_EQ(s.update_endpoint, origin + "/downloads/desktop/latest.json");
    EXPECT_EQ(s.access_pattern, origin + "/*");
    EXPECT_NE(origin.find("://" + std::string(s.service_host)), std::string::npos);
    EXPECT_EQ(s.service_host.find(':'), std::string_view::npos);
}

TEST(BuildConfig, UpdaterSettingsForAnHttpsOrigin) {
    auto config = build_config(https_settings(), https_settings().version);
    ASSERT_TRUE(config);
    const auto expected = boost::json::parse(R"({"updater": {"endpoints":
        ["https://app.zarn.example/downloads/desktop/latest.json"], "pubkey": ")" +
                                             std::string(build_settings().updater_pubkey) + R"("}})");
    // Compared as parsed values, so key order and spacing do not matter, but an extra key anywhere
    // would fail.
    EXPECT_EQ(boost::json::value(config->service_settings), expected);
    ASSERT_NE(config->updater_settings(), nullptr);
    EXPECT_FALSE(config->updater_settings()->contains("dangerousInsecureTransportProtocol"));
    // The package cap is a build setting of its own, not a key of the settings object.
    EXPECT_EQ(config->update_max_bytes, 123456789U);
}

TEST(BuildConfig, UpdaterSettingsForTheHttpTestOrigin) {
    // The test variant's origin is http://localhost:47300: a development build.
    auto config = build_config();
    ASSERT_TRUE(config);
    const auto* updater = config->updater_settings();
    ASSERT_NE(updater, nullptr);
    EXPECT_EQ(updater->at("endpoints"),
              boost::json::array{"http://localhost:47300/downloads/desktop/latest.json"});
    // This key appears for the http origin and is absent for the https one above.
    EXPECT_EQ(updater->at("dangerousInsecureTransportProtocol"), true);
    EXPECT_EQ(updater->at("pubkey").as_string(), build_settings().updater_pubkey);
}

TEST(BuildConfig, AssetTableHoldsOnlyThePlaceholderPage) {
    auto config = build_config();
    ASSERT_TRUE(config);
    // Fatal on purpose, since the lines below dereference the first entry.
    ASSERT_EQ(config->assets.size(), 1U);
    EXPECT_EQ(config->assets.begin()->first, "/index.html");
    auto page = serve_asset(*config, "/index.html");
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->content_type, "text/html");
    // Stored compressed: the stored bytes are not the page.
    EXPECT_LT(config->assets.begin()->second.brotli.size(), page->body.size());
    EXPECT_NE(page->body.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page->body.find("<title>Zarn</title>"), std::string::npos);
    EXPECT_NE(page->body.find("<!--"), std::string::npos);
    // The placeholder must stand alone: no scripts, no links and no references to other resources.
    EXPECT_EQ(page->body.find("<script"), std::string::npos);
    EXPECT_EQ(page->body.find("<a "), std::string::npos);
    EXPECT_EQ(page->body.find("<link"), std::string::npos);
    EXPECT_EQ(page->body.find("href"), std::string::npos);
    // The error text repeats the requested path.
    EXPECT_EQ(serve_asset(*config, "/missing.html").error().message, "asset not found: /missing.html");
}

TEST(BuildConfig, WindowIconIsOpaque32By32Rgba) {
    auto config = build_config();
    ASSERT_TRUE(config);
    ASSERT_EQ(config->window_icon_rgba.size(), 4096U);
    // The icon is square, so the width serves for both sides: 32 * 32 * 4 bytes = 4096.
    ASSERT_EQ(BuildConfig::window_icon_width * BuildConfig::window_icon_width * 4, 4096U);
    // Alpha is the fourth byte of each pixel, so the loop visits 3, 7, 11 and so on up to 4095,
    // which is pixel 1023.
    for (std::size_t i = 3; i < config->window_icon_rgba.size(); i += 4) {
        ASSERT_EQ(config->window_icon_rgba[i], 255) << "alpha of pixel " << i / 4;
    }
}

// Three kinds of damage must each be reported as a failure: a stream cut in half, a complete
// stream with one byte left over, and bytes that were never a stream. The trailing byte case shows
// that reaching the end of the stream is not enough; the whole input has to be used up.
TEST(BrotliExpand, RejectsBrokenData) {
    auto config = build_config();
    ASSERT_TRUE(config);
    const auto stored = config->assets.at("/index.html").brotli;
    EXPECT_FALSE(brotli_expand(stored.first(stored.size() / 2)));
    // Copied into a vector because the stored bytes are only a view and cannot grow.
    std::vector<std::uint8_t> trailing(stored.begin(), stored.end());
    trailing.push_back(0x00);
    EXPECT_FALSE(brotli_expand(trailing));
    const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_expand(garbage));
}

}  // namespace
}  // namespace zarn::config
