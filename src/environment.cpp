/*
 * Works out which environment variables to change, then changes them. The decisions are plain
 * functions of values passed in, with the directory test supplied by the caller, so they can be
 * evaluated without touching the process. One function reads the real variables, probes the disk
 * and applies the outcome. A variable the system will not change ends in a panic.
 */
#include "src/environment.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/error.hpp"
#include "base/panic.hpp"

namespace zarn::shell {

// Slashes are trimmed only where the parts meet: "/opt/app//" and "/usr/lib" give
// "/opt/app/usr/lib". A base of "/" shrinks to nothing and still yields an absolute path, while an
// empty `relative` leaves a trailing slash.
std::string join_path(std::string_view base, std::string_view relative) {
    while (!base.empty() && base.back() == '/') {
        base.remove_suffix(1);
    }
    while (!relative.empty() && relative.front() == '/') {
        relative.remove_prefix(1);
    }
    std::string out;
    out.reserve(base.size() + 1 + relative.size());
    out.append(base).append("/").append(relative);
    return out;
}

EnvironmentPlan plan_environment(std::optional<std::string_view> appdir,
                                 const std::function<bool(const std::string&)>& is_directory) {
    EnvironmentPlan plan;
    // The order of the tests matters, since `appdir` may be dereferenced only once it is known to
    // hold a value.
    if (!appdir || appdir->empty() ||
        !g_utf8_validate(appdir->data(), static_cast<gssize>(appdir->size()), nullptr)) {
        return plan;
    }
    std::string modules = join_path(*appdir, k_appimage_gio_modules);
    if (is_directory(modules)) {
        plan.gio_module_dir = std::move(modules);
    }
    plan.remove_gtk_modules = true;
    return plan;
}

bool disable_dmabuf_renderer(bool render_node_present, std::optional<std::string_view> user_value) {
    return !render_node_present && !user_value.has_value();
}

bool has_render_node(const char* dri_dir) {
    std::error_code error;
    // The `error_code` overloads keep a missing or unreadable directory from throwing; the loop
    // just ends, and the answer is "no render node".
    for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().filename().string().starts_with("renderD")) {
            return true;
        }
    }
    return false;
}

void adjust_environment() {
    const char* appdir = std::getenv("APPDIR");
    const auto plan =
        plan_environment(appdir != nullptr ? std::optional<std::string_view>(appdir) : std::nullopt,
                         [](const std::string& path) {
                             struct stat info {};
                             // `stat` follows symbolic links, so a link to a directory counts as
                             // one.
                             return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                         });
    // The final 1 replaces a value inherited from the parent process.
    if (plan.gio_module_dir && ::setenv("GIO_MODULE_DIR", plan.gio_module_dir->c_str(), 1) != 0) {
        panic("failed to set GIO_MODULE_DIR=" + *plan.gio_module_dir + ": " + errno_text(errno));
    }
    if (plan.remove_gtk_modules && ::unsetenv("GTK_MODULES") != 0) {
        panic("failed to remove GTK_MODULES: " + errno_text(errno));
    }
    const char* dmabuf = std::getenv(k_disable_dmabuf_renderer);
    if (disable_dmabuf_renderer(has_render_node(),
                                dmabuf != nullptr ? std::optional<std::string_view>(dmabuf) : std::nullopt) &&
        ::setenv(k_disable_dmabuf_renderer, "1", 0) != 0) {
        panic(std::string("failed to set ") + k_disable_dmabuf_renderer + "=1: " + errno_text(errno));
    }
}

}  // namespace zarn::shell
