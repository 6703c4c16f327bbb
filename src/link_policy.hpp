#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/web_view.hpp"

namespace zarn::shell {

/// The parts of a navigation target that the link policy looks at.
struct NavigationTarget {
    std::string text;                 ///< the URL as the engine gave it
    std::string scheme;               ///< ASCII lower case, without ":"
    std::optional<std::string> host;  ///< ASCII lower case; nullopt when the URL has no host
};

/// Takes an absolute URL apart with `parse_absolute_url`: any text with a scheme that a URL
/// parser reads, strict or not. Fails for text without a scheme and for text no parser reads.
[[nodiscard]] Result<NavigationTarget> parse_navigation_target(std::string_view url);

/// The host test: true when the target's host is `service_host` or ends with "." +
/// `service_host`. Scheme, port and user information are not looked at; a URL without a
/// host is not on the service origin.
[[nodiscard]] bool allow_navigation(const NavigationTarget& url, std::string_view service_host);

/// True for the schemes the desktop may be handed: http, https, mailto and tel.
[[nodiscard]] bool may_hand_to_desktop(const NavigationTarget& url);

/// What to do with one navigation.
enum class LinkAction {
    stay,             ///< navigate inside the window
    open_on_desktop,  ///< cancel it and hand the URL to the desktop opener
    refuse,           ///< cancel it and hand it to nobody
};

/// The link policy: `stay` when the host test passes, or when the host is one of the build's
/// sign-in hosts (`sign_in_hosts`, comma-separated host patterns; empty in most builds), so a
/// sign-in that redirects through an identity provider returns to the service in the window;
/// otherwise `open_on_desktop` for http, https, mailto and tel URLs, and `refuse` for every
/// other scheme, so that page content cannot launch local files or arbitrary protocol handlers.
[[nodiscard]] LinkAction decide_link(const NavigationTarget& url, std::string_view service_host,
                                     std::string_view sign_in_hosts = {});

/// The acting part, run by the web view for every navigation: applies `decide_link`, calls
/// `opener` for `open_on_desktop`, and writes "failed to open external URL in system
/// browser: <error>" to standard error when the opener fails. A target that
/// `parse_navigation_target` cannot read is cancelled and handed to nobody.
[[nodiscard]] platform::NavigationDecision apply_link_policy(std::string_view url,
                                                             std::string_view service_host,
                                                             const platform::DesktopOpener& opener,
                                                             std::string_view sign_in_hosts = {});

}  // namespace zarn::shell
