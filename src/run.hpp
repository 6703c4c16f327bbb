#pragma once

namespace zarn::shell {

/// The process entry's whole work, in order: adjust the environment, register the
/// services and the shell's own commands, install the page bridge and the set-up step, build the
/// configuration on its own 8 MiB thread, build the application and run its event loop. Never returns.
[[noreturn]] void run();

}  // namespace zarn::shell
