#include "src/link_policy.hpp"

#include "base/url.hpp"
#include "platform/glib_util.hpp"

#include <glib.h>

#include <cstdio>

namespace zarn::shell {

Result<NavigationTarget> parse_navigation_target(std::string_view url) {
    const std::string text(url);
    GError* raw = nullptr;
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &raw);
    if (uri == nullptr) {
        platform::GErrorPtr error(raw);
        return fail(platform::error_message(error.get(), "not an absolute URL"));
    }
    NavigationTarget target;
    target.text = text;
    target.scheme = ascii_lower(g_uri_get_scheme(uri));
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && *host != '\0') {
        target.host = ascii_lower(host);
    }
    g_uri_unref(uri);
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
    return host.size() > service_host.size() + 1 && host.ends_with(service_host) &&
           host[host.size() - service_host.size() - 1] == '.';
}

bool may_hand_to_desktop(const NavigationTarget& url) {
    return url.scheme == "http" || url.scheme == "https" || url.scheme == "mailto" || url.scheme == "tel";
}

LinkAction decide_link(const NavigationTarget& url, std::string_view service_host) {
    if (allow_navigation(url, service_host)) {
        return LinkAction::stay;
    }
    return may_hand_to_desktop(url) ? LinkAction::open_on_desktop : LinkAction::refuse;
}

platform::NavigationDecision apply_link_policy(std::string_view url, std::string_view service_host,
                                               const DesktopOpener& opener) {
    auto target = parse_navigation_target(url);
    if (!target) {
        return platform::NavigationDecision::allow;
    }
    switch (decide_link(*target, service_host)) {
    case LinkAction::stay:
        return platform::NavigationDecision::allow;
    case LinkAction::open_on_desktop:
        if (auto opened = opener(target->text); !opened) {
            std::fprintf(stderr, "failed to open external URL in system browser: %s\n", opened.error().message.c_str());
            std::fflush(stderr);
        }
        return platform::NavigationDecision::deny;
    case LinkAction::refuse:
        return platform::NavigationDecision::deny;
    }
    return platform::NavigationDecision::deny;
}

}  // namespace zarn::shell
