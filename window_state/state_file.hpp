#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/directories.hpp"
#include "base/error.hpp"
#include "window_state/record.hpp"

namespace zarn::window_state {

/// The state file's default name.
inline constexpr std::string_view default_file_name = ".window-state.json";

/// The user's configuration directory (base/directories.hpp): XDG_CONFIG_HOME, else HOME/.config.
using zarn::config_home_from;

/// `<configuration directory>/<identifier>/<file name>` from the current environment.
[[nodiscard]] std::optional<std::string> state_file_path(std::string_view identifier,
                                                         std::string_view file_name);

/// Reads and parses the state file; a missing, unreadable or invalid file is an error, and so
/// is anything at the path that is not a regular file (it is opened without blocking).
[[nodiscard]] Result<StateMap> read_state_file(const std::string& path);

/// Creates the file's directory and any missing parents, then replaces the file with the
/// serialised state through a temporary file in the same directory, so an interrupted
/// write never leaves a half-written file. Something at the path that is not a regular file
/// (a FIFO, a device, a directory) is not written to: that is an error.
[[nodiscard]] Result<void> write_state_file(const std::string& path, const StateMap& state);

}  // namespace zarn::window_state
