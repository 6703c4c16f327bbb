// The updater's pure rules: settings, endpoint texts, the feed reader, version and platform
// choices, header and Content-Length handling.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <string>

#include "update/http.hpp"
#include "update/settings.hpp"
#include "update/updater.hpp"

namespace {

using namespace std::string_literals;
namespace update = zarn::update;

// Malformed text makes boost::json::parse throw, so a typo in a fixture ends the test with an
// exception and cannot pass for a refusal by the code under test.
boost::json::value json(std::string_view text) {
    return boost::json::parse(text);
}

// A value-returning helper cannot use ASSERT, which returns void, so a bad text is reported by
// EXPECT and the test goes on with a default SemVer. Look for this failure first, since later ones
// in the same test may only follow from it.
zarn::SemVer version(std::string_view text) {
    auto parsed = zarn::parse_semver(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(zarn::SemVer{});
}

TEST(UpdateSettings, AcceptCamelAndKebabKeys) {
    struct Case {
        const char* text;
        bool insecure, certs, hostnames;
    };
    // A flag that is left out or null reads as false. The third row mixes both key styles in one
    // object and has no `endpoints`, so that key is optional at this stage; the fourth shows that
    // a `windows` object does not disturb the rest.
    const std::vector<Case> cases = {
        {R"({"pubkey": "k", "endpoints": ["https://a/x"], "dangerousInsecureTransportProtocol": true})", true,
         false, false},
        {R"({"pubkey": "k", "endpoints": ["https://a/x"], "dangerous-insecure-transport-protocol": true})",
         true, false, false},
        {R"({"pubkey": "k", "dangerousAcceptInvalidCerts": true, "dangerous-accept-invalid-hostnames": true})",
         false, true, true},
        {R"({"pubkey": "k", "dangerous-accept-invalid-certs": null, "windows": {"installMode": "passive"}})",
         false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto settings = update::parse_update_settings(json(c.text));
        // ASSERT leaves the whole test at the first row that fails, because the lines below
        // dereference settings.
        ASSERT_TRUE(settings.has_value()) << settings.error().message;
        EXPECT_EQ(settings->pubkey, "k");
        EXPECT_EQ(settings->dangerous_insecure_transport_protocol, c.insecure);
        EXPECT_EQ(settings->dangerous_accept_invalid_certs, c.certs);
        EXPECT_EQ(settings->dangerous_accept_invalid_hostnames, c.hostnames);
    }
    // The `windows` object is handed on as raw JSON: an arbitrary key such as `a` is kept, and its
    // number stays the int64 that Boost.JSON parsed.
    const auto windows = update::parse_update_settings(json(R"({"pubkey": "k", "windows": {"a": 1}})"));
    ASSERT_TRUE(windows.has_value());
    EXPECT_EQ(windows->windows.at("a").as_int64(), 1);

    // A missing `pubkey` gets the same text as one of the wrong type. The boolean row is written
    // in kebab case, yet the message names the camel-case key, so the texts do not echo the
    // spelling that was used.
    const std::vector<std::pair<const char*, const char*>> refused = {
        {R"({"endpoints": []})", "invalid updater setting `pubkey`: expected a string"},
        {R"({"pubkey": "k", "endpoints": "https://a"})",
         "invalid updater setting `endpoints`: expected a list of URLs"},
        {R"({"pubkey": "k", "dangerous-accept-invalid-certs": "yes"})",
         "invalid updater setting `dangerousAcceptInvalidCerts`: expected a boolean"},
        {R"([1])", "invalid updater settings: expected an object"},
    };
    for (const auto& [text, expected] : refused) {
        SCOPED_TRACE(text);
        const auto settings = update::parse_update_settings(json(text));
        ASSERT_FALSE(settings.has_value());
        EXPECT_EQ(settings.error().message, expected);
    }
}

TEST(UpdateSettings, EndpointsMustBeHttpsUnlessInsecureIsAllowed) {
    const std::string text = "The configured updater endpoint must use a secure protocol like `https`.";
    struct Case {
        std::vector<std::string> endpoints;
        bool insecure;
        bool ok;
    };
    // The scheme is compared without regard to case and as a whole, so `httpss` does not pass as a
    // longer `https`. One plain http endpoint refuses the list even after a good one. An empty
    // list passes here; Updater::build is what refuses it, with a message of its own.
    const std::vector<Case> cases = {
        {{"https://a.example/x"}, false, true},
        {{"HTTPS://a.example/x"}, false, true},
        {{"https://a.example/x", "http://b.example/x"}, false, false},
        {{"http://b.example/x"}, true, true},
        {{"httpss://a.example/x"}, false, false},
        {{"a.example/x"}, false, false},
        {{}, false, true},
    };
    for (const auto& c : cases) {
        update::UpdateSettings settings;
        settings.endpoints = c.endpoints;
        settings.dangerous_insecure_transport_protocol = c.insecure;
        const auto result = update::check_endpoints_secure(settings);
        // back() on an empty vector is undefined behaviour, so the row without endpoints prints an
        // empty text instead.
        EXPECT_EQ(result.has_value(), c.ok) << (c.endpoints.empty() ? "" : c.endpoints.back());
        if (!result) {
            EXPECT_EQ(result.error().message, text);
        }
    }
}

TEST(Endpoint, IsHeldAsAParsedUrlAndFilledByPlainReplacement) {
    // Parsing percent-encodes the braces in the path but leaves them as they are in the query and
    // the fragment. After this step a placeholder can therefore have two spellings,
    // `%7B%7Btarget%7D%7D` and `{{current_version}}`, and fill_placeholders has to know both.
    const auto normalized = update::normalize_endpoint(
        "https://u.example/{{target}}/{{arch}}/latest.json?v={{current_version}}&k={{bundle_type}}#{x}");
    ASSERT_TRUE(normalized.has_value()) << normalized.error().message;
    EXPECT_EQ(*normalized,
              "https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
              "latest.json?v={{current_version}}&k={{bundle_type}}#{x}");
    // Values are encoded as they go in: `+` becomes %2B and the control byte becomes %01, while
    // the dots and the hyphen of `1.2.3-rc.1` stay. The `{x}` in the fragment is no placeholder
    // and is left alone.
    EXPECT_EQ(update::fill_placeholders(*normalized, "1.2.3-rc.1+b\x01", "linux", "x86_64", "appimage"),
              "https://u.example/linux/x86_64/latest.json?v=1.2.3-rc.1%2Bb%01&k=appimage#{x}");
    // Without placeholders the URL is used as configured.
    const std::string plain = "https://app.zarn.example/downloads/desktop/latest.json";
    EXPECT_EQ(*update::normalize_endpoint(plain), plain);
    EXPECT_EQ(update::fill_placeholders(plain, "0.2.6", "linux", "x86_64", "appimage"), plain);

    // The space in the host makes the URL unparsable. Only the start of the message is compared,
    // so the reason after the colon can change without breaking this test.
    const auto bad = update::normalize_endpoint("https://exa mple.com/x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("invalid URL `https://exa mple.com/x`: "))
        << bad.error().message;
}

TEST(Feed, ReaderRules) {
    // Rows that expect an error leave version at its empty default, which the loop does not read
    // for them.
    struct Case {
        const char* text;
        const char* error;  // nullptr: reads
        const char* version = "";
    };
    // Lower-case `v` prefixes are dropped, even two of them, but a capital `V` is refused. `name`
    // stands in for `version` when that is absent or null; a `version` of the wrong type is an
    // error and does not fall back. Rows with a version and no package at all still read, because
    // a missing package is reported by choose_package and not by the two steps run here.
    const std::vector<Case> cases = {
        {R"({"version": "v1.2.3", "url": "https://dl.example/u", "signature": "s"})", nullptr, "1.2.3"},
        {R"({"version": "1.0.0", "url": "HTTP://dl.example/u", "signature": "s"})", nullptr, "1.0.0"},
        // A package the download could not fetch makes the feed unreadable.
        {R"({"version": "1.0.0", "url": "/downloads/u", "signature": "s"})",
         "the package `url` of the updater response is not an absolute http(s) URL: /downloads/u"},
        {R"({"version": "1.0.0", "url": "//dl.example/u", "signature": "s"})",
         "the package `url` of the updater response is not an absolute http(s) URL: //dl.example/u"},
        {R"({"version": "1.0.0", "url": "ftp://dl.example/u", "signature": "s"})",
         "the package `url` of the updater response is not an absolute http(s) URL: ftp://dl.example/u"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "s"}}})",
         "the package `url` of the updater response is not an absolute http(s) URL: file:///etc/passwd"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "", "signature": "s"}}})",
         "the package `url` of the updater response is not an absolute http(s) URL: "},
        // Only the entry this build would use is judged: a bad entry for another platform, or
        // one that a better candidate key hides, leaves the feed usable.
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "ms-appinstaller:?source=x",
            "signature": "s"}, "linux-x86_64": {"url": "https://dl.example/u", "signature": "s"}}})",
         nullptr, "1.0.0"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "file:///etc/passwd", "signature": "s"},
            "linux-x86_64-appimage": {"url": "https://dl.example/u", "signature": "s"}}})",
         nullptr, "1.0.0"},
        {R"({"version": "1.0.0", "platforms": {"windows-x86_64": {"url": "https://dl.example/w", "signature": "s"},
            "linux-x86_64-appimage": {"url": "ms-appinstaller:?source=x", "signature": "s"}}})",
         "the package `url` of the updater response is not an absolute http(s) URL: "
         "ms-appinstaller:?source=x"},
        {R"({"version": "vv1.2.3"})", nullptr, "1.2.3"},
        {R"({"name": "2.0.0"})", nullptr, "2.0.0"},
        {R"({"version": "3.0.0", "name": "9.9.9"})", nullptr, "3.0.0"},
        {R"({"version": null, "name": "4.0.0"})", nullptr, "4.0.0"},
        {R"({"version": "1.0.0", "notes": null, "pub_date": null, "platforms": null})", nullptr, "1.0.0"},
        {R"({})", "the `version` field was not set on the updater response"},
        {R"({"version": 2})", "invalid type for `version` in the updater response: expected a string"},
        {R"({"version": "V1.2.3"})",
         "invalid semantic version \"V1.2.3\": major version number is not a decimal number"},
        {R"({"version": "1.2"})", "invalid semantic version \"1.2\": expected MAJOR.MINOR.PATCH"},
        {R"({"version": "1.0.0", "notes": 5})",
         "invalid type for `notes` in the updater response: expected a string"},
        {R"({"version": "1.0.0", "pub_date": "yesterday"})",
         "invalid value for `pub_date`: invalid RFC 3339 date-time \"yesterday\": expected a full date "
         "YYYY-MM-DD"},
        {R"({"version": "1.0.0", "platforms": []})",
         "invalid type for `platforms` in the updater response: expected an object"},
        {R"([])", "invalid updater response: expected a JSON object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // What the check does with a feed: read it, then judge the entry this build would use.
        auto feed = update::read_feed(json(c.text));
        if (feed) {
            // Without an override key, an appimage build looks for linux-x86_64-appimage and then
            // linux-x86_64. The entry found first decides the outcome, so a bad url there is not
            // passed over in favour of the next key.
            if (auto usable = update::check_chosen_package(*feed, std::nullopt, update::BuildKind::appimage);
                !usable) {
                // Folding the second step's error into feed lets one comparison below serve both
                // steps, whichever of them refused.
                feed = std::unexpected(usable.error());
            }
        }
        if (c.error == nullptr) {
            ASSERT_TRUE(feed.has_value()) << feed.error().message;
            // Comparing the printed form shows that the prefix is gone from the stored version:
            // `vv1.2.3` comes back as `1.2.3`.
            EXPECT_EQ(feed->version.to_string(), c.version);
        } else {
            ASSERT_FALSE(feed.has_value());
            EXPECT_EQ(feed.error().message, c.error);
        }
    }
}

TEST(Feed, PackageChoice) {
    // The top-level `top` is not a usable URL on purpose: it would show up in the result if the
    // flat fields were taken while `platforms` is present. It also shows that read_feed itself
    // does not judge URLs. The deb entry has no signature, which is accepted while reading and
    // matters only when a package is chosen.
    const auto platforms = *update::read_feed(json(R"({"version": "1.0.0", "url": "top", "signature": "top",
        "platforms": {"linux-x86_64": {"url": "https://dl.example/plain", "signature": "s1"},
                      "linux-x86_64-appimage": {"url": "https://dl.example/image", "signature": "s2"},
                      "linux-x86_64-deb": {"url": "https://dl.example/deb-without-signature"},
                      "custom": {"url": "https://dl.example/c", "signature": "s3"}}})"));
    const auto only_plain = *update::read_feed(json(R"({"version": "1.0.0",
        "platforms": {"linux-x86_64": {"url": "https://dl.example/plain", "signature": "s1"}}})"));
    const auto flat = *update::read_feed(
        json(R"({"version": "1.0.0", "url": "https://dl.example/flat", "signature": "fs"})"));
    // Reading succeeds although a flat feed lacks its url or its signature; the error comes later,
    // from choose_package, and names the missing field.
    const auto flat_no_url = *update::read_feed(json(R"({"version": "1.0.0", "signature": "fs"})"));
    const auto flat_no_sig =
        *update::read_feed(json(R"({"version": "1.0.0", "url": "https://dl.example/flat"})"));
    // The keys appear in the order in which they are tried, written as a list of quoted strings.
    const std::string none_text =
        "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
        "response "
        "`platforms` object";
    struct Case {
        const char* name;
        // Points at one of the feeds above, which outlive the table.
        const update::Feed* feed;
        // When set, this key replaces the candidate list instead of going in front of it, so a key
        // that is not found is an error and not a reason to try the others. A flat feed has no
        // keys and ignores it.
        std::optional<std::string> override_key;
        update::BuildKind kind;
        std::string expected;  // url, or the error text
        bool ok;
    };
    // The deb row traces the fallback: linux-x86_64-deb exists but has no signature, so the choice
    // moves on to linux-x86_64 and its `plain` url. An unknown kind has linux-x86_64 as its single
    // candidate and so gets `plain` too, although an appimage entry is there.
    const std::vector<Case> cases = {
        {"appimage key first", &platforms, std::nullopt, update::BuildKind::appimage,
         "https://dl.example/image", true},
        {"second key", &only_plain, std::nullopt, update::BuildKind::appimage, "https://dl.example/plain",
         true},
        {"entry without signature is skipped", &platforms, std::nullopt, update::BuildKind::deb,
         "https://dl.example/plain", true},
        {"unknown kind tries one key", &platforms, std::nullopt, update::BuildKind::unknown,
         "https://dl.example/plain", true},
        {"override", &platforms, "custom"s, update::BuildKind::appimage, "https://dl.example/c", true},
        {"override missing", &platforms, "linux-arm"s, update::BuildKind::appimage,
         "the platform `linux-arm` was not found in the response `platforms` object", false},
        {"override on a flat feed", &flat, "anything"s, update::BuildKind::appimage,
         "https://dl.example/flat", true},
        {"flat", &flat, std::nullopt, update::BuildKind::appimage, "https://dl.example/flat", true},
        {"flat without url", &flat_no_url, std::nullopt, update::BuildKind::appimage,
         "the `url` field was not set on the updater response", false},
        {"flat without signature", &flat_no_sig, std::nullopt, update::BuildKind::appimage,
         "the `signature` field was not set on the updater response", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto package = update::choose_package(*c.feed, c.override_key, c.kind);
        if (c.ok) {
            ASSERT_TRUE(package.has_value()) << package.error().message;
            EXPECT_EQ(package->url, c.expected);
        } else {
            ASSERT_FALSE(package.has_value());
            EXPECT_EQ(package.error().message, c.expected);
        }
    }
    // An empty `platforms` object still counts as present. The error therefore lists the keys that
    // were tried, where a flat feed without its fields would complain about `url`.
    const auto none = update::read_feed(json(R"({"version": "1.0.0", "platforms": {}})"));
    const auto missing = update::choose_package(*none, std::nullopt, update::BuildKind::appimage);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, none_text);
    // The vector is compared in order, because its order is the order of preference: the key for
    // the package kind comes before the general one.
    EXPECT_EQ(update::candidate_platform_keys(update::BuildKind::appimage),
              (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
    EXPECT_EQ(update::candidate_platform_keys(update::BuildKind::unknown),
              (std::vector<std::string>{"linux-x86_64"}));
}

TEST(Feed, VersionRules) {
    struct Case {
        const char* current;
        const char* offered;
        bool newer_only;
        bool any_different;
    };
    // Build metadata takes part in the order here, although SemVer precedence ignores it: 1.2.3 is
    // older than 1.2.3+2, and +2 is older than +10, which a comparison as text would turn round. A
    // pre-release is older than its release. Under any_different only the row with equal versions
    // offers nothing, so a downgrade such as 1.0.0 to 0.9.9 is offered.
    const std::vector<Case> cases = {
        {"1.0.0", "1.0.1", true, true},
        {"1.0.0", "1.0.0", false, false},
        {"1.0.0", "0.9.9", false, true},
        {"1.2.3", "1.2.3+2", true, true},
        {"1.2.3+2", "1.2.3", false, true},
        {"1.2.3+2", "1.2.3+10", true, true},
        {"1.0.0-rc.1", "1.0.0", true, true},
        {"1.0.0", "1.0.0-rc.1", false, true},
        {"1.0.0-alpha", "1.0.0-beta", true, true},
    };
    for (const auto& c : cases) {
        // The first operand has to be a std::string, since two character pointers cannot be added.
        SCOPED_TRACE(std::string(c.current) + " -> " + c.offered);
        EXPECT_EQ(
            update::offers_update(update::VersionRule::newer_only, version(c.current), version(c.offered)),
            c.newer_only);
        EXPECT_EQ(
            update::offers_update(update::VersionRule::any_different, version(c.current), version(c.offered)),
            c.any_different);
    }
}

TEST(Http, ContentLengthRules) {
    // One leading plus is accepted and nothing else besides digits: no second sign, no blank or
    // tab at the end, no other bytes. The largest 64-bit value passes, and one more gives no value
    // instead of wrapping round to 0.
    const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
        {"0", 0},
        {"12345", 12345},
        {"+7", 7},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++7", std::nullopt},
        {"-1", std::nullopt},
        {"1 2", std::nullopt},
        {"12a", std::nullopt},
        {"\xc3\xa9", std::nullopt},
        {"1\t", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Optionals are compared, so a length of 0 and an unreadable length stay apart.
        EXPECT_EQ(update::parse_content_length(text), expected) << text;
    }
}

TEST(Http, HeadersAreSetByName) {
    std::vector<update::Header> headers;
    ASSERT_TRUE(update::set_header(headers, "Accept", "a").has_value());
    ASSERT_TRUE(update::set_header(headers, "X-One", "1").has_value());
    ASSERT_TRUE(update::set_header(headers, "accept", "b").has_value());
    // Names match without regard to case. Setting `accept` removes the earlier `Accept` and
    // appends the new pair with its own spelling, which is why it now comes after X-One.
    EXPECT_EQ(headers, (std::vector<update::Header>{{"X-One", "1"}, {"accept", "b"}}));
    EXPECT_TRUE(update::has_header(headers, "ACCEPT"));
    // The whole name has to match; `accept` being a prefix of this one is not enough.
    EXPECT_FALSE(update::has_header(headers, "Accept-Encoding"));

    // A line break in a value would let it start a header of its own, so CR and LF are refused, as
    // is a NUL. The explicit length 4 keeps that NUL in the string, where the plain literal would
    // end before it.
    const std::vector<std::tuple<std::string, std::string, std::string>> refused = {
        {"", "v", "invalid HTTP header name ``"},
        {"Bad Name", "v", "invalid HTTP header name `Bad Name`"},
        {"X:y", "v", "invalid HTTP header name `X:y`"},
        {"X-Ok", "line\r\nInjected: 1", "invalid HTTP header value for `X-Ok`"},
        {"X-Ok", std::string("nul\0", 4), "invalid HTTP header value for `X-Ok`"},
    };
    for (const auto& [name, value, text] : refused) {
        const auto result = update::set_header(headers, name, value);
        ASSERT_FALSE(result.has_value()) << name;
        EXPECT_EQ(result.error().message, text);
    }
    // A tab and bytes from 0x80 up are allowed in a value, so the check must not refuse everything
    // outside printable ASCII.
    EXPECT_TRUE(update::set_header(headers, "X-Tab", "a\tb \x80").has_value());
}

TEST(Http, ReasonPhrases) {
    EXPECT_EQ(update::reason_phrase(404), "Not Found");
    EXPECT_EQ(update::reason_phrase(500), "Internal Server Error");
    EXPECT_EQ(update::reason_phrase(418), "I'm a teapot");
    // A code without a known phrase gives an empty text and not an error.
    EXPECT_EQ(update::reason_phrase(299), "");
}

TEST(Http, ProxyUrls) {
    // The accepted forms show that the port is optional, that a user and password may be present
    // and that the scheme may be in capitals.
    EXPECT_TRUE(update::check_proxy_url("http://127.0.0.1:3128").has_value());
    EXPECT_TRUE(update::check_proxy_url("socks5h://proxy.example:1080").has_value());
    EXPECT_TRUE(update::check_proxy_url("HTTPS://user:pw@proxy.example").has_value());
    // Three slashes leave the host empty: `/x` is already the path.
    const auto no_host = update::check_proxy_url("http:///x");
    ASSERT_FALSE(no_host.has_value());
    const auto no_scheme = update::check_proxy_url("proxy.example:3128");
    ASSERT_FALSE(no_scheme.has_value());
    EXPECT_TRUE(no_scheme.error().message.starts_with("invalid proxy URL `proxy.example:3128`: "));
    // This URL parses well, so the refusal is about its scheme, and the message names that scheme.
    const auto ftp = update::check_proxy_url("ftp://proxy.example");
    ASSERT_FALSE(ftp.has_value());
    EXPECT_EQ(ftp.error().message, "invalid proxy URL `ftp://proxy.example`: unsupported scheme `ftp`");
}

TEST(Updater, BuildRules) {
    update::UpdateSettings settings;
    settings.pubkey = "k";
    // A key alone is not enough; the empty endpoint list is refused when the updater is built and
    // not at its first check.
    const auto empty = update::Updater::build(settings, version("1.0.0"));
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "Updater does not have any endpoints set.");

    settings.endpoints = {"https://u.example/latest.json"};
    update::UpdaterOptions bad_header;
    bad_header.headers = {{"Bad Name", "v"}};
    // Header options are checked at build time too, with the text that set_header gives for the
    // same name.
    const auto refused = update::Updater::build(settings, version("1.0.0"), bad_header);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "invalid HTTP header name `Bad Name`");

    // The executable path: the captured APPIMAGE value, else the running executable.
    ::setenv("APPIMAGE", "/opt/Zarn.AppImage", 1);
    // The value is stored outside any Updater. The variable is removed again before build runs, so
    // the path found below can only come from the captured copy and not from the environment.
    update::capture_appimage_path();
    ::unsetenv("APPIMAGE");
    const auto with_appimage = update::Updater::build(settings, version("1.0.0"));
    ASSERT_TRUE(with_appimage.has_value());
    EXPECT_EQ(with_appimage->executable_path(), "/opt/Zarn.AppImage");
    // A second capture with the variable gone clears the stored value. Without this call the next
    // build would still report the AppImage path, and so would later tests in this process.
    update::capture_appimage_path();
    const auto without = update::Updater::build(settings, version("1.0.0"));
    ASSERT_TRUE(without.has_value());
    // On Linux this link names the running binary, here the test program itself.
    EXPECT_EQ(without->executable_path(), std::filesystem::read_symlink("/proc/self/exe"));
    EXPECT_EQ(update::user_agent("0.2.6"), "zarn-updater/0.2.6");
}

}  // namespace
