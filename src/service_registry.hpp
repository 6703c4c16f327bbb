#pragma once

#include <string_view>
#include <vector>

#include "config/access_rules.hpp"
#include "src/shell_builder.hpp"

namespace zarn::shell {

/// Adds the shell's five services to `builder`, in their order (opener, window-state,
/// updater, dialog, process), each with its settings.
void register_services(ShellBuilder& builder);

/// Who may call each command of the shell as `run()` builds it: the bridge's built-in
/// services, the five services and the shell's own commands, in routing order. Read from the
/// services' own operation tables; no service is made.
[[nodiscard]] std::vector<config::CommandGrant> shell_command_grants();

/// The shell's compiled-in access table for `access_pattern`.
[[nodiscard]] config::AccessTable shell_access_table(std::string_view access_pattern);

}  // namespace zarn::shell
