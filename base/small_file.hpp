#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn {

/// What a kind of small per-user file is called in its errors, and how large it may grow.
/// The shell's own small files (the window state, the zoom level, the remembered answers) are
/// read at start-up from a folder the user owns; these rules keep anything planted there from
/// stalling or flooding the start.
struct SmallFileKind {
    /// The error when the path holds something other than a regular file.
    std::string_view not_regular_text;
    /// The largest size read; a larger file is refused with `too_large_text`.
    std::size_t max_size;
    std::string_view too_large_text;
};

/// Reads the whole file at `path`. It is opened without blocking, so a FIFO (or a link to one)
/// cannot hold the caller, and only a regular file is read, so a device never ends the read.
[[nodiscard]] Result<std::string> read_small_file(const std::string& path, const SmallFileKind& kind);

/// Creates the file's directory and any missing parents, then replaces the file with `bytes`
/// atomically (`write_file_atomic`). Something at the path that is not a regular file (a FIFO,
/// a device, a directory, or a link to one) is not written to: writing into it could block or
/// go nowhere.
[[nodiscard]] Result<void> write_small_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                            const SmallFileKind& kind);

}  // namespace zarn
