#pragma once

#include <cstdint>
#include <string_view>

namespace zarn::config {

/// The values fixed by the build settings. Each executable links exactly one generated
/// definition of `build_settings()` (one per shell variant), so every library above
/// `config/` is variant-neutral.
struct BuildSettings {
    std::string_view service_origin;      ///< scheme://host[:port], no trailing slash
    std::string_view service_host;        ///< bare host, lower case, no port
    std::string_view app_url;             ///< service_origin + "/dashboard"
    std::string_view update_endpoint;     ///< service_origin + "/downloads/desktop/latest.json"
    std::string_view access_pattern;      ///< service_origin + "/*"
    std::string_view identifier;          ///< reverse-domain application identifier
    std::string_view updater_pubkey;      ///< Base64 text of the minisign public-key file
    bool insecure_update_transport;       ///< true only for http development origins
    std::string_view version;             ///< the package version, a semantic version, as written
    std::uint64_t update_max_bytes;       ///< the most bytes an update package download may have
    std::uint64_t bridge_max_body_bytes;  ///< the most bytes one bridge request's body may have
    /// Hosts of identity providers the main window may show and sign-in popups may open:
    /// host patterns separated by commas ("login.example.com,*.okta.com"); empty by default.
    std::string_view sign_in_hosts = {};
};

/// The build settings of this executable's variant.
[[nodiscard]] const BuildSettings& build_settings() noexcept;

}  // namespace zarn::config
