/*
 * Carries the zoom level from one run to the next: the saved file seeds a shared SessionZoom, and
 * an exit handler writes the level back under the same file limits.
 */
#include "desktop/zoom_memory.hpp"

#include <cstdint>
#include <span>

#include "base/directories.hpp"
#include "base/small_file.hpp"
#include "platform/application.hpp"

namespace zarn::desktop {
namespace {

// A level is a few characters; a longer file is not ours.
constexpr SmallFileKind zoom_file_kind{
    .not_regular_text = "The zoom-level path is not a regular file.",
    .max_size = 64,
    .too_large_text = "the zoom-level file is too large",
};

}  // namespace

std::optional<double> read_zoom_file(const std::string& path) {
    auto text = read_small_file(path, zoom_file_kind);
    if (!text) {
        return std::nullopt;
    }
    return parse_zoom_level(*text);
}

Result<void> write_zoom_file(const std::string& path, double level) {
    const std::string text = format_zoom_level(level);
    return write_small_file(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                            zoom_file_kind);
}

std::shared_ptr<SessionZoom> remember_zoom(platform::Application& app, std::string_view identifier) {
    auto zoom = std::make_shared<SessionZoom>();
    const auto path = config_file_path(identifier, zoom_file_name);
    // Without a path the session still gets a zoom at the default 1.0, but no exit handler, so
    // nothing is saved.
    if (!path) {
        return zoom;
    }
    if (const auto level = read_zoom_file(*path)) {
        zoom->level = *level;
    }
    // The handler owns a reference to the zoom and a copy of the path, so both are still valid at
    // exit, when `changed` and the final level are read.
    app.on_exit([zoom, path = *path](int /*code*/) {
        if (zoom->changed) {
            static_cast<void>(write_zoom_file(path, zoom->level));
        }
    });
    return zoom;
}

}  // namespace zarn::desktop
