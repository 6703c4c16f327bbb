/*
 * Checks which URLs an opener scope lets through and what text a refusal carries. Both halves
 * follow the same path: read_opener_scope turns a configured scope into an OpenerScope, and
 * check_open_url answers with a value when the URL may be opened or an error when it may not. The
 * parameterized half runs a table of URLs against the scope from the compiled-in access table, so
 * an edit to that table shows up here. The last test builds a scope by hand to reach application
 * rules and deny entries.
 */
#include "bridge/services/opener_scope.hpp"

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <optional>
#include <string>

#include "config/access_rules.hpp"
#include "src/service_registry.hpp"
#include "tests/support/row_name.hpp"

namespace {

using zarn::bridge::services::check_open_url;
using zarn::bridge::services::OpenerScope;
using zarn::bridge::services::read_opener_scope;

// The scope the shell is built with, read from the compiled-in access table.
OpenerScope shipped_scope() {
    const auto table = zarn::shell::shell_access_table("https://app.zarn.example/*");
    const auto found = table.global_scopes.find("opener");
    // ASSERT_NE needs a function returning void, so a missing entry is recorded here and the next
    // line returns an empty scope instead of dereferencing end().
    EXPECT_NE(found, table.global_scopes.end());
    return found == table.global_scopes.end() ? OpenerScope{} : read_opener_scope(found->second);
}

struct UrlCase {
    const char* url;
    // nullopt means no program was named. An empty string counts as a named program and is refused
    // with a message ending in " with ".
    std::optional<std::string> with;
    std::optional<std::string> refusal;  // nullopt: allowed
};

class OpenerScopeCheck : public testing::TestWithParam<UrlCase> {};

TEST_P(OpenerScopeCheck, AllowsTheFourSchemesOnly) {
    const auto& c = GetParam();
    const auto result = check_open_url(shipped_scope(), c.url, c.with);
    // One field both selects the branch and gives the exact message. The ASSERT ends the test
    // before error() is read from a result that holds a value.
    if (c.refusal) {
        ASSERT_FALSE(result.has_value()) << c.url;
        EXPECT_EQ(result.error().message, *c.refusal);
    } else {
        EXPECT_TRUE(result.has_value()) << result.error().message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenerScopeCheck,
    testing::Values(
        UrlCase{"https://example.org/docs/a/b?q=1&r=two#frag", std::nullopt, std::nullopt},
        UrlCase{"http://localhost:8080/x", std::nullopt, std::nullopt},
        UrlCase{"mailto:someone@example.org?subject=hi", std::nullopt, std::nullopt},
        UrlCase{"tel:+15551234", std::nullopt, std::nullopt},
        UrlCase{"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
        UrlCase{"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        UrlCase{"HTTPS://example.org/", std::nullopt, "Not allowed to open url HTTPS://example.org/"},
        UrlCase{"Mailto:a@b", std::nullopt, "Not allowed to open url Mailto:a@b"},
        UrlCase{"ftp://example.org/", std::nullopt, "Not allowed to open url ftp://example.org/"},
        UrlCase{" https://example.org/", std::nullopt, "Not allowed to open url  https://example.org/"},
        UrlCase{"", std::nullopt, "Not allowed to open url "},
        // Any program named with `with` is refused by the default application rule.
        UrlCase{"https://example.org/", std::string("firefox"),
                "Not allowed to open url https://example.org/ with firefox"},
        UrlCase{"https://example.org/", std::string(""),
                "Not allowed to open url https://example.org/ with "},
        UrlCase{"file:///x", std::string("sh"), "Not allowed to open url file:///x with sh"}),
    [](const testing::TestParamInfo<UrlCase>& row) {
        return zarn::test::row_name(std::string(row.param.url) +
                                    (row.param.with ? " with " + *row.param.with : std::string()));
    });

TEST(OpenerScopeRules, ApplicationRulesAndDenyEntries) {
    zarn::config::Scope scope;
    scope.allow.push_back(boost::json::object{{"url", "https://any/*"}, {"app", true}});
    scope.allow.push_back(boost::json::object{{"url", "https://named/*"}, {"app", "viewer"}});
    scope.allow.push_back(boost::json::object{{"url", "https://*"}});
    scope.deny.push_back(boost::json::object{{"url", "https://blocked/*"}});
    // An entry that is not an object is dropped without failing the read: four allow entries go in
    // and three come out.
    scope.allow.push_back(boost::json::value("not a map"));
    const OpenerScope read = read_opener_scope(scope);
    ASSERT_EQ(read.allow.size(), 3u);
    ASSERT_EQ(read.deny.size(), 1u);

    struct Row {
        const char* url;
        std::optional<std::string> with;
        bool allowed;
    };
    const Row rows[] = {
        {"https://any/x", std::string("whatever"), true},  {"https://any/x", std::nullopt, true},
        {"https://named/x", std::string("viewer"), true},  {"https://named/x", std::string("Viewer"), false},
        {"https://named/x", std::nullopt, true},  // the catch-all https entry takes it
        {"https://other/x", std::string("viewer"), false}, {"https://blocked/x", std::nullopt, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(check_open_url(read, row.url, row.with).has_value(), row.allowed) << row.url;
    }
}

}  // namespace
