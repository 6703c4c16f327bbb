#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "window_state/flags.hpp"
#include "window_state/record.hpp"
#include "window_state/rules.hpp"

namespace zarn::window_state {

/// What the window memory needs from a live window. All sizes and positions are physical
/// pixels. Implemented over platform::Window by the service, and by fakes in tests.
class TrackedWindow {
public:
    virtual ~TrackedWindow() = default;
    [[nodiscard]] virtual std::string label() const = 0;
    [[nodiscard]] virtual LiveWindow live() const = 0;
    [[nodiscard]] virtual std::vector<Rect> monitors() const = 0;
    virtual void set_decorated(bool decorated) = 0;
    virtual void move_outer(std::int32_t x, std::int32_t y) = 0;
    virtual void resize_inner(std::uint32_t width, std::uint32_t height) = 0;
    virtual void maximize() = 0;
    virtual void set_fullscreen(bool fullscreen) = 0;
    virtual void show_and_focus() = 0;
};

/// A lock whose `try_lock` is well defined on the thread that holds it, unlike
/// std::mutex's: a restore running on the GUI thread may cause window events on that same
/// thread, and those must see the lock as taken rather than hit undefined behaviour.
class RestoreLock {
public:
    void lock() noexcept;
    [[nodiscard]] bool try_lock() noexcept;
    void unlock() noexcept;

private:
    std::atomic_flag m_held;
};

/// The window memory's state: the cache of records (guarded by one lock) and the restore
/// lock. Decisions come from rules.hpp; this class applies them to windows and records.
/// Lock order: restore lock, then cache lock.
class WindowStateStore {
public:
    struct Options {
        StateFlags flags = StateFlags::all();
        std::set<std::string, std::less<>> denylist;
        std::set<std::string, std::less<>> skip_initial;
        std::function<std::int64_t()> clock_us;  ///< monotonic microseconds, for settling
    };

    explicit WindowStateStore(Options options);

    /// Replaces the cache, at start.
    void load(StateMap state);

    /// A copy of the cache.
    [[nodiscard]] StateMap snapshot() const;

    /// The record of one label, if any.
    [[nodiscard]] std::optional<WindowRecord> record(std::string_view label) const;

    /// A new window: restore it (unless denied or skipped), make sure it has a record.
    /// Returns false for a denied label, whose events are then not to be passed in.
    bool window_ready(TrackedWindow& window);

    /// Restores one window's saved aspects in `flags`, then shows it when it was visible.
    void restore(TrackedWindow& window, StateFlags flags);

    /// The window moved to an outer position. Ignored while a restore holds the restore
    /// lock, while the window is settling after its restore, or when it is minimized.
    void moved(TrackedWindow& window, std::int32_t x, std::int32_t y);

    /// The window's inner size changed. Ignored like a move, and also when maximized.
    void resized(TrackedWindow& window, std::uint32_t width, std::uint32_t height);

    /// A close request: capture the window into its record, if it has one.
    void close_requested(TrackedWindow& window);

    /// Captures each live window that has a record, with the aspects in `flags`.
    void capture_all(std::span<TrackedWindow* const> windows, StateFlags flags);

    /// Held by a restore; exposed so tests can hold it.
    [[nodiscard]] RestoreLock& restore_lock() { return m_restore_lock; }

private:
    bool settled(const std::string& label);
    void track(TrackedWindow& window, const std::function<void(WindowRecord&, const LiveWindow&)>& update);

    Options m_options;
    RestoreLock m_restore_lock;
    mutable std::mutex m_cache_lock;
    StateMap m_cache;
    std::map<std::string, SettleGuard, std::less<>> m_settling;  // GUI thread only
};

}  // namespace zarn::window_state
