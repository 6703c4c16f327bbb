/*
 * Decides whether an offered update may be taken. One half compares the offer with the version
 * named in the signature's trusted comment: check_signed_offer verifies the signature, then hands
 * the comment to check_signed_version, which has signed_version pick the version out. The other
 * half is the staged rollout, where in_rollout compares the feed's percentage with the bucket
 * hashed for this installation.
 */
#include "update/release_rules.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>

#include "update/minisign.hpp"

namespace zarn::update {
namespace {

constexpr std::string_view k_version_field = "version:";

}  // namespace

Result<std::optional<SemVer>> signed_version(std::string_view trusted_comment) {
    std::optional<SemVer> named;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        // The last field has no separator after it; the minimum turns npos into the text's length,
        // so `at` then passes the end and the loop stops.
        const std::size_t end = std::min(trusted_comment.find_first_of("\t ", at), trusted_comment.size());
        std::string_view field = trusted_comment.substr(at, end - at);
        at = end + 1;
        if (!field.starts_with(k_version_field)) {
            continue;
        }
        field.remove_prefix(k_version_field.size());
        // Kept with its leading "v" so that the error quotes the value as it was signed.
        const std::string_view written = field;
        while (field.starts_with('v')) {
            field.remove_prefix(1);
        }
        auto version = parse_semver(field);
        if (!version) {
            return fail(fmt::format(
                "The update's signature names the version `{}`, which is not a semantic version", written));
        }
        // Repeating one version is accepted: "version:1.2.0 version:v1.2.0" names 1.2.0 twice.
        if (named && compare_with_build(*named, *version) != std::strong_ordering::equal) {
            return fail(fmt::format("The update's signature names two versions, {} and {}",
                                    named->to_string(), version->to_string()));
        }
        named = std::move(*version);
    }
    return named;
}

Result<void> check_signed_version(std::string_view trusted_comment, const SemVer& offered) {
    const auto named = ZARN_TRY(signed_version(trusted_comment));
    if (named && compare_with_build(*named, offered) != std::strong_ordering::equal) {
        return fail(fmt::format("The update's signature is for version {}, but the feed offers version {}",
                                named->to_string(), offered.to_string()));
    }
    return {};
}

Result<void> check_signed_offer(std::string_view signature_text, std::string_view public_key_text,
                                const SemVer& offered) {
    const auto comment = ZARN_TRY(verified_trusted_comment(signature_text, public_key_text));
    return check_signed_version(comment, offered);
}

std::optional<double> read_rollout_percent(const boost::json::object& feed) {
    const auto* value = feed.if_contains("rollout_percent");
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double percent = value->to_number<double>();
    // The negated form also turns away NaN, for which both comparisons are false.
    if (!(percent >= 0.0 && percent <= 100.0)) {
        return std::nullopt;
    }
    return percent;
}

unsigned rollout_bucket(std::string_view installation_id, const SemVer& offered) {
    // A NUL between the two keeps ("ab", "c") and ("a", "bc") apart.
    std::string message(installation_id);
    message += '\0';
    message += offered.to_string();
    std::array<std::uint8_t, crypto_generichash_BYTES_MIN> hash{};
    // sodium_init fails only without an entropy source, which hashing does not need.
    [[maybe_unused]] const int status = sodium_init();
    // BLAKE2b mixes the digest length into its result, so resizing `hash` would move installations
    // to other buckets.
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const std::uint8_t*>(message.data()),
                       message.size(), nullptr, 0);
    // The first eight bytes are joined lowest first, giving the same number on any byte order: 01
    // 02 and six zeros make 513, bucket 13.
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        number |= std::uint64_t{hash[i]} << (8 * i);
    }
    return static_cast<unsigned>(number % 100);
}

// The comparison is strict: 25 admits buckets 0 to 24, and 0.5 admits only bucket 0.
bool in_rollout(std::optional<double> percent, unsigned bucket) {
    return !percent || static_cast<double>(bucket) < *percent;
}

}  // namespace zarn::update
