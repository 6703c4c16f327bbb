#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "window_state/flags.hpp"
#include "window_state/record.hpp"

namespace zarn::window_state {

/// A rectangle on the desktop in physical pixels.
struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const Rect&) const = default;
};

/// True when (`px`, `py`) lies in `area`: left and top edges inclusive, right and bottom
/// edges exclusive. Computed in 64 bits, so no edge overflows.
[[nodiscard]] bool contains_point(const Rect& area, std::int64_t px, std::int64_t py);

/// True when any of the four corners of the saved rectangle (`x`, `y`, `width`, `height`)
/// lies inside some monitor. The far corners are (x + width, y + height), the edge just past
/// the rectangle, matching the monitors' exclusive right and bottom edges.
[[nodiscard]] bool any_corner_on_a_monitor(const WindowRecord& record, std::span<const Rect> monitors);

/// The same test for the saved size placed at (`x`, `y`) instead of the saved position.
[[nodiscard]] bool any_corner_on_a_monitor_at(std::int64_t x, std::int64_t y, const WindowRecord& record,
                                              std::span<const Rect> monitors);

/// A live window as the rules see it, in physical pixels.
struct LiveWindow {
    std::uint32_t inner_width = 0;
    std::uint32_t inner_height = 0;
    std::int32_t outer_x = 0;
    std::int32_t outer_y = 0;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    /// Full screen because the page asked for it (the Fullscreen API), not the user.
    bool fullscreen_by_page = false;
    bool decorated = true;
    bool visible = false;
};

/// True when the window's current size and position are its normal geometry, the one to keep:
/// not while it is maximized, minimized or full screen, whose geometry is the window system's.
[[nodiscard]] bool keeps_normal_geometry(const LiveWindow& window);

/// The full-screen state to save for the window: only a full screen the user chose. One the
/// page asked for ends with the page, so the next start must not come up in it.
[[nodiscard]] bool saved_fullscreen(const LiveWindow& window);

/// Brings `record` up to date from the live window for the aspects in `flags`: the states
/// always (full screen as `saved_fullscreen` says); size (only when both sides are above 0)
/// and position only when `keeps_normal_geometry`, so a maximized, minimized or full-screen
/// window keeps the geometry it had before. `prev_x` and `prev_y` are left alone.
void capture(WindowRecord& record, const LiveWindow& window, StateFlags flags = StateFlags::all());

/// A fresh record for a window seen for the first time: its current state, `prev_*` 0.
[[nodiscard]] WindowRecord fresh_record(const LiveWindow& window);

/// A move to (`x`, `y`) of `window`: the old position becomes `prev_x`/`prev_y`. Returns
/// false (and changes nothing) when the position is unchanged or the window is minimized or
/// full screen.
///
/// `prev_x`/`prev_y` are where a maximized window goes back to, so they must hold the place
/// from before it was maximized. Window managers may report several moves while maximizing
/// (the frame's border going, then the work area's corner): a move of a window that was
/// already maximized at the last recorded move updates `x`/`y` only. The window's maximized
/// state at this move is kept in the record.
bool apply_move(WindowRecord& record, std::int32_t x, std::int32_t y, const LiveWindow& window);

/// A resize of `window` to an inner size: ignored (false) unless `keeps_normal_geometry`,
/// when the size is unchanged, or when a side is 0.
bool apply_resize(WindowRecord& record, std::uint32_t width, std::uint32_t height, const LiveWindow& window);

/// One step of a restore, applied to the window in list order.
struct RestoreAction {
    enum class Kind {
        set_decorated,  ///< `flag`: decorations on or off
        move,           ///< to (`a`, `b`), the outer position
        resize,         ///< inner size (`a`, `b`)
        maximize,
        set_fullscreen,  ///< `flag`: full-screen on or off
        capture_fresh,   ///< store the window's current state as a fresh record
        show_and_focus,
    };
    Kind kind;
    std::int64_t a = 0;
    std::int64_t b = 0;
    bool flag = false;
    bool operator==(const RestoreAction&) const = default;
};

/// Readable form of an action list, for test output.
[[nodiscard]] std::string describe(const std::vector<RestoreAction>& actions);

/// What restoring a window means, decided from the saved record (none, or the default
/// record: nothing saved), the connected monitors and the aspects to restore.
/// With a saved record: decorations, position (only when a corner of the saved rectangle
/// is on a monitor; (`prev_x`, `prev_y`) when maximized), size, maximize, full-screen, then
/// show and focus when the record says the window was visible.
/// Without one: capture the window as it is, then show and focus it.
[[nodiscard]] std::vector<RestoreAction> plan_restore(const std::optional<WindowRecord>& saved,
                                                      std::span<const Rect> monitors, StateFlags flags);

/// Tells apart the configure events a restore causes from the user's own moves.
///
/// The window system answers a restore's move, resize, maximize and map asynchronously:
/// its events reach us after the restore has returned and the restore lock is free again,
/// sometimes with intermediate geometry (before the frame is in place, before maximizing
/// took effect). Those must not rewrite the record that was just restored. The first event
/// after the restore is the window system's answer; the window is settled once no further
/// event has come for `quiet_us`, or `limit_us` after the restore at the latest. Until then
/// its move and resize events are ignored.
class SettleGuard {
public:
    static constexpr std::int64_t default_quiet_us = 250'000;
    static constexpr std::int64_t default_limit_us = 2'000'000;

    explicit SettleGuard(std::int64_t restored_at_us, std::int64_t quiet_us = default_quiet_us,
                         std::int64_t limit_us = default_limit_us);

    /// An event at `now_us`: true when it should be tracked, false while settling.
    [[nodiscard]] bool accept(std::int64_t now_us);

private:
    std::int64_t m_restored_at;
    std::int64_t m_last_event;
    std::int64_t m_quiet;
    std::int64_t m_limit;
    bool m_seen_event = false;
    bool m_settled = false;
};

}  // namespace zarn::window_state
