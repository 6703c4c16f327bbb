/*
 * Connects the window memory to the application: platform windows and events go in, and the state
 * file is read at start and written at exit or on command. `PlatformWindow` adapts a platform
 * window to the interface the store works with, and `WindowStateService` passes each lifecycle
 * call on to its one `WindowStateStore`. `initialize` has to run before windows become ready,
 * because loading replaces the whole cache. Denied labels are filtered out before they reach the
 * store, both for events and when live windows are collected.
 */
#include "window_state/window_state_service.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>

#include "base/directories.hpp"
#include "bridge/app_handle.hpp"
#include "bridge/invocation.hpp"
#include "platform/application.hpp"
#include "platform/window.hpp"
#include "platform/window_events.hpp"
#include "window_state/save_restore.hpp"
#include "window_state/tracker.hpp"

namespace zarn::window_state {
namespace {

// `Rect` has signed sides while the platform reports unsigned ones. A plain cast of 3,000,000,000
// would come out negative and make a monitor that contains no point; here it becomes
// 2,147,483,647.
std::int32_t clamp_to_i32(std::uint32_t value) {
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(value, std::numeric_limits<std::int32_t>::max()));
}

// A platform window as the store sees it. Everything is in physical pixels already.
class PlatformWindow final : public TrackedWindow {
public:
    // Holds a reference and owns nothing, so the adapter is cheap to create for each event but
    // must not outlive the platform window.
    explicit PlatformWindow(platform::Window& window) : m_window(window) {}

    std::string label() const override { return m_window.label(); }

    LiveWindow live() const override {
        // Inner size goes with outer position, the same pair that `resize_inner` and `move_outer`
        // set, so a saved record can be applied back without converting for the frame.
        const platform::PhysicalSize size = m_window.inner_size();
        const platform::PhysicalPosition position = m_window.outer_position();
        return LiveWindow{.inner_width = size.width,
                          .inner_height = size.height,
                          .outer_x = position.x,
                          .outer_y = position.y,
                          .maximized = m_window.is_maximized(),
                          .minimized = m_window.is_minimized(),
                          .fullscreen = m_window.is_fullscreen(),
                          .fullscreen_by_page = m_window.fullscreen_kind() == platform::FullscreenKind::page,
                          .decorated = m_window.is_decorated(),
                          .visible = m_window.is_visible()};
    }

    std::vector<Rect> monitors() const override {
        std::vector<Rect> out;
        for (const platform::PhysicalRect& monitor : m_window.monitors()) {
            out.push_back({monitor.position.x, monitor.position.y, clamp_to_i32(monitor.size.width),
                           clamp_to_i32(monitor.size.height)});
        }
        return out;
    }

    void set_decorated(bool decorated) override {
        m_window.set_decorations(decorated ? platform::Decorations::on : platform::Decorations::off);
    }
    void move_outer(std::int32_t x, std::int32_t y) override { m_window.set_outer_position({x, y}); }
    void resize_inner(std::uint32_t width, std::uint32_t height) override {
        m_window.set_inner_size({width, height});
    }
    void maximize() override { m_window.maximize(); }
    void set_fullscreen(bool fullscreen) override {
        m_window.set_fullscreen(fullscreen ? platform::Fullscreen::on : platform::Fullscreen::off);
    }
    void show_and_focus() override { m_window.show_and_focus(); }

private:
    platform::Window& m_window;
};

class WindowStateService final : public bridge::Service {
public:
    // The clock gives monotonic microseconds, the unit `SettleGuard` counts in, so a change of the
    // wall clock cannot shorten or stretch the settling time.
    explicit WindowStateService(ServiceOptions options)
        : m_options(std::move(options)),
          m_store(WindowStateStore::Options{.flags = m_options.flags,
                                            .denylist = m_options.denylist,
                                            .skip_initial = m_options.skip_initial,
                                            .clock_us = [] { return g_get_monotonic_time(); }}) {}

    static constexpr std::string_view k_name = "window-state";

    [[nodiscard]] std::string_view name() const override { return k_name; }

    [[nodiscard]] Result<void> initialize(bridge::AppHandle& app) override {
        // Any reading problem means starting with nothing saved, silently.
        m_path = config_file_path(app.config().identifier, m_options.file_name);
        if (m_path) {
            if (auto state = read_state_file(*m_path)) {
                m_store.load(std::move(*state));
            }
        }
        return {};
    }

    void on_window_ready(platform::Window& window) override {
        // This has to come before `take_over_show`: a denied window gets no restore, so nothing
        // here would show it afterwards.
        if (m_options.denylist.contains(window.label())) {
            return;
        }
        // A restored window is shown by the restore, after its geometry is in place, so it
        // never appears at one place and jumps to another. A skipped window is shown by the
        // application as usual.
        if (!m_options.skip_initial.contains(window.label())) {
            // Called before `window_ready`, whose restore then decides about showing.
            // `plan_restore` leaves the show step out for a record saved as not visible when that
            // aspect is restored.
            window.take_over_show();
        }
        PlatformWindow tracked(window);
        m_store.window_ready(tracked);
    }

    void on_window_event(platform::Window& window, const platform::WindowEvent& event) override {
        if (m_options.denylist.contains(window.label())) {
            return;
        }
        // The adapter lasts for this one event; what has to persist lives in the store under the
        // window's label.
        PlatformWindow tracked(window);
        switch (event.kind) {
            case platform::WindowEventKind::close_requested:
                m_store.close_requested(tracked);
                break;
            case platform::WindowEventKind::moved:
                m_store.moved(tracked, event.position.x, event.position.y);
                break;
            case platform::WindowEventKind::resized: {
                // The window's own inner size rather than the configure event's, which can
                // include client-side shadows.
                const platform::PhysicalSize size = window.inner_size();
                m_store.resized(tracked, size.width, size.height);
                break;
            }
        }
    }

    void on_exit() override {
        if (!m_path) {
            return;
        }
        auto live = live_windows();
        std::vector<TrackedWindow*> windows;
        // The pointers refer to elements of `live`, so they are taken only once that vector is
        // complete; adding to it later could move the elements and leave them dangling.
        for (auto& window : live) {
            windows.push_back(&window);
        }
        // Captures just the windows that still exist. One closed earlier keeps the record from its
        // close request, and the snapshot below includes it.
        m_store.capture_all(windows, m_options.flags);
        // Failures end the save silently: the process exits either way.
        static_cast<void>(write_state_file(*m_path, m_store.snapshot()));
    }

    [[nodiscard]] std::vector<bridge::Operation> operations() override {
        return bridge::bind_operations(*this, rows());
    }

    // Routed, but granted to no page by the shell's table.
    [[nodiscard]] static std::span<const bridge::OperationRow<WindowStateService>> rows() {
        using config::Callers;
        // Static storage keeps the returned span valid after the function ends. `operations` and
        // `window_state_table` both read these rows, so routing and grants cannot drift apart.
        static constexpr std::array rows{
            bridge::main_row("save_window_state", Callers::none, &WindowStateService::save_command),
            bridge::main_row("restore_state", Callers::none, &WindowStateService::restore_command),
            bridge::main_row("filename", Callers::none, &WindowStateService::filename_command),
        };
        return rows;
    }

private:
    void save_command(bridge::Invocation& call) {
        // The explicit return type lets `ZARN_TRY` leave the lambda with the argument's error, so
        // a missing or mistyped "flags" still reaches `finish` as the call's answer.
        call.finish(with_windows([&call](CommandContext& context) -> Result<boost::json::value> {
            const auto flags = ZARN_TRY(call.args().required<std::int64_t>("flags"));
            return save_window_state(context, flags);
        }));
    }
    void restore_command(bridge::Invocation& call) {
        call.finish(with_windows([&call](CommandContext& context) -> Result<boost::json::value> {
            const auto args = call.args();
            // Arguments are read in this order, so when both are missing the error is about
            // "flags". `label` is an owned string that outlives the call below, which takes only a
            // view of it.
            const auto flags = ZARN_TRY(args.required<std::int64_t>("flags"));
            const auto label = ZARN_TRY(args.required<std::string>("label"));
            return restore_state(context, label, flags);
        }));
    }
    void filename_command(bridge::Invocation& call) {
        // The name needs no window, but it goes through `with_windows` to get the same context as
        // the other commands.
        call.finish(with_windows([](CommandContext& context) { return filename(context); }));
    }

    // The windows that still exist; none when there is no application (tests of routing).
    std::vector<PlatformWindow> live_windows() const {
        std::vector<PlatformWindow> out;
        platform::Application* app = platform::Application::current();
        if (app == nullptr) {
            return out;
        }
        for (platform::Window* window : app->windows()) {
            // Because denied windows are dropped here, commands cannot capture them, and looking
            // one up by label finds nothing.
            if (!m_options.denylist.contains(window->label())) {
                out.emplace_back(*window);
            }
        }
        return out;
    }

    // Runs a page command over the windows that exist now.
    template <class Command>
    Result<boost::json::value> with_windows(Command&& command) {
        // The context's functions refer to this local vector and hand out pointers into it. They
        // are valid only until this function returns, so a command must finish its work inside the
        // call and keep neither the context nor a window pointer.
        std::vector<PlatformWindow> live = live_windows();
        CommandContext context{
            .store = m_store,
            .find_window = [&live](std::string_view label) -> TrackedWindow* {
                for (auto& window : live) {
                    if (window.label() == label) {
                        return &window;
                    }
                }
                // Null tells the command there is no such window, which `restore_state` reports as
                // an error naming the label.
                return nullptr;
            },
            .all_windows =
                [&live] {
                    std::vector<TrackedWindow*> out;
                    for (auto& window : live) {
                        out.push_back(&window);
                    }
                    return out;
                },
            .save = [this]() -> Result<void> {
                // Unlike `on_exit`, which skips the save silently, a command has a caller waiting
                // and gets the failure back.
                if (!m_path) {
                    return fail("no configuration directory");
                }
                // Writes a copy of the cache, so the file work does not run on the live records.
                return write_state_file(*m_path, m_store.snapshot());
            },
            .file_name = m_options.file_name,
        };
        return std::forward<Command>(command)(context);
    }

    // Must stay declared before `m_store`: members are initialised in declaration order, and the
    // store's options are copied from this one after the constructor argument has been moved into
    // it.
    ServiceOptions m_options;
    WindowStateStore m_store;
    // Empty until `initialize` finds a configuration directory, and left empty if there is none;
    // each place that writes the file checks it first.
    std::optional<std::string> m_path;
};

}  // namespace

std::unique_ptr<bridge::Service> make_window_state_service(ServiceOptions options) {
    return std::make_unique<WindowStateService>(std::move(options));
}

bridge::ServiceTable window_state_table() {
    // Built from the static name and rows, so the table is available without creating a service.
    return {WindowStateService::k_name,
            bridge::row_grants(WindowStateService::k_name, WindowStateService::rows()), std::nullopt};
}

}  // namespace zarn::window_state
