/*
 * Calls serve_content directly with URI strings and a freshly built config, so no web view is
 * involved. One test compares status and content type over a table of URIs; the other looks inside
 * the body returned for the index page.
 */
#include "src/shell_scheme.hpp"

#include <gtest/gtest.h>

namespace zarn::shell {
namespace {

struct ContentCase {
    const char* uri;
    int status;
    const char* content_type;
};

TEST(ContentScheme, ServesOnlyTheAssetTable) {
    auto config = config::build_config();
    ASSERT_TRUE(config);
    // A query does not affect the match, even `q=100%`, whose lone percent sign is no valid
    // escape. The host must match too: `otherhost` gets 404 for the same path.
    const ContentCase cases[] = {
        {"shell://localhost/index.html", 200, "text/html"},
        {"shell://localhost/", 200, "text/html"},
        {"shell://localhost/index.html?x=1", 200, "text/html"},
        {"shell://localhost/index.html?q=100%", 200, "text/html"},
        {"shell://localhost/other.html", 404, "text/plain"},
        {"shell://localhost/../etc/passwd", 404, "text/plain"},
        {"shell://otherhost/index.html", 404, "text/plain"},
        {"shell:index.html", 404, "text/plain"},
    };
    for (const auto& c : cases) {
        const auto response = serve_content(*config, c.uri);
        EXPECT_EQ(response.status, c.status) << c.uri;
        EXPECT_EQ(response.content_type, c.content_type) << c.uri;
    }
}

TEST(ContentScheme, IndexIsTheExpandedPlaceholderPage) {
    auto config = config::build_config();
    ASSERT_TRUE(config);
    const auto response = serve_content(*config, "shell://localhost/index.html");
    // std::get throws if the body holds another alternative, which fails the test here.
    const auto& body = std::get<std::string>(response.body);
    EXPECT_TRUE(body.starts_with("<!DOCTYPE html>")) << body;
    EXPECT_NE(body.find("<title>Zarn</title>"), std::string::npos);
}

}  // namespace
}  // namespace zarn::shell
