#pragma once

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "bridge/app_handle.hpp"
#include "platform/window.hpp"

namespace zarn::shell {

/// The main window's attributes (its label is `config::k_main_window_label`).
inline constexpr platform::LogicalSize k_main_inner_size{1280, 860};
inline constexpr platform::LogicalSize k_main_min_inner_size{760, 480};

/// The main window's options for `app_url`: the main window's label, the product name as title,
/// 1280x860 logical pixels, at least 760x480, the compiled-in icon, and the link policy
/// on the service host (holding `app` for the life of the window).
[[nodiscard]] platform::WindowOptions main_window_options(const bridge::AppHandle& app, std::string app_url);

/// How long the update check waits for the dashboard's first load before it goes ahead.
inline constexpr std::chrono::seconds k_update_check_wait_limit{10};

/// The set-up step: starts the update check as a detached pool task, which waits for the main
/// window's first load to finish (at most `k_update_check_wait_limit`) before its request;
/// parses APP_URL (panics "APP_URL is a valid URL: <error>" if it is not one), and creates
/// the main window on it. Fails with the window's error text.
[[nodiscard]] Result<void> setup(bridge::AppHandle& app);

}  // namespace zarn::shell
