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
            path = split(path).directory + "/" + target;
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

Result<WriteMethod> write_in_place(const std::string& path, std::span<const std::uint8_t> data) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) {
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
std::expected<TempFile, int> create_temp(const SplitPath& parts) {
    int error = EEXIST;
    for (int attempt = 0; attempt < max_temp_attempts && error == EEXIST; ++attempt) {
        std::string candidate = temp_name_for(parts);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

}  // namespace

Result<WriteMethod> write_file_atomic(const std::string& path, std::span<const std::uint8_t> data) {
    auto resolved = resolve_final_link(path);
    if (!resolved) {
        return std::unexpected(resolved.error());
    }
    const std::string& target = *resolved;

    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && (!S_ISREG(existing.st_mode) || existing.st_nlink > 1)) {
        // Renaming would detach the other hard links, or replace a device or pipe with a
        // plain file: write into the existing inode instead.
        return write_in_place(target, data);
    }

    const SplitPath parts = split(target);
    if (parts.name.empty()) {
        return write_in_place(target, data);
    }
    auto temp = create_temp(parts);
    if (!temp) {
        if (temp_unavailable(temp.error())) {
            return write_in_place(target, data);
        }
        return fail_errno(temp.error());
    }

    Fd fd(temp->fd);
    auto abandon = [&](int error) -> Result<WriteMethod> {
        ::unlink(temp->path.c_str());
        return fail_errno(error);
    };
    if (const int error = write_all(fd.get(), data); error != 0) {
        return abandon(error);
    }
    if (exists) {
        // Owner first: changing it clears set-id bits, which the chmod then restores. Only a
        // privileged process may give the file away, so a refusal here is expected and harmless.
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            (void)::fchown(fd.get(), existing.st_uid, existing.st_gid);
        }
        if (::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
            return abandon(errno);
        }
    }
    if (::fsync(fd.get()) != 0) {
        return abandon(errno);
    }
    if (const int error = fd.close_checked(); error != 0) {
        return abandon(error);
    }
    if (::rename(temp->path.c_str(), target.c_str()) != 0) {
        return abandon(errno);
    }
    fsync_directory(parts.directory);
    return WriteMethod::Replaced;
}

}  // namespace zarn
