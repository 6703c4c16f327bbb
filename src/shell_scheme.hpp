#pragma once

#include <string_view>

#include "bridge/app_handle.hpp"
#include "bridge/names.hpp"
#include "config/build_config.hpp"
#include "platform/uri_scheme.hpp"

namespace zarn::shell {

/// The shell's own content scheme: shell://localhost/<asset path>.
inline constexpr std::string_view k_content_scheme = bridge::names::k_local_scheme;
inline constexpr std::string_view k_content_host = bridge::names::k_local_host;

/// Answers one request for `uri` from the asset table: 200 with the expanded asset and its
/// media type, or 404 for any other host or path. "/" names "/index.html".
[[nodiscard]] platform::UriSchemeResponse serve_content(const config::BuildConfig& config,
                                                        std::string_view uri);

/// Registers the content scheme (secure) with the application's web context.
[[nodiscard]] Result<void> install_content_scheme(bridge::AppHandle& app);

}  // namespace zarn::shell
