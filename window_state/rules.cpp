/*
 * Decides what to remember about a window and how to bring it back, working on plain values and
 * never on a real window. Live state flows in through `capture`, `apply_move` and `apply_resize`,
 * which edit a `WindowRecord` in place. `plan_restore` goes the other way and turns a record into
 * an ordered list of actions for the caller to carry out. `SettleGuard` alone keeps state between
 * calls: it decides which events after a restore may reach the record at all.
 */
#include "window_state/rules.hpp"

#include <fmt/format.h>

namespace zarn::window_state {

bool contains_point(const Rect& area, std::int64_t px, std::int64_t py) {
    const std::int64_t left = area.x;
    const std::int64_t top = area.y;
    const std::int64_t right = left + area.width;
    const std::int64_t bottom = top + area.height;
    // With x 1920 and width 1920, `px` 3839 is inside and 3840 is not, so a point on the seam of
    // two adjoining monitors belongs to one of them. An area with a zero or negative side contains
    // no point.
    return px >= left && px < right && py >= top && py < bottom;
}

bool any_corner_on_a_monitor_at(std::int64_t x, std::int64_t y, const WindowRecord& record,
                                std::span<const Rect> monitors) {
    const std::int64_t right = x + record.width;
    const std::int64_t bottom = y + record.height;
    for (const Rect& monitor : monitors) {
        if (contains_point(monitor, x, y) || contains_point(monitor, right, y) ||
            contains_point(monitor, x, bottom) || contains_point(monitor, right, bottom)) {
            return true;
        }
    }
    // An empty monitor list ends here too, and `plan_restore` then leaves out the move.
    return false;
}

bool any_corner_on_a_monitor(const WindowRecord& record, std::span<const Rect> monitors) {
    return any_corner_on_a_monitor_at(record.x, record.y, record, monitors);
}

bool keeps_normal_geometry(const LiveWindow& window) {
    return !window.maximized && !window.minimized && !window.fullscreen;
}

bool saved_fullscreen(const LiveWindow& window) {
    return window.fullscreen && !window.fullscreen_by_page;
}

void capture(WindowRecord& record, const LiveWindow& window, StateFlags flags) {
    if (flags.has(StateFlag::maximized)) {
        record.maximized = window.maximized;
    }
    if (flags.has(StateFlag::fullscreen)) {
        record.fullscreen = saved_fullscreen(window);
    }
    if (flags.has(StateFlag::decorations)) {
        record.decorated = window.decorated;
    }
    if (flags.has(StateFlag::visible)) {
        record.visible = window.visible;
    }
    // The states above are recorded even when the geometry is held back: a window maximized from
    // 800x600 is stored as maximized and still 800x600, the size to return to.
    if (!keeps_normal_geometry(window)) {
        return;
    }
    if (flags.has(StateFlag::size) && window.inner_width > 0 && window.inner_height > 0) {
        record.width = window.inner_width;
        record.height = window.inner_height;
    }
    if (flags.has(StateFlag::position)) {
        record.x = window.outer_x;
        record.y = window.outer_y;
    }
}

WindowRecord fresh_record(const LiveWindow& window) {
    WindowRecord record;
    // Geometry is taken in whatever state the window is, without the `keeps_normal_geometry` test,
    // because there is no earlier value to fall back on.
    record.width = window.inner_width;
    record.height = window.inner_height;
    record.x = window.outer_x;
    record.y = window.outer_y;
    record.prev_x = 0;
    record.prev_y = 0;
    record.maximized = window.maximized;
    record.visible = window.visible;
    record.decorated = window.decorated;
    record.fullscreen = saved_fullscreen(window);
    return record;
}

bool apply_move(WindowRecord& record, std::int32_t x, std::int32_t y, const LiveWindow& window) {
    // A full-screen window's place is the monitor's corner; the one to go back to stays.
    if (window.minimized || window.fullscreen || (record.x == x && record.y == y)) {
        return false;
    }
    const bool maximized = window.maximized;
    // Say the record is at (100, 50), not maximized. Maximizing reports (0, 0): prev becomes (100,
    // 50). A second report of (0, 32) finds both flags true, so prev stays (100, 50) while the
    // position follows.
    if (!(maximized && record.maximized)) {
        record.prev_x = record.x;
        record.prev_y = record.y;
    }
    record.x = x;
    record.y = y;
    // Set after the test above, which needs the value from the previous recorded move.
    record.maximized = maximized;
    return true;
}

bool apply_resize(WindowRecord& record, std::uint32_t width, std::uint32_t height, const LiveWindow& window) {
    // Unlike `apply_move`, this refuses a maximized window as well, so the record's size stays the
    // unmaximized one.
    if (!keeps_normal_geometry(window) || width == 0 || height == 0 ||
        (record.width == width && record.height == height)) {
        return false;
    }
    record.width = width;
    record.height = height;
    return true;
}

std::string describe(const std::vector<RestoreAction>& actions) {
    std::string out;
    for (const RestoreAction& action : actions) {
        // The separator goes before each entry but the first, giving text such as "move(10, 20),
        // maximize".
        if (!out.empty()) {
            out += ", ";
        }
        switch (action.kind) {
            case RestoreAction::Kind::set_decorated:
                out += fmt::format("decorated({})", action.flag);
                break;
            case RestoreAction::Kind::move:
                out += fmt::format("move({}, {})", action.a, action.b);
                break;
            case RestoreAction::Kind::resize:
                out += fmt::format("resize({}, {})", action.a, action.b);
                break;
            case RestoreAction::Kind::maximize:
                out += "maximize";
                break;
            case RestoreAction::Kind::set_fullscreen:
                out += fmt::format("fullscreen({})", action.flag);
                break;
            case RestoreAction::Kind::capture_fresh:
                out += "capture";
                break;
            case RestoreAction::Kind::show_and_focus:
                out += "show";
                break;
        }
    }
    return out;
}

std::vector<RestoreAction> plan_restore(const std::optional<WindowRecord>& saved,
                                        std::span<const Rect> monitors, StateFlags flags) {
    using Kind = RestoreAction::Kind;
    std::vector<RestoreAction> actions;
    // With nothing saved, `flags` is not consulted: the window is captured and shown whatever
    // aspects were asked for.
    if (!saved || is_default(*saved)) {
        actions.push_back({Kind::capture_fresh});
        actions.push_back({Kind::show_and_focus});
        return actions;
    }
    const WindowRecord& record = *saved;
    if (flags.has(StateFlag::decorations)) {
        actions.push_back({.kind = Kind::set_decorated, .flag = record.decorated});
    }
    // A maximized window is placed where it was before maximizing, so that it maximizes on
    // that monitor and comes back there. The place it is moved to is the one checked: a place
    // on no monitor is left to the window manager, as for a window without state.
    if (flags.has(StateFlag::position)) {
        // For a record at (0, 0) with prev (2000, 100), maximized, and a second monitor starting
        // at x 1920, the move goes to (2000, 100), so the window maximizes on the second monitor.
        // Without the maximized aspect no maximize follows, so the plain position is used.
        const bool use_prev = flags.has(StateFlag::maximized) && record.maximized;
        const std::int32_t x = use_prev ? record.prev_x : record.x;
        const std::int32_t y = use_prev ? record.prev_y : record.y;
        if (any_corner_on_a_monitor_at(x, y, record, monitors)) {
            actions.push_back({.kind = Kind::move, .a = x, .b = y});
        }
    }
    if (flags.has(StateFlag::size) && record.width > 0 && record.height > 0) {
        actions.push_back({.kind = Kind::resize, .a = record.width, .b = record.height});
    }
    // A false value adds no step, whereas full screen below is sent as on or off either way.
    if (flags.has(StateFlag::maximized) && record.maximized) {
        actions.push_back({Kind::maximize});
    }
    if (flags.has(StateFlag::fullscreen)) {
        actions.push_back({.kind = Kind::set_fullscreen, .flag = record.fullscreen});
    }
    // Without the visible aspect the window is shown as a new window would be.
    if (!flags.has(StateFlag::visible) || record.visible) {
        actions.push_back({Kind::show_and_focus});
    }
    return actions;
}

SettleGuard::SettleGuard(std::int64_t restored_at_us, std::int64_t quiet_us, std::int64_t limit_us)
    : m_restored_at(restored_at_us), m_last_event(restored_at_us), m_quiet(quiet_us), m_limit(limit_us) {}

bool SettleGuard::accept(std::int64_t now_us) {
    if (!m_settled) {
        // With the defaults and a restore at 0, a first event at 400,000 is not quiet, since none
        // came before it. One at 500,000 follows by only 100,000 and is ignored; one at 800,000
        // follows by 300,000, so it settles the window and is itself accepted.
        const bool quiet = m_seen_event && now_us - m_last_event >= m_quiet;
        m_settled = quiet || now_us - m_restored_at >= m_limit;
    }
    if (!m_settled) {
        // Each ignored event restarts the quiet period, so a steady stream is held back until the
        // limit. Once settled, the times are no longer read or updated.
        m_seen_event = true;
        m_last_event = now_us;
    }
    return m_settled;
}

}  // namespace zarn::window_state
