#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/operation.hpp"
#include "bridge/service.hpp"
#include "config/build_config.hpp"

namespace zarn::shell {

/// Runs once when the event loop is ready: creates the main window and starts the update
/// check. An error ends the process with the set-up failure message.
using SetupStep = std::function<Result<void>(bridge::AppHandle&)>;
/// Installs something into the freshly built application (the content scheme, the page
/// bridge, the desktop polish). An error ends the process.
using Installer = std::function<Result<void>(bridge::AppHandle&)>;

/// Collects what `run()` registers before the application exists: the services in order,
/// installers, the shell's own commands and the set-up step; then builds the application and
/// runs it.
class ShellBuilder {
public:
    /// Appends a service; services are initialised in the order they were added.
    ShellBuilder& add_service(std::unique_ptr<bridge::Service> service);
    /// Appends an installer; installers run in order after the toolkit is initialised and
    /// before the services are initialised.
    ShellBuilder& add_installer(Installer installer);
    /// Sets the shell's own commands, which the page bridge routes and grants next to the
    /// services' operations (`AppState::shell_commands`). None by default.
    ShellBuilder& set_shell_commands(std::vector<bridge::Operation> commands);
    /// Sets the set-up step (replaces the default, which does nothing).
    ShellBuilder& set_setup(SetupStep setup);

    [[nodiscard]] const std::vector<std::unique_ptr<bridge::Service>>& services() const noexcept {
        return m_services;
    }

    /// Initialises GTK, builds the application with `config`, runs the installers, initialises
    /// the services in order, connects their window and exit events, and runs the event loop;
    /// the set-up step runs once when the loop is ready. Never returns: the process ends
    /// through the application's exit path or a panic.
    [[noreturn]] void run(config::BuildConfig config) &&;

private:
    std::vector<std::unique_ptr<bridge::Service>> m_services;
    std::vector<Installer> m_installers;
    std::vector<bridge::Operation> m_shell_commands;
    SetupStep m_setup;
};

}  // namespace zarn::shell
