#include "window_state/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <system_error>

#include "base/atomic_file.hpp"
#include "base/directories.hpp"

namespace zarn::window_state {
namespace {

// A state file holds a handful of small records; anything far larger is not ours.
constexpr std::size_t max_file_size = std::size_t{4} << 20;

constexpr const char* not_regular_text = "The window-state path is not a regular file.";

}  // namespace

std::optional<std::string> state_file_path(std::string_view identifier, std::string_view file_name) {
    return config_file_path(identifier, file_name);
}

Result<StateMap> read_state_file(const std::string& path) {
    // Non-blocking, so a FIFO at the path (or a link to one) cannot hold the start-up; then
    // only a regular file is read: a device such as /dev/zero would never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fail_errno(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(not_regular_text);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            ::close(fd);
            return fail_errno(error);
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > max_file_size) {
            ::close(fd);
            return fail("the window-state file is too large");
        }
    }
    ::close(fd);
    return parse_state(text);
}

Result<void> write_state_file(const std::string& path, const StateMap& state) {
    // Something other than a file at the path (a FIFO, a device, a directory, or a link to
    // one) is left alone: writing into it could block or go nowhere.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return fail(not_regular_text);
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (auto made = make_directories(path.substr(0, slash)); !made) {
            return made;
        }
    }
    const std::string text = serialize_state(state);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // How the bytes reached the disk (replaced or in place) does not matter for the state file.
    static_cast<void>(ZARN_TRY(write_file_atomic(path, bytes)));
    return {};
}

}  // namespace zarn::window_state
