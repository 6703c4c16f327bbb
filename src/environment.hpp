#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zarn::shell {

/// The relative path of the GIO modules inside an AppImage.
inline constexpr std::string_view k_appimage_gio_modules = "usr/lib/x86_64-linux-gnu/gio/modules";

/// What the start-up environment adjustment changes.
struct EnvironmentPlan {
    std::optional<std::string> gio_module_dir;  ///< new GIO_MODULE_DIR, when set
    bool remove_gtk_modules = false;            ///< whether GTK_MODULES is removed
    friend bool operator==(const EnvironmentPlan&, const EnvironmentPlan&) = default;
};

/// Decides the adjustment for running from an AppImage. `appdir` is APPDIR's raw value
/// (nullopt when unset); `is_directory` tells whether a path is an existing directory.
/// Unset, empty or non-UTF-8 APPDIR: no change. Otherwise GTK_MODULES goes, and
/// GIO_MODULE_DIR becomes APPDIR joined with the modules path when that is a directory.
[[nodiscard]] EnvironmentPlan plan_environment(std::optional<std::string_view> appdir,
                                               const std::function<bool(const std::string&)>& is_directory);

/// The variable that keeps WebKit from starting its DMABUF renderer.
inline constexpr const char* k_disable_dmabuf_renderer = "WEBKIT_DISABLE_DMABUF_RENDERER";

/// Whether the shell sets WEBKIT_DISABLE_DMABUF_RENDERER=1. Without a DRM render node the
/// DMABUF renderer has no GPU to use, and probing for one costs a large share of start-up;
/// with a node nothing changes. A value the user set, any value including "" or "0", is theirs.
/// `user_value` is the variable's value before the shell touched it (nullopt when unset).
[[nodiscard]] bool disable_dmabuf_renderer(bool render_node_present,
                                           std::optional<std::string_view> user_value);

/// Whether `dri_dir` holds a DRM render node (an entry named renderD*).
[[nodiscard]] bool has_render_node(const char* dri_dir = "/dev/dri");

/// Joins two path parts with exactly one "/" between them.
[[nodiscard]] std::string join_path(std::string_view base, std::string_view relative);

/// Reads APPDIR and applies the plan to the process environment, then turns off the DMABUF
/// renderer where it cannot help. Must run before GTK and before any other thread exists.
/// Panics naming the variable when the system refuses.
void adjust_environment();

}  // namespace zarn::shell
