#pragma once

#include <string>

#include "base/error.hpp"

namespace zarn {

/// `mkdir -p`: makes `path` and every missing parent with mode 0777 less the umask. An
/// existing directory is fine; a path that exists but is not a directory fails with the
/// "Not a directory" errno text.
[[nodiscard]] Result<void> make_directories(const std::string& path);

}  // namespace zarn
