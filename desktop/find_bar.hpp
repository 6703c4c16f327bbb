#pragma once

#include <optional>
#include <string>

#include "desktop/shortcuts.hpp"

namespace zarn::platform {
class WebView;
}

namespace zarn::desktop {

/// What a key does for find in page.
enum class FindKey {
    open,      ///< Ctrl+F: show the bar and put the focus in its entry
    next,      ///< F3, Ctrl+G: the next match (the bar opens if it is closed)
    previous,  ///< Shift+F3, Ctrl+Shift+G: the previous match
};

/// The find key for a key press (`keyval` with Shift applied, as GDK reports it), or none.
[[nodiscard]] std::optional<FindKey> find_key_for(unsigned keyval, KeyModifiers modifiers) noexcept;

/// Where the find bar stands among the matches of its text. `current` counts from 1; 0 means
/// no match is selected yet.
struct FindPosition {
    unsigned current = 0;
    unsigned total = 0;
};

/// The position after one step forward (or back) through `position.total` matches; the search
/// wraps around at either end, as the engine's does.
[[nodiscard]] FindPosition step_match(FindPosition position, bool forward) noexcept;

/// The bar's status text: "3 of 7", "No matches" when nothing matches, empty for no text.
/// With `more` the engine stopped counting at `total`, shown as "3 of 1000+".
[[nodiscard]] std::string find_status_text(FindPosition position, bool searched, bool more = false);

/// How many matches the bar counts at most.
inline constexpr unsigned k_find_max_matches = 1000;

/// Main thread: gives `view`'s window a find bar over the top of the web view: a search entry,
/// the match count, previous and next buttons and a close button, driven by the engine's find
/// controller (case-insensitive, wrapping). The find keys are taken before the page sees them,
/// so the page can neither see nor cancel them; typing in the entry searches as one types,
/// Enter goes to the next match (Shift+Enter the previous), Escape closes the bar and gives
/// the focus back to the page. Lives as long as the engine view.
void attach_find_bar(platform::WebView& view);

}  // namespace zarn::desktop
