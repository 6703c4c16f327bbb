#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <random>
#include <vector>

namespace zarn {
namespace {

// The kernel's own limit on chained symbolic links (MAXSYMLINKS).
constexpr int max_link_depth = 40;
// Attempts at a fresh temporary name before the directory counts as unusable.
constexpr int max_temp_attempts = 16;
// Largest single write(2); Linux caps a write at a little under 2 GiB anyway.
constexpr std::size_t max_write_chunk = std::size_t{1} << 30;

struct SplitPath {
    std::string directory;
    std::string name;
};

SplitPath split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return {".", path};
    }
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Follows symbolic links at the last component until it names something that is not a link
// (or nothing at all), so that the bytes land in the link's target and the link survives.
Result<std::string> resolve_final_link(std::string path) {
    for (int depth = 0; depth < max_link_depth; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            // Missing or unreadable: whatever opening it later reports is the answer.
            return path;
        }
        std::vector<char> buffer(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + PATH_MAX + 1);
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return fail_errno(errno);
        }
        std::string target(buffer.data(), static_cast<std::size_t>(length));
        if (!target.empty() && target.front() == '/') {
            path = std::move(target);
        } else {
            std::string joined = split(path).directory;
            joined.append("/").append(target);
            path = std::move(joined);
        }
    }
    return fail_errno(ELOOP);
}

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

Result<WriteMethod> write_in_place(const std::string& path, std::span<const std::uint8_t> data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
        return fail_errno(errno);
    }
    return write_through(fd, data);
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

std::string temp_name_for(const SplitPath& parts) {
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
    return parts.directory + "/." + parts.name + "." + suffix + ".tmp";
}

struct TempFile {
    int fd = -1;
    std::string path;
};

// Creates a new temporary file beside the target, or reports the errno of the last attempt.
std::expected<TempFile, int> create_temp(const SplitPath& parts, mode_t mode) {
    int error = EEXIST;
    for (int attempt = 0; attempt < max_temp_attempts && error == EEXIST; ++attempt) {
        std::string candidate = temp_name_for(parts);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            return TempFile{fd, std::move(candidate)};
        }
        error = errno;
    }
    return std::unexpected(error);
}

void fsync_directory(const std::string& directory) {
    // The rename has already replaced the target; a directory that cannot be synced
    // (some file systems refuse it) leaves the new content in place, so this is best effort.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A sticky directory lets only the owner of a file, or of the directory, rename over it or
// remove it, although anyone the file's mode admits may still write into it. Replacing it
// would fail at the rename, after the temporary file was given an owner that may then no
// longer remove it.
bool sticky_refuses_replacing(const std::string& directory, const struct stat& file) {
    struct stat dir {};
    const uid_t self = ::geteuid();
    return ::stat(directory.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != self &&
           file.st_uid != self;
}

}  // namespace

Result<WriteMethod> write_file_atomic(const std::string& path, std::span<const std::uint8_t> data) {
    const std::string target = ZARN_TRY(resolve_final_link(path));

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode)) {
        // A device or pipe is not replaced by a plain file, and a directory is refused by the
        // open itself.
        return write_in_place(target, data);
    }

    // An existing file must be writable by this process, exactly as the plain open needs it to
    // be: a replacement through a temporary file needs only the directory's permission, which
    // would let a read-only file, or another user's, be overwritten. O_CREAT keeps the open's
    // own rules for files in sticky directories; O_NONBLOCK keeps a pipe swapped in meanwhile
    // from blocking here.
    Fd original(exists ? ::open(target.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666)
                       : -1);
    if (exists) {
        if (original.get() < 0 || ::fstat(original.get(), &existing) != 0) {
            return fail_errno(errno);
        }
        if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1) {
            // Renaming would detach the other hard links, or replace a device or pipe with a
            // plain file: write into the existing inode instead.
            return write_through(original, data);
        }
    }

    const SplitPath parts = split(target);
    if (parts.name.empty()) {
        return write_in_place(target, data);
    }
    if (exists && sticky_refuses_replacing(parts.directory, existing)) {
        return write_through(original, data);
    }
    // A replacement is private to this user until it has the target's owner and mode; a new
    // file is created with the mode the plain open would give it (umask or default ACL), so
    // nobody can read the temporary file who could not read the result.
    auto temp = create_temp(parts, exists ? 0600 : 0666);
    if (!temp) {
        if (!temp_unavailable(temp.error())) {
            return fail_errno(temp.error());
        }
        return exists ? write_through(original, data) : write_in_place(target, data);
    }

    Fd fd(temp->fd);
    auto discard = [&] { ::unlink(temp->path.c_str()); };
    auto abandon = [&](int error) -> Result<WriteMethod> {
        discard();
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
            return write_through(original, data);
        }
    }
    if (const int error = write_all(fd.get(), data); error != 0) {
        return abandon(error);
    }
    // Giving the file away and writing to it as an unprivileged process both clear set-id
    // bits; a file that cannot have them back is written in place.
    if (exists && (mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(fd.get(), mode) != 0) {
        discard();
        return write_through(original, data);
    }
    if (::fsync(fd.get()) != 0) {
        return abandon(errno);
    }
    if (const int error = fd.close_checked(); error != 0) {
        return abandon(error);
    }
    if (::rename(temp->path.c_str(), target.c_str()) != 0) {
        const int error = errno;
        discard();
        // Refused by a rule this process could not see beforehand (privileges, a security
        // module): the plain open succeeded, so the plain write is the answer.
        if (exists && (error == EPERM || error == EACCES)) {
            return write_through(original, data);
        }
        return fail_errno(error);
    }
    fsync_directory(parts.directory);
    return WriteMethod::Replaced;
}

}  // namespace zarn
