#include "src/run.hpp"

#include "bridge/engine.hpp"
#include "config/build_config.hpp"
#include "platform/appearance.hpp"
#include "src/commands/shell_commands.hpp"
#include "src/config_thread.hpp"
#include "src/environment.hpp"
#include "src/service_registry.hpp"
#include "src/setup.hpp"
#include "src/shell_scheme.hpp"

namespace zarn::shell {

void run() {
    // Before GTK, any other library and any other thread: later loads see the result.
    adjust_environment();

    bridge::ShellBuilder builder;
    register_services(builder);
    builder.add_installer(install_content_scheme);
    // The page bridge: invoke key, access rules, the ipc scheme and the pages' start-up scripts.
    builder.add_installer(bridge::install_bridge);
    // Follows the desktop's light or dark preference for the whole run.
    builder.add_installer([](bridge::AppHandle& app) -> Result<void> {
        app.set_extension(std::shared_ptr<platform::AppearanceFollower>(platform::follow_desktop_appearance()));
        return {};
    });
    // The shell's own commands join the bridge's table of shell commands.
    builder.set_dispatcher([](bridge::AppHandle& app) -> Result<void> {
        add_shell_commands(*app.extension<bridge::InstalledBridge>()->dispatcher);
        return {};
    });
    builder.set_setup(setup);

    auto config = build_on_config_thread([] { return config::build_config(); });
    std::move(builder).run(std::move(config));
}

}  // namespace zarn::shell
