#pragma once

#include <source_location>
#include <string_view>

namespace zarn {

/// Ends the process after a start-up failure: writes the source location and the message
/// to standard error and exits with status 101.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace zarn
