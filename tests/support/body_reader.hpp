#pragma once

// A request body already in memory, read the way the content scheme reads a real one: in
// pieces of the reader's buffer size.

#include <algorithm>
#include <span>
#include <string_view>

#include "bridge/parse.hpp"

namespace zarn::test {

/// A reader over `body`, which must outlive it.
[[nodiscard]] inline bridge::BodyReader body_from(std::string_view body) {
    return [body](std::span<char> buffer) mutable -> Result<std::size_t> {
        const std::size_t n = std::min(buffer.size(), body.size());
        std::copy_n(body.data(), n, buffer.data());
        body.remove_prefix(n);
        return n;
    };
}

}  // namespace zarn::test
