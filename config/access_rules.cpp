#include "config/access_rules.hpp"

#include <boost/json/object.hpp>

namespace zarn::config {
namespace {

Grant local_grant() {
    Grant grant;
    grant.origin = OriginCondition::local;
    grant.windows = {"main"};
    return grant;
}

Grant remote_grant(std::string_view pattern) {
    Grant grant;
    grant.origin = OriginCondition::remote;
    grant.url_pattern = std::string(pattern);
    grant.windows = {"main"};
    return grant;
}

boost::json::value url_entry(std::string_view pattern) {
    boost::json::object entry;
    entry["url"] = boost::json::string_view(pattern.data(), pattern.size());
    return entry;
}

}  // namespace

AccessTable compiled_access_table(std::string_view access_pattern) {
    AccessTable table;
    for (const auto command : k_shared_commands) {
        table.allowed.emplace(std::string(command),
                              std::vector<Grant>{local_grant(), remote_grant(access_pattern)});
    }
    for (const auto command : k_local_only_commands) {
        table.allowed.emplace(std::string(command), std::vector<Grant>{local_grant()});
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
