#include "update/package_install.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "update/tar_gz.hpp"

namespace zarn::update {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_new_name = "next_app.AppImage";
constexpr std::string_view k_old_name = "current_app.AppImage";

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    // Closes now, so that a failing close (a late write error on some file systems) is seen.
    [[nodiscard]] int close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd);
    }

private:
    int m_fd;
};

Result<void> write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail_errno(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

bool is_gzip(std::span<const std::uint8_t> package) {
    return package.size() >= 3 && package[0] == 0x1F && package[1] == 0x8B && package[2] == 0x08;
}

// Writes the new file in the staging directory, complete, on disk, with the old file's
// permission bits: an update never widens who may read or run the file, whatever mode an
// archive entry claims.
Result<void> stage_new_file(const fs::path& path, std::span<const std::uint8_t> package, mode_t old_mode) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
    if (fd.get() < 0) {
        return fail_errno(errno);
    }
    if (is_gzip(package)) {
        ZARN_TRY(extract_first_appimage(package, [&fd](std::span<const std::uint8_t> piece) {
            return write_all(fd.get(), piece.data(), piece.size());
        }));
    } else if (auto ok = write_all(fd.get(), package.data(), package.size()); !ok) {
        return ok;
    }
    if (::fchmod(fd.get(), old_mode) != 0 || ::fsync(fd.get()) != 0 || fd.close() != 0) {
        return fail_errno(errno);
    }
    return {};
}

Result<void> sync_directory(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        return fail_errno(errno);
    }
    return {};
}

fs::path directory_of(const fs::path& target) {
    fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

void remove_staging(const fs::path& dir) {
    // Best effort: the installation's outcome is decided by then.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

Result<void> replace_through(const fs::path& staging, const fs::path& target,
                             std::span<const std::uint8_t> package, mode_t old_mode) {
    const fs::path new_file = staging / k_new_name;
    const fs::path old_copy = staging / k_old_name;
    if (auto staged = stage_new_file(new_file, package, old_mode); !staged) {
        return staged;
    }
    // The old file stays at its path until the rename; the link only keeps a copy of it
    // beside the new one for as long as the switch takes. Where no link can be made (another
    // user's file under fs.protected_hardlinks, a file system without hard links) the rename
    // alone still switches atomically: only the way back after a failed directory flush is lost.
    const bool kept_old = ::link(target.c_str(), old_copy.c_str()) == 0;
    if (::rename(new_file.c_str(), target.c_str()) != 0) {
        return fail_errno(errno);
    }
    if (auto synced = sync_directory(directory_of(target)); !synced) {
        // The switch may not be on disk, so the install has failed. With the old copy, the old
        // file goes back; without it the new file stays (the path holds a complete file either
        // way), and the caller is told all the same, so that it does not restart into a switch
        // that a crash could undo.
        if (kept_old && ::rename(old_copy.c_str(), target.c_str()) != 0) {
            return fail_errno(errno);
        }
        return synced;
    }
    return {};
}

// Removes the staging directories that an installation killed on its way left in `location`.
void remove_abandoned_staging(const fs::path& location, std::chrono::system_clock::time_point now) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(location.c_str()), ::closedir);
    if (!dir) {
        return;
    }
    const uid_t self = ::geteuid();
    while (const dirent* item = ::readdir(dir.get())) {
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        const StagingEntry entry{item->d_name, S_ISDIR(st.st_mode), st.st_uid,
                                 std::chrono::system_clock::from_time_t(st.st_mtime)};
        if (is_abandoned_staging(entry, self, now)) {
            remove_staging(location / item->d_name);
        }
    }
}

}  // namespace

bool is_abandoned_staging(const StagingEntry& entry, uid_t self, std::chrono::system_clock::time_point now) {
    return entry.name.size() == k_staging_prefix.size() + 6 && entry.name.starts_with(k_staging_prefix) &&
           entry.is_directory && entry.owner == self && now - entry.modified > std::chrono::hours(24);
}

std::vector<fs::path> temp_locations(const char* tmpdir, const char* xdg_cache_home, const char* home,
                                     const fs::path& target) {
    std::vector<fs::path> locations;
    locations.emplace_back(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp");
    if (xdg_cache_home != nullptr && *xdg_cache_home == '/') {
        locations.emplace_back(xdg_cache_home);
    } else if (home != nullptr && *home == '/') {
        locations.emplace_back(fs::path(home) / ".cache");
    }
    locations.push_back(directory_of(target));
    return locations;
}

std::vector<fs::path> temp_locations_from_environment(const fs::path& target) {
    return temp_locations(std::getenv("TMPDIR"), std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), target);
}

Result<void> install_package(const fs::path& target, std::span<const std::uint8_t> package,
                             const std::vector<fs::path>& locations) {
    struct stat target_status {};
    if (::stat(target.c_str(), &target_status) != 0) {
        return fail_errno(errno);
    }
    const auto now = std::chrono::system_clock::now();
    for (const fs::path& location : locations) {
        remove_abandoned_staging(location, now);
    }
    for (const fs::path& location : locations) {
        std::string pattern = (location / k_staging_prefix).string() + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return fail_errno(errno);
        }
        const fs::path staging = pattern;
        struct stat staging_status {};
        if (::stat(staging.c_str(), &staging_status) != 0) {
            const int error = errno;
            remove_staging(staging);
            return fail_errno(error);
        }
        if (staging_status.st_dev != target_status.st_dev) {
            remove_staging(staging);
            continue;
        }
        if (::chmod(staging.c_str(), 0700) != 0) {
            const int error = errno;
            remove_staging(staging);
            return fail_errno(error);
        }
        auto replaced = replace_through(staging, target, package, target_status.st_mode & 07777);
        remove_staging(staging);
        return replaced;
    }
    return fail("temp directory is not on the same mount point as the AppImage");
}

Result<void> install_package(const fs::path& target, std::span<const std::uint8_t> package) {
    return install_package(target, package, temp_locations_from_environment(target));
}

}  // namespace zarn::update
