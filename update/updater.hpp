#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/rfc3339.hpp"
#include "base/semver.hpp"
#include "update/http.hpp"
#include "update/settings.hpp"
#include "update/update_record.hpp"

namespace zarn::update {

/// Which offered versions count as an update.
enum class VersionRule {
    newer_only,     ///< strictly greater than the running one (build parts break ties)
    any_different,  ///< any difference in major, minor, patch, pre-release or build part
};

/// The most bytes a feed document may have: far more than any feed needs, little enough that
/// a server cannot make the shell hold a large body in memory.
inline constexpr std::uint64_t k_max_feed_bytes = std::uint64_t{1} << 20;

/// How this copy of the shell was packaged; fixed at build time.
enum class BuildKind { unknown, deb, rpm, appimage, msi, nsis };

/// The kind of the shipped shell.
inline constexpr BuildKind k_build_kind = BuildKind::appimage;
inline constexpr std::string_view k_os_name = "linux";
inline constexpr std::string_view k_arch_name = "x86_64";

/// "unknown", "deb", "rpm", "appimage", "msi", "nsis".
[[nodiscard]] std::string_view build_kind_name(BuildKind kind);

/// The platform keys tried in the feed's "platforms", in order: "linux-x86_64-<kind>" (only for
/// a known kind), then "linux-x86_64".
[[nodiscard]] std::vector<std::string> candidate_platform_keys(BuildKind kind);

/// Reads APPIMAGE once; call at start-up, before threads. Later calls read it again.
void capture_appimage_path();
/// The value captured by `capture_appimage_path`, if it was set and not empty.
[[nodiscard]] std::optional<std::filesystem::path> captured_appimage_path();

/// The endpoint text as a parsed URL holds it: "{" and "}" (and the other bytes a URL path
/// may not hold literally: space, '"', "<", ">", "`") percent-encoded in the path; in the query
/// only space, '"', "<", ">" and "'". Fails with the URL parser's text.
[[nodiscard]] Result<std::string> normalize_endpoint(std::string_view endpoint);

/// Replaces the eight placeholders in order: "%7B%7Bcurrent_version%7D%7D", "%7B%7Btarget%7D%7D",
/// "%7B%7Barch%7D%7D", "%7B%7Bbundle_type%7D%7D", then the same four with plain braces.
/// `current_version` gets its control characters and "+" percent-encoded.
[[nodiscard]] std::string fill_placeholders(std::string_view url, std::string_view current_version,
                                            std::string_view target, std::string_view arch,
                                            std::string_view bundle_type);

struct FeedPackage {
    std::string url;
    std::string signature;
};

/// An update feed document, read.
struct Feed {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<DateTime> pub_date;
    /// Present when the feed has a "platforms" object: every entry that has a string "url"
    /// and a string "signature" (others cannot serve any platform and are left out).
    std::optional<std::map<std::string, FeedPackage, std::less<>>> platforms;
    std::optional<std::string> url;        ///< flat form
    std::optional<std::string> signature;  ///< flat form
    /// "rollout_percent", 0 to 100; none when absent or not such a number (offered to all).
    std::optional<double> rollout_percent;
};

/// Reads a feed: "version" (or "name"), all leading "v" characters removed; "notes";
/// "pub_date" (RFC 3339); "platforms" or the flat "url" and "signature"; "rollout_percent". A
/// flat "url" that is not an absolute http(s) URL fails the read: nothing could fetch it. The
/// entries under "platforms" are kept as written; only the chosen one is judged
/// (`check_chosen_package`).
[[nodiscard]] Result<Feed> read_feed(const boost::json::value& document);

/// Decides with the version rule whether `offered` counts as an update over `current`.
[[nodiscard]] bool offers_update(VersionRule rule, const SemVer& current, const SemVer& offered);

/// Picks the package for this build: the override key exactly, or the candidate keys of
/// `kind` in order. Feeds without "platforms" answer with their flat "url" and "signature".
[[nodiscard]] Result<FeedPackage> choose_package(const Feed& feed,
                                                 const std::optional<std::string>& platform_override,
                                                 BuildKind kind);

/// Fails, with the package-URL text, when the entry `choose_package` would pick has a URL
/// that is not an absolute http(s) URL. Other entries are never looked at, and a feed
/// without a matching entry passes (the choice reports that).
[[nodiscard]] Result<void> check_chosen_package(const Feed& feed,
                                                const std::optional<std::string>& platform_override,
                                                BuildKind kind);

/// What a caller may add when building an updater.
struct UpdaterOptions {
    std::vector<Header> headers;  ///< set by name in order: a later one replaces an earlier one
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::string> proxy;
    bool no_proxy = false;
    std::optional<std::string> platform_override;
    VersionRule version_rule = VersionRule::newer_only;
    /// This installation's identifier (update/installation_id.hpp), asked for only when a feed
    /// stages its release; without it, each such check draws a new one.
    std::function<std::string()> installation_id;
};

/// One use of the update feed: built for a check and dropped after it.
class Updater {
public:
    /// Fails with "Updater does not have any endpoints set.", the OS text when the executable
    /// path cannot be determined (no APPIMAGE captured and /proc/self/exe unreadable), or the
    /// header text of an invalid header.
    [[nodiscard]] static Result<Updater> build(const UpdateSettings& settings, const SemVer& current_version,
                                               const UpdaterOptions& options = {});

    /// Asks the endpoints in order. Blocks: run it on a pool thread. Answers the offered update,
    /// none, or an error (see the texts in the implementation's table of cases). A newer version
    /// is offered only to installations inside the feed's rollout, and only when its
    /// signature's trusted comment verifies with the updater key and names no other version.
    [[nodiscard]] Result<std::optional<UpdateRecord>> check() const;

    [[nodiscard]] const std::filesystem::path& executable_path() const { return m_executable_path; }
    [[nodiscard]] const SemVer& current_version() const { return m_current; }
    [[nodiscard]] const RequestSettings& request_settings() const { return m_request; }

private:
    Updater() = default;

    std::vector<std::string> m_endpoints;  // normalised
    SemVer m_current;
    std::filesystem::path m_executable_path;
    std::optional<std::string> m_platform_override;
    VersionRule m_rule = VersionRule::newer_only;
    BuildKind m_kind = k_build_kind;
    std::function<std::string()> m_installation_id;
    RequestSettings m_request;
};

/// "zarn-updater/<version>".
[[nodiscard]] std::string user_agent(std::string_view version);

/// Called for each chunk with its length and the announced total, if any.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)>;
/// Called once when the body is complete, before the signature is checked.
using FinishCallback = std::function<void()>;

/// Downloads the record's package into memory and verifies it with the record's public key
/// before returning it. Blocks: run it on a pool thread. A status outside 200..299 fails with
/// "`Download request failed with status: 404 Not Found`" (status and reason phrase).
[[nodiscard]] Result<std::vector<std::uint8_t>> download(const UpdateRecord& record,
                                                         const ChunkCallback& on_chunk,
                                                         const FinishCallback& on_finish);

/// `download`, then `install_package` at the record's installation path.
[[nodiscard]] Result<void> download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                                const FinishCallback& on_finish);

}  // namespace zarn::update
