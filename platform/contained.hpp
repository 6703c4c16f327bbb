#pragma once

#include <exception>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"

namespace zarn::platform {

/// The error text for an exception caught at a boundary: "There was not enough memory to
/// finish the task." for std::bad_alloc, "The task stopped on an unexpected error (<what>)."
/// for other standard exceptions, and "The task stopped on an unexpected error." for the rest.
[[nodiscard]] Error error_from_exception(const std::exception_ptr& caught) noexcept;

/// Writes "<where> failed: <the exception's text>" to standard error; never throws.
void report_exception(std::string_view where, const std::exception_ptr& caught) noexcept;

/// Runs `fn` where C code (GLib, GTK, WebKit) called us. An exception must not unwind through
/// those frames (the process would end): it stops here, `report_exception` says so, and the
/// callback answers `fallback`.
template <class Fn, class R = std::invoke_result_t<Fn&>>
R contained(std::string_view where, Fn&& fn, R fallback = R{}) noexcept
    requires(!std::is_void_v<R>)
{
    try {
        return fn();
    } catch (...) {
        report_exception(where, std::current_exception());
        return fallback;
    }
}

/// `contained` for a callback without an answer.
template <class Fn>
void contained(std::string_view where, Fn&& fn) noexcept
    requires std::is_void_v<std::invoke_result_t<Fn&>>
{
    try {
        fn();
    } catch (...) {
        report_exception(where, std::current_exception());
    }
}

}  // namespace zarn::platform
