#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace zarn::platform {

enum class StdStreams { inherit, null };

/// Which environment a started program gets: the shell's current one, or the user's as it was
/// before the shell adjusted it for itself (captured_user_environment(); the current one when
/// nothing was captured).
enum class ChildEnvironment { shell, user };

/// Starts `program` with `args` (argv[1..]) and the environment `environment` names, fully
/// detached: it leads a new session (no controlling terminal) and is re-parented away, so nothing
/// waits for it and no zombie stays. A `program` without "/" is searched in PATH. Succeeds
/// once the new program has been executed; fails with the system's error text when it
/// could not be found or executed. Safe from any thread.
[[nodiscard]] Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                          StdStreams streams,
                                          ChildEnvironment environment = ChildEnvironment::shell);

/// The process's own command line (argv[0..]), read from /proc/self/cmdline.
[[nodiscard]] std::vector<std::string> own_command_line();

}  // namespace zarn::platform
