/*
 * Defines the shell's set of services and derives the command grants from that same set, so a
 * service added to the registration also shows up in the access table.
 */
#include "src/service_registry.hpp"

#include <memory>

#include "bridge/builtin_services.hpp"
#include "bridge/dispatcher.hpp"
#include "bridge/service.hpp"
#include "bridge/services/page_services.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "update/shell/updater_service.hpp"
#include "window_state/service.hpp"

namespace zarn::shell {

void register_services(ShellBuilder& builder) {
    // Keep these calls in step with `k_service_order`; the builder also initialises services and
    // passes them events in this order.
    builder.add_service(bridge::services::make_opener_service());
    builder.add_service(window_state::make_window_state_service());
    builder.add_service(update::make_updater_service());
    builder.add_service(bridge::services::make_dialog_service("Zarn"));
    builder.add_service(bridge::services::make_process_service());
}

std::vector<config::CommandGrant> shell_command_grants() {
    // This builder only holds the services and is never run.
    ShellBuilder builder;
    register_services(builder);
    // Grants do not depend on the version the `app` service answers.
    const auto builtin = bridge::make_builtin_services({});
    // These pointers are borrowed: `builtin` and `builder` own the services and must outlive the
    // `command_grants` call.
    std::vector<bridge::Service*> routed;
    for (const auto& service : builtin) {
        routed.push_back(service.get());
    }
    for (const auto& service : builder.services()) {
        routed.push_back(service.get());
    }
    return bridge::command_grants(routed, shell_commands());
}

config::AccessTable shell_access_table(std::string_view access_pattern) {
    return config::compiled_access_table(access_pattern, shell_command_grants());
}

}  // namespace zarn::shell
