/*
 * Checks how a URL is sorted into staying in the window, opening on the desktop or being refused,
 * and what is then done with it. Some tests take two steps, parse_navigation_target and then
 * decide_link, and compare the resulting LinkAction. Others give the raw string to
 * apply_link_policy, which returns allow or deny and may call the opener it is given; the lambdas
 * passed in record or fail that call, so nothing is really opened. A hand-off and a refusal both
 * come back as deny, so the opener's calls are what tells them apart.
 */
#include "src/link_policy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/row_name.hpp"

namespace zarn::shell {
namespace {

constexpr std::string_view k_host = "app.zarn.example";

struct LinkCase {
    const char* name;
    const char* url;
    bool on_origin;     // the host test alone
    LinkAction action;  // what the window does
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// LinkCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkPolicyTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkPolicyTable, HostTestAndHandOff) {
    const auto& c = GetParam();
    auto target = parse_navigation_target(c.url);
    // Stops the row when parsing fails, since the next lines dereference target. A URL that cannot
    // be parsed belongs in the test of unreadable targets below, not in this table.
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(allow_navigation(*target, k_host), c.on_origin) << c.url;
    EXPECT_EQ(decide_link(*target, k_host), c.action) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkPolicyTable,
    ::testing::Values(
        LinkCase{"same_host_any_path", "https://app.zarn.example/dashboard?x=1#y", true, LinkAction::stay},
        LinkCase{"subdomain_depth_1", "https://eu.app.zarn.example/", true, LinkAction::stay},
        LinkCase{"subdomain_depth_2", "https://a.b.app.zarn.example/x", true, LinkAction::stay},
        LinkCase{"http_with_port_8080", "http://app.zarn.example:8080/page", true, LinkAction::stay},
        LinkCase{"upper_case_host", "https://APP.Zarn.Example/", true, LinkAction::stay},
        LinkCase{"trailing_dot", "https://app.zarn.example./", false, LinkAction::open_on_desktop},
        LinkCase{"user_name_is_the_host", "https://app.zarn.example@evil.example/", false,
                 LinkAction::open_on_desktop},
        LinkCase{"run_together_host", "https://myapp.zarn.example/", false, LinkAction::open_on_desktop},
        LinkCase{"suffix_without_dot", "https://evilapp.zarn.example/", false, LinkAction::open_on_desktop},
        LinkCase{"parent_domain", "https://zarn.example/", false, LinkAction::open_on_desktop},
        LinkCase{"idn_subdomain", "https://xn--bcher-kva.app.zarn.example/", true, LinkAction::stay},
        LinkCase{"idn_foreign", "https://xn--bcher-kva.example/", false, LinkAction::open_on_desktop},
        LinkCase{"foreign_http", "http://example.org/", false, LinkAction::open_on_desktop},
        LinkCase{"mailto", "mailto:someone@app.zarn.example", false, LinkAction::open_on_desktop},
        LinkCase{"tel", "tel:+15551234", false, LinkAction::open_on_desktop},
        LinkCase{"about_blank", "about:blank", false, LinkAction::refuse},
        LinkCase{"file", "file:///etc/passwd", false, LinkAction::refuse},
        LinkCase{"file_with_service_host", "file://app.zarn.example/etc/passwd", true, LinkAction::stay},
        LinkCase{"data", "data:text/html,<b>x</b>", false, LinkAction::refuse},
        LinkCase{"javascript", "javascript:alert(1)", false, LinkAction::refuse},
        LinkCase{"smb", "smb://fileserver.example/share", false, LinkAction::refuse},
        LinkCase{"custom_handler", "zoommtg://join?id=1", false, LinkAction::refuse},
        LinkCase{"content_scheme_other_host", "shell://localhost/index.html", false, LinkAction::refuse},
        // URLs the engine loads that a strict RFC 3986 parser refuses: each still has its host.
        LinkCase{"lone_percent_in_query", "http://other.host/x?q=100%", false, LinkAction::open_on_desktop},
        LinkCase{"bad_escape_in_query", "http://other.host/x?q=%zz", false, LinkAction::open_on_desktop},
        LinkCase{"nul_escape_in_query", "http://other.host/x?q=%00", false, LinkAction::open_on_desktop},
        LinkCase{"cut_utf8_escape_in_query", "http://other.host/x?q=%E2%82", false,
                 LinkAction::open_on_desktop},
        LinkCase{"lone_percent_in_path", "http://other.host/100%/x", false, LinkAction::open_on_desktop},
        LinkCase{"bad_escape_in_fragment", "http://other.host/x#%zz", false, LinkAction::open_on_desktop},
        LinkCase{"bad_escape_in_user", "http://app.zarn.example%zz@other.host/", false,
                 LinkAction::open_on_desktop},
        LinkCase{"bad_escape_in_host", "http://other%zz.host/", false, LinkAction::open_on_desktop},
        LinkCase{"space_in_path", "http://other.host/a b", false, LinkAction::open_on_desktop},
        LinkCase{"leading_space", " http://other.host/", false, LinkAction::open_on_desktop},
        LinkCase{"lone_percent_on_service_host", "https://app.zarn.example/x?q=100%", true, LinkAction::stay},
        LinkCase{"bad_escape_on_subdomain", "https://eu.app.zarn.example/%zz", true, LinkAction::stay},
        LinkCase{"bad_escape_in_mailto", "mailto:a@b.example?subject=%zz", false,
                 LinkAction::open_on_desktop},
        LinkCase{"bad_escape_in_file", "file:///etc/%zz", false, LinkAction::refuse}),
    zarn::test::NameField{});

// The table refuses this same URL with app.zarn.example as the service host. Only the host
// argument differs here, so it is the host match that turns refuse into stay.
TEST(LinkPolicy, ContentSchemePassesTheHostTestWhenTheServiceHostIsLocalhost) {
    // Scheme and port are not looked at: the development build's own content page stays.
    auto target = parse_navigation_target("shell://localhost/index.html");
    ASSERT_TRUE(target);
    EXPECT_EQ(decide_link(*target, "localhost"), LinkAction::stay);
}

TEST(LinkPolicy, TargetNoParserReadsIsRefusedAndHandedToNobody) {
    const char* const unreadable[] = {
        "http://[::1/",              // unclosed IPv6 literal
        "http://other.host:99999/",  // port out of range
        "http://other.host:80:80/",  // two ports
        "http://a%00b/",             // NUL in the host
        "/relative/path",            // no scheme
        "",
    };
    for (const char* url : unreadable) {
        // EXPECT rather than ASSERT, so one URL that parses after all does not keep the rest of
        // the list from being checked.
        EXPECT_FALSE(parse_navigation_target(url).has_value()) << url;
        // Declared inside the loop, so the count belongs to one URL.
        int calls = 0;
        const auto decision = apply_link_policy(url, k_host, [&](std::string_view) -> Result<void> {
            ++calls;
            return {};
        });
        EXPECT_EQ(decision, platform::NavigationDecision::deny) << url;
        EXPECT_EQ(calls, 0) << url;
    }
}

struct ActingCase {
    const char* url;
    platform::NavigationDecision decision;
    // The expected opener calls in order, each with its exact text; an empty list means the opener
    // must not be called.
    std::vector<std::string> handed_over;
};

TEST(LinkPolicy, ActingPartHandsOverOnlyWhatThePolicySays) {
    const ActingCase cases[] = {
        {"https://app.zarn.example/x", platform::NavigationDecision::allow, {}},
        {"https://example.org/a?b", platform::NavigationDecision::deny, {"https://example.org/a?b"}},
        {"mailto:a@b.example", platform::NavigationDecision::deny, {"mailto:a@b.example"}},
        {"file:///etc/passwd", platform::NavigationDecision::deny, {}},
        {"about:blank", platform::NavigationDecision::deny, {}},
        // Handed over as the engine wrote it, not as a parser would have rewritten it.
        {"http://other.host/x?q=100%", platform::NavigationDecision::deny, {"http://other.host/x?q=100%"}},
        {"http://other.host/x?q=%E2%82",
         platform::NavigationDecision::deny,
         {"http://other.host/x?q=%E2%82"}},
        {"https://app.zarn.example/x?q=%zz", platform::NavigationDecision::allow, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> handed;
        const auto decision = apply_link_policy(c.url, k_host, [&](std::string_view url) -> Result<void> {
            // Stores a copy, since a string_view does not own its characters and the list is
            // compared after the call has returned.
            handed.emplace_back(url);
            return {};
        });
        EXPECT_EQ(decision, c.decision) << c.url;
        // Comparing whole vectors checks the number of calls and their text together: a second
        // call, or 100%25 in place of 100%, would fail.
        EXPECT_EQ(handed, c.handed_over) << c.url;
    }
}

TEST(LinkPolicy, OpenerFailureWritesOneLineAndStillCancels) {
    ::testing::internal::CaptureStderr();
    // A failing opener does not change the decision: the navigation is cancelled just as after a
    // successful hand-over, so the window does not load the foreign page as a fallback.
    const auto decision = apply_link_policy(
        "https://example.org/", k_host,
        [](std::string_view) -> Result<void> { return fail("No such file or directory (os error 2)"); });
    // Ends the capture and returns all that was written since it began, so the exact comparison
    // below also rules out a second line.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(decision, platform::NavigationDecision::deny);
    EXPECT_EQ(err, "failed to open external URL in system browser: No such file or directory (os error 2)\n");
}

TEST(LinkPolicy, SignInHostsStayOnlyWhenTheBuildNamesThem) {
    struct Row {
        const char* url;
        const char* sign_in_hosts;
        LinkAction action;
    };
    const Row rows[] = {
        {"https://login.example.com/authorize", "", LinkAction::open_on_desktop},
        {"https://login.example.com/authorize", "login.example.com", LinkAction::stay},
        {"https://acme.okta.com/sso", "login.example.com,*.okta.com", LinkAction::stay},
        {"https://okta.com/sso", "*.okta.com", LinkAction::open_on_desktop},
        {"https://login.example.com.evil.example/", "login.example.com", LinkAction::open_on_desktop},
        {"mailto:a@login.example.com", "login.example.com", LinkAction::open_on_desktop},
        {"ftp://login.example.com/x", "login.example.com", LinkAction::refuse},
        {"https://other.example/", "login.example.com", LinkAction::open_on_desktop},
        {"https://app.zarn.example/dashboard", "login.example.com", LinkAction::stay},
    };
    for (const auto& row : rows) {
        auto target = parse_navigation_target(row.url);
        // A URL that does not parse ends the whole test, not just its row, because ASSERT_TRUE
        // returns from the function.
        ASSERT_TRUE(target) << row.url;
        // The list is printed beside the URL because two rows share a URL and differ only in the
        // list.
        EXPECT_EQ(decide_link(*target, "app.zarn.example", row.sign_in_hosts), row.action)
            << row.url << " with " << row.sign_in_hosts;
    }
}

}  // namespace
}  // namespace zarn::shell
