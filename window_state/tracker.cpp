/*
 * Keeps one record per window label, applies saved records to windows and folds later window
 * events back into them. A record enters through load, window_ready or a restore that captures a
 * fresh one; events and captures only change records that already exist, so an unknown label is
 * silently ignored. Moves and resizes pass through track, which drops them during a restore and
 * while the window settles. Close requests and capture_all skip both filters and write what the
 * window reports at that moment. Where both locks are needed, the restore lock is taken before the
 * cache lock.
 */
#include "window_state/tracker.hpp"

#include <utility>

namespace zarn::window_state {

void RestoreLock::lock() noexcept {
    // The loop is needed because another thread can take the flag between the wake-up and the next
    // test_and_set. The lock is not recursive: a second lock() on the holding thread would wait
    // for itself.
    while (m_held.test_and_set(std::memory_order_acquire)) {
        m_held.wait(true, std::memory_order_relaxed);
    }
}

bool RestoreLock::try_lock() noexcept {
    // test_and_set returns the previous value, so false means this call took the lock. If it was
    // already held, the flag stays set and the holder is unaffected.
    return !m_held.test_and_set(std::memory_order_acquire);
}

void RestoreLock::unlock() noexcept {
    // Clear before notifying, since a woken waiter checks the flag again and would go back to
    // sleep if it were still set. The release pairs with the acquire above, so the next holder
    // sees this one's writes.
    m_held.clear(std::memory_order_release);
    m_held.notify_one();
}

WindowStateStore::WindowStateStore(Options options) : m_options(std::move(options)) {}

void WindowStateStore::load(StateMap state) {
    const std::scoped_lock lock(m_cache_lock);
    m_cache = std::move(state);
}

StateMap WindowStateStore::snapshot() const {
    const std::scoped_lock lock(m_cache_lock);
    return m_cache;
}

std::optional<WindowRecord> WindowStateStore::record(std::string_view label) const {
    const std::scoped_lock lock(m_cache_lock);
    const auto it = m_cache.find(label);
    if (it == m_cache.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool WindowStateStore::window_ready(TrackedWindow& window) {
    const std::string label = window.label();
    if (m_options.denylist.contains(label)) {
        return false;
    }
    if (!m_options.skip_initial.contains(label)) {
        restore(window, m_options.flags);
    }
    const std::scoped_lock lock(m_cache_lock);
    // try_emplace leaves a loaded or freshly captured record alone. It adds a default one only
    // when none exists, for example for a skipped label absent from the cache; without it, track
    // would discard that window's events.
    m_cache.try_emplace(label, WindowRecord{});
    return true;
}

void WindowStateStore::restore(TrackedWindow& window, StateFlags flags) {
    const std::string label = window.label();
    const std::scoped_lock restoring(m_restore_lock);
    const std::scoped_lock lock(m_cache_lock);
    std::optional<WindowRecord> saved;
    if (const auto it = m_cache.find(label); it != m_cache.end()) {
        // A copy, so the plan does not depend on the cache entry that capture_fresh may replace
        // during the loop.
        saved = it->second;
    }
    const std::vector<Rect> monitors = window.monitors();
    bool restored = false;
    for (const RestoreAction& action : plan_restore(saved, monitors, flags)) {
        using Kind = RestoreAction::Kind;
        switch (action.kind) {
            case Kind::set_decorated:
                window.set_decorated(action.flag);
                restored = true;
                break;
            case Kind::move:
                window.move_outer(static_cast<std::int32_t>(action.a), static_cast<std::int32_t>(action.b));
                restored = true;
                break;
            case Kind::resize:
                window.resize_inner(static_cast<std::uint32_t>(action.a),
                                    static_cast<std::uint32_t>(action.b));
                restored = true;
                break;
            case Kind::maximize:
                window.maximize();
                restored = true;
                break;
            case Kind::set_fullscreen:
                window.set_fullscreen(action.flag);
                restored = true;
                break;
            case Kind::capture_fresh: {
                LiveWindow live = window.live();
                // The window is about to be shown: record it as the visible window it will be.
                live.visible = true;
                m_cache.insert_or_assign(label, fresh_record(live));
                break;
            }
            case Kind::show_and_focus:
                window.show_and_focus();
                break;
        }
    }
    // Only actions that change the window's geometry or state start settling; a plan that just
    // captures or shows does not. Without a clock no guard is stored, which is why settled can
    // call the clock unchecked.
    if (restored && m_options.clock_us) {
        m_settling.insert_or_assign(label, SettleGuard(m_options.clock_us()));
    }
}

bool WindowStateStore::settled(const std::string& label) {
    const auto it = m_settling.find(label);
    if (it == m_settling.end()) {
        return true;
    }
    // The first accepted event removes the guard and is itself recorded; later events find no
    // guard and pass straight through.
    if (!it->second.accept(m_options.clock_us())) {
        return false;
    }
    m_settling.erase(it);
    return true;
}

void WindowStateStore::track(TrackedWindow& window,
                             const std::function<void(WindowRecord&, const LiveWindow&)>& update) {
    // Tested without waiting: a restore in progress (on this thread or another) means the
    // event is its own echo.
    const std::unique_lock restoring(m_restore_lock, std::try_to_lock);
    // Once taken, the lock is held until return, so a restore on another thread cannot start
    // between the settling check and the update. It also covers the access to m_settling.
    if (!restoring.owns_lock()) {
        return;
    }
    const std::string label = window.label();
    if (!settled(label)) {
        return;
    }
    const LiveWindow live = window.live();
    const std::scoped_lock lock(m_cache_lock);
    if (const auto it = m_cache.find(label); it != m_cache.end()) {
        update(it->second, live);
    }
}

void WindowStateStore::moved(TrackedWindow& window, std::int32_t x, std::int32_t y) {
    track(window, [&](WindowRecord& record, const LiveWindow& live) { apply_move(record, x, y, live); });
}

void WindowStateStore::resized(TrackedWindow& window, std::uint32_t width, std::uint32_t height) {
    track(window,
          [&](WindowRecord& record, const LiveWindow& live) { apply_resize(record, width, height, live); });
}

void WindowStateStore::close_requested(TrackedWindow& window) {
    const std::string label = window.label();
    const LiveWindow live = window.live();
    const std::scoped_lock lock(m_cache_lock);
    if (const auto it = m_cache.find(label); it != m_cache.end()) {
        capture(it->second, live, m_options.flags);
    }
}

void WindowStateStore::capture_all(std::span<TrackedWindow* const> windows, StateFlags flags) {
    std::vector<std::pair<std::string, LiveWindow>> live;
    for (TrackedWindow* window : windows) {
        // Labels and states are collected before the cache lock is taken, so no window is called
        // while it is held here.
        live.emplace_back(window->label(), window->live());
    }
    const std::scoped_lock lock(m_cache_lock);
    for (const auto& [label, state] : live) {
        if (const auto it = m_cache.find(label); it != m_cache.end()) {
            capture(it->second, state, flags);
        }
    }
}

}  // namespace zarn::window_state
