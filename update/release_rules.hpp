#pragma once

#include <boost/json/object.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/semver.hpp"

namespace zarn::update {

/// The version a signature's trusted comment names: the value of its "version:" field, with
/// any leading "v" characters removed as the feed reader removes them. Fields are separated by
/// tabs or spaces ("timestamp:1\tfile:Zarn.AppImage\tversion:0.3.0\thashed"). None when no
/// field names a version (packages signed by other tools); an error when a value is not a
/// semantic version or two fields name different versions.
[[nodiscard]] Result<std::optional<SemVer>> signed_version(std::string_view trusted_comment);

/// Refuses an offered version that the trusted comment contradicts. Versions are equal when
/// every part, build identifiers included, is equal (the feed reader's comparison). The text
/// names both versions.
[[nodiscard]] Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& offered);

/// The feed's signature for the offered package verified with the updater key (the global
/// signature over the trusted comment; the package is not needed), then its trusted comment
/// checked against the offered version.
[[nodiscard]] Result<void> check_signed_offer(std::string_view signature_text,
                                              std::string_view public_key_text, const SemVer& offered);

/// The feed's "rollout_percent": a JSON number from 0 to 100. Absent, negative, above 100 or
/// not a number all read as none, which offers the update to every installation.
[[nodiscard]] std::optional<double> read_rollout_percent(const boost::json::object& feed);

/// This installation's bucket, 0 to 99, for one offered version: a BLAKE2b hash of the
/// installation identifier and the version's normal form, modulo 100. Stable for one pair,
/// drawn afresh for each version.
[[nodiscard]] unsigned rollout_bucket(std::string_view installation_id, const SemVer& offered);

/// Whether a bucket is inside the rollout: every bucket without a percentage, else only
/// buckets below it (0 offers nobody, 100 everybody).
[[nodiscard]] bool in_rollout(std::optional<double> percent, unsigned bucket);

}  // namespace zarn::update
