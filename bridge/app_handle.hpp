#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "bridge/service.hpp"
#include "config/build_config.hpp"

namespace zarn::platform {
class Application;
class Window;
}  // namespace zarn::platform

namespace zarn::bridge {

class Service;
struct AppState;
struct InstalledBridge;

/// The cloneable handle to the running application. Background tasks and handlers keep a
/// copy to reach the configuration, the services and the windows. Copies share one state.
/// `config()`, `exit()` and `restart()` work from any thread;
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
    /// The window labelled `label`, or nullptr. Main thread only.
    [[nodiscard]] platform::Window* window(std::string_view label) const;

    /// Ends the event loop with `code` (the exit path of the application). Any thread.
    void exit(int code) const;
    /// Marks the process for a restart and ends the loop with 0. Any thread.
    void restart() const;

    /// The shared state itself, for the start-up steps that fill it. Main thread, before the
    /// event loop runs.
    [[nodiscard]] AppState& state() const { return *m_state; }

private:
    std::shared_ptr<AppState> m_state;
};

/// What `AppHandle` shares, filled on the main thread before the event loop starts.
struct AppState {
    config::BuildConfig config;
    platform::Application* platform = nullptr;
    std::vector<std::unique_ptr<Service>> services;
    /// The shell's own commands (bare names), routed by the bridge next to the services'.
    std::vector<Operation> shell_commands;
    /// The page bridge, once installed (`install_bridge`).
    std::shared_ptr<InstalledBridge> bridge;
    /// Follows the desktop's light or dark preference for the whole run. Held as an owner only:
    /// the follower is a desktop feature, above this folder, and nothing here calls it.
    std::shared_ptr<void> appearance_follower;
};

}  // namespace zarn::bridge
