#pragma once

#include <cstddef>
#include <span>

#include "base/error.hpp"

namespace zarn::shell {

/// Decodes strict Base64 `text` into its own storage: the bytes end up at the start of `text`
/// and the decoded length is returned. Works through the text `chunk` characters at a time
/// (a positive multiple of 4), so no second buffer of the whole size exists. On failure the
/// error is exactly that of `decode_base64` over the whole original text (the text is
/// restored first, then decoded whole); `text` holds the original again.
[[nodiscard]] Result<std::size_t> decode_base64_in_place(std::span<char> text,
                                                         std::size_t chunk = std::size_t{1} << 20);

}  // namespace zarn::shell
