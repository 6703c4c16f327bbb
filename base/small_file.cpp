#include "base/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.hpp"
#include "base/directories.hpp"

namespace zarn {

Result<std::string> read_small_file(const std::string& path, const SmallFileKind& kind) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return fail_errno(errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(std::string(kind.not_regular_text));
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
        if (text.size() > kind.max_size) {
            ::close(fd);
            return fail(std::string(kind.too_large_text));
        }
    }
    ::close(fd);
    return text;
}

Result<void> write_small_file(const std::string& path, std::span<const std::uint8_t> bytes,
                              const SmallFileKind& kind) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return fail(std::string(kind.not_regular_text));
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        ZARN_TRY(make_directories(path.substr(0, slash)));
    }
    // How the bytes reached the disk (replaced or in place) does not matter for these files.
    static_cast<void>(ZARN_TRY(write_file_atomic(path, bytes)));
    return {};
}

}  // namespace zarn
