#pragma once

#include <string>
#include <string_view>

// A first cut of the service interface. The bridge work extends it (command routing,
// scopes); later services implement it. Keep additions backward compatible: new virtual
// functions get a default body.

namespace zarn::platform {
class Window;
struct WindowEvent;
}  // namespace zarn::platform

namespace zarn::bridge {

class AppHandle;
struct Invocation;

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
    [[nodiscard]] virtual bool initialize(AppHandle& /*app*/, std::string& /*error*/) { return true; }

    /// Script injected at document start into the top frame of every page, after the
    /// bridge's own scripts, in registration order. Empty for none.
    [[nodiscard]] virtual std::string page_script() const { return {}; }

    /// A window has been built (still hidden). Called on the main thread.
    virtual void on_window_ready(platform::Window& /*window*/) {}

    /// A window event (close request, move, resize). Called on the main thread.
    virtual void on_window_event(platform::Window& /*window*/, const platform::WindowEvent& /*event*/) {}

    /// The event loop has ended; the process exits right after. Called on the main thread.
    virtual void on_exit() {}

    /// Handles `operation` ("plugin:<name>|<operation>") for a request that the access rules
    /// permitted. Called on the main thread. Returns false, leaving `invocation` untouched, when
    /// the service has no such operation (the page then gets "Command <operation> not found").
    /// A synchronous handler answers through `invocation.reply` before returning; an
    /// asynchronous one moves the invocation to the task pool (`run_on_pool`) and answers there.
    [[nodiscard]] virtual bool handle(std::string_view /*operation*/, Invocation& /*invocation*/) { return false; }
};

}  // namespace zarn::bridge
