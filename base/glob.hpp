#pragma once

#include <string>

namespace zarn {

/// Shell-style glob over the whole text, case-sensitive: "*" matches any run of characters
/// including "/", "?" any one character, "[...]" a character class. A pattern that fnmatch(3)
/// cannot read matches nothing.
[[nodiscard]] bool glob_match(const std::string& pattern, const std::string& text) noexcept;

}  // namespace zarn
