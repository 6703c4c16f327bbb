#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/semver.hpp"
#include "config/build_settings.hpp"

namespace zarn::config {

/// One stored asset: its bytes Brotli-compressed, and the media type it is served with.
struct Asset {
    std::span<const std::uint8_t> brotli;
    std::string_view content_type;
};

/// The compiled-in, read-only configuration record. Built once at start-up by
/// `build_config()`, then only read.
struct BuildConfig {
    std::string product_name;   ///< "Zarn": display and application name
    std::string version_text;   ///< the package version as written (the `ZARN_VERSION` build setting)
    SemVer version;             ///< `version_text` parsed
    std::string identifier;     ///< reverse-domain application identifier
    std::string package_name;   ///< "zarn-desktop" (package metadata only)
    std::string description;    ///< "Zarn desktop client" (package metadata only)
    std::string authors;        ///< "Zarn" (package metadata only)
    std::string frontend_dist;  ///< "../dist", the packaging step's front-end directory
    /// The packaging step's icon files, in order (relative to the packaging directory,
    /// assets/ in this tree). Only packaging reads them; the window uses `window_icon_rgba`.
    std::vector<std::string> packaging_icons;
    /// Settings per service, keyed by service name; only "updater" exists:
    /// {"endpoints": [update endpoint], "pubkey": "<Base64 of the public-key file>"} plus
    /// "dangerousInsecureTransportProtocol": true for a plain-http development origin.
    boost::json::object service_settings;
    /// The most bytes an update package download may have (the build setting
    /// ZARN_UPDATE_MAX_BYTES).
    std::uint64_t update_max_bytes = 0;
    /// Request path -> stored asset. Exactly one entry, "/index.html".
    std::map<std::string, Asset, std::less<>> assets;
    /// The 32x32 window icon, 8-bit RGBA, 4096 bytes, fully opaque.
    std::span<const std::uint8_t> window_icon_rgba;
    static constexpr std::uint32_t window_icon_width = 32;

    /// The "updater" entry of `service_settings`, or nullptr.
    [[nodiscard]] const boost::json::object* updater_settings() const;
};

/// Builds the record from `settings` and `version_text`. Fails when the version text is
/// not a semantic version.
[[nodiscard]] Result<BuildConfig> build_config(const BuildSettings& settings, std::string_view version_text);

/// Builds the record of this executable from its variant's `build_settings()`, version
/// included. Inline so that the reference to the variant's `build_settings()` sits in the
/// caller's object, which the linker sees before the variant library.
[[nodiscard]] inline Result<BuildConfig> build_config() {
    return build_config(build_settings(), build_settings().version);
}

/// An asset ready to serve: expanded bytes and media type.
struct ServedAsset {
    std::string body;
    std::string content_type;
};

/// Looks `path` up in the asset table and expands it. Fails with "asset not found: <path>"
/// for a path the table does not hold, or with the decoder's complaint for corrupt data.
[[nodiscard]] Result<ServedAsset> serve_asset(const BuildConfig& config, std::string_view path);

/// Expands Brotli-compressed bytes.
[[nodiscard]] Result<std::string> brotli_expand(std::span<const std::uint8_t> compressed);

}  // namespace zarn::config
