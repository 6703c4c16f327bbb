#pragma once

namespace zarn::shell {

/// The process entry's whole work, in order: adjust the environment, register the
/// services, install the command dispatcher and the set-up step, build the configuration
/// on its own 8 MiB thread, build the application and run its event loop. Never returns.
[[noreturn]] void run();

}  // namespace zarn::shell
