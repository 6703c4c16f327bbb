#pragma once

#include "base/error.hpp"
#include "bridge/service.hpp"
#include "config/build_config.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <vector>

namespace zarn::platform {
class Application;
class Window;
}  // namespace zarn::platform

namespace zarn::bridge {

class Service;
struct AppState;

/// The cloneable handle to the running application. Background tasks and handlers keep a
/// copy to reach the configuration, the services and the windows. Copies share one state.
/// `config()`, `services()`, `service()`, `exit()` and `restart()` work from any thread;
/// `platform()` and `window()` are main-thread only.
class AppHandle {
public:
    AppHandle() = default;
    explicit AppHandle(std::shared_ptr<AppState> state) : m_state(std::move(state)) {}

    explicit operator bool() const noexcept { return m_state != nullptr; }

    /// The compiled-in configuration (read-only).
    [[nodiscard]] const config::BuildConfig& config() const;
    /// The platform application: event loop, windows, web context.
    [[nodiscard]] platform::Application& platform() const;
    /// The registered services, in registration order.
    [[nodiscard]] const std::vector<std::unique_ptr<Service>>& services() const;
    /// The service named `name`, or nullptr.
    [[nodiscard]] Service* service(std::string_view name) const;
    /// The window labelled `label`, or nullptr. Main thread only.
    [[nodiscard]] platform::Window* window(std::string_view label) const;

    /// Ends the event loop with `code` (the exit path of the application). Any thread.
    void exit(int code) const;
    /// Marks the process for a restart and ends the loop with 0. Any thread.
    void restart() const;

    /// Attaches a shared object of type T to the application (one per type), so a subsystem
    /// can keep its state with the application without this header knowing the type.
    template <class T>
    void set_extension(std::shared_ptr<T> value) const {
        put_extension(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    /// The object of type T attached with `set_extension`, or nullptr.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> extension() const {
        return std::static_pointer_cast<T>(get_extension(typeid(T)));
    }

private:
    void put_extension(std::type_index type, std::shared_ptr<void> value) const;
    [[nodiscard]] std::shared_ptr<void> get_extension(std::type_index type) const;

    std::shared_ptr<AppState> m_state;
};

/// What `AppHandle` shares. Filled by `ShellBuilder::run` before the event loop starts.
struct AppState {
    config::BuildConfig config;
    platform::Application* platform = nullptr;
    std::vector<std::unique_ptr<Service>> services;
    std::mutex extensions_lock;
    std::map<std::type_index, std::shared_ptr<void>> extensions;
};

/// Runs once when the event loop is ready: creates the main window and starts the update
/// check. An error ends the process with the set-up failure message.
using SetupStep = std::function<Result<void>(AppHandle&)>;
/// Installs something into the freshly built application (the bridge transport, the
/// shell's command dispatcher). An error ends the process.
using Installer = std::function<Result<void>(AppHandle&)>;

/// Collects what `run()` registers before the application exists: the services in order,
/// installers, the command dispatcher and the set-up step; then builds the application and
/// runs it.
class ShellBuilder {
public:
    /// Appends a service; services are initialised in the order they were added.
    ShellBuilder& add_service(std::unique_ptr<Service> service);
    /// Appends an installer; installers run in order after the toolkit is initialised and
    /// before the services are initialised.
    ShellBuilder& add_installer(Installer installer);
    /// Sets the command dispatcher's installer (replaces the default, which installs nothing).
    ShellBuilder& set_dispatcher(Installer dispatcher);
    /// Sets the set-up step (replaces the default, which does nothing).
    ShellBuilder& set_setup(SetupStep setup);

    [[nodiscard]] const std::vector<std::unique_ptr<Service>>& services() const noexcept { return m_services; }

    /// Initialises GTK, builds the application with `config`, runs the installers and the
    /// dispatcher, initialises the services in order, connects their window and exit events,
    /// and runs the event loop; the set-up step runs once when the loop is ready. Never
    /// returns: the process ends through the application's exit path or a panic.
    [[noreturn]] void run(config::BuildConfig config) &&;

private:
    std::vector<std::unique_ptr<Service>> m_services;
    std::vector<Installer> m_installers;
    Installer m_dispatcher;
    SetupStep m_setup;
};

}  // namespace zarn::bridge
