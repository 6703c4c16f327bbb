#pragma once

namespace zarn::platform {

/// Ends the process with `code` once its own end-of-run work is done (the exit hooks have run).
///
/// Standard streams are flushed, then the process ends without running static destructors or
/// the libraries' teardown (atexit handlers and ELF destructors). Pool workers are never
/// joined, so one may still be inside a library (the HTTP client's TLS stack starting up, or
/// a transfer) when the process ends; a teardown run under it frees what it is using and
/// crashes the process at the last moment. Builds with AddressSanitizer run the leak check
/// here, which they would otherwise run at exit.
[[noreturn]] void end_process(int code);

}  // namespace zarn::platform
