/*
 * Flushes stdio by hand because quick_exit does not, then ends the process.
 */
#include "platform/process_end.hpp"

#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace zarn::platform {

void end_process(int code) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // By default, leaks found here end the process before `code` is used.
    __lsan_do_leak_check();
#endif
    std::quick_exit(code);
}

}  // namespace zarn::platform
