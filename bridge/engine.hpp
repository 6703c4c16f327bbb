#pragma once

#include <memory>

#include "base/error.hpp"
#include "bridge/dispatcher.hpp"

namespace zarn::platform {
class Application;
class WebView;
}  // namespace zarn::platform

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace zarn::bridge {

class AppHandle;

/// Connects `dispatcher` to the engine of `app`: registers the `ipc` scheme (secure and
/// CORS-enabled, so https and http pages may call it), and gives every web view created from
/// now on the start-up scripts (top frame only, in order) and the "ipc" message handler.
/// Main thread, before the first window is created.
void connect_engine(platform::Application& app, const std::shared_ptr<Dispatcher>& dispatcher);

/// Gives one existing web view the start-up scripts and the message handlers.
void attach_web_view(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher);

/// Whether the bridge's world sends small calls in one hop, as posted messages with a reply
/// (on, the default), or every call over the scheme (off). Takes effect for documents loaded
/// from now on. Main thread.
enum class OneHopCalls { off, on };
void use_one_hop_calls(platform::WebView& view, const std::shared_ptr<Dispatcher>& dispatcher,
                       OneHopCalls state);

/// The bridge of the running shell, kept with the application (`AppState::bridge`).
struct InstalledBridge {
    std::shared_ptr<Dispatcher> dispatcher;
    std::vector<std::unique_ptr<Service>> builtin_services;
};

/// Installs the page bridge into the application, before the services are initialised and
/// before any window exists: makes the invoke key (start-up stops with a panic when no random
/// bytes can be had), routes to the built-in `app` and `path` services, to the application's
/// services in registration order and to the shell's own commands (`AppState::shell_commands`),
/// builds the access authority for this build's access pattern from the grants those
/// operations declare, and connects the engine. The bridge is kept as `AppState::bridge`.
[[nodiscard]] Result<void> install_bridge(AppHandle& app);

}  // namespace zarn::bridge
