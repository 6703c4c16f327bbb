#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "base/error.hpp"

namespace zarn::update {

/// Receives the chosen entry's contents, piece by piece, in order; an error stops the reading.
using EntrySink = std::function<Result<void>(std::span<const std::uint8_t>)>;

/// The most bytes an entry may announce: far above any AppImage, far below what a damaged size
/// field can claim (a base-256 field reads up to 2^95).
inline constexpr std::uint64_t k_max_tar_entry_bytes = std::uint64_t{1} << 36;  // 64 GiB

/// Reads `archive`, gzip-compressed (one or more members) POSIX ustar, GNU or pax tar, and
/// hands the contents of its first regular-file entry whose file name has the extension
/// "AppImage" to `sink`; returns that entry's name. Links, directories, devices and sparse
/// files are never chosen, nor is a name that is absolute or holds a ".." component. Header
/// checksums are checked for every header read up to the chosen entry's end. Fails with
/// "binary for the current target not found in the archive" when no entry qualifies, and with
/// "the update archive is damaged: <why>" for bad compressed data, a truncated archive, a bad
/// checksum or an unreadable size field.
[[nodiscard]] Result<std::string> extract_first_appimage(std::span<const std::uint8_t> archive,
                                                         const EntrySink& sink);

}  // namespace zarn::update
