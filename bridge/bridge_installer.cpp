/*
 * Assembles the page bridge during start-up: it makes the invoke key, registers services and shell
 * commands with a dispatcher, gives that dispatcher its access authority and connects it to the
 * web engine. The state's platform, services and shell commands must be filled beforehand, because
 * they are read once here.
 */
#include "bridge/bridge_installer.hpp"

#include "base/panic.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/builtin_services.hpp"
#include "bridge/engine.hpp"
#include "bridge/invoke_key.hpp"
#include "config/build_settings.hpp"

namespace zarn::bridge {

Result<void> install_bridge(AppHandle& app) {
    auto key = make_invoke_key();
    if (!key) {
        // A failed key goes to `panic` and not into the returned Result.
        panic(key.error().message);
    }
    AppState& state = app.state();
    auto installed = std::make_shared<InstalledBridge>();
    installed->builtin_services = make_builtin_services(app.config().version_text);
    // These pointers only borrow: the built-in services belong to `installed` and the others to
    // `state.services`.
    std::vector<Service*> routed;
    for (const auto& service : installed->builtin_services) {
        routed.push_back(service.get());
    }
    for (const auto& service : state.services) {
        routed.push_back(service.get());
    }
    installed->dispatcher = std::make_shared<Dispatcher>(std::move(*key), nullptr);
    for (Service* service : routed) {
        installed->dispatcher->add_service(*service);
    }
    for (const auto& command : state.shell_commands) {
        installed->dispatcher->add_shell_command(command);
    }
    // The grants come from the tables the dispatcher has just read for routing.
    installed->dispatcher->set_authority(std::make_shared<const AccessAuthority>(
        compiled_access_table(*installed->dispatcher, config::build_settings().access_pattern)));
    // Connected last, so that no page call meets a dispatcher without its routes or authority.
    connect_engine(app.platform(), installed->dispatcher, config::build_settings().bridge_max_body_bytes);
    // Storing the bridge in the state keeps the built-in services alive after this function
    // returns.
    state.bridge = std::move(installed);
    return {};
}

}  // namespace zarn::bridge
