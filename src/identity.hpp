#pragma once

#include <string_view>

namespace zarn::shell {

// The window's identity on the desktop is the application identifier, which is also the
// desktop entry's ID and its StartupWMClass, so the desktop can match the window to its
// launcher and icon: the program name (GTK's Wayland backend sends it as the app ID, and X11
// windows carry it as the instance half of WM_CLASS) and the class half of WM_CLASS.

/// Sets the program name. Call once, on the main thread, before GTK is initialised: GTK
/// keeps a name set earlier.
void set_program_name(std::string_view identifier);

/// Sets the X11 window class. Call after GTK is initialised (initialising derives a class of
/// its own from the program name, first letter capitalised) and before any window is made.
void set_window_class(std::string_view identifier);

}  // namespace zarn::shell
