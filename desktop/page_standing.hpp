#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarn::desktop {

/// The parts of a web origin: ASCII lower-case scheme and host, and the port with the
/// scheme's default filled in (80 for http, 443 for https, -1 for schemes without one).
struct WebOrigin {
    std::string scheme;
    std::string host;
    int port = -1;

    bool operator==(const WebOrigin&) const = default;
};

/// The origin of an absolute URL the engine gives (a page's URI, a service origin), or none for
/// text without a scheme and host.
[[nodiscard]] std::optional<WebOrigin> web_origin_of(std::string_view uri);

/// The origin as the engine writes it: "scheme://host", with ":port" when it is not the
/// scheme's default.
[[nodiscard]] std::string origin_text(const WebOrigin& origin);

/// True when `host` is `service_host` or one of its subdomains, at any depth.
[[nodiscard]] bool host_on_or_under(std::string_view host, std::string_view service_host) noexcept;

/// Whose a page is, for the powers the shell grants pages on its own.
enum class PageStanding {
    service,  ///< the service origin, a subdomain of its host (same scheme and port), or the shell's own
              ///< content
    foreign,  ///< anything else
};

/// The standing of the page at `uri` for a shell whose service origin is `service_origin`
/// ("scheme://host[:port]"). The shell's own content is "shell://localhost".
[[nodiscard]] PageStanding page_standing(std::string_view uri, std::string_view service_origin);

}  // namespace zarn::desktop
