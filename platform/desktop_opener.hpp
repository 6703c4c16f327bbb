#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn::platform {

/// One program that can hand a URL to the desktop: `program`, then `args`, then the URL.
struct Launcher {
    std::string program;
    std::vector<std::string> args;
    friend bool operator==(const Launcher&, const Launcher&) = default;
};

enum class WslSystem { no, yes };

/// The launchers in the order they are tried; under the Windows Subsystem for Linux the
/// Windows launcher comes first.
[[nodiscard]] std::vector<Launcher> desktop_launchers(WslSystem wsl);

/// True when this Linux runs under the Windows Subsystem for Linux: WSL_DISTRO_NAME is set
/// or /proc/version names Microsoft or WSL.
[[nodiscard]] WslSystem detect_wsl();

/// Hands a URL to the desktop, failing with the error text: `open_with_desktop` in the shell,
/// a recording fake in tests.
using DesktopOpener = std::function<Result<void>(std::string_view url)>;

/// Hands `url` to the user's default handler and does not wait for it. Tries the launchers
/// in order and stops at the first one that could be started (detached: new session, null
/// standard streams, the user's environment of capture_user_environment). Fails with the
/// error of the last launcher when none could be started. Safe from any thread.
[[nodiscard]] Result<void> open_with_desktop(std::string_view url);

}  // namespace zarn::platform
