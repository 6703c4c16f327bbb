/*
 * Asks release feeds whether an update is on offer, downloads the offered package, checks its
 * signature and passes it to the installer. Updater::build settles the endpoints, running version,
 * installation path and request options; check then tries the endpoints in order and turns the
 * first usable feed into an UpdateRecord or into no offer. download works from that record alone,
 * because it carries the request settings and the public key, and it returns bytes only once they
 * verify. The one piece of shared state is the captured AppImage path, which must be captured
 * before build runs if it is to become the installation path.
 */
#include "update/updater.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/url.hpp"
#include "update/download_buffer.hpp"
#include "update/installation_id.hpp"
#include "update/minisign.hpp"
#include "update/package_install.hpp"
#include "update/release_rules.hpp"

namespace zarn::update {
namespace {

// Guards g_appimage, which is written at capture and read by each Updater::build, possibly from
// different threads.
std::mutex g_appimage_mutex;
// Empty when APPIMAGE was unset or blank at capture; build then falls back to the running
// executable.
std::optional<std::filesystem::path> g_appimage;

// The search resumes after the inserted text, so a value that itself contains the pattern is not
// expanded again and the loop ends. `from` must not be empty, since an empty pattern matches at
// every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
}

// Encodes control bytes, DEL and the characters in `also`, and copies the rest. A "%" is copied
// unless listed, so text that is already encoded stays as it is: with a space in `also`, "a b%20c"
// becomes "a%20b%20c".
std::string percent_encode(std::string_view text, std::string_view also) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the "< 0x20"
        // test; the cast keeps such bytes out of the control range.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || also.find(c) != std::string_view::npos) {
            out += fmt::format("%{:02X}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

// The callers here use only the success or failure, once on the normalized endpoint and again
// after its placeholders are filled.
Result<ParsedUrl> check_url(std::string_view url) {
    auto parsed = parse_absolute_url(url);
    if (!parsed) {
        return fail(fmt::format("invalid URL `{}`: {}", url, parsed.error().message));
    }
    // The parser is as lenient as the engine; a host that no request could name is refused
    // here, before any request is tried.
    const bool bad_host = std::any_of(parsed->host.begin(), parsed->host.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7F ||
               std::string_view("<>\"^`{|}\\").find(c) != std::string_view::npos;
    });
    if (bad_host) {
        return fail(
            fmt::format("invalid URL `{}`: the host holds a character that no host name may hold", url));
    }
    return parsed;
}

// A package URL the download can fetch: absolute, with the scheme http or https and a host.
Result<void> check_package_url(std::string_view url) {
    // Applied to a feed's top-level `url` while it is read, and to a `platforms` entry only after
    // that entry is chosen.
    const auto parsed = parse_absolute_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty()) {
        return fail(
            fmt::format("the package `url` of the updater response is not an absolute http(s) URL: {}", url));
    }
    return {};
}

// A missing key and a JSON null both give an empty optional; any other non-string value is an
// error, so a mistyped field is reported and not taken for an absent one.
Result<std::optional<std::string>> optional_string(const boost::json::object& object, std::string_view key) {
    const auto* value = object.if_contains(key);
    if (value == nullptr || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return fail(fmt::format("invalid type for `{}` in the updater response: expected a string", key));
    }
    return std::optional<std::string>(std::string(value->as_string()));
}

// Used for error text only: the keys a and b give ["a", "b"], and an empty list gives [].
std::string quoted_list(const std::vector<std::string>& keys) {
    std::string out = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i != 0) {
            out += ", ";
        }
        out += "\"" + keys[i] + "\"";
    }
    return out + "]";
}

// The package of a feed without `platforms`. Both fields stay optional while the feed is read, so
// a missing one is first reported here.
Result<FeedPackage> flat_package(const Feed& feed) {
    if (!feed.url) {
        return fail("the `url` field was not set on the updater response");
    }
    if (!feed.signature) {
        return fail("the `signature` field was not set on the updater response");
    }
    return FeedPackage{*feed.url, *feed.signature};
}

// Refuses a body whose announced length is already past `limit`.
Result<void> check_announced_size(const ResponseHead& response, const BodyLimit& limit) {
    // A missing or unreadable Content-Length passes, because the body handlers count the bytes
    // that really arrive against the same limit.
    if (const auto length = response.header("Content-Length")) {
        if (const auto announced = parse_content_length(*length)) {
            return check_body_size(limit, *announced);
        }
    }
    return {};
}

// Headers are a separate argument because each request adds its own Accept to a copy, leaving the
// stored request settings unchanged.
ClientSettings client_settings(const RequestSettings& request, std::vector<Header> headers,
                               std::string_view version) {
    ClientSettings client;
    client.headers = std::move(headers);
    client.timeout = request.timeout;
    client.proxy = request.proxy;
    client.no_proxy = request.no_proxy;
    client.accept_invalid_certs = request.settings.dangerous_accept_invalid_certs;
    client.accept_invalid_hostnames = request.settings.dangerous_accept_invalid_hostnames;
    client.user_agent = user_agent(version);
    return client;
}

// An Accept header set through the options wins; the given type is only a default.
std::vector<Header> with_accept(std::vector<Header> headers, std::string_view accept) {
    if (!has_header(headers, "Accept")) {
        headers.emplace_back("Accept", std::string(accept));
    }
    return headers;
}

}  // namespace

// These names end up in platform keys and in the bundle_type placeholder, so changing one changes
// which feed entries and endpoint URLs a build matches.
std::string_view build_kind_name(BuildKind kind) {
    switch (kind) {
        case BuildKind::deb:
            return "deb";
        case BuildKind::rpm:
            return "rpm";
        case BuildKind::appimage:
            return "appimage";
        case BuildKind::msi:
            return "msi";
        case BuildKind::nsis:
            return "nsis";
        case BuildKind::unknown:
            // There is no default label, so the compiler can warn about a new enumerator that is
            // not handled; unknown falls through to the return below.
            break;
    }
    return "unknown";
}

// Ordered from specific to general: a deb build gives "<os>-<arch>-deb" and then "<os>-<arch>", so
// a feed can serve one package to every kind or override it for a single kind. An unknown kind has
// only the general key.
std::vector<std::string> candidate_platform_keys(BuildKind kind) {
    const std::string base = std::string(k_os_name) + "-" + std::string(k_arch_name);
    std::vector<std::string> keys;
    if (kind != BuildKind::unknown) {
        keys.push_back(base + "-" + std::string(build_kind_name(kind)));
    }
    keys.push_back(base);
    return keys;
}

void capture_appimage_path() {
    const char* value = std::getenv("APPIMAGE");
    const std::lock_guard lock(g_appimage_mutex);
    // An empty variable counts as unset, and a later capture without a value clears an earlier
    // path.
    if (value != nullptr && *value != '\0') {
        g_appimage = std::filesystem::path(value);
    } else {
        g_appimage.reset();
    }
}

// Returns a copy made under the lock, so the caller holds no reference to the guarded value.
std::optional<std::filesystem::path> captured_appimage_path() {
    const std::lock_guard lock(g_appimage_mutex);
    return g_appimage;
}

Result<std::string> normalize_endpoint(std::string_view endpoint) {
    std::string text(endpoint);
    // The scheme is the URL parser's; the authority ends at the first "/", "?" or "#" after its "://".
    const auto parsed = parse_absolute_url(text);
    const std::size_t scheme_size = parsed ? parsed->scheme.size() : 0;
    // The offsets below index the original text, so it must really begin with the parsed scheme
    // and "://". Otherwise the text is left as it is and only checked.
    if (parsed && text.size() >= scheme_size + 3 &&
        equal_ignoring_ascii_case(std::string_view(text).substr(0, scheme_size), parsed->scheme) &&
        text.compare(scheme_size, 3, "://") == 0) {
        const std::size_t authority = scheme_size + 3;
        const std::size_t path_start = text.find_first_of("/?#", authority);
        if (path_start != std::string::npos) {
            const std::size_t fragment = text.find('#', path_start);
            const std::size_t query = text.find('?', path_start);
            // npos is the largest size_t, so min picks whichever delimiter exists and stays npos
            // when the path runs to the end of the text.
            const std::size_t path_end = std::min(query, fragment);
            std::string out = text.substr(0, path_start);
            out += percent_encode(
                std::string_view(text).substr(
                    path_start, path_end == std::string::npos ? std::string::npos : path_end - path_start),
                " \"<>`{}");
            // A "?" after the "#" belongs to the fragment, not to a query. Braces are not in the
            // query's set, so placeholders keep their literal form here.
            if (query != std::string::npos && query < fragment) {
                const std::size_t query_end = fragment == std::string::npos ? text.size() : fragment;
                out += percent_encode(std::string_view(text).substr(query, query_end - query), " \"<>'");
            }
            if (fragment != std::string::npos) {
                out += percent_encode(std::string_view(text).substr(fragment), " \"<>`");
            }
            text = std::move(out);
        }
    }
    // Checked after encoding, so the text that is returned is the text that was checked.
    ZARN_TRY(check_url(text));
    return text;
}

// Expects an endpoint from normalize_endpoint. Apart from the version, values are inserted without
// encoding, so they must already suit the place they are put in.
std::string fill_placeholders(std::string_view url, std::string_view current_version, std::string_view target,
                              std::string_view arch, std::string_view bundle_type) {
    // Build metadata begins with "+", which many servers read as a space in a query; "1.2.0+5" is
    // sent as "1.2.0%2B5".
    const std::string version = percent_encode(current_version, "+");
    std::string out(url);
    const std::pair<std::string_view, std::string_view> names[] = {
        {"current_version", version}, {"target", target}, {"arch", arch}, {"bundle_type", bundle_type}};
    // First the encoded spelling, which normalization leaves in paths.
    for (const auto& [name, value] : names) {
        replace_all(out, fmt::format("%7B%7B{}%7D%7D", name), value);
    }
    // Then the literal spelling, left in queries and fragments. Doubled braces are format escapes,
    // so the pattern for "arch" comes out as {{arch}}.
    for (const auto& [name, value] : names) {
        replace_all(out, fmt::format("{{{{{}}}}}", name), value);
    }
    return out;
}

// Turns a parsed document into a Feed, failing at the first bad field. Strings are copied, so the
// caller may move the document away afterwards.
Result<Feed> read_feed(const boost::json::value& document) {
    const auto* object = document.if_object();
    if (object == nullptr) {
        return fail("invalid updater response: expected a JSON object");
    }
    Feed feed;
    const boost::json::value* version = object->if_contains("version");
    // `name` stands in for `version` only when that is missing or null; a `version` of the wrong
    // type is an error.
    if (version == nullptr || version->is_null()) {
        version = object->if_contains("name");
    }
    if (version == nullptr || version->is_null()) {
        return fail("the `version` field was not set on the updater response");
    }
    if (!version->is_string()) {
        return fail("invalid type for `version` in the updater response: expected a string");
    }
    std::string_view version_text = version->as_string();
    // Strips each leading "v", so a tag such as "v1.4.0" parses as 1.4.0.
    while (version_text.starts_with('v')) {
        version_text.remove_prefix(1);
    }
    feed.version = ZARN_TRY(parse_semver(version_text));

    feed.notes = ZARN_TRY(optional_string(*object, "notes"));
    auto pub_date = ZARN_TRY(optional_string(*object, "pub_date"));
    if (pub_date) {
        auto date = parse_rfc3339(*pub_date);
        if (!date) {
            return fail("invalid value for `pub_date`: " + date.error().message);
        }
        feed.pub_date = *date;
    }

    const auto* platforms = object->if_contains("platforms");
    // A null `platforms` counts as absent, and the top-level `url` and `signature` are read
    // instead.
    if (platforms != nullptr && !platforms->is_null()) {
        const auto* entries = platforms->if_object();
        if (entries == nullptr) {
            return fail("invalid type for `platforms` in the updater response: expected an object");
        }
        // Set even if no entry qualifies, so that an empty object still marks a platform feed and
        // the choice fails with a "not found" error, not one about a missing top-level `url`.
        feed.platforms.emplace();
        for (const auto& entry : *entries) {
            const auto* fields = entry.value().if_object();
            if (fields == nullptr) {
                continue;
            }
            const auto* url = fields->if_contains("url");
            const auto* signature = fields->if_contains("signature");
            // An entry's URL is judged only when that entry is chosen (check_chosen_package): a
            // feed shared with other platforms must not fail for an entry this build never uses.
            if (url != nullptr && url->is_string() && signature != nullptr && signature->is_string()) {
                feed.platforms->emplace(
                    std::string(entry.key()),
                    FeedPackage{std::string(url->as_string()), std::string(signature->as_string())});
            }
        }
    } else {
        auto url = ZARN_TRY(optional_string(*object, "url"));
        auto signature = ZARN_TRY(optional_string(*object, "signature"));
        if (url) {
            ZARN_TRY(check_package_url(*url));
        }
        feed.url = std::move(url);
        feed.signature = std::move(signature);
    }
    feed.rollout_percent = read_rollout_percent(*object);
    return feed;
}

Result<void> check_chosen_package(const Feed& feed, const std::optional<std::string>& platform_override,
                                  BuildKind kind) {
    // A feed without "platforms" had its URL checked when it was read, and a feed with no
    // entry for this build fails later with the choice's own text.
    if (!feed.platforms) {
        return {};
    }
    // Makes the same choice that check makes later, so the URL judged here is the one that ends up
    // in the record.
    const auto package = choose_package(feed, platform_override, kind);
    if (!package) {
        return {};
    }
    return check_package_url(package->url);
}

bool offers_update(VersionRule rule, const SemVer& current, const SemVer& offered) {
    // This rule also accepts an older release, so a feed can move installations back; the other
    // rule needs a strictly greater version, with build metadata taking part in the comparison.
    if (rule == VersionRule::any_different) {
        return !(offered == current);
    }
    return compare_with_build(offered, current) == std::strong_ordering::greater;
}

Result<FeedPackage> choose_package(const Feed& feed, const std::optional<std::string>& platform_override,
                                   BuildKind kind) {
    if (!feed.platforms) {
        return flat_package(feed);
    }
    // An override is looked up exactly, with no fallback to the general keys, so a misspelt one is
    // an error and does not select another package.
    if (platform_override) {
        const auto found = feed.platforms->find(*platform_override);
        if (found == feed.platforms->end()) {
            return fail(fmt::format("the platform `{}` was not found in the response `platforms` object",
                                    *platform_override));
        }
        return found->second;
    }
    const auto keys = candidate_platform_keys(kind);
    for (const auto& key : keys) {
        if (const auto found = feed.platforms->find(key); found != feed.platforms->end()) {
            return found->second;
        }
    }
    return fail(
        fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                    quoted_list(keys)));
}

// Does no network work: it fails on missing or invalid endpoints, a rejected header or an
// unreadable executable link, so check can rely on all of these.
Result<Updater> Updater::build(const UpdateSettings& settings, const SemVer& current_version,
                               const UpdaterOptions& options) {
    if (settings.endpoints.empty()) {
        return fail("Updater does not have any endpoints set.");
    }
    Updater updater;
    for (const auto& endpoint : settings.endpoints) {
        auto normalized = ZARN_TRY(normalize_endpoint(endpoint));
        updater.m_endpoints.push_back(std::move(normalized));
    }
    // Inside a running AppImage, /proc/self/exe points into the temporary mount, so the captured
    // path of the AppImage file itself comes first.
    if (auto appimage = captured_appimage_path()) {
        updater.m_executable_path = std::move(*appimage);
    } else {
        std::error_code error;
        updater.m_executable_path = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            return fail_errno(error.value());
        }
    }
    for (const auto& [name, value] : options.headers) {
        ZARN_TRY(set_header(updater.m_request.headers, name, value));
    }
    updater.m_current = current_version;
    updater.m_platform_override = options.platform_override;
    updater.m_rule = options.version_rule;
    updater.m_installation_id = options.installation_id;
    updater.m_request.timeout = options.timeout;
    updater.m_request.proxy = options.proxy;
    updater.m_request.no_proxy = options.no_proxy;
    updater.m_request.settings = settings;
    return updater;
}

Result<std::optional<UpdateRecord>> Updater::check() const {
    const std::vector<Header> headers = with_accept(m_request.headers, "application/json");
    const std::string current_text = m_current.to_string();
    const ClientSettings client = client_settings(m_request, headers, current_text);
    // no_proxy overrides a configured proxy, so the proxy URL is checked only when it will be
    // used, and before any request goes out.
    if (!client.no_proxy && client.proxy) {
        ZARN_TRY(check_proxy_url(*client.proxy));
    }
    const std::string target = m_platform_override ? *m_platform_override : std::string(k_os_name);

    std::optional<Error> last_error;
    std::optional<Feed> feed;
    boost::json::value raw;
    for (const auto& endpoint : m_endpoints) {
        const std::string url =
            fill_placeholders(endpoint, current_text, target, k_arch_name, build_kind_name(m_kind));
        // Filling placeholders can change any part of the URL, the host included, so it is checked
        // again. A failure here ends the whole check and does not move on to the next endpoint.
        ZARN_TRY(check_url(url));
        std::string body;
        const BodyLimit feed_limit{k_max_feed_bytes, "update feed"};
        auto head = http_get(
            url, client,
            [&feed_limit](const ResponseHead& response) -> Result<BodyUse> {
                // Only a 2xx answer other than 204 has a body worth reading; every other answer
                // is decided by its status alone.
                if (response.status < 200 || response.status > 299 || response.status == 204) {
                    return BodyUse::skip;
                }
                ZARN_TRY(check_announced_size(response, feed_limit));
                return BodyUse::read;
            },
            [&body, &feed_limit](std::span<const std::uint8_t> bytes) -> Result<void> {
                // Tested before appending, so the body held in memory never grows past the feed
                // limit.
                if (auto ok = check_body_size(feed_limit, body.size() + bytes.size()); !ok) {
                    return ok;
                }
                body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                return {};
            });
        if (!head) {
            // A failed request moves on to the next endpoint; the error is returned only if no
            // later endpoint settles the check.
            last_error = std::move(head.error());
            continue;
        }
        // 204 is the server's definite answer that there is no update, so later endpoints are not
        // asked and earlier errors are dropped.
        if (head->status == 204) {
            return std::optional<UpdateRecord>();
        }
        if (head->status < 200 || head->status > 299) {
            // A bad status leaves last_error alone. If the first endpoint cannot be reached and
            // the second answers 404, the caller gets the first one's error; if all answer 404,
            // the general message below is used.
            continue;
        }
        boost::system::error_code parse_error;
        boost::json::value document = boost::json::parse(body, parse_error);
        // A body that is not JSON ends the check at once, while valid JSON that makes an unusable
        // feed lets the next endpoint try.
        if (parse_error) {
            return fail("error decoding response body: " + parse_error.message());
        }
        auto read = read_feed(document);
        if (read) {
            if (auto usable = check_chosen_package(*read, m_platform_override, m_kind); !usable) {
                read = std::unexpected(std::move(usable.error()));
            }
        }
        if (!read) {
            last_error = std::move(read.error());
            continue;
        }
        // Errors from earlier endpoints no longer matter once one has given a usable feed; left
        // set, they would be returned after the loop.
        last_error.reset();
        feed = std::move(*read);
        raw = std::move(document);
        break;
    }
    if (last_error) {
        return std::unexpected(std::move(*last_error));
    }
    if (!feed) {
        return fail("Could not fetch a valid release JSON from the remote");
    }
    const bool offered = offers_update(m_rule, m_current, feed->version);
    // Chosen before `offered` is tested, so a feed with no package for this build is an error even
    // when its version is not newer.
    auto package = ZARN_TRY(choose_package(*feed, m_platform_override, m_kind));
    if (!offered) {
        return std::optional<UpdateRecord>();
    }
    // A staged release reaches only the installations whose bucket is below its percentage;
    // for the others the feed offers nothing.
    if (feed->rollout_percent && *feed->rollout_percent < 100.0) {
        // The identifier is asked for only when a percentage below 100 needs it. Without a
        // callback a new one is made for this check, so the outcome is not tied to a stored
        // identifier.
        const std::string id = m_installation_id ? m_installation_id() : new_installation_id();
        if (!in_rollout(feed->rollout_percent, rollout_bucket(id, feed->version))) {
            return std::optional<UpdateRecord>();
        }
    }
    // The feed is not signed, the package is: an old package offered under a new version
    // number is refused here, before anything is downloaded or shown.
    ZARN_TRY(check_signed_offer(package.signature, m_request.settings.pubkey, feed->version));
    UpdateRecord record;
    record.current_version = current_text;
    record.version = feed->version.to_string();
    record.date = feed->pub_date;
    record.body = feed->notes;
    record.download_url = std::move(package.url);
    record.signature = std::move(package.signature);
    record.raw_json = std::move(raw);
    // The stored settings are copied without the JSON Accept header, which went only into a local
    // copy, so download can add its own.
    record.request = m_request;
    record.installation_path = m_executable_path;
    return std::optional<UpdateRecord>(std::move(record));
}

std::string user_agent(std::string_view version) {
    return fmt::format("zarn-updater/{}", version);
}

// Fetches the package into memory and returns it only after verification. Handler order matters:
// the response handler creates the buffer that the chunk handler appends to.
Result<std::vector<std::uint8_t>> download(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                           const FinishCallback& on_finish) {
    const ClientSettings client =
        client_settings(record.request, with_accept(record.request.headers, "application/octet-stream"),
                        record.current_version);
    if (!client.no_proxy && client.proxy) {
        ZARN_TRY(check_proxy_url(*client.proxy));
    }
    // The prehashed form signs the package's hash: compute it while the bytes arrive.
    const auto hashing = signature_form(record.signature) == SignatureForm::prehashed
                             ? DownloadBuffer::Hashing::on
                             : DownloadBuffer::Hashing::off;
    const BodyLimit package_limit{record.request.settings.max_package_bytes, "update package"};
    std::optional<std::uint64_t> total;
    // Counted separately from `total`, which comes from the server's header and stays empty when
    // no length is given.
    std::uint64_t received = 0;
    std::optional<DownloadBuffer> buffer;
    auto head = http_get(
        record.download_url, client,
        [&](const ResponseHead& response) -> Result<BodyUse> {
            if (response.status < 200 || response.status > 299) {
                std::string status = std::to_string(response.status);
                if (const auto reason = reason_phrase(response.status); !reason.empty()) {
                    status += " ";
                    status += reason;
                }
                return fail("`Download request failed with status: " + status + "`");
            }
            // Refused before the buffer reserves the announced size.
            ZARN_TRY(check_announced_size(response, package_limit));
            if (const auto length = response.header("Content-Length")) {
                total = parse_content_length(*length);
            }
            // Created only for a 2xx answer whose announced size is within the limit.
            buffer.emplace(hashing, total);
            return BodyUse::read;
        },
        [&](std::span<const std::uint8_t> chunk) -> Result<void> {
            // A body longer than announced, or one without a length, is held to the cap as it comes.
            received += chunk.size();
            // The limit is tested before the progress callback and the append, so a chunk that
            // goes past it is neither reported nor stored.
            if (auto ok = check_body_size(package_limit, received); !ok) {
                return ok;
            }
            on_chunk(chunk.size(), total);
            buffer->append(chunk);
            return {};
        });
    // Named apart: the handlers above forward with ZARN_TRY of their own.
    ZARN_TRY(std::move(head));
    // Signals the end of the transfer, not a good package: verification comes next and can still
    // fail.
    on_finish();
    auto contents = buffer->finish();
    // Prehashed signatures use the hash gathered during the transfer, which saves a second pass
    // over the package; for other forms the bytes themselves are passed.
    ZARN_TRY(
        contents.hash
            ? verify_package(contents.bytes, *contents.hash, record.signature, record.request.settings.pubkey)
            : verify_package(contents.bytes, record.signature, record.request.settings.pubkey));
    // The explicit move is needed because a member of a local is not moved implicitly; without it
    // the whole package would be copied.
    return std::move(contents.bytes);
}

Result<void> download_and_install(const UpdateRecord& record, const ChunkCallback& on_chunk,
                                  const FinishCallback& on_finish) {
    // A failed transfer or signature check returns here, so install_package receives only bytes
    // that passed verification.
    auto bytes = ZARN_TRY(download(record, on_chunk, on_finish));
    return install_package(record.installation_path, bytes);
}

}  // namespace zarn::update
