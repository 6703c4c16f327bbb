#pragma once

#include <string>

#include "base/error.hpp"

namespace zarn::platform {

/// Makes sure `path` is a directory that only its owner can enter: missing parents are made
/// with mode 0777 less the umask, the directory itself with 0700, and an existing one is
/// tightened to 0700. Fails with the system's error text.
[[nodiscard]] Result<void> ensure_private_directory(const std::string& path);

}  // namespace zarn::platform
