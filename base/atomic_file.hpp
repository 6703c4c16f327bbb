#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/error.hpp"

namespace zarn {

/// How `write_file_atomic` put the bytes on disk.
enum class WriteMethod {
    /// A temporary file beside the target, fsynced and renamed over it: an existing file is
    /// either left as it was or replaced whole.
    Replaced,
    /// Created or truncated and written where it is (several hard links, a file that is not
    /// a regular file, or a directory where no temporary file can be made).
    InPlace,
};

/// Writes `data` to `path`, replacing what is there without ever leaving it half-written
/// when that can be avoided.
///
/// A symbolic link is followed first, so the link survives and its target gets the bytes.
/// A regular file with one link is replaced through a temporary file in the same directory
/// (created O_CREAT|O_EXCL with mode 0666, so the process umask applies; the umask itself is
/// never read or changed): the data is written and fsynced, an existing file's permission
/// bits (and, where allowed, owner) are copied, the temporary is renamed over the target and
/// the directory is fsynced. The temporary file is removed on every failure. When the
/// directory does not let us create a temporary file, or the target has several hard links
/// or is not a regular file, the file is created or truncated with mode 0666 less the umask
/// and written in place.
///
/// Errors are the operating system's text, "<description> (os error N)". Safe from any thread.
[[nodiscard]] Result<WriteMethod> write_file_atomic(const std::string& path,
                                                    std::span<const std::uint8_t> data);

}  // namespace zarn
