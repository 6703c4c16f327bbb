#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zarn {

/// `mkdir -p`: makes `path` and every missing parent with mode 0777 less the umask. An
/// existing directory is fine; a path that exists but is not a directory fails with the
/// "Not a directory" errno text.
[[nodiscard]] Result<void> make_directories(const std::string& path);

/// The user's configuration directory from the two variables that name it: XDG_CONFIG_HOME
/// when it is an absolute path, otherwise HOME joined with ".config"; none when neither
/// gives an absolute path. Either argument may be null (unset).
[[nodiscard]] std::optional<std::string> config_home_from(const char* xdg_config_home, const char* home);

/// `<configuration directory>/<identifier>/<file name>` from the current environment; none
/// without a configuration directory or with an empty identifier.
[[nodiscard]] std::optional<std::string> config_file_path(std::string_view identifier,
                                                          std::string_view file_name);

}  // namespace zarn
