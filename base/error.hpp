#pragma once

#include <expected>
#include <string>
#include <utility>

namespace zarn {

/// An error is its display text: what the page, standard error or the user is shown.
/// Add a code only where a caller has to branch on the kind of failure.
struct Error {
    std::string message;
};

/// Every fallible operation returns a value or an `Error`; nothing throws across our code.
template <class T = void>
using Result = std::expected<T, Error>;

/// `return fail("text");` from a function returning any `Result<T>`.
[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

/// "<the operating system's description> (os error N)", English and thread-safe.
[[nodiscard]] std::string errno_text(int error_number);

/// `errno_text` wrapped as an error value.
[[nodiscard]] inline std::unexpected<Error> fail_errno(int error_number) {
    return fail(errno_text(error_number));
}

}  // namespace zarn
