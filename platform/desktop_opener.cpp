#include "platform/desktop_opener.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/url.hpp"
#include "platform/process.hpp"

namespace zarn::platform {
namespace {

bool mentions_wsl(std::string_view raw) {
    const std::string text = ascii_lower(raw);
    return text.find("microsoft") != std::string::npos || text.find("wsl") != std::string::npos;
}

}  // namespace

std::vector<Launcher> desktop_launchers(WslSystem wsl) {
    std::vector<Launcher> launchers;
    if (wsl == WslSystem::yes) {
        // explorer.exe takes the URL as one argument and hands it to the Windows default
        // handler; no command interpreter parses it on the way.
        launchers.push_back({"explorer.exe", {}});
    }
    launchers.push_back({"xdg-open", {}});
    launchers.push_back({"gio", {"open"}});
    launchers.push_back({"gnome-open", {}});
    launchers.push_back({"kde-open", {}});
    return launchers;
}

WslSystem detect_wsl() {
    const char* distro = std::getenv("WSL_DISTRO_NAME");
    if (distro != nullptr && *distro != '\0') {
        return WslSystem::yes;
    }
    std::ifstream in("/proc/version");
    std::string version((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return mentions_wsl(version) ? WslSystem::yes : WslSystem::no;
}

Result<void> open_with_desktop(std::string_view url) {
    Error last{"no desktop launcher is known"};
    for (auto& launcher : desktop_launchers(detect_wsl())) {
        auto args = launcher.args;
        args.emplace_back(url);
        // The user's browser or mail program gets the user's environment, not the shell's.
        auto started = spawn_detached(launcher.program, args, StdStreams::null, ChildEnvironment::user);
        if (started) {
            return {};
        }
        last = started.error();
    }
    return std::unexpected(last);
}

}  // namespace zarn::platform
