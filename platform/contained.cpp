#include "platform/contained.hpp"

#include <cstdio>
#include <new>
#include <string>

namespace zarn::platform {
Error error_from_exception(const std::exception_ptr& caught) noexcept {
    try {
        try {
            std::rethrow_exception(caught);
        } catch (const std::bad_alloc&) {
            return Error{"There was not enough memory to finish the task."};
        } catch (const std::exception& error) {
            return Error{std::string("The task stopped on an unexpected error (") + error.what() + ")."};
        } catch (...) {
            return Error{"The task stopped on an unexpected error."};
        }
    } catch (...) {
        // Building the text itself ran out of memory.
        return Error{};
    }
}

void report_exception(std::string_view where, const std::exception_ptr& caught) noexcept {
    // Written in pieces, without building a line: the failure may be that memory ran out.
    const Error error = error_from_exception(caught);
    std::fwrite(where.data(), 1, where.size(), stderr);
    std::fputs(" failed: ", stderr);
    std::fputs(error.message.empty() ? "not enough memory." : error.message.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace zarn::platform
