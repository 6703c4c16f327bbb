#pragma once

#include <string_view>

namespace zarn::shell {

/// Names the process after the application identifier before GTK starts: the program name
/// (GTK's Wayland backend sends it as the window's app ID) and the X11 window class, so both
/// equal the desktop entry's ID and its StartupWMClass, and the desktop can match the window
/// to its launcher and icon. Call once, on the main thread, before GTK is initialised.
void set_program_identity(std::string_view identifier);

}  // namespace zarn::shell
