/*
 * Checks how a page's address is judged against the address of the service, how an origin is
 * written as text, and how a per-load allowance runs out. The first two compare parsed scheme,
 * host and port and not the raw text, so spelling differences that mean the same origin do not
 * matter. The allowance is separate and keeps its own count between calls.
 */
#include "desktop/page_standing.hpp"

#include <gtest/gtest.h>

#include "desktop/page_budget.hpp"

namespace zarn::desktop {
namespace {

struct StandingCase {
    const char* uri;
    const char* service;
    PageStanding expected;
};

TEST(PageStanding, ServiceOriginSubdomainsAndOwnContentOnly) {
    constexpr auto service = PageStanding::service;
    constexpr auto foreign = PageStanding::foreign;
    const StandingCase cases[] = {
        {"https://app.zarn.example/dashboard", "https://app.zarn.example", service},
        {"https://APP.zarn.example:443/x?y#z", "https://app.zarn.example", service},
        {"https://eu.app.zarn.example/", "https://app.zarn.example", service},
        {"https://a.b.app.zarn.example/", "https://app.zarn.example", service},
        {"shell://localhost/index.html", "https://app.zarn.example", service},
        {"http://app.zarn.example/", "https://app.zarn.example", foreign},        // another scheme
        {"https://app.zarn.example:8443/", "https://app.zarn.example", foreign},  // another port
        {"https://evilapp.zarn.example/", "https://app.zarn.example", foreign},   // no dot before
        {"https://app.zarn.example.evil.example/", "https://app.zarn.example", foreign},
        {"https://app.zarn.example@evil.example/", "https://app.zarn.example", foreign},
        {"shell://evil/index.html", "https://app.zarn.example", foreign},
        {"about:blank", "https://app.zarn.example", foreign},
        {"data:text/html,hi", "https://app.zarn.example", foreign},
        {"", "https://app.zarn.example", foreign},
        {"http://localhost:47300/dashboard", "http://localhost:47300", service},
        {"http://localhost:47301/asks", "http://localhost:47300", foreign},
        {"http://127.0.0.1:47300/", "http://localhost:47300", foreign},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_standing(c.uri, c.service), c.expected) << c.uri << " for " << c.service;
    }
}

// The host is lower-cased and port 443 is dropped for https, while 47300 stays. The results are
// dereferenced directly, which needs addresses that have an origin; the last two show input that
// gives an empty result.
TEST(PageStanding, OriginTextLeavesOutTheDefaultPort) {
    EXPECT_EQ(origin_text(*web_origin_of("https://App.Example:443/x")), "https://app.example");
    EXPECT_EQ(origin_text(*web_origin_of("http://localhost:47300/x")), "http://localhost:47300");
    EXPECT_EQ(origin_text(*web_origin_of("shell://localhost/index.html")), "shell://localhost");
    EXPECT_FALSE(web_origin_of("mailto:a@b.example"));
    EXPECT_FALSE(web_origin_of("no scheme"));
}

TEST(PageBudget, CountsPerLoadAndStartsAgain) {
    PageBudget budget(2, "things");
    EXPECT_TRUE(budget.take());
    EXPECT_TRUE(budget.take());
    // The capture covers both refused calls, so the exact comparison below shows that the message
    // is printed once and not for each refusal.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(budget.take());
    EXPECT_FALSE(budget.take());
    const std::string told = testing::internal::GetCapturedStderr();
    EXPECT_EQ(told, "too many things from one page load (more than 2); the rest are refused\n");
    // Starting a new load gives the full allowance back; without this call take() would go on
    // refusing.
    budget.reset();
    EXPECT_TRUE(budget.take());
}

}  // namespace
}  // namespace zarn::desktop
