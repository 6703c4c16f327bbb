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
/// when that can be avoided, and never where a plain open of `path` for writing would be refused.
///
/// A name under which nothing exists, not even a link, gets a new file made whole in that
/// directory (mode 0666, so the umask or a default ACL applies as to a plain open) and moved
/// under the name only when complete, never over a file that appeared meanwhile. Otherwise
/// `path` is opened for writing first, exactly as given: the kernel follows a final symbolic
/// link itself and applies every rule a plain open meets (permissions, fs.protected_symlinks,
/// fs.protected_regular), and that open's error is the answer when it fails. A dangling link
/// gets its target created where the plain open would create it. Whatever the open reached is
/// what gets written: the replacement goes to the opened file, found from the descriptor in
/// its own directory and checked to be the same inode, so a link survives and a name swapped
/// meanwhile does not redirect the write. A regular file with one link is replaced through a
/// temporary file in that directory: created O_CREAT|O_EXCL with mode 0600, given the
/// target's owner, group and permission bits before any byte is written, then written,
/// fsynced and renamed over the target, and the directory is fsynced. A new file's temporary
/// file is created with mode 0666, so the umask (never read or changed here) or a default ACL
/// applies as to a plain open. The temporary file is removed on every failure, and so is a new
/// file this call created. The file is written in place through the opened descriptor instead
/// when the directory does not let us create a temporary file, when the target has several
/// hard links or is not a regular file, when the opened file cannot be found again under its
/// name, when this process may not give the temporary file the target's owner or group, and
/// when a sticky directory refuses the rename.
///
/// Errors are the operating system's text, "<description> (os error N)". Safe from any thread.
[[nodiscard]] Result<WriteMethod> write_file_atomic(const std::string& path,
                                                    std::span<const std::uint8_t> data);

}  // namespace zarn
