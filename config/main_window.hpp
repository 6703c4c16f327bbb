#pragma once

#include <string_view>

namespace zarn::config {

/// The main window's label: the window the shell opens on the dashboard, the one window the
/// compiled-in grants admit, and the one an automation session drives.
inline constexpr std::string_view k_main_window_label = "main";

}  // namespace zarn::config
