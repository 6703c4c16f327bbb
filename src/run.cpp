#include "src/run.hpp"

#include <webkit2/webkit2.h>

#include <cstdio>

#include "bridge/bridge_installer.hpp"
#include "config/build_config.hpp"
#include "desktop/appearance.hpp"
#include "src/config_thread.hpp"
#include "src/environment.hpp"
#include "src/identity.hpp"
#include "src/service_registry.hpp"
#include "src/setup.hpp"
#include "src/shell_builder.hpp"
#include "src/shell_commands/shell_commands.hpp"
#include "src/shell_scheme.hpp"

// Desktop polish: offline page, downloads, keys, context menu, window class.
#include "config/build_settings.hpp"
#include "desktop/context_menu.hpp"
#include "desktop/downloads.hpp"
#include "desktop/find_bar.hpp"
#include "desktop/fullscreen_hint.hpp"
#include "desktop/notifications.hpp"
#include "desktop/offline_icons.hpp"
#include "desktop/offline_page.hpp"
#include "desktop/permissions.hpp"
#include "desktop/popups.hpp"
#include "desktop/shortcuts.hpp"
#include "desktop/spelling.hpp"
#include "desktop/zoom_memory.hpp"
#include "platform/application.hpp"
#include "platform/desktop_opener.hpp"
#include "platform/user_environment.hpp"
#include "src/capture_devices.hpp"
#include "src/link_policy.hpp"
#include "update/shell/updater_service.hpp"

namespace zarn::shell {
namespace {

// Downloads come only from http(s) URLs on the service host, the link policy's host test.
bool service_download(std::string_view uri) {
    auto target = parse_navigation_target(uri);
    return target && (target->scheme == "http" || target->scheme == "https") &&
           allow_navigation(*target, config::build_settings().service_host);
}

// The context menu hands links to the desktop under the link policy's scheme rule.
bool link_may_open(std::string_view uri) {
    auto target = parse_navigation_target(uri);
    return target && may_hand_to_desktop(*target);
}

Result<void> install_desktop_polish(bridge::AppHandle& app) {
    set_window_class(app.config().identifier);
    platform::Application& platform = app.platform();
    auto zoom = desktop::remember_zoom(platform, app.config().identifier);
    const desktop::SquareIcon icon{app.config().window_icon_rgba, config::BuildConfig::window_icon_width};
    const desktop::NotificationSettings notifications{std::string(config::build_settings().service_origin),
                                                      app.config().product_name, app.config().identifier};
    const desktop::PermissionSite site{std::string(config::build_settings().service_origin),
                                       std::string(config::build_settings().service_host),
                                       std::string(app.config().identifier)};
    const desktop::PopupSettings popups{std::string(config::build_settings().service_origin),
                                        std::string(config::build_settings().service_host),
                                        std::string(config::build_settings().sign_in_hosts)};
    platform.on_web_view_created([product = app.config().product_name, zoom, icon, notifications, site,
                                  popups](platform::WebView& view) {
        desktop::attach_offline_page(view, product, nullptr, icon, desktop::offline_page_icons());
        desktop::attach_shortcuts(view, zoom);
        desktop::attach_find_bar(view);
        desktop::attach_fullscreen_hint(view.window());
        desktop::attach_notifications(view, notifications);
        desktop::attach_permissions(view, site, capture_devices());
        desktop::attach_popups(view, popups);
        desktop::enable_spell_checking(webkit_web_view_get_context(view.get()));
        desktop::attach_context_menu(view, link_may_open, [](std::string_view uri) {
            if (auto opened = platform::open_with_desktop(uri); !opened) {
                std::fprintf(stderr, "failed to open external URL in system browser: %s\n",
                             opened.error().message.c_str());
                std::fflush(stderr);
            }
        });
    });
    desktop::attach_downloads(platform, service_download);
    return {};
}

}  // namespace

void run() {
    // Programs started for the user get the environment the shell was started with; keep it
    // before the shell adjusts its own. Like the adjustment, this runs before GTK and threads.
    platform::capture_user_environment();
    // Before GTK, any other library and any other thread: later loads see the result.
    adjust_environment();
    set_program_name(config::build_settings().identifier);
    update::prepare_updater_process();

    ShellBuilder builder;
    register_services(builder);
    builder.set_shell_commands(shell_commands());
    builder.add_installer(install_content_scheme);
    // The page bridge: invoke key, routing and access rules of the services and shell commands,
    // the ipc scheme and the pages' start-up scripts.
    builder.add_installer(bridge::install_bridge);
    // Follows the desktop's light or dark preference for the whole run.
    builder.add_installer([](bridge::AppHandle& app) -> Result<void> {
        app.state().appearance_follower = desktop::follow_desktop_appearance();
        return {};
    });
    builder.add_installer(install_desktop_polish);
    builder.set_setup(setup);

    auto config = build_on_config_thread([] { return config::build_config(); });
    std::move(builder).run(std::move(config));
}

}  // namespace zarn::shell
