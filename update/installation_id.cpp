#include "update/installation_id.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>

#include "base/atomic_file.hpp"
#include "base/directories.hpp"

namespace zarn::update {
namespace {

constexpr std::size_t k_id_bytes = 16;
constexpr std::size_t k_id_digits = 2 * k_id_bytes;

enum class Found { id, absent, not_a_file };

struct Reading {
    Found found = Found::absent;
    std::string id;
};

// Opened without blocking and read only when it is a regular file: a FIFO at the path, or a
// link to one, must not hold the check, and a device would never end.
Reading read_id_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            return {Found::not_a_file, {}};
        }
        return {};
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return {Found::not_a_file, {}};
    }
    // One more byte than an identifier and its line feed, to tell a longer file apart.
    std::array<char, k_id_digits + 2> buffer{};
    std::size_t size = 0;
    while (size < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    ::close(fd);
    std::string_view text(buffer.data(), size);
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    if (!valid_installation_id(text)) {
        return {};
    }
    return {Found::id, std::string(text)};
}

}  // namespace

std::string new_installation_id() {
    // randombytes_buf reads the kernel's generator (getrandom); sodium_init only picks it.
    [[maybe_unused]] const int status = sodium_init();
    std::array<std::uint8_t, k_id_bytes> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    static constexpr std::string_view digits = "0123456789abcdef";
    std::string id;
    id.reserve(k_id_digits);
    for (const auto byte : bytes) {
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}

bool valid_installation_id(std::string_view text) {
    if (text.size() != k_id_digits) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string installation_id_at(const std::string& path) {
    auto reading = read_id_file(path);
    if (reading.found == Found::id) {
        return std::move(reading.id);
    }
    std::string id = new_installation_id();
    if (reading.found == Found::not_a_file) {
        return id;
    }
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !make_directories(path.substr(0, slash))) {
        return id;
    }
    // Swapped for something else since it was read: leave that alone too.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return id;
    }
    const std::string text = id + "\n";
    // A file that cannot be written leaves an identifier for this check only; the next
    // check tries again.
    [[maybe_unused]] const auto written =
        write_file_atomic(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    return id;
}

std::string installation_id(std::string_view identifier) {
    const auto path = config_file_path(identifier, k_installation_id_file);
    return path ? installation_id_at(*path) : new_installation_id();
}

}  // namespace zarn::update
