#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "desktop/permission_rules.hpp"

namespace zarn::desktop {

/// The permission file's name, beside the window-state file in the identifier's configuration
/// directory. Deleting it (or one of its lines) forgets the answers it held.
inline constexpr std::string_view permission_file_name = ".permissions";

/// The answers remembered in the file at `path`; nothing when the file is missing, not a
/// regular file (a FIFO is never waited for), too large, or anything but well-formed lines.
[[nodiscard]] RememberedAnswers read_permission_file(const std::string& path);

/// Records one answer: reads the file again (another copy of the shell may have added one),
/// sets the answer and replaces the file atomically, creating its directory when missing.
[[nodiscard]] Result<void> remember_answer(const std::string& path, const std::string& origin, Power power,
                                           Answer answer);

}  // namespace zarn::desktop
