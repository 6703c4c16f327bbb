#pragma once

// A request body already in memory, read the way the content scheme reads a real one: in
// pieces of the reader's buffer size.

#include <string_view>

#include "bridge/parse.hpp"

namespace zarn::test {

/// A reader over `body`, which must outlive it.
[[nodiscard]] inline bridge::BodyReader body_from(std::string_view body) {
    return bridge::body_from(body);
}

}  // namespace zarn::test
