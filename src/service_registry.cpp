/*
 * Keeps one list of services and derives from it both the live services handed to the builder and
 * the grants and scopes of the access table. Registration calls each entry's factory, while the
 * access path reads only the tables, so an entry added to the list reaches both. The tables are
 * built afresh for each query, which lets callers move parts out of them.
 */
#include "src/service_registry.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "bridge/builtin_services.hpp"
#include "bridge/service.hpp"
#include "bridge/services/page_services.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "update/shell/updater_service.hpp"
#include "window_state/window_state_service.hpp"

namespace zarn::shell {

namespace {

// The five services in their order: how each is made, and its table, read without making it.
struct RegisteredService {
    std::unique_ptr<bridge::Service> (*make)();
    bridge::ServiceTable (*table)();
};

// A captureless lambda converts to the plain function pointer in `make`, so the dialog entry can
// fix its argument there.
const RegisteredService k_services[] = {
    {[] { return bridge::services::make_opener_service(); }, bridge::services::opener_table},
    {[] { return window_state::make_window_state_service(); }, window_state::window_state_table},
    {update::make_updater_service, update::updater_table},
    {[] { return bridge::services::make_dialog_service("Zarn"); }, bridge::services::dialog_table},
    {bridge::services::make_process_service, bridge::services::process_table},
};

// The tables in routing order: the bridge's built-in services, then the five.
std::vector<bridge::ServiceTable> service_tables() {
    std::vector<bridge::ServiceTable> tables = bridge::builtin_service_tables();
    for (const auto& service : k_services) {
        tables.push_back(service.table());
    }
    return tables;
}

}  // namespace

void register_services(ShellBuilder& builder) {
    for (const auto& service : k_services) {
        builder.add_service(service.make());
    }
}

std::vector<config::CommandGrant> shell_command_grants() {
    std::vector<config::CommandGrant> grants;
    for (auto& table : service_tables()) {
        std::move(table.grants.begin(), table.grants.end(), std::back_inserter(grants));
    }
    for (const auto& command : shell_commands()) {
        grants.push_back({command.name, command.callers});
    }
    return grants;
}

config::AccessTable shell_access_table(std::string_view access_pattern) {
    std::map<std::string, config::Scope, std::less<>> scopes;
    for (auto& table : service_tables()) {
        if (table.global_scope) {
            // `emplace` keeps the first scope if two tables share a name; a table without a global
            // scope gets no entry.
            scopes.emplace(std::string(table.name), std::move(*table.global_scope));
        }
    }
    // The grants come from a second set of tables, untouched by the moves above.
    return config::compiled_access_table(access_pattern, shell_command_grants(), std::move(scopes));
}

}  // namespace zarn::shell
