/*
 * Sorts requests by origin and command name using string comparisons alone; neither function
 * reports an error, so a malformed name still yields a Route.
 */
#include "bridge/routing.hpp"

#include "bridge/names.hpp"

namespace zarn::bridge {

OriginClass classify_origin(const ParsedUrl& origin) {
    OriginClass result;
    result.url = origin;
    result.kind = origin.scheme == names::k_local_scheme && origin.host == names::k_local_host
                      ? OriginKind::local
                      : OriginKind::remote;
    return result;
}

Route route_command(std::string_view command) {
    constexpr std::string_view prefix = names::k_service_prefix;
    Route route;
    if (!command.starts_with(prefix)) {
        route.kind = Route::Kind::shell;
        route.name = std::string(command);
        return route;
    }
    route.kind = Route::Kind::service;
    std::string_view rest = command.substr(prefix.size());
    const auto bar = rest.find('|');
    // Without a bar, `bar` is npos and the whole rest is the service: "plugin:app" gives "app" and
    // an empty operation.
    route.service = std::string(rest.substr(0, bar));
    if (bar != std::string_view::npos) {
        std::string_view operation = rest.substr(bar + 1);
        // "plugin:app|version|x" gives "version".
        route.operation = std::string(operation.substr(0, operation.find('|')));
    }
    return route;
}

}  // namespace zarn::bridge
