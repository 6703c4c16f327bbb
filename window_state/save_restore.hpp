#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "window_state/tracker.hpp"

namespace zarn::window_state {

/// What the page commands reach, given as functions so they work over real windows and
/// over fakes alike.
struct CommandContext {
    WindowStateStore& store;
    std::function<TrackedWindow*(std::string_view label)> find_window;
    std::function<std::vector<TrackedWindow*>()> all_windows;
    /// Writes the store's current state to the file.
    std::function<Result<void>()> save;
    std::string file_name;
};

/// "save_window_state": captures every window with the aspects in `flags`, then saves.
[[nodiscard]] Result<boost::json::value> save_window_state(CommandContext& context, std::int64_t flags);

/// "restore_state": restores the window `label` with the aspects in `flags`. Fails with
/// "Invalid state flags bits: <flags>" or "Couldn't find window with label: <label>".
[[nodiscard]] Result<boost::json::value> restore_state(CommandContext& context, std::string_view label,
                                                       std::int64_t flags);

/// "filename": the state file's name.
[[nodiscard]] Result<boost::json::value> filename(const CommandContext& context);

}  // namespace zarn::window_state
