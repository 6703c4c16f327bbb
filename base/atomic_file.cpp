#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zarn {
namespace {

// Attempts at a fresh temporary name before the directory counts as unusable.
constexpr int max_temp_attempts = 16;
// Largest single write(2); Linux caps a write at a little under 2 GiB anyway.
constexpr std::size_t max_write_chunk = std::size_t{1} << 30;

class Fd {
public:
    explicit Fd(int fd) noexcept : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (m_fd >= 0) {
                ::close(m_fd);
            }
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    [[nodiscard]] int get() const noexcept { return m_fd; }
    // Closes now and reports the close error, which on some file systems is where a
    // delayed write failure (quota, network) shows up.
    [[nodiscard]] int close_checked() noexcept {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int m_fd;
};

// Returns 0 or the errno of the failed write.
int write_all(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t chunk = std::min(data.size() - done, max_write_chunk);
        const ssize_t written = ::write(fd, data.data() + done, chunk);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// Writes `data` through `fd`, already open for writing: a regular file is truncated first,
// as opening it with O_TRUNC would have done.
Result<WriteMethod> write_through(Fd& fd, std::span<const std::uint8_t> data) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail_errno(errno);
    }
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
        return fail_errno(errno);
    }
    if (const int error = write_all(fd.get(), data); error != 0) {
        return fail_errno(error);
    }
    if (const int error = fd.close_checked(); error != 0) {
        return fail_errno(error);
    }
    return WriteMethod::InPlace;
}

// Errors from creating the temporary file that mean "this directory will not hold one" rather
// than "the write cannot succeed": the target itself may still be writable in place. A full
// disk or an I/O error is not among them, because writing in place would then truncate the
// target and fail half-way, which is exactly what the temporary file is there to prevent.
bool temp_unavailable(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case ENAMETOOLONG:
        case EEXIST:
        case EINVAL:
        case ENOTSUP:
            return true;
        default:
            return false;
    }
}

std::string temp_name_for(const std::string& name) {
    static std::atomic<unsigned> counter{0};
    thread_local std::mt19937_64 generator{std::random_device{}()};
    const auto salt = generator() ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1);
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix;
    auto value = salt;
    for (int i = 0; i < 10; ++i) {
        suffix += digits[value % 36];
        value /= 36;
    }
    return "." + name + "." + suffix + ".tmp";
}

struct TempFile {
    int fd = -1;
    std::string name;  ///< in the target's directory
};

// Creates a new temporary file in `directory`, or reports the errno of the last attempt.
std::expected<TempFile, int> create_temp(int directory, const std::string& name, mode_t mode) {
    int error = EEXIST;
    for (int attempt = 0; attempt < max_temp_attempts && error == EEXIST; ++attempt) {
        std::string candidate = temp_name_for(name);
        const int fd = ::openat(directory, candidate.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            return TempFile{fd, std::move(candidate)};
        }
        error = errno;
    }
    return std::unexpected(error);
}

void fsync_directory(int directory) {
    // The rename has already replaced the target; a directory that cannot be synced
    // (some file systems refuse it, or it may not be read) leaves the new content in place,
    // so this is best effort.
    const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A sticky directory lets only the owner of a file, or of the directory, rename over it or
// remove it, although anyone the file's mode admits may still write into it. Replacing it
// would fail at the rename, after the temporary file was given an owner that may then no
// longer remove it.
bool sticky_refuses_replacing(int directory, const struct stat& file) {
    struct stat dir {};
    const uid_t self = ::geteuid();
    return ::fstat(directory, &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != self &&
           file.st_uid != self;
}

// Where the file behind `fd` is now: its directory, held open, and its name there. The
// kernel's own record of the path the open resolved (/proc/self/fd) names the place; the
// file found there without following links must be the very inode that was opened, so a
// name swapped since the open leads nowhere. Nothing when that cannot be shown.
struct Place {
    Fd directory{-1};
    std::string name;
};

std::optional<Place> place_of(int fd, const struct stat& opened) {
    std::array<char, PATH_MAX + 1> buffer{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size() - 1);
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() - 1 || buffer[0] != '/') {
        return std::nullopt;
    }
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
    Place place{Fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), path.substr(slash + 1)};
    if (place.directory.get() < 0 || place.name.empty()) {
        return std::nullopt;
    }
    struct stat found {};
    if (::fstatat(place.directory.get(), place.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0 ||
        found.st_dev != opened.st_dev || found.st_ino != opened.st_ino) {
        return std::nullopt;
    }
    return place;
}

// Opens `path` for writing the way a plain open does, the final link included, so the kernel
// applies every rule it has: permissions, fs.protected_symlinks, fs.protected_regular (which
// needs O_CREAT). O_NONBLOCK keeps a pipe without a reader from blocking; such a pipe is then
// opened again as a plain open would, waiting for its reader.
Result<Fd> open_target(const std::string& path) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    if (fd.get() < 0 && errno == ENXIO) {
        fd = Fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    }
    if (fd.get() < 0) {
        return fail_errno(errno);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

// A name with nothing under it, not even a link: the file is made whole beside the name and
// moved under it only when complete, so nobody sees it half-written. The directory is the one
// the plain open would create the file in (its components resolved by the kernel), and the
// move never replaces a file that appeared meanwhile (RENAME_NOREPLACE). Nothing when the
// general path has to decide instead: no temporary file can be made there, or the name is
// taken by now.
std::optional<Result<WriteMethod>> write_new_file(const std::string& path,
                                                  std::span<const std::uint8_t> data) {
    const auto slash = path.rfind('/');
    const std::string directory_path = slash == std::string::npos
                                           ? std::string(".")
                                           : (slash == 0 ? std::string("/") : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return std::nullopt;
    }
    Fd directory(::open(directory_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
        return fail_errno(errno);
    }
    auto temp = create_temp(directory.get(), name, 0666);
    if (!temp) {
        if (temp_unavailable(temp.error())) {
            return std::nullopt;
        }
        return fail_errno(temp.error());
    }
    Fd fd(temp->fd);
    auto abandon = [&](int error) -> Result<WriteMethod> {
        ::unlinkat(directory.get(), temp->name.c_str(), 0);
        return fail_errno(error);
    };
    if (const int error = write_all(fd.get(), data); error != 0) {
        return abandon(error);
    }
    if (::fsync(fd.get()) != 0) {
        return abandon(errno);
    }
    if (const int error = fd.close_checked(); error != 0) {
        return abandon(error);
    }
    if (::renameat2(directory.get(), temp->name.c_str(), directory.get(), name.c_str(), RENAME_NOREPLACE) !=
        0) {
        const int error = errno;
        if (error == EEXIST) {
            ::unlinkat(directory.get(), temp->name.c_str(), 0);
            return std::nullopt;
        }
        return abandon(error);
    }
    fsync_directory(directory.get());
    return WriteMethod::Replaced;
}

}  // namespace

Result<WriteMethod> write_file_atomic(const std::string& path, std::span<const std::uint8_t> data) {
    if (struct stat link{}; ::lstat(path.c_str(), &link) != 0 && errno == ENOENT) {
        if (auto written = write_new_file(path, data)) {
            return std::move(*written);
        }
    }
    // An existing file, or a link, dangling or not. Whether a file is there to keep: a
    // dangling link counts as no file, as it does for open.
    struct stat before {};
    const bool existed = ::stat(path.c_str(), &before) == 0;
    auto opened = ZARN_TRY(open_target(path));
    struct stat existing {};
    if (::fstat(opened.get(), &existing) != 0) {
        return fail_errno(errno);
    }
    const bool exists = existed && before.st_dev == existing.st_dev && before.st_ino == existing.st_ino;
    // What this call created is removed again when the write fails, unless it was swapped.
    auto forget_created = [&](const Place& place) {
        struct stat now {};
        if (!exists && ::fstatat(place.directory.get(), place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == existing.st_dev && now.st_ino == existing.st_ino && now.st_size == 0) {
            ::unlinkat(place.directory.get(), place.name.c_str(), 0);
        }
    };
    if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1) {
        // Renaming would detach the other hard links, or replace a device or pipe with a
        // plain file: write into the opened inode instead.
        return write_through(opened, data);
    }
    auto place = place_of(opened.get(), existing);
    if (!place) {
        return write_through(opened, data);
    }
    if (exists && sticky_refuses_replacing(place->directory.get(), existing)) {
        return write_through(opened, data);
    }
    // A replacement is private to this user until it has the target's owner and mode; a new
    // file is created with the mode the plain open would give it (umask or default ACL), so
    // nobody can read the temporary file who could not read the result.
    const int directory = place->directory.get();
    auto temp = create_temp(directory, place->name, exists ? 0600 : 0666);
    if (!temp) {
        if (!temp_unavailable(temp.error())) {
            forget_created(*place);
            return fail_errno(temp.error());
        }
        return write_through(opened, data);
    }

    Fd fd(temp->fd);
    auto discard = [&] { ::unlinkat(directory, temp->name.c_str(), 0); };
    auto abandon = [&](int error) -> Result<WriteMethod> {
        discard();
        forget_created(*place);
        return fail_errno(error);
    };
    const mode_t mode = existing.st_mode & 07777;
    if (exists) {
        // The mode first, while the file is still ours to change. A file whose owner or group
        // this process may not give away is written in place instead, so that saving never
        // changes who owns it.
        if (::fchmod(fd.get(), mode) != 0) {
            return abandon(errno);
        }
        if ((existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) &&
            ::fchown(fd.get(), existing.st_uid, existing.st_gid) != 0) {
            discard();
            return write_through(opened, data);
        }
    }
    if (const int error = write_all(fd.get(), data); error != 0) {
        return abandon(error);
    }
    // Giving the file away and writing to it as an unprivileged process both clear set-id
    // bits; a file that cannot have them back is written in place.
    if (exists && (mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(fd.get(), mode) != 0) {
        discard();
        return write_through(opened, data);
    }
    if (::fsync(fd.get()) != 0) {
        return abandon(errno);
    }
    if (const int error = fd.close_checked(); error != 0) {
        return abandon(error);
    }
    // The name may have been swapped since it was checked; the rename then replaces what
    // now sits under it in the directory the opened file was found in, never elsewhere.
    if (::renameat(directory, temp->name.c_str(), directory, place->name.c_str()) != 0) {
        const int error = errno;
        discard();
        // Refused by a rule this process could not see beforehand (privileges, a security
        // module): the plain open succeeded, so the plain write is the answer.
        if (exists && (error == EPERM || error == EACCES)) {
            return write_through(opened, data);
        }
        forget_created(*place);
        return fail_errno(error);
    }
    fsync_directory(directory);
    return WriteMethod::Replaced;
}

}  // namespace zarn
