// release_feed_check <dir> <public-key-base64> <current-version> <appimage> [<installation-id>]
//
// Reads a published release directory the way the shell's updater does: the feed
// <dir>/latest.json through the feed reader, the version rule against <current-version>, the
// package chosen for this build's platform keys, the staged rollout for <installation-id>
// (a fresh one without it), the signature's trusted comment against the offered version, the
// package's signature checked with the public key, and the package installed over a copy of an
// old AppImage. Succeeds when the installed file is byte-identical to <appimage>; prints
// "no update <bucket>" and exits 3 when the rollout leaves this installation out; otherwise
// prints the first disagreement and fails.
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.hpp"
#include "update/installation_id.hpp"
#include "update/minisign.hpp"
#include "update/package_install.hpp"
#include "update/release_rules.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using namespace zarn;

namespace {

std::vector<std::uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int refuse(const std::string& what) {
    std::fprintf(stderr, "release_feed_check: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        return refuse(
            "usage: release_feed_check <dir> <public-key-base64> <current-version> <appimage> "
            "[<installation-id>]");
    }
    const fs::path dir = argv[1];
    const std::string public_key = argv[2];
    const auto feed_bytes = read_all(dir / "latest.json");
    boost::system::error_code parse_error;
    const auto document = boost::json::parse(std::string(feed_bytes.begin(), feed_bytes.end()), parse_error);
    if (parse_error) {
        return refuse("latest.json is not JSON: " + parse_error.message());
    }
    auto feed = update::read_feed(document);
    if (!feed) {
        return refuse("the feed reader refused latest.json: " + feed.error().message);
    }
    auto current = parse_semver(argv[3]);
    if (!current) {
        return refuse("bad current version: " + current.error().message);
    }
    if (!update::offers_update(update::VersionRule::newer_only, *current, feed->version)) {
        return refuse("the feed's version " + feed->version.to_string() + " is no update over " + argv[3]);
    }
    auto package = update::choose_package(*feed, std::nullopt, update::BuildKind::appimage);
    if (!package) {
        return refuse("no package for this build: " + package.error().message);
    }
    const std::string id = argc == 6 ? argv[5] : update::new_installation_id();
    const auto bucket = update::rollout_bucket(id, feed->version);
    if (!update::in_rollout(feed->rollout_percent, bucket)) {
        std::printf("no update %u\n", bucket);
        return 3;
    }
    if (auto signed_offer = update::check_signed_offer(package->signature, public_key, feed->version);
        !signed_offer) {
        return refuse("the signed version does not match: " + signed_offer.error().message);
    }
    const auto slash = package->url.rfind('/');
    const fs::path file = dir / package->url.substr(slash + 1);
    const auto bytes = read_all(file);
    if (bytes.empty()) {
        return refuse("the package " + file.string() + " named by the feed is missing or empty");
    }
    if (auto verified = update::verify_package(bytes, package->signature, public_key); !verified) {
        return refuse("the signature does not verify: " + verified.error().message);
    }
    const zarn::test::ScratchDir work("zarn-release-check");
    const fs::path installed = work / "Zarn.AppImage";
    std::ofstream(installed) << "#!/bin/sh\necho the old version\n";
    fs::permissions(installed, fs::perms::owner_all);
    auto done = update::install_package(installed, bytes);
    const auto result = read_all(installed);
    if (!done) {
        return refuse("the installer refused the package: " + done.error().message);
    }
    if (result != read_all(argv[4])) {
        return refuse("the installed file differs from " + std::string(argv[4]));
    }
    std::printf("ok %s %s\n", feed->version.to_string().c_str(), file.filename().c_str());
    return 0;
}
