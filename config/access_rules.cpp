/*
 * Builds the access table from a flat list of commands and their callers. Each granted command
 * gets one grant per origin class, tied to the main window; the deny and per-command scope maps
 * stay empty.
 */
#include "config/access_rules.hpp"

#include "config/main_window.hpp"

namespace zarn::config {
namespace {

Grant local_grant() {
    Grant grant;
    grant.origin = OriginCondition::local;
    grant.windows = {std::string(k_main_window_label)};
    return grant;
}

Grant remote_grant(std::string_view pattern) {
    Grant grant;
    grant.origin = OriginCondition::remote;
    grant.url_pattern = std::string(pattern);
    grant.windows = {std::string(k_main_window_label)};
    return grant;
}

std::vector<Grant> grants_for(Callers callers, std::string_view access_pattern) {
    std::vector<Grant> grants;
    if (callers == Callers::local || callers == Callers::both) {
        grants.push_back(local_grant());
    }
    if (callers == Callers::remote || callers == Callers::both) {
        grants.push_back(remote_grant(access_pattern));
    }
    return grants;
}

}  // namespace

AccessTable compiled_access_table(std::string_view access_pattern, std::span<const CommandGrant> commands,
                                  std::map<std::string, Scope, std::less<>> global_scopes) {
    AccessTable table;
    for (const auto& command : commands) {
        if (command.callers != Callers::none) {
            // If a command is listed twice, the later grants replace the earlier ones rather than
            // adding to them.
            table.allowed.insert_or_assign(command.command, grants_for(command.callers, access_pattern));
        }
    }
    table.global_scopes = std::move(global_scopes);
    table.check_shell_commands = true;
    return table;
}

}  // namespace zarn::config
