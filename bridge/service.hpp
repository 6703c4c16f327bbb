#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bridge/operation.hpp"

namespace zarn::platform {
class Window;
struct WindowEvent;
}  // namespace zarn::platform

namespace zarn::bridge {

class AppHandle;
struct Invocation;

/// What the compiled-in access table takes from one service, read from the service class's
/// own constants without building a service: its name, its operations' grants in table order
/// and its global scope.
struct ServiceTable {
    std::string_view name;
    std::vector<config::CommandGrant> grants;
    std::optional<config::Scope> global_scope;
};

/// A page service: a named unit that the shell registers at start-up, in a fixed order.
/// Services are initialised in registration order, see every window as it is created,
/// receive that window's events, and get one exit call when the event loop ends.
class Service {
public:
    virtual ~Service() = default;

    /// The service's name in command names: "plugin:<name>|<operation>".
    [[nodiscard]] virtual std::string_view name() const = 0;

    /// Called once when the application is built, in registration order, before any window
    /// exists. An error stops start-up.
    [[nodiscard]] virtual Result<void> initialize(AppHandle& /*app*/) { return {}; }

    /// Script injected at document start into the top frame of every page, after the
    /// bridge's own scripts, in registration order. Empty for none.
    [[nodiscard]] virtual std::string page_script() const { return {}; }

    /// A window has been built (still hidden). Called on the main thread.
    virtual void on_window_ready(platform::Window& /*window*/) {}

    /// A window event (close request, move, resize). Called on the main thread.
    virtual void on_window_event(platform::Window& /*window*/, const platform::WindowEvent& /*event*/) {}

    /// The event loop has ended; the process exits right after. Called on the main thread.
    virtual void on_exit() {}

    /// The service's operations, each with its handler, the thread it runs on and who may
    /// call it. Called once, on the main thread, when the bridge is installed; handlers may
    /// keep a pointer to the service, which outlives the bridge.
    [[nodiscard]] virtual std::vector<Operation> operations() { return {}; }

    /// The scope the compiled-in access table gives the service's commands
    /// (`AccessTable::global_scopes`, under the service's name), declared beside the service
    /// that reads it. None for a service without one.
    [[nodiscard]] virtual std::optional<config::Scope> global_scope() const { return std::nullopt; }
};

}  // namespace zarn::bridge
