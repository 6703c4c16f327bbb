#include "platform/application.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/panic.hpp"
#include "platform/contained.hpp"
#include "platform/glib_util.hpp"
#include "platform/main_thread.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"
#include "platform/process_end.hpp"

namespace zarn::platform {
namespace {

Application* g_current = nullptr;

void parse_version(std::string_view text, guint64 (&parts)[3]) {
    for (auto& part : parts) {
        part = 0;
        const auto dot = text.find('.');
        const auto piece = text.substr(0, dot);
        std::from_chars(piece.data(), piece.data() + piece.size(), part);
        text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    }
}

void run_scheme_handler(WebKitURISchemeRequest* request, gpointer data) {
    auto& handler = *static_cast<std::shared_ptr<UriSchemeHandler>*>(data);
    // A handler that throws leaves the request unanswered; dropping it fails the request.
    contained("a custom-scheme request", [&] { (*handler)(UriSchemeRequest(request)); });
}

// The theme's window background, put on the X window itself when it is realized: the X server
// then fills the window with it from the moment it is mapped, before GTK's first frame, which
// waits for the main loop. Without it the new window shows black (or what lay beneath it).
std::optional<GdkRGBA> paint_background_early(GtkWindow* window) {
    GdkRGBA colour{};
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(GTK_WIDGET(window)), "theme_bg_color",
                                       &colour) == FALSE) {
        return std::nullopt;
    }
    gtk_widget_realize(GTK_WIDGET(window));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_rgba(gtk_widget_get_window(GTK_WIDGET(window)), &colour);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return colour;
}

// Relative luminance below one half: the colour of a dark theme.
bool is_dark(const GdkRGBA& colour) {
    return 0.2126 * colour.red + 0.7152 * colour.green + 0.0722 * colour.blue < 0.5;
}

void free_scheme_handler(gpointer data) {
    delete static_cast<std::shared_ptr<UriSchemeHandler>*>(data);
}

WebKitWebView* automation_web_view(WebKitAutomationSession* /*session*/, gpointer data) {
    auto* app = static_cast<Application*>(data);
    Window* window = app->window(app->info().automation_window);
    if (window == nullptr) {
        auto all = app->windows();
        window = all.empty() ? nullptr : all.front();
    }
    return window != nullptr && window->has_web_view() ? window->web_view().get() : nullptr;
}

void automation_started(WebKitWebContext* /*context*/, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<Application*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->info().name.c_str());
    guint64 version[3];
    parse_version(app->info().version, version);
    webkit_application_info_set_version(info, version[0], version[1], version[2]);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", reinterpret_cast<GCallback>(automation_web_view), app);
}

}  // namespace

bool automation_requested(const char* value) noexcept {
    return value != nullptr && std::string_view(value) == "true";
}

Result<std::unique_ptr<Application>> Application::create(ApplicationInfo info) {
    mark_main_thread();
    GError* raw = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw)) {
        GErrorPtr error(raw);
        if (error) {
            return fail(error_message(error.get()));
        }
        const char* display = std::getenv("DISPLAY");
        return fail(std::string("cannot open display: ") + (display != nullptr ? display : ""));
    }
    // No application id: a second launch neither finds nor activates the first one.
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    return std::unique_ptr<Application>(new Application(std::move(info), app));
}

std::string resolve_restart_program(const char* appimage) {
    if (appimage != nullptr && *appimage != '\0') {
        return appimage;
    }
    // The link names the file the process was started from; read now, before an update can
    // replace that file (afterwards it names the old, deleted inode).
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

Application::Application(ApplicationInfo info, GtkApplication* app)
    : m_info(std::move(info)),
      m_gtk_app(GObjectPtr<GtkApplication>::adopt(app)),
      m_restart_program(resolve_restart_program(std::getenv("APPIMAGE"))) {
    g_current = this;
}

Application::~Application() {
    m_windows.clear();
    if (g_current == this) {
        g_current = nullptr;
    }
}

Application* Application::current() noexcept {
    return g_current;
}

std::string Application::data_directory() const {
    std::string dir = g_get_user_data_dir();
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir + m_info.identifier;
}

Result<WebKitWebContext*> Application::web_context() {
    if (m_context) {
        return m_context.get();
    }
    const std::string dir = data_directory();
    ZARN_TRY(ensure_private_directory(dir));
    auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr));
    m_context =
        GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
    const std::string cookie_file = dir + "/cookies";
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);

    m_automation = automation_requested(std::getenv("WEBVIEW_AUTOMATION"));
    webkit_web_context_set_automation_allowed(m_context.get(), m_automation ? TRUE : FALSE);
    if (m_automation) {
        g_signal_connect(m_context.get(), "automation-started",
                         reinterpret_cast<GCallback>(automation_started), this);
    }
    for (const auto& scheme : m_schemes) {
        apply_scheme(scheme);
    }
    return m_context.get();
}

void Application::register_uri_scheme(const std::string& scheme, UriSchemeHandler handler,
                                      SchemeSecurity security, SchemeCors cors) {
    m_schemes.push_back({scheme, security, cors, std::make_shared<UriSchemeHandler>(std::move(handler))});
    if (m_context) {
        apply_scheme(m_schemes.back());
    }
}

void Application::apply_scheme(const Scheme& scheme) {
    webkit_web_context_register_uri_scheme(m_context.get(), scheme.name.c_str(), run_scheme_handler,
                                           new std::shared_ptr<UriSchemeHandler>(scheme.handler),
                                           free_scheme_handler);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context.get());
    if (scheme.security == SchemeSecurity::secure) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
    }
    if (scheme.cors == SchemeCors::enabled) {
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name.c_str());
    }
}

Result<Window*> Application::create_window(WindowOptions options) {
    if (m_windows.contains(options.label)) {
        return fail("a window with label `" + options.label + "` already exists");
    }
    // The web view's data directory is the one thing that can fail; it is checked before the
    // window appears. The web context itself is made after the show.
    if (!m_context) {
        ZARN_TRY(ensure_private_directory(data_directory()));
    }
    std::unique_ptr<Window> window(new Window(*this, options.label));
    window->m_window = GObjectPtr<GtkWindow>::ref(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* gtk = window->m_window.get();
    gtk_window_set_title(gtk, options.title.c_str());
    gtk_window_set_default_size(gtk, static_cast<gint>(options.inner_size.width),
                                static_cast<gint>(options.inner_size.height));
    if (options.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = static_cast<gint>(options.min_inner_size->width);
        hints.min_height = static_cast<gint>(options.min_inner_size->height);
        gtk_window_set_geometry_hints(gtk, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.icon_width > 0 && options.icon_rgba.size() >= std::size_t{options.icon_width} * 4) {
        const auto height =
            static_cast<int>(options.icon_rgba.size() / (std::size_t{options.icon_width} * 4));
        GBytesPtr pixels(g_bytes_new_static(options.icon_rgba.data(), options.icon_rgba.size()));
        auto icon = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
            pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon_width), height,
            static_cast<int>(options.icon_width) * 4));
        gtk_window_set_icon(gtk, icon.get());
    }
    // The web view fills an overlay, so that bars can lie over the page without resizing it.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(gtk), overlay);
    gtk_widget_show(overlay);
    window->m_overlay = GTK_OVERLAY(overlay);
    window->m_background = paint_background_early(gtk);
    window->track_geometry();
    Window* raw = window.get();
    m_windows.emplace(options.label, std::move(window));

    // The window goes on screen first, before the web engine is touched: making the web
    // context and the web view loads the engine's graphics stack (Mesa, LLVM) on this thread,
    // which would otherwise hold the map back. The services decide the show first (a restored
    // geometry is put in place before the window appears).
    for (auto& hook : m_window_ready_hooks) {
        hook(*raw);
    }
    if (!raw->show_taken_over()) {
        raw->show_and_focus();
    }
    // The map request leaves now, not at the next main-loop turn after the engine's start.
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(gtk)));

    auto built = build_web_view(*raw, std::move(options.navigation_policy));
    if (!built) {
        gtk_widget_destroy(GTK_WIDGET(gtk));
        return std::unexpected(built.error());
    }
    for (auto& hook : m_web_view_hooks) {
        hook(raw->web_view());
    }
    if (!options.url.empty()) {
        raw->web_view().load_uri(options.url);
    }
    return raw;
}

Result<void> Application::build_web_view(Window& window, NavigationPolicy policy) {
    WebKitWebContext* const context = ZARN_TRY(web_context());
    auto content = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    auto view = GObjectPtr<WebKitWebView>::sink(WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content.get(),
                     "is-controlled-by-automation", m_automation ? TRUE : FALSE, nullptr)));
    WebKitSettings* settings = webkit_web_view_get_settings(view.get());
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_page_cache(settings, TRUE);
    if (window.m_background && is_dark(*window.m_background)) {
        // Until the page paints, the view shows this colour instead of the engine's white.
        webkit_web_view_set_background_color(view.get(), &*window.m_background);
    }
    gtk_container_add(GTK_CONTAINER(window.m_overlay), GTK_WIDGET(view.get()));
    gtk_widget_show(GTK_WIDGET(view.get()));
    window.m_web_view.reset(new WebView(window, window.label(), std::move(view), std::move(content)));
    window.m_web_view->set_navigation_policy(std::move(policy));
    window.track_fullscreen();
    if (window.is_visible()) {
        gtk_widget_grab_focus(GTK_WIDGET(window.m_web_view->get()));
    }
    return {};
}

Window* Application::window(std::string_view label) const {
    auto found = m_windows.find(label);
    return found != m_windows.end() ? found->second.get() : nullptr;
}

std::vector<Window*> Application::windows() const {
    std::vector<Window*> out;
    for (const auto& [label, window] : m_windows) {
        out.push_back(window.get());
    }
    return out;
}

void Application::on_web_view_created(std::function<void(WebView&)> hook) {
    m_web_view_hooks.push_back(std::move(hook));
}

void Application::on_window_ready(std::function<void(Window&)> hook) {
    m_window_ready_hooks.push_back(std::move(hook));
}

void Application::on_window_event(std::function<void(Window&, const WindowEvent&)> hook) {
    m_window_event_hooks.push_back(std::move(hook));
}

void Application::on_exit(std::function<void(int)> hook) {
    m_exit_hooks.push_back(std::move(hook));
}

void Application::emit_window_event(Window& window, const WindowEvent& event) {
    for (auto& hook : m_window_event_hooks) {
        hook(window, event);
    }
}

void Application::window_destroyed(Window& window) {
    // The window object is deleted from an idle callback, not from inside its own
    // "destroy" signal.
    post_to_main([this, label = window.label()] {
        m_windows.erase(label);
        if (m_windows.empty() && m_state.load() == LoopState::running) {
            exit(0);
        }
    });
}

void Application::run(std::function<void(Application&)> on_ready) {
    m_on_ready = std::move(on_ready);
    struct Activate {
        static void on_activate(GApplication* gapp, gpointer data) {
            auto* self = static_cast<Application*>(data);
            // Windows are not added to the GtkApplication; the hold keeps it alive until
            // the last of our windows closes or someone asks to exit.
            g_application_hold(gapp);
            if (self->m_exit_pending.load()) {
                g_application_quit(gapp);
                return;
            }
            if (self->m_on_ready) {
                auto ready = std::move(self->m_on_ready);
                // The set-up step ends the process itself when it fails; should it throw, that is
                // a failed start-up too, not something to unwind through GTK.
                try {
                    ready(*self);
                } catch (...) {
                    panic("Failed to setup app: " + error_from_exception(std::current_exception()).message);
                }
            }
        }
    };
    g_signal_connect(m_gtk_app.get(), "activate", reinterpret_cast<GCallback>(&Activate::on_activate), this);
    // An ordinary stop (logout, kill, Ctrl+C in a terminal) ends the loop the way an exit
    // request does, so the exit hooks run (the window state is saved) and the status is 0.
    // The handlers are GLib sources: they run on the main loop, not inside the signal.
    for (const int stop_signal : {SIGTERM, SIGINT, SIGHUP}) {
        g_unix_signal_add(
            stop_signal,
            +[](gpointer data) -> gboolean {
                contained("a stop signal", [data] { static_cast<Application*>(data)->exit(0); });
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    m_state.store(LoopState::running);
    g_application_run(G_APPLICATION(m_gtk_app.get()), 0, nullptr);
    finish_process();
}

void Application::quit_loop(int code) {
    m_exit_code.store(code);
    g_application_quit(G_APPLICATION(m_gtk_app.get()));
}

void Application::exit(int code) {
    if (m_state.load() == LoopState::ended) {
        // The loop is gone and cannot take the request, so the new copy a restart asked for
        // starts here (the main thread may already be past its own check).
        if (m_restart.load()) {
            start_new_copy_if_marked();
            code = 0;
        }
        if (!on_main_thread()) {
            // The main thread owns the process's end, since two threads ending it at once are
            // undefined behaviour: it exits with this status once its exit hooks are done.
            m_exit_code.store(code);
            return;
        }
        end_process(code);
    }
    if (!on_main_thread()) {
        post_to_main([this, code] { exit(code); });
        return;
    }
    if (m_state.load() == LoopState::not_started) {
        m_exit_code.store(code);
        m_exit_pending.store(true);
        return;
    }
    quit_loop(code);
}

void Application::restart() {
    set_restart_mark();
    exit(0);
}

void Application::finish_process() {
    m_state.store(LoopState::ended);
    int code = m_exit_code.load();
    for (auto& hook : m_exit_hooks) {
        hook(code);
    }
    m_windows.clear();
    // Another thread that asked to exit while the hooks ran left its status here.
    code = m_exit_code.load();
    if (m_restart.load()) {
        start_new_copy_if_marked();
        code = 0;
    }
    end_process(code);
}

void Application::start_new_copy_if_marked() {
    // Both the loop's end and a late exit request may get here; only one starts the copy.
    if (!m_restart.load() || m_new_copy_started.exchange(true)) {
        return;
    }
    // Never /proc/self/exe: after an update it still runs the replaced file's old inode, so
    // the "new" copy would be the old version, offered the same update again.
    if (m_restart_program.empty()) {
        return;
    }
    auto args = own_command_line();
    if (!args.empty()) {
        args.erase(args.begin());
    }
    // The old process ends with status 0 either way, and a copy that could not start is not
    // reported to the user.
    (void)spawn_detached(m_restart_program, args, StdStreams::inherit);
}

}  // namespace zarn::platform
