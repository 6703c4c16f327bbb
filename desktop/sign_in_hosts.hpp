#pragma once

#include <string_view>

namespace zarn::desktop {

/// True when `host` (ASCII lower case, as a URL parser gives it) matches one of `patterns`:
/// host patterns separated by commas, each a whole-host glob ("login.example.com",
/// "*.okta.com"; "*" matches any run of characters, dots included). No patterns match nothing,
/// and an empty host is never a sign-in host.
[[nodiscard]] bool is_sign_in_host(std::string_view host, std::string_view patterns);

}  // namespace zarn::desktop
