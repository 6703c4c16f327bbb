// The update-feed reader. Any feed text is read or refused without a crash; a feed that is
// read carries a version that prints back to a text parsing to the same version, and a
// publication date that formats back to a text parsing to the same date-time. Choosing a
// package answers one of the feed's own entries or an error. The raw input is also read as an
// RFC 3339 date-time on its own, with the same round-trip property, and as a signature's trusted
// comment: the version it names, if any, is accepted as the offered version, and a feed's
// rollout percentage, when read, lies from 0 to 100.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_util.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "fuzz/check.hpp"
#include "update/release_rules.hpp"
#include "update/updater.hpp"

namespace {

void check_date_round_trip(const zarn::DateTime& date) {
    const auto text = zarn::format_rfc3339(date);
    ZARN_FUZZ_CHECK(text.has_value(), "a date-time that was read can be written");
    const auto again = zarn::parse_rfc3339(*text);
    ZARN_FUZZ_CHECK(again.has_value() && *again == date, "a written date-time reads back the same");
}

void check_package(const zarn::update::Feed& feed, const zarn::Result<zarn::update::FeedPackage>& package) {
    if (!package) {
        ZARN_FUZZ_CHECK(!package.error().message.empty(), "a refusal says why");
        return;
    }
    if (!feed.platforms) {
        return;
    }
    bool found = false;
    for (const auto& [key, entry] : *feed.platforms) {
        found = found || (entry.url == package->url && entry.signature == package->signature);
    }
    ZARN_FUZZ_CHECK(found, "a chosen package is one of the feed's entries");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = zarn::fuzz::as_text(data, size);
    if (const auto date = zarn::parse_rfc3339(text)) {
        check_date_round_trip(*date);
    }
    if (const auto named = zarn::update::signed_version(text); named && *named) {
        ZARN_FUZZ_CHECK(zarn::update::check_signed_version(text, **named).has_value(),
                        "the version a trusted comment names is accepted as the offered version");
    }

    const auto document = zarn::parse_json(text);
    if (!document) {
        return 0;
    }
    const auto feed = zarn::update::read_feed(*document);
    if (!feed) {
        ZARN_FUZZ_CHECK(!feed.error().message.empty(), "a refusal says why");
        return 0;
    }
    ZARN_FUZZ_CHECK(
        !feed->rollout_percent || (*feed->rollout_percent >= 0.0 && *feed->rollout_percent <= 100.0),
        "a rollout percentage that is read lies from 0 to 100");
    const std::string version = feed->version.to_string();
    const auto reparsed = zarn::parse_semver(version);
    ZARN_FUZZ_CHECK(reparsed.has_value() && *reparsed == feed->version, "the feed's version prints back");
    if (feed->pub_date) {
        check_date_round_trip(*feed->pub_date);
    }

    using zarn::update::BuildKind;
    for (const BuildKind kind : {BuildKind::unknown, BuildKind::deb, BuildKind::rpm, BuildKind::appimage,
                                 BuildKind::msi, BuildKind::nsis}) {
        check_package(*feed, zarn::update::choose_package(*feed, std::nullopt, kind));
    }
    if (feed->platforms && !feed->platforms->empty()) {
        const std::string first = feed->platforms->begin()->first;
        const auto chosen = zarn::update::choose_package(*feed, first, BuildKind::appimage);
        ZARN_FUZZ_CHECK(chosen.has_value(), "an override naming an entry finds it");
        check_package(*feed, chosen);
    }

    const auto current = zarn::parse_semver("0.2.6");
    for (const auto rule :
         {zarn::update::VersionRule::newer_only, zarn::update::VersionRule::any_different}) {
        (void)zarn::update::offers_update(rule, *current, feed->version);
    }
    ZARN_FUZZ_CHECK(zarn::update::offers_update(zarn::update::VersionRule::any_different, feed->version,
                                                feed->version) == false,
                    "a version is never an update over itself");
    return 0;
}
