/*
 * Assembles the bridge once at start-up: the key and the access authority come first because the
 * dispatcher takes both on construction, the services follow, and only then is the dispatcher
 * connected to the engine. InstalledBridge owns the built-in services and shares the dispatcher.
 */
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
        panic(key.error().message);
    }
    auto authority = std::make_shared<const AccessAuthority>(
        config::compiled_access_table(config::build_settings().access_pattern));
    auto installed = std::make_shared<InstalledBridge>();
    installed->dispatcher = std::make_shared<Dispatcher>(std::move(*key), std::move(authority));
    installed->builtin_services.push_back(std::make_unique<AppService>(app.config().version_text));
    installed->builtin_services.push_back(std::make_unique<PathService>());
    // The dispatcher is handed a reference to each service; ownership of the built-in ones stays
    // in this vector.
    for (const auto& service : installed->builtin_services) {
        installed->dispatcher->add_service(*service);
    }
    for (const auto& service : app.services()) {
        installed->dispatcher->add_service(*service);
    }
    connect_engine(app.platform(), installed->dispatcher);
    app.set_extension(installed);
    return {};
}

}  // namespace zarn::bridge
