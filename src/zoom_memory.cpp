#include "src/zoom_memory.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <span>

#include "base/atomic_file.hpp"
#include "base/directories.hpp"
#include "platform/application.hpp"
#include "window_state/state_file.hpp"

namespace zarn::shell {
namespace {

// A level is a few characters; a longer file is not ours.
constexpr std::size_t max_zoom_file_size = 64;

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::optional<double> read_zoom_file(const std::string& path) {
    // Non-blocking, so a FIFO put there cannot stall the start; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    std::array<char, max_zoom_file_size + 1> buffer{};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        got = ::read(fd, buffer.data(), buffer.size());
    }
    ::close(fd);
    if (got < 0 || static_cast<std::size_t>(got) > max_zoom_file_size) {
        return std::nullopt;
    }
    return platform::parse_zoom_level(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
}

Result<void> write_zoom_file(const std::string& path, double level) {
    ZARN_TRY(make_directories(parent_of(path)));
    const std::string text = platform::format_zoom_level(level);
    const auto bytes = std::as_bytes(std::span(text));
    // How the bytes reached the disk (replaced or in place) does not matter for this file.
    static_cast<void>(ZARN_TRY(write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))));
    return {};
}

std::shared_ptr<platform::SessionZoom> remember_zoom(platform::Application& app,
                                                     std::string_view identifier) {
    auto zoom = std::make_shared<platform::SessionZoom>();
    const auto path = window_state::state_file_path(identifier, zoom_file_name);
    if (!path) {
        return zoom;
    }
    if (const auto level = read_zoom_file(*path)) {
        zoom->level = *level;
    }
    app.on_exit([zoom, path = *path](int /*code*/) {
        if (zoom->changed) {
            static_cast<void>(write_zoom_file(path, zoom->level));
        }
    });
    return zoom;
}

}  // namespace zarn::shell
