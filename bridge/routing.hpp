#pragma once

#include <string>
#include <string_view>

#include "base/url.hpp"

namespace zarn::bridge {

/// Where a request comes from, as the access rules see it.
enum class OriginKind { local, remote };

struct OriginClass {
    OriginKind kind = OriginKind::remote;
    ParsedUrl url;  ///< the origin URL (also kept for local origins)
};

/// Local when scheme and host equal those of the shell's own content origin
/// shell://localhost; every other origin is remote with its URL.
[[nodiscard]] OriginClass classify_origin(const ParsedUrl& origin);

/// A command name taken apart for routing.
struct Route {
    enum class Kind { service, shell };
    Kind kind = Kind::shell;
    std::string service;    ///< service commands: the piece after "plugin:" up to "|"
    std::string operation;  ///< service commands: the piece after the first "|" (up to the next one)
    std::string name;       ///< shell commands: the whole name
};

/// "plugin:<service>|<operation>" (further "|" pieces ignored; no "|" gives an empty
/// operation), or any other name as a shell command.
[[nodiscard]] Route route_command(std::string_view command);

}  // namespace zarn::bridge
