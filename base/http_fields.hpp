#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zarn {

/// One header line, name then value, as a request or response carries it.
using HeaderField = std::pair<std::string, std::string>;

/// True for the characters of an HTTP token (RFC 9110 "tchar"): letters, digits and
/// !#$%&'*+-.^_`|~.
[[nodiscard]] bool is_token_char(char c) noexcept;

/// True for a non-empty text made only of token characters, such as a header name.
[[nodiscard]] bool is_token(std::string_view text) noexcept;

/// Equal after folding ASCII letters to one case; other bytes compare as they are.
[[nodiscard]] bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

/// The value of the first header named `name` (ASCII case-insensitive), if any.
[[nodiscard]] std::optional<std::string_view> find_header(std::span<const HeaderField> headers,
                                                          std::string_view name) noexcept;

}  // namespace zarn
