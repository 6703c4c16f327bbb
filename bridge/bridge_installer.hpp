#pragma once

#include "base/error.hpp"

namespace zarn::bridge {

class AppHandle;

/// Installs the page bridge into the application, before the services are initialised and
/// before any window exists: makes the invoke key (start-up stops with a panic when no random
/// bytes can be had), routes to the built-in `app` and `path` services, to the application's
/// services in registration order and to the shell's own commands (`AppState::shell_commands`),
/// builds the access authority for this build's access pattern from the tables the dispatcher
/// read for routing, and connects the engine. The bridge is kept as `AppState::bridge`.
[[nodiscard]] Result<void> install_bridge(AppHandle& app);

}  // namespace zarn::bridge
