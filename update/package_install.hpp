#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zarn::update {

/// The directories in which installation may stage files, in the order they are tried:
/// the system temporary directory (`tmpdir`, or "/tmp" when null or empty), the user's
/// cache directory (`xdg_cache_home` when absolute, else `home` + "/.cache", left out when
/// neither gives an absolute path), and the directory holding `target`.
[[nodiscard]] std::vector<std::filesystem::path> temp_locations(const char* tmpdir,
                                                                const char* xdg_cache_home, const char* home,
                                                                const std::filesystem::path& target);

/// `temp_locations` with TMPDIR, XDG_CACHE_HOME and HOME from the environment.
[[nodiscard]] std::vector<std::filesystem::path> temp_locations_from_environment(
    const std::filesystem::path& target);

/// Replaces the file at `target` with a verified package, so that the path always holds
/// either the complete old file or the complete new one.
///
/// A package starting with 1F 8B 08 is a gzip tar: the first regular-file entry whose file
/// name has the extension "AppImage", in any directory, is the new file (`extract_first_appimage`).
/// Any other package is the new file itself. Either way the new file gets the old file's
/// permission bits: the archive entry's mode is not applied, so an update never widens them.
///
/// Staging: in the first of `locations` on the device of `target` a directory with a fixed
/// prefix and six random characters is made (mode 0700); the new file is written there in
/// full and flushed to disk, the old file is kept there as "current_app.AppImage" by a hard
/// link where one can be made, and the new file is renamed over `target`; then the directory
/// of `target` is flushed (a failed flush puts the old file back when the link was made) and
/// the staging directory removed. Creating a staging directory that fails ends
/// the installation with the OS text; a directory on another device is removed and the next
/// location tried. Texts: the OS error text, the archive reader's text,
/// "binary for the current target not found in the archive",
/// "temp directory is not on the same mount point as the AppImage".
[[nodiscard]] Result<void> install_package(const std::filesystem::path& target,
                                           std::span<const std::uint8_t> package,
                                           const std::vector<std::filesystem::path>& locations);

/// `install_package` with `temp_locations_from_environment(target)`.
[[nodiscard]] Result<void> install_package(const std::filesystem::path& target,
                                           std::span<const std::uint8_t> package);

/// The fixed start of every staging directory's name.
inline constexpr std::string_view k_staging_prefix = ".zarn-update-";

/// What the sweep of a staging location reads of one of its entries.
struct StagingEntry {
    std::string_view name;
    bool is_directory = false;
    uid_t owner = 0;
    std::chrono::system_clock::time_point modified;
};

/// Whether an entry is a staging directory that an earlier, killed installation left behind:
/// the staging prefix and six more characters, a directory (not a link to one) owned by
/// `self`, last modified more than a day before `now`. `install_package` removes these from
/// every location before it stages anything.
[[nodiscard]] bool is_abandoned_staging(const StagingEntry& entry, uid_t self,
                                        std::chrono::system_clock::time_point now);

}  // namespace zarn::update
