#pragma once

#include <memory>
#include <set>
#include <string>

#include "bridge/service.hpp"
#include "window_state/flags.hpp"
#include "window_state/state_file.hpp"

namespace zarn::window_state {

/// How the window memory is registered.
struct ServiceOptions {
    StateFlags flags = StateFlags::all();             ///< tracked aspects (63)
    std::set<std::string, std::less<>> denylist;      ///< labels never looked at
    std::set<std::string, std::less<>> skip_initial;  ///< labels whose first restore is skipped
    std::string file_name = std::string(default_file_name);
};

/// The "window-state" service: loads the state file when initialised (the identifier comes
/// from the application's configuration), restores every window when it is ready (built
/// hidden, restored, then shown and focused), tracks moves, resizes and close requests, and
/// writes the file once when the event loop ends. Page commands: `save_window_state`,
/// `restore_state`, `filename`.
[[nodiscard]] std::unique_ptr<bridge::Service> make_window_state_service(ServiceOptions options = {});

/// The window-state service's table, read without making the service.
[[nodiscard]] bridge::ServiceTable window_state_table();

}  // namespace zarn::window_state
