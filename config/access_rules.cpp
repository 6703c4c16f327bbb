#include "config/access_rules.hpp"

#include <boost/json/object.hpp>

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

boost::json::value url_entry(std::string_view pattern) {
    boost::json::object entry;
    entry["url"] = boost::json::string_view(pattern.data(), pattern.size());
    return entry;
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

AccessTable compiled_access_table(std::string_view access_pattern, std::span<const CommandGrant> commands) {
    AccessTable table;
    for (const auto& command : commands) {
        if (command.callers != Callers::none) {
            table.allowed.insert_or_assign(command.command, grants_for(command.callers, access_pattern));
        }
    }
    Scope opener;
    for (const auto pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        opener.allow.push_back(url_entry(pattern));
    }
    table.global_scopes.emplace("opener", std::move(opener));
    table.check_shell_commands = true;
    return table;
}

}  // namespace zarn::config
