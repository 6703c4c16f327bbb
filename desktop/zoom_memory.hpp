#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/shortcuts.hpp"

namespace zarn::platform {
class Application;
}

namespace zarn::desktop {

/// The zoom file's name, beside the window-state file in the identifier's configuration
/// directory. A file of its own: the window-state file's format has no room for it.
inline constexpr std::string_view zoom_file_name = ".zoom-level";

/// Reads the zoom level saved at `path`; none when the file is missing, not a regular file,
/// or holds anything but a level `parse_zoom_level` accepts. Never blocks on a
/// FIFO or a device.
[[nodiscard]] std::optional<double> read_zoom_file(const std::string& path);

/// Writes `level` to `path` atomically, creating the directory and its missing parents.
[[nodiscard]] Result<void> write_zoom_file(const std::string& path, double level);

/// The session's zoom for `identifier`, read from its zoom file (1.0 when there is none),
/// and written back when the event loop ends if the user changed it. Failures stay silent:
/// the level is a convenience. Main thread, once, after GTK is initialised.
[[nodiscard]] std::shared_ptr<SessionZoom> remember_zoom(platform::Application& app,
                                                         std::string_view identifier);

}  // namespace zarn::desktop
