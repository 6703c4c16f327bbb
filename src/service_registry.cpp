#include "src/service_registry.hpp"

#include <memory>

#include "bridge/builtin_services.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/service.hpp"
#include "bridge/services/page_services.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "update/shell/updater_service.hpp"
#include "window_state/window_state_service.hpp"

namespace zarn::shell {

void register_services(ShellBuilder& builder) {
    builder.add_service(bridge::services::make_opener_service());
    builder.add_service(window_state::make_window_state_service());
    builder.add_service(update::make_updater_service());
    builder.add_service(bridge::services::make_dialog_service("Zarn"));
    builder.add_service(bridge::services::make_process_service());
}

namespace {

// The services' tables read as install_bridge reads them, by a dispatcher that never
// dispatches: the services are only built and asked for their tables.
template <class Read>
auto read_shell_tables(Read read) {
    ShellBuilder builder;
    register_services(builder);
    // Grants do not depend on the version the `app` service answers.
    const auto builtin = bridge::make_builtin_services({});
    bridge::Dispatcher tables({}, nullptr);
    for (const auto& service : builtin) {
        tables.add_service(*service);
    }
    for (const auto& service : builder.services()) {
        tables.add_service(*service);
    }
    for (auto& command : shell_commands()) {
        tables.add_shell_command(std::move(command));
    }
    return read(tables);
}

}  // namespace

std::vector<config::CommandGrant> shell_command_grants() {
    return read_shell_tables([](const bridge::Dispatcher& tables) { return tables.command_grants(); });
}

config::AccessTable shell_access_table(std::string_view access_pattern) {
    return read_shell_tables([access_pattern](const bridge::Dispatcher& tables) {
        return bridge::compiled_access_table(tables, access_pattern);
    });
}

}  // namespace zarn::shell
