#pragma once

#include <span>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace zarn::desktop {

/// The spell-checking languages for the user's language names, as GLib lists them from the
/// locale (g_get_language_names: "de_CH.UTF-8", "de_CH", "de", "C"): the names without an
/// encoding or modifier, in the user's order, each once; "C" and "POSIX" are no language.
[[nodiscard]] std::vector<std::string> spelling_languages(std::span<const char* const> names);

/// Main thread: turns spell checking on for every view of `context`, in the user's languages
/// (`spelling_languages` of the locale's). Languages without an installed dictionary are left
/// out by the engine. Safe to call again for the same context.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace zarn::desktop
