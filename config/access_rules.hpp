#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::config {

/// Which origin class a grant is for.
enum class OriginCondition { local, remote };

/// One permission of one command for one kind of caller.
struct Grant {
    OriginCondition origin = OriginCondition::local;
    std::string url_pattern;                ///< remote grants only, e.g. "https://host/*"
    std::vector<std::string> windows;       ///< glob patterns over window labels
    std::vector<std::string> webviews;      ///< glob patterns over web-view labels
    std::optional<std::uint64_t> scope_id;  ///< key into `AccessTable::command_scopes`
};

/// Values a command may consult; each service decides what they mean.
struct Scope {
    std::vector<boost::json::value> allow;
    std::vector<boost::json::value> deny;
};

/// Key of the global scope that shell commands (names without "plugin:") use.
inline constexpr std::string_view k_shell_scope_key = "__app-acl__";

/// The compiled-in access table. Built once, read-only afterwards.
struct AccessTable {
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<std::uint64_t, Scope> command_scopes;
    std::map<std::string, Scope, std::less<>> global_scopes;
    bool check_shell_commands = true;  ///< shell commands go through the decision too
};

/// Which callers a command is granted to: none (routed, but no page may call it), local
/// origins only, the remote origin only, or both (the local grant first).
enum class Callers { none, local, remote, both };

/// One command of the compiled-in table and who may call it.
struct CommandGrant {
    std::string command;  ///< the full name: "plugin:<service>|<operation>" or a bare shell command
    Callers callers = Callers::none;
};

/// The table that grants `commands`: every grant has the main window's label as its window
/// pattern; a remote grant carries `access_pattern`, the build's remote pattern, the service
/// origin followed by "/*" (`build_settings().access_pattern`). Commands granted to none are
/// left out. `global_scopes` are the services' own scopes, by service name.
[[nodiscard]] AccessTable compiled_access_table(std::string_view access_pattern,
                                                std::span<const CommandGrant> commands,
                                                std::map<std::string, Scope, std::less<>> global_scopes = {});

}  // namespace zarn::config
