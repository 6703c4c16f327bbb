#pragma once

#include <string_view>

namespace zarn {

/// Shell-style glob over the whole text, case-sensitive: "*" matches any run of characters
/// including "/", "?" any one character, "[...]" a character class. A pattern that fnmatch(3)
/// cannot read matches nothing, and so does a pattern or text with a NUL byte in it.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace zarn
