/*
 * Pins which windows a page may open and which addresses an opened window may show. The tests hand
 * plain strings to free functions and compare the answers, so no browser or window is started. The
 * popup tests share one settings constant, whose last value is a host list in the syntax the first
 * test pins down.
 */
#include "desktop/popups.hpp"

#include <gtest/gtest.h>

#include "desktop/sign_in_hosts.hpp"

namespace zarn::desktop {
namespace {

// Filled by position: the service's origin with its scheme, its bare host, then the sign-in hosts.
const PopupSettings settings{"https://app.zarn.example", "app.zarn.example", "login.example.com,*.okta.com"};

TEST(SignInHosts, WholeHostGlobsSeparatedByCommas) {
    EXPECT_TRUE(is_sign_in_host("login.example.com", "login.example.com"));
    EXPECT_TRUE(is_sign_in_host("acme.okta.com", "login.example.com,*.okta.com"));
    EXPECT_TRUE(is_sign_in_host("a.b.okta.com", "*.okta.com"));
    // The dot in the glob is literal, so the bare domain and a longer name ending in the same
    // letters both fail, while the star may span several labels, as in a.b above.
    EXPECT_FALSE(is_sign_in_host("okta.com", "*.okta.com"));
    EXPECT_FALSE(is_sign_in_host("evilokta.com", "*.okta.com"));
    EXPECT_FALSE(is_sign_in_host("login.example.com.evil", "login.example.com"));
    EXPECT_FALSE(is_sign_in_host("login.example.com", ""));
    // An empty host fails even against a lone star.
    EXPECT_FALSE(is_sign_in_host("", "*"));
    EXPECT_FALSE(is_sign_in_host("x.example", ",,"));
}

TEST(Popups, ServicePagesOpenTheirOwnOriginAndSignInHostsOnly) {
    struct Row {
        const char* opener;
        const char* target;
        PopupDecision decision;
    };
    const Row rows[] = {
        {"https://app.zarn.example/dashboard", "https://app.zarn.example/oauth/authorize",
         PopupDecision::open},
        {"https://app.zarn.example/dashboard", "https://login.example.com/authorize", PopupDecision::open},
        {"https://app.zarn.example/dashboard", "https://acme.okta.com/sso", PopupDecision::open},
        // A subdomain is another origin: to the browser, like any other site.
        {"https://app.zarn.example/dashboard", "https://eu.app.zarn.example/x",
         PopupDecision::hand_to_desktop},
        {"https://app.zarn.example/dashboard", "https://other.example/", PopupDecision::hand_to_desktop},
        {"https://app.zarn.example/dashboard", "javascript:alert(1)", PopupDecision::refuse},
        {"https://app.zarn.example/dashboard", "about:blank", PopupDecision::refuse},
        {"https://app.zarn.example/dashboard", "file:///etc/passwd", PopupDecision::refuse},
        // Only the service's own pages open popups.
        {"https://login.example.com/authorize", "https://login.example.com/next", PopupDecision::refuse},
        {"https://other.example/", "https://app.zarn.example/x", PopupDecision::refuse},
        {"", "https://app.zarn.example/x", PopupDecision::refuse},
    };
    // The rows share one assertion, so the message has to say which pair failed.
    for (const auto& row : rows) {
        EXPECT_EQ(decide_popup(row.opener, row.target, settings), row.decision)
            << row.opener << " -> " << row.target;
    }
}

TEST(Popups, NavigationInsideStaysOnTheServiceAndSignInHosts) {
    EXPECT_TRUE(popup_may_show("about:blank", settings));
    EXPECT_TRUE(popup_may_show("https://app.zarn.example/callback?code=1", settings));
    // Looser than opening: decide_popup hands this same subdomain to the desktop, yet a popup
    // already open may move to it.
    EXPECT_TRUE(popup_may_show("https://eu.app.zarn.example/callback", settings));
    EXPECT_TRUE(popup_may_show("https://login.example.com/authorize", settings));
    EXPECT_FALSE(popup_may_show("https://other.example/", settings));
    EXPECT_FALSE(popup_may_show("about:srcdoc", settings));
    EXPECT_FALSE(popup_may_show("data:text/html,x", settings));
    EXPECT_FALSE(popup_may_show("file:///etc/passwd", settings));
}

}  // namespace
}  // namespace zarn::desktop
