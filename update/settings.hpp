#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace zarn::update {

/// The default cap on a package download: 1 GiB (the build setting ZARN_UPDATE_MAX_BYTES).
inline constexpr std::uint64_t k_default_max_package_bytes = std::uint64_t{1} << 30;

/// The compiled-in update settings.
struct UpdateSettings {
    std::vector<std::string> endpoints;  ///< tried in order
    std::string pubkey;                  ///< Base64 text of the minisign public-key file
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    boost::json::value windows;  ///< another system's installer options: kept, never used here
    /// The most bytes a package download may have; a build setting, not a key of the object.
    std::uint64_t max_package_bytes = k_default_max_package_bytes;
};

/// Reads the settings object. Each key is accepted in camel case ("pubkey", "endpoints",
/// "dangerousInsecureTransportProtocol", ...) and in kebab case
/// ("dangerous-insecure-transport-protocol", ...). "pubkey" is required; the rest default to
/// empty or false. A wrong type names the key.
[[nodiscard]] Result<UpdateSettings> parse_update_settings(const boost::json::value& value);

/// The start-up check: unless insecure transport is allowed, every endpoint's scheme must be
/// exactly "https". Fails with "The configured updater endpoint must use a secure protocol like `https`."
[[nodiscard]] Result<void> check_endpoints_secure(const UpdateSettings& settings);

}  // namespace zarn::update
