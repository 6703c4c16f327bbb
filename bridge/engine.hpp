#pragma once

#include <cstdint>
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
/// A request whose body is longer than `max_body_bytes` is answered with the parser's text
/// "request body too large (limit N bytes)"; the shell passes its build setting
/// ZARN_BRIDGE_MAX_BODY_BYTES.
void connect_engine(platform::Application& app, const std::shared_ptr<Dispatcher>& dispatcher,
                    std::uint64_t max_body_bytes);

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

}  // namespace zarn::bridge
