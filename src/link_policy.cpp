/*
 * Turns the URL of a navigation into an allow or deny answer for the web view. apply_link_policy
 * parses the text, has decide_link choose an action from scheme and host, then carries it out,
 * calling the opener where needed. The parser and the two tests keep no state, so other callers
 * can use them alone.
 */
#include "src/link_policy.hpp"

#include <cstdio>

#include "base/url.hpp"
#include "desktop/sign_in_hosts.hpp"

namespace zarn::shell {

Result<NavigationTarget> parse_navigation_target(std::string_view url) {
    auto parsed = ZARN_TRY(parse_absolute_url(url));
    NavigationTarget target;
    target.text = std::move(parsed.text);
    target.scheme = std::move(parsed.scheme);
    // An empty host stays nullopt, so it can never compare equal to an empty service_host.
    if (!parsed.host.empty()) {
        target.host = std::move(parsed.host);
    }
    return target;
}

bool allow_navigation(const NavigationTarget& url, std::string_view service_host) {
    if (!url.host) {
        return false;
    }
    const std::string_view host = *url.host;
    if (host == service_host) {
        return true;
    }
    // With service_host "example.com" (11 bytes), "a.example.com" has '.' at index 13 - 11 - 1 = 1
    // and passes; "notexample.com" has 't' at index 2 and fails. The size test comes first because
    // it keeps that index from wrapping below zero.
    return host.size() > service_host.size() + 1 && host.ends_with(service_host) &&
           host[host.size() - service_host.size() - 1] == '.';
}

bool may_hand_to_desktop(const NavigationTarget& url) {
    return url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel";
}

LinkAction decide_link(const NavigationTarget& url, std::string_view service_host,
                       std::string_view sign_in_hosts) {
    if (allow_navigation(url, service_host) || (url.host && (url.scheme == "https" || url.scheme == "http") &&
                                                desktop::is_sign_in_host(*url.host, sign_in_hosts))) {
        return LinkAction::stay;
    }
    return may_hand_to_desktop(url) ? LinkAction::open_on_desktop : LinkAction::refuse;
}

platform::NavigationDecision apply_link_policy(std::string_view url, std::string_view service_host,
                                               const platform::DesktopOpener& opener,
                                               std::string_view sign_in_hosts) {
    auto target = parse_navigation_target(url);
    if (!target) {
        // Text no URL parser reads has no host to test; letting it through would let it past
        // the policy, and handing it over would give the desktop what we could not read.
        return platform::NavigationDecision::deny;
    }
    switch (decide_link(*target, service_host, sign_in_hosts)) {
        case LinkAction::stay:
            return platform::NavigationDecision::allow;
        case LinkAction::open_on_desktop:
            // A failed opener is only reported: the navigation is denied either way, so the window
            // keeps its page.
            if (auto opened = opener(target->text); !opened) {
                std::fprintf(stderr, "failed to open external URL in system browser: %s\n",
                             opened.error().message.c_str());
                std::fflush(stderr);
            }
            return platform::NavigationDecision::deny;
        case LinkAction::refuse:
            return platform::NavigationDecision::deny;
    }
    return platform::NavigationDecision::deny;
}

}  // namespace zarn::shell
