#pragma once

#include <memory>
#include <optional>

typedef struct _GVariant GVariant;

namespace zarn::desktop {

/// The desktop's colour-scheme preference as the settings portal states it
/// (org.freedesktop.appearance color-scheme).
enum class ColorScheme {
    no_preference = 0,
    prefer_dark = 1,
    prefer_light = 2,
};

/// Reads a colour-scheme value as the portal sends it: a uint32 0, 1 or 2, possibly inside
/// one or more variant layers (the older Read method wraps the value twice). Anything else,
/// including numbers above 2, is no value.
[[nodiscard]] std::optional<ColorScheme> color_scheme_from_variant(GVariant* value);

/// What GTK's gtk-application-prefer-dark-theme should be for a preference, given the value
/// it had before the desktop said anything (`initial`): dark and light decide, no
/// preference gives the initial value back.
[[nodiscard]] bool prefer_dark_theme(ColorScheme scheme, bool initial);

/// Follows the desktop's colour scheme while it lives: reads the preference from the
/// settings portal on the session bus (asynchronously, so start-up never waits for the bus)
/// and then listens for its changes, switching GTK's dark-theme preference, which the web
/// views' prefers-color-scheme follows. Without a session bus or a portal nothing changes
/// and nothing is reported. Main thread only.
class AppearanceFollower {
public:
    virtual ~AppearanceFollower() = default;
};

/// Starts following; call once on the main thread after GTK is initialised and keep the
/// result for as long as the desktop should be followed.
[[nodiscard]] std::unique_ptr<AppearanceFollower> follow_desktop_appearance();

}  // namespace zarn::desktop
