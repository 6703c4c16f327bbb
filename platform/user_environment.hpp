#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarn::platform {

/// The variables that describe the shell's own run rather than the user's session: the web
/// view's automation switch and the AppImage runtime's variables. Programs started for the
/// user do not inherit them.
inline constexpr std::string_view k_shell_only_variables[] = {"WEBVIEW_AUTOMATION", "APPDIR", "APPIMAGE",
                                                              "ARGV0", "OWD"};

/// The environment a program started for the user gets: `entries` ("NAME=value", as in
/// environ) in their order, less the shell-only variables. An entry without "=" is dropped.
[[nodiscard]] std::vector<std::string> user_environment(std::span<const std::string> entries);

/// Keeps the process environment as it is now, filtered by `user_environment`, for programs
/// the shell starts for the user. Call once, before the start-up adjustment of the environment
/// and before any other thread exists; later calls change nothing.
void capture_user_environment();

/// The captured environment as a null-terminated array for execve, or nullptr when nothing was
/// captured. Never changes once captured, so any thread may read it.
[[nodiscard]] char* const* captured_user_environment() noexcept;

}  // namespace zarn::platform
