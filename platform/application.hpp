#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/uri_scheme.hpp"
#include "platform/window.hpp"
#include "platform/window_events.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zarn::platform {

/// What the application tells the toolkit and the engine about itself.
struct ApplicationInfo {
    std::string name;        ///< product name, reported to automation clients
    std::string version;     ///< "major.minor.patch", reported to automation clients
    std::string identifier;  ///< names the web view's data directory under $XDG_DATA_HOME
    /// The label of the window an automation session drives; while no window has it, the
    /// session drives the first open window.
    std::string automation_window = {};
};

/// Whether the value of WEBVIEW_AUTOMATION (null when unset) lets a WebDriver client drive
/// the web views: only the exact text "true" does.
[[nodiscard]] bool automation_requested(const char* value) noexcept;

/// The one GTK application of the process: the event loop, the engine's web context, the
/// windows by label, and the exit and restart path. Main thread only, except `exit`,
/// `restart` and `set_restart_mark`, which any thread may call.
/// The program a restart of this process starts: `appimage` (the APPIMAGE variable) when set
/// and not empty, else the real path of the running executable, or empty when it cannot be read.
[[nodiscard]] std::string resolve_restart_program(const char* appimage);

class Application {
public:
    /// Initialises GTK. Fails with the toolkit's error text (e.g. when there is no display).
    /// Marks the calling thread as the main thread. At most one application per process.
    [[nodiscard]] static Result<std::unique_ptr<Application>> create(ApplicationInfo info);

    /// The application of this process, or nullptr before `create` / after it ended.
    [[nodiscard]] static Application* current() noexcept;

    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    [[nodiscard]] const ApplicationInfo& info() const noexcept { return m_info; }

    /// What a restart starts, resolved once when the application is made: APPIMAGE when set,
    /// else the real path of the running executable (empty when that cannot be read). An
    /// update replaces the file at that path, so a restart starts the new version.
    [[nodiscard]] const std::string& restart_program() const noexcept { return m_restart_program; }

    /// Runs the event loop and never returns. `on_ready` runs once when the loop is ready.
    /// When the loop ends: the exit hooks run (registration order), the windows are
    /// released, then the process ends with the status (`end_process`: no library teardown
    /// under pool workers that are still running); with the restart mark set, a new
    /// copy is started first (`restart_program()`, same arguments and environment, not
    /// waited for) and the status is 0 even if starting it failed.
    /// SIGTERM, SIGINT and SIGHUP end the loop as `exit(0)` does.
    [[noreturn]] void run(std::function<void(Application&)> on_ready);

    /// Ends the event loop with `code`. From any thread. When the loop is already gone, on
    /// the main thread the process exits with `code` right here; from another thread `code`
    /// becomes the status the main thread exits with after the exit hooks, and the call
    /// returns, so that only the main thread ends the process.
    void exit(int code);
    /// Marks the process for a restart when the loop ends. From any thread.
    void set_restart_mark() noexcept { m_restart.store(true); }
    [[nodiscard]] bool restart_marked() const noexcept { return m_restart.load(); }
    /// `set_restart_mark()` then `exit(0)`. From any thread.
    void restart();

    /// Builds a window and puts it on screen before the web engine is touched: runs the
    /// window-ready hooks, shows the window unless a hook called `Window::take_over_show()`,
    /// then makes the web view, runs the web-view hooks and starts loading `options.url`.
    /// Fails when the label is taken or the web view's data directory cannot be prepared (the
    /// system's error text), before anything is shown.
    [[nodiscard]] Result<Window*> create_window(WindowOptions options);
    /// The window with `label`, or nullptr.
    [[nodiscard]] Window* window(std::string_view label) const;
    /// Every open window, ordered by label.
    [[nodiscard]] std::vector<Window*> windows() const;

    /// Runs on every new web view before its first load (scripts, message handlers).
    void on_web_view_created(std::function<void(WebView&)> hook);
    /// Runs on every new window before it is shown and before its web view exists
    /// (`Window::has_web_view()` is false then).
    void on_window_ready(std::function<void(Window&)> hook);
    /// Runs for every window event (close request, move, resize).
    void on_window_event(std::function<void(Window&, const WindowEvent&)> hook);
    /// Runs once when the event loop has ended, with the exit status, before the process exits.
    void on_exit(std::function<void(int code)> hook);

    /// Registers a custom URI scheme with the engine (now, or when the web context is made).
    void register_uri_scheme(const std::string& scheme, UriSchemeHandler handler,
                             SchemeSecurity security = SchemeSecurity::plain,
                             SchemeCors cors = SchemeCors::disabled);

    /// The engine's web context of the application, made on first use: website data and
    /// cache in $XDG_DATA_HOME/<identifier> (mode 0700), cookies in its file "cookies" in
    /// plain text, automation allowed only when WEBVIEW_AUTOMATION is exactly "true".
    [[nodiscard]] Result<WebKitWebContext*> web_context();
    /// True when automation was allowed for this process's web context.
    [[nodiscard]] bool automation_enabled() const noexcept { return m_automation; }

    /// The web view's data directory, $XDG_DATA_HOME/<identifier>.
    [[nodiscard]] std::string data_directory() const;

private:
    struct Scheme {
        std::string name;
        SchemeSecurity security;
        SchemeCors cors;
        std::shared_ptr<UriSchemeHandler> handler;
    };
    enum class LoopState { not_started, running, ended };
    friend class Window;
    explicit Application(ApplicationInfo info, GtkApplication* app);
    void apply_scheme(const Scheme& scheme);
    // Makes the web view of a window already on screen and fills its overlay with it.
    [[nodiscard]] Result<void> build_web_view(Window& window, NavigationPolicy policy);
    void window_destroyed(Window& window);
    void emit_window_event(Window& window, const WindowEvent& event);
    void quit_loop(int code);
    [[noreturn]] void finish_process();
    // With the restart mark set: starts the new copy, at most once per process.
    void start_new_copy_if_marked();

    ApplicationInfo m_info;
    GObjectPtr<GtkApplication> m_gtk_app;
    GObjectPtr<WebKitWebContext> m_context;
    bool m_automation = false;
    std::vector<Scheme> m_schemes;
    std::map<std::string, std::unique_ptr<Window>, std::less<>> m_windows;
    std::vector<std::function<void(WebView&)>> m_web_view_hooks;
    std::vector<std::function<void(Window&)>> m_window_ready_hooks;
    std::vector<std::function<void(Window&, const WindowEvent&)>> m_window_event_hooks;
    std::vector<std::function<void(int)>> m_exit_hooks;
    std::function<void(Application&)> m_on_ready;
    std::atomic<LoopState> m_state{LoopState::not_started};
    std::string m_restart_program;
    std::atomic<bool> m_restart{false};
    std::atomic<bool> m_new_copy_started{false};
    std::atomic<int> m_exit_code{0};
    std::atomic<bool> m_exit_pending{false};
};

}  // namespace zarn::platform
