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

/// Forwards a failure in one line: evaluates `expr`, a `Result<T>`; if it holds an error, returns
/// that error from the enclosing function (whose own `Result<U>` may have any `U`), otherwise
/// yields the value, moved out. For a `Result<void>` it yields nothing, so one macro serves both:
///
///     auto text = ZARN_TRY(read_text(path));   // Result<std::string> -> std::string
///     ZARN_TRY(write_text(path, text));        // Result<void>: a statement
///
/// `expr` is evaluated once; pass a call or a temporary, since an lvalue `Result` is moved from.
/// A GCC statement expression (clang has it too); `__extension__` keeps -Wpedantic quiet about it.
/// Inside a lambda, the `return` leaves the lambda.
#define ZARN_TRY(expr)                                                       \
    __extension__({                                                          \
        auto&& zarn_try_result_ = (expr);                                    \
        if (!zarn_try_result_) {                                             \
            return ::std::unexpected(::std::move(zarn_try_result_).error()); \
        }                                                                    \
        *::std::move(zarn_try_result_);                                      \
    })
