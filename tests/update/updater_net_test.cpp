// The feed check and the download against a real HTTPS server on 127.0.0.1, with
// certificates from a test CA made by openssl for this run.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdlib>
#include <memory>

#include "base/semver.hpp"
#include "tests/support/glib_pool_threads.hpp"
#include "tests/support/scratch_dir.hpp"
#include "tests/support/tls/tls_server.hpp"
#include "tests/update/files_support.hpp"
#include "update/release_rules.hpp"
#include "update/updater.hpp"

namespace {

namespace fs = std::filesystem;
using zarn::test::pattern_bytes;
using zarn::test::write_bytes;
using zarn::test::write_text;
using zarn::update::Updater;
using zarn::update::UpdateRecord;
using zarn::update::UpdateSettings;

// Reads a version a test itself wrote. ASSERT_TRUE needs a void function, so a bad text is
// recorded with EXPECT_TRUE and a default SemVer is returned. The test then fails but runs on.
zarn::SemVer version(std::string_view text) {
    auto parsed = zarn::parse_semver(text);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(zarn::SemVer{});
}

// Shared ground for the feed tests: one CA, one signing key, one directory of served files and one
// long-running server with the valid certificate, made once per suite. A test writes its feed into
// root(), asks check() for it by URL and reads the outcome. Served files stay until the suite
// ends, so a test picks file names no other test uses.
class UpdaterNet : public testing::Test {
protected:
    // Builds the shared objects in order of need: the key is made inside s_keys, the server takes
    // the certificates and the root directory, and the signature needs the key. GoogleTest runs
    // this again for the suite of the derived fixture, which gives the static pointers new
    // objects.
    static void SetUpTestSuite() {
        s_certs = new zarn::test::TestCertificates;
        s_root = new zarn::test::ScratchDir;
        s_keys = new zarn::test::ScratchDir;
        s_key = new zarn::test::MinisignKey(zarn::test::make_minisign_key(s_keys->path(), "feed"));
        // Serves the root directory, so a file a test writes later can be requested without a
        // restart. Tests start further servers on the same directory when only the certificate or
        // the scheme should differ.
        s_valid = new zarn::test::TestHttpsServer(s_certs, "valid", s_root->path());
        // An offered update is checked against its signature's trusted comment before it is
        // offered, so the feeds carry a real signature (of a package no test downloads).
        write_text(s_keys->path() / "signed", "a package");
        // Kept as a static because feed() uses it as its default signature. A feed built before
        // this assignment would carry whatever the string held earlier.
        s_signature =
            zarn::test::sign_file(*s_key, s_keys->path() / "signed", zarn::test::SignatureForm::prehashed);
        // Loopback requests never go through a proxy the machine may have configured.
        ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
        ::setenv("no_proxy", "127.0.0.1,localhost", 1);
        // The throw-away CA stands in for the system's store (which the shell itself uses).
        ASSERT_TRUE(zarn::update::trust_only_authorities(s_certs->ca_file().string()).has_value());
    }
    // Frees in the reverse order of creation: the server goes before the certificates and the
    // directory it was given, and the key before the directory it was made in.
    static void TearDownTestSuite() {
        delete s_valid;
        delete s_key;
        delete s_keys;
        delete s_root;
        delete s_certs;
        // GIO's idle pool threads, which LeakSanitizer cannot always scan, end before exit.
        EXPECT_TRUE(zarn::test::end_glib_pool_threads())
            << zarn::test::glib_pool_thread_count() << " GLib pool threads still busy";
    }
    static fs::path root() { return s_root->path(); }

    // A file served at /<name>, with an optional meta description of the answer.
    static void serve(const std::string& name, std::string_view body, std::string_view meta = {}) {
        // The body and its description are two files side by side: x.json and x.json.meta.json.
        // With an empty meta nothing is removed, so a description left by an earlier call under
        // the same name would still apply.
        write_text(root() / name, body);
        if (!meta.empty()) {
            write_text(root() / (name + ".meta.json"), meta);
        }
    }
    static void serve_status(const std::string& name, int status) {
        // Writes the description alone, with no body file beside it, for answers where only the
        // status matters.
        write_text(root() / (name + ".meta.json"), "{\"status\": " + std::to_string(status) + "}");
    }

    // The smallest settings the tests need: where to ask and which key to trust. Everything else
    // keeps its default, so a test that loosens a rule sets that field on the returned copy.
    static UpdateSettings settings(std::vector<std::string> endpoints) {
        UpdateSettings s;
        s.endpoints = std::move(endpoints);
        s.pubkey = s_key->public_key_base64;
        return s;
    }

    // The usual path of a test: build an Updater for the given running version, then ask the
    // endpoints. The Result tells success from failure, and the optional inside it tells an offer
    // from no offer. The default of 1.0.0 is below the 2.0.0 most feeds here carry, so an update
    // is expected unless something else prevents it.
    static zarn::Result<std::optional<UpdateRecord>> check(std::vector<std::string> endpoints,
                                                           std::string_view current = "1.0.0",
                                                           zarn::update::UpdaterOptions options = {}) {
        auto updater = ZARN_TRY(Updater::build(settings(std::move(endpoints)), version(current), options));
        return updater.check();
    }

    // A feed offering `offered` for the AppImage key, pointing at `package_url`.
    static std::string feed(std::string_view offered,
                            const std::string& package_url = "https://example.invalid/p",
                            const std::string& signature = s_signature) {
        // The arguments are pasted into the JSON without escaping, so they must hold no quotes or
        // backslashes. A leading v in the version is passed on as it is, which the record tests
        // rely on.
        return "{\"version\": \"" + std::string(offered) +
               "\", \"notes\": \"fixes\", \"pub_date\": \"2026-01-02T03:04:05Z\", \"platforms\": "
               "{\"linux-x86_64-appimage\": {\"url\": \"" +
               package_url + "\", \"signature\": \"" + signature + "\"}}}";
    }

    // A signed package served at /<name>; returns its signature text.
    static std::string serve_package(const std::string& name, const std::vector<std::uint8_t>& bytes,
                                     std::string_view meta = {}) {
        // The signature is made over the bytes on disk, whatever the description makes the server
        // announce. A package with a false length therefore still has a true signature, and a
        // refusal comes from the length.
        write_bytes(root() / name, bytes);
        if (!meta.empty()) {
            write_text(root() / (name + ".meta.json"), meta);
        }
        return zarn::test::sign_file(*s_key, root() / name, zarn::test::SignatureForm::prehashed);
    }

    // Plain pointers, so that TearDownTestSuite decides when the objects end rather than the order
    // of static destruction at exit.
    static inline zarn::test::TestCertificates* s_certs = nullptr;
    static inline zarn::test::ScratchDir* s_root = nullptr;
    static inline zarn::test::ScratchDir* s_keys = nullptr;
    static inline zarn::test::MinisignKey* s_key = nullptr;
    static inline zarn::test::TestHttpsServer* s_valid = nullptr;
    static inline std::string s_signature;
};

TEST_F(UpdaterNet, CertificatesAreChecked) {
    serve("cert-feed.json", feed("2.0.0"));
    // One certificate and what the check should make of it; text is read for refusals only.
    struct Case {
        const char* cert;
        bool ok;
        const char* text;  // a part of the refusal
    };
    const std::vector<Case> cases = {
        {"valid", true, ""},
        {"self-signed", false, "the certificate's issuer is not trusted"},
        {"wrong-host", false, "the certificate does not match the host name 127.0.0.1"},
        {"expired", false, "the certificate has expired"},
    };
    // Each pass starts its own server on the same directory. The feed is the same each time, so
    // the certificate alone decides the outcome.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cert);
        zarn::test::TestHttpsServer server(s_certs, c.cert, root());
        const auto result = check({server.url("/cert-feed.json")});
        if (c.ok) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            ASSERT_TRUE(result->has_value());
            EXPECT_EQ((*result)->version, "2.0.0");
        } else {
            ASSERT_FALSE(result.has_value());
            // The reason is searched for inside the message, while the next check pins its
            // beginning: the message must also name the URL that failed, so that a user with
            // several endpoints can tell them apart.
            EXPECT_NE(result.error().message.find(c.text), std::string::npos) << result.error().message;
            EXPECT_TRUE(result.error().message.starts_with("request to " + server.url("/cert-feed.json")))
                << result.error().message;
        }
    }
}

TEST_F(UpdaterNet, TheSslCertVariablesAreNotRead) {
    serve("store-feed.json", feed("2.0.0"));
    // Another TLS library's variables name no store of this client: an unreadable one changes
    // nothing, and the process environment is never written.
    ::setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
    ::setenv("SSL_CERT_DIR", "/nonexistent", 1);
    const auto accepted = check({s_valid->url("/store-feed.json")});
    EXPECT_TRUE(accepted.has_value()) << accepted.error().message;
    // The value set above must still be there after the check: the client neither reads the
    // variable nor replaces it.
    EXPECT_STREQ(std::getenv("SSL_CERT_FILE"), "/nonexistent/ca.pem");
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    // The same request with the variables gone. They must still be unset afterwards, which shows
    // that the client does not set them for its own use either.
    EXPECT_TRUE(check({s_valid->url("/store-feed.json")}).has_value());
    EXPECT_EQ(std::getenv("SSL_CERT_FILE"), nullptr);
    EXPECT_EQ(std::getenv("SSL_CERT_DIR"), nullptr);
}

TEST_F(UpdaterNet, InvalidCertificatesAreAcceptedOnlyWhenTheSettingsSaySo) {
    serve("lax-feed.json", feed("2.0.0"));
    zarn::test::TestHttpsServer self_signed(s_certs, "self-signed", root());
    zarn::test::TestHttpsServer wrong_host(s_certs, "wrong-host", root());
    // These settings go straight to Updater::build, since the check() helper makes its own and has
    // no way to pass the two certificate switches.
    auto lax_certs = settings({self_signed.url("/lax-feed.json")});
    lax_certs.dangerous_accept_invalid_certs = true;
    auto updater = Updater::build(lax_certs, version("1.0.0"));
    ASSERT_TRUE(updater.has_value());
    const auto accepted = updater->check();
    EXPECT_TRUE(accepted.has_value()) << accepted.error().message;

    // The reverse pairing: this server's certificate is for another host, and the host-name switch
    // alone is enough to accept it.
    auto lax_names = settings({wrong_host.url("/lax-feed.json")});
    lax_names.dangerous_accept_invalid_hostnames = true;
    auto by_name = Updater::build(lax_names, version("1.0.0"));
    ASSERT_TRUE(by_name.has_value());
    const auto name_accepted = by_name->check();
    EXPECT_TRUE(name_accepted.has_value()) << name_accepted.error().message;

    // The host-name setting forgives the name only: the chain must hold in every other way.
    for (const char* cert : {"self-signed", "expired"}) {
        SCOPED_TRACE(cert);
        zarn::test::TestHttpsServer server(s_certs, cert, root());
        auto names_only = settings({server.url("/lax-feed.json")});
        // The name switch is set but the certificate fails for another reason, so the check must
        // still refuse. Only the start of the message is compared, up to the reason.
        names_only.dangerous_accept_invalid_hostnames = true;
        const auto refused = Updater::build(names_only, version("1.0.0"))->check();
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(
            refused.error().message.starts_with("request to " + server.url("/lax-feed.json") + " failed: "))
            << refused.error().message;
    }
}

TEST_F(UpdaterNet, EndpointRules) {
    serve("rules-ok.json", feed("2.0.0"));
    serve("rules-204.json", "", R"({"status": 204})");
    // Answered without a special status, but the body is not JSON. This differs from a bad status:
    // it ends the check even when another endpoint follows.
    serve("rules-html.json", "<!doctype html><p>maintenance</p>");
    serve_status("rules-500.json", 500);
    serve_status("rules-404.json", 404);
    // Valid JSON whose version cannot be parsed. It tests the feed reader rather than the JSON
    // reader, and here the next endpoint is still tried.
    serve("rules-badfeed.json", R"({"version": "not a version"})");
    // 3xx answers that are final: nothing to follow, so they count like any other status.
    serve_status("rules-304.json", 304);
    serve_status("rules-302.json", 302);
    write_text(root() / "rules-302-empty.json.meta.json", R"({"status": 302, "headers": {"Location": ""}})");
    // Bodies past the feed cap: announced, and endless without a length.
    serve("rules-huge.json", feed("2.0.0"), R"({"content_length": 4000000000})");
    // Starts like a real feed but never closes its string, and no length is announced. The cap has
    // to stop it by counting the bytes as they arrive.
    serve("rules-endless.json", "{\"version\": \"", R"({"no_length": true, "endless": true})");
    serve("rules-relative.json", feed("2.0.0", "/downloads/p"));
    // The Windows entry has a URL that is not http(s). It must not spoil the feed for this build,
    // which uses the linux-x86_64-appimage entry beside it.
    serve("rules-shared.json",
          R"({"version": "2.0.0", "platforms": {"windows-x86_64": {"url": "ms-appinstaller:?source=x", )"
          R"("signature": "c2ln"}, "linux-x86_64-appimage": {"url": "https://example.invalid/p", )"
          R"("signature": ")" +
              s_signature + R"("}}})");
    // Without certificates the server speaks plain HTTP. It is the target of the forbidden step
    // down from https and the start of the allowed step up to it.
    zarn::test::TestHttpsServer plain(nullptr, "", root());
    write_text(root() / "rules-to-http.json.meta.json",
               R"({"status": 302, "headers": {"Location": ")" + plain.url("/rules-ok.json") + R"("}})");
    // Redirects to itself, so the client only leaves the loop through its own limit of 10
    // redirects.
    write_text(root() / "rules-loop.json.meta.json",
               R"({"status": 302, "headers": {"Location": "/rules-loop.json"}})");
    write_text(root() / "rules-to-ftp.json.meta.json",
               R"({"status": 301, "headers": {"Location": "ftp://127.0.0.1/rules-ok.json"}})");
    write_text(root() / "rules-to-https.json.meta.json",
               R"({"status": 307, "headers": {"Location": ")" + s_valid->url("/rules-ok.json") + R"("}})");
    // The feed cap is 1 MiB: 1024 * 1024 = 1048576. The announced and the endless body must give
    // the same text, whichever way the cap was noticed.
    const std::string too_large = "The update feed is larger than the limit of 1048576 bytes.";
    // Ports nobody listens on, so the connection itself fails and no HTTP status exists. The
    // addresses are built beforehand because the expected message quotes the URL.
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(zarn::test::unused_loopback_port()) + "/x.json";
    const std::string refused_https =
        "https://127.0.0.1:" + std::to_string(zarn::test::unused_loopback_port()) + "/x.json";

    // The endpoints are tried in the order listed. The enumerators of the unnamed enum are reached
    // as Case::update and so on, and text is compared only for Case::error.
    struct Case {
        const char* name;
        std::vector<std::string> endpoints;
        enum { update, none, error } outcome;
        std::string text;  // the error text, or a part of it when `prefix` is set
        bool prefix = false;
    };
    // The rows fix how endpoints combine. A 204 ends the check without an update, and a body that
    // is not JSON ends it with an error. A failed connection, another status, an unusable feed or
    // one past the cap moves on to the next endpoint. If none delivers, the failure with a cause
    // of its own is reported even when a mere status came after it: connection error then 404
    // gives the connection error. With nothing but bad statuses the general text is given.
    const std::vector<Case> cases = {
        {"204 ends the check",
         {s_valid->url("/rules-204.json"), s_valid->url("/rules-ok.json")},
         Case::none,
         ""},
        {"html body",
         {s_valid->url("/rules-html.json"), s_valid->url("/rules-ok.json")},
         Case::error,
         "error decoding response body: ",
         true},
        {"500 at the only endpoint",
         {s_valid->url("/rules-500.json")},
         Case::error,
         "Could not fetch a valid release JSON from the remote"},
        {"404 then a feed",
         {s_valid->url("/rules-404.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
        {"connection error then 404",
         {refused_https, s_valid->url("/rules-404.json")},
         Case::error,
         "request to " + refused_https + " failed: ",
         true},
        {"connection error then a feed", {refused, s_valid->url("/rules-ok.json")}, Case::update, ""},
        {"bad feed then nothing",
         {s_valid->url("/rules-badfeed.json"), s_valid->url("/rules-404.json")},
         Case::error,
         "invalid semantic version \"not a version\"",
         true},
        {"bad feed then a feed",
         {s_valid->url("/rules-badfeed.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
        {"304 then a feed",
         {s_valid->url("/rules-304.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
        {"302 without Location then a feed",
         {s_valid->url("/rules-302.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
        {"302 with an empty Location then a feed",
         {s_valid->url("/rules-302-empty.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
        {"304 at the only endpoint",
         {s_valid->url("/rules-304.json")},
         Case::error,
         "Could not fetch a valid release JSON from the remote"},
        {"announced past the cap", {s_valid->url("/rules-huge.json")}, Case::error, too_large},
        {"announced past the cap then a feed",
         {s_valid->url("/rules-huge.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
        {"endless body", {s_valid->url("/rules-endless.json")}, Case::error, too_large},
        {"redirect from https to http",
         {s_valid->url("/rules-to-http.json")},
         Case::error,
         "request to " + s_valid->url("/rules-to-http.json") + " failed: it was redirected to " +
             plain.url("/rules-ok.json") + ", which is not https"},
        {"redirect loop",
         {s_valid->url("/rules-loop.json")},
         Case::error,
         "request to " + s_valid->url("/rules-loop.json") + " failed: more than 10 redirects"},
        {"redirect from http to ftp",
         {plain.url("/rules-to-ftp.json")},
         Case::error,
         "request to " + plain.url("/rules-to-ftp.json") +
             " failed: it was redirected to ftp://127.0.0.1/rules-ok.json: unsupported scheme `ftp`"},
        {"redirect from http to https", {plain.url("/rules-to-https.json")}, Case::update, ""},
        {"package url not absolute",
         {s_valid->url("/rules-relative.json")},
         Case::error,
         "the package `url` of the updater response is not an absolute http(s) URL: /downloads/p"},
        {"bad entry for another platform beside a good one",
         {s_valid->url("/rules-shared.json")},
         Case::update,
         ""},
        {"package url not absolute then a feed",
         {s_valid->url("/rules-relative.json"), s_valid->url("/rules-ok.json")},
         Case::update,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check(c.endpoints);
        switch (c.outcome) {
            case Case::update:
                ASSERT_TRUE(result.has_value()) << result.error().message;
                // The outer Result only says the check went through. This second test makes sure
                // an update is inside before it is dereferenced.
                ASSERT_TRUE(result->has_value());
                EXPECT_EQ((*result)->version, "2.0.0");
                break;
            case Case::none:
                ASSERT_TRUE(result.has_value()) << result.error().message;
                // Success with an empty optional: "no update" must stay distinct from a failed
                // check.
                EXPECT_FALSE(result->has_value());
                break;
            case Case::error:
                ASSERT_FALSE(result.has_value());
                if (c.prefix) {
                    EXPECT_TRUE(result.error().message.starts_with(c.text)) << result.error().message;
                } else {
                    // Where the whole text is known it is compared exactly. Prefixes are for
                    // messages that end in words from another layer, such as the JSON reader or
                    // the network.
                    EXPECT_EQ(result.error().message, c.text);
                }
                break;
        }
    }
}

TEST_F(UpdaterNet, FeedContentsMakeTheRecord) {
    // Both spellings must come out as 1.2.3: however many v letters lead the version, the record
    // holds the bare number.
    serve("feed-v.json", feed("v1.2.3"));
    serve("feed-vv.json", feed("vv1.2.3"));
    // The flat form of a feed: name in place of version, and url and signature at the top level
    // without a platforms object. Notes and date are left out on purpose, so their fields must
    // stay empty.
    serve("feed-flat.json",
          R"({"name": "v3.0.0-rc.1+b7", "url": "https://example.invalid/flat", "signature": ")" +
              s_signature + "\"}");
    // Has only the plain linux-x86_64 key. The AppImage key is looked up first, so this feed is
    // usable only through the second one.
    serve(
        "feed-second-key.json",
        R"({"version": "2.0.0", "platforms": {"linux-x86_64": {"url": "https://example.invalid/second", "signature": ")" +
            s_signature + "\"}}}");
    // Offers the version that is already running and has no Linux entry. The failed platform
    // lookup must win over "nothing newer", so the check gives an error and not an empty success.
    serve(
        "feed-other-platform.json",
        R"({"version": "1.0.0", "platforms": {"darwin-aarch64": {"url": "https://example.invalid/mac", "signature": ")" +
            s_signature + "\"}}}");

    for (const char* name : {"/feed-v.json", "/feed-vv.json"}) {
        SCOPED_TRACE(name);
        const auto result = check({s_valid->url(name)});
        ASSERT_TRUE(result.has_value()) << result.error().message;
        ASSERT_TRUE(result->has_value());
        // Two layers are opened here: the first star takes the optional out of the Result, the
        // second takes the record out of the optional. Both were asserted above.
        const UpdateRecord& record = **result;
        EXPECT_EQ(record.version, "1.2.3");
        EXPECT_EQ(record.current_version, "1.0.0");
        EXPECT_EQ(record.body, "fixes");
        ASSERT_TRUE(record.date.has_value());
        EXPECT_EQ(*zarn::format_rfc3339(*record.date), "2026-01-02T03:04:05Z");
        EXPECT_EQ(record.download_url, "https://example.invalid/p");
        // The signature must arrive unchanged, because the download verifies the package against
        // this very text.
        EXPECT_EQ(record.signature, s_signature);
        EXPECT_EQ(record.raw_json.at("notes").as_string(), "fixes");
    }

    const auto flat = check({s_valid->url("/feed-flat.json")});
    ASSERT_TRUE(flat.has_value()) << flat.error().message;
    ASSERT_TRUE(flat->has_value());
    // Only the leading v is dropped. The pre-release part rc.1 and the build part b7 are kept.
    EXPECT_EQ((*flat)->version, "3.0.0-rc.1+b7");
    EXPECT_EQ((*flat)->download_url, "https://example.invalid/flat");
    EXPECT_FALSE((*flat)->date.has_value());
    EXPECT_FALSE((*flat)->body.has_value());

    const auto second = check({s_valid->url("/feed-second-key.json")});
    ASSERT_TRUE(second.has_value()) << second.error().message;
    ASSERT_TRUE(second->has_value());
    EXPECT_EQ((*second)->download_url, "https://example.invalid/second");

    // The running version is offered, but this build has no entry: the check fails anyway.
    const auto missing = check({s_valid->url("/feed-other-platform.json")});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in "
              "the response `platforms` object");

    // The override replaces the detected platform in the lookup, so the feed that failed just
    // above now yields its darwin-aarch64 entry. Running 0.9.0 against the offered 1.0.0 satisfies
    // the any_different rule.
    zarn::update::UpdaterOptions mac;
    mac.platform_override = "darwin-aarch64";
    mac.version_rule = zarn::update::VersionRule::any_different;
    const auto overridden = check({s_valid->url("/feed-other-platform.json")}, "0.9.0", mac);
    ASSERT_TRUE(overridden.has_value()) << overridden.error().message;
    ASSERT_TRUE(overridden->has_value());
    EXPECT_EQ((*overridden)->download_url, "https://example.invalid/mac");
}

// What the feed offers must be what was signed, and a staged release reaches only the
// installations inside it: both decided by the check, before anything is downloaded.
TEST_F(UpdaterNet, TheSignedVersionAndTheRolloutDecideTheOffer) {
    write_text(root() / "old-package", "a package with a known hole");
    // The trusted comment is set by hand, with tab-separated fields, so that the signed version is
    // 0.2.7 whatever a feed claims. It is a real signature by the right key, so a refusal can only
    // come from comparing the versions.
    const auto relabelled =
        zarn::test::sign_file(*s_key, root() / "old-package", zarn::test::SignatureForm::prehashed,
                              "timestamp:1\tfile:Zarn-0.2.7.AppImage\tversion:0.2.7\thashed");
    serve("relabelled.json", feed("0.3.0", "https://example.invalid/p", relabelled));
    serve("relabelled-v.json", feed("v0.2.7", "https://example.invalid/p", relabelled));
    // 0.3.0 is newer than 0.2.6, so the feed would be offered, but the signature says 0.2.7. Both
    // versions appear in the message.
    const auto refused = check({s_valid->url("/relabelled.json")}, "0.2.6");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "The update's signature is for version 0.2.7, but the feed offers version 0.3.0");
    // The feed says v0.2.7 and the signature 0.2.7. They count as equal, so the comparison uses
    // the parsed version and not the text.
    const auto honest = check({s_valid->url("/relabelled-v.json")}, "0.2.6");
    ASSERT_TRUE(honest.has_value()) << honest.error().message;
    ASSERT_TRUE(honest->has_value());
    EXPECT_EQ((*honest)->version, "0.2.7");
    // Not newer: nothing is offered and nothing is refused, as before.
    const auto same = check({s_valid->url("/relabelled.json")}, "0.3.0");
    ASSERT_TRUE(same.has_value()) << same.error().message;
    EXPECT_FALSE(same->has_value());

    // An installation whose bucket for 2.0.0 is known: the percent just above it offers, the
    // percent equal to it does not, 0 offers nobody and 100 everybody.
    const std::string id = "00112233445566778899aabbccddeeff";
    // Computed with the updater's own function instead of written down, so the rows below follow
    // it. An installation is inside the rollout when its bucket is less than the percentage.
    const auto bucket = zarn::update::rollout_bucket(id, version("2.0.0"));
    // Counts how often the identifier was wanted. The three rows below 100 ask for it: 0, bucket
    // and bucket + 1. The row with 100 and the three unreadable values do not. The total of 3 thus
    // needs bucket + 1 to stay under 100, so look at the bucket again after changing the
    // identifier or the version.
    int asked = 0;
    zarn::update::UpdaterOptions options;
    // The counter is captured by reference and must outlive the options; the identifier is copied.
    options.installation_id = [&asked, id] {
        ++asked;
        return id;
    };
    // The percentage goes in as raw JSON text, so a row can also supply a value of the wrong type:
    // the row with quotes around 10 becomes a JSON string, not a number.
    const auto staged = [](const std::string& percent) {
        return "{\"version\": \"2.0.0\", \"rollout_percent\": " + percent +
               ", \"platforms\": {\"linux-x86_64\": {\"url\": \"https://example.invalid/p\", \"signature\": "
               "\"" +
               s_signature + "\"}}}";
    };
    const std::vector<std::pair<std::string, bool>> rows = {
        {"0", false},
        {std::to_string(bucket), false},
        {std::to_string(bucket + 1), true},
        {"100", true},
        // Out of range or not a number: read as absent, the update is offered to all.
        {"-5", true},
        {"250", true},
        {"\"10\"", true},
    };
    for (const auto& [percent, offered] : rows) {
        SCOPED_TRACE(percent);
        // The same file is overwritten on each pass, so every check sees the percentage of its own
        // row.
        serve("staged.json", staged(percent));
        const auto result = check({s_valid->url("/staged.json")}, "1.0.0", options);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(result->has_value(), offered);
        if (*result) {
            // The raw feed is kept whole, a percentage the reader refused included.
            EXPECT_EQ(boost::json::serialize((*result)->raw_json.at("rollout_percent")), percent);
        }
    }
    // The identifier is asked for only by a staged release (below 100), and never sent.
    EXPECT_EQ(asked, 3);
    // The identifier must stay on the machine: it may not appear in a URL or a header of any
    // logged request.
    for (const auto& request : s_valid->logged_requests()) {
        EXPECT_EQ(request.find(id), std::string::npos) << request;
    }

    // Outside the rollout, even a relabelled package is simply not offered.
    serve("staged-relabelled.json",
          "{\"version\": \"0.3.0\", \"rollout_percent\": 0, \"url\": \"https://example.invalid/p\", "
          "\"signature\": \"" +
              relabelled + "\"}");
    // The feed says 0.3.0 over a signature for 0.2.7, which was an error above. With 0 percent the
    // result is an empty success, so the rollout is decided before the signature's version is
    // compared.
    const auto hidden = check({s_valid->url("/staged-relabelled.json")}, "0.2.6", options);
    ASSERT_TRUE(hidden.has_value()) << hidden.error().message;
    EXPECT_FALSE(hidden->has_value());
}

TEST_F(UpdaterNet, RequestsCarryAcceptUserAgentHeadersAndPlaceholders) {
    serve("hdr-feed.json", feed("2.0.0"));
    zarn::update::UpdaterOptions options;
    // The two names differ only in case and therefore mean one header. The later entry wins, and
    // beta must not show up in the request at all.
    options.headers = {{"X-Channel", "beta"}, {"x-channel", "stable"}};
    options.platform_override = "linux-x86_64-appimage";
    // All four placeholders are in the query. The running version has a plus sign, which must be
    // sent as %2B because a bare plus in a query is commonly read as a space.
    const auto result = check(
        {s_valid->url("/hdr-feed.json?v={{current_version}}&t={{target}}&a={{arch}}&b={{bundle_type}}")},
        "1.0.0+build.5", options);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    const auto requests = s_valid->logged_requests();
    // Must stop the test when the log is empty, because back() on an empty vector is undefined.
    ASSERT_FALSE(requests.empty());
    const std::string& last = requests.back();
    EXPECT_NE(last.find("\"/hdr-feed.json?v=1.0.0%2Bbuild.5&t=linux-x86_64-appimage&a=x86_64&b=appimage\""),
              std::string::npos)
        << last;
    EXPECT_NE(last.find("\"Accept\": \"application/json\""), std::string::npos) << last;
    // In a header the version stands as it is. The percent-encoding belongs to the URL alone.
    EXPECT_NE(last.find("\"User-Agent\": \"zarn-updater/1.0.0+build.5\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"x-channel\": \"stable\""), std::string::npos) << last;
    EXPECT_EQ(last.find("beta"), std::string::npos) << last;

    // A caller's own Accept must replace the default, not join it. The last check can tell the two
    // apart: application/json with its closing quote is not part of application/vnd.zarn+json.
    options.headers = {{"Accept", "application/vnd.zarn+json"}};
    ASSERT_TRUE(check({s_valid->url("/hdr-feed.json")}, "1.0.0", options).has_value());
    const std::string own_accept = s_valid->logged_requests().back();
    EXPECT_NE(own_accept.find("\"Accept\": \"application/vnd.zarn+json\""), std::string::npos) << own_accept;
    EXPECT_EQ(own_accept.find("application/json\""), std::string::npos) << own_accept;
}

TEST_F(UpdaterNet, AnUnusableProxyEndsTheCheck) {
    serve("proxy-feed.json", feed("2.0.0"));
    zarn::update::UpdaterOptions options;
    // The scheme alone makes this proxy unusable, so the check ends with a text that names the
    // proxy. The endpoint itself would work, as the second half of the test shows.
    options.proxy = "ftp://127.0.0.1:1";
    const auto result = check({s_valid->url("/proxy-feed.json")}, "1.0.0", options);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "invalid proxy URL `ftp://127.0.0.1:1`: unsupported scheme `ftp`");
    // With the no-proxy switch the proxy is not used at all.
    options.no_proxy = true;
    EXPECT_TRUE(check({s_valid->url("/proxy-feed.json")}, "1.0.0", options).has_value());
}

TEST_F(UpdaterNet, APageProxyCarriesEveryRequestOrEndsItWithAText) {
    serve("via-feed.json", feed("2.0.0"));
    zarn::test::ScratchDir logs;
    zarn::test::TestHttpsServer plain(nullptr, "", root());
    const std::string https_url = s_valid->url("/via-feed.json");
    const std::string http_url = plain.url("/via-feed.json");
    struct Case {
        const char* mode;
        std::string endpoint;
        std::string carried;  // the proxy's line for the request, or empty
        std::string text;     // the error, or empty when the check succeeds
        bool prefix = false;
    };
    // An https request reaches the proxy as CONNECT with host and port, since the proxy only
    // tunnels the encrypted bytes. A plain http request reaches it as GET with the full URL. The
    // refuse and hang rows must end in an error: the client may not fall back to a direct
    // connection, which would succeed here.
    const std::vector<Case> cases = {
        {"forward", https_url, "CONNECT 127.0.0.1:" + std::to_string(s_valid->port()), ""},
        {"forward", http_url, "GET " + http_url, ""},
        {"refuse", https_url, "", "request to " + https_url + " failed: ", true},
        {"hang", https_url, "", "request to " + https_url + " failed: the request timed out after 800 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + c.endpoint);
        zarn::test::TestProxy proxy(c.mode, logs.path() / (std::string(c.mode) + ".log"));
        zarn::update::UpdaterOptions options;
        options.proxy = proxy.url();
        // Applies to each row, but it is the hanging proxy that runs into it. The number is
        // repeated in that row's expected text, so change both together.
        options.timeout = std::chrono::milliseconds(800);
        const auto result = check({c.endpoint}, "1.0.0", options);
        if (c.text.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_TRUE(result->has_value());
            const auto carried = proxy.carried();
            // Searches the whole list instead of its last entry. Both forward rows use the same
            // log file name, so the position of a line says nothing.
            EXPECT_NE(std::find(carried.begin(), carried.end(), c.carried), carried.end())
                << (carried.empty() ? "nothing" : carried.back());
        } else {
            ASSERT_FALSE(result.has_value());
            if (c.prefix) {
                EXPECT_TRUE(result.error().message.starts_with(c.text)) << result.error().message;
            } else {
                EXPECT_EQ(result.error().message, c.text);
            }
        }
    }
}

TEST_F(UpdaterNet, TimeOutLimitsTheRequest) {
    // A listener that accepts and never answers: the TLS handshake waits until the time-out.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The test never calls accept. The kernel completes the TCP connection from the backlog, so
    // the client connects and then waits for a TLS answer that does not come. A backlog of 4 has
    // room for the two requests made here.
    ASSERT_EQ(::listen(fd, 4), 0);
    // Overwrites the address with the one really bound, which is how the chosen port gets into the
    // URL.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/slow.json";
    zarn::update::UpdaterOptions options;
    // Zero is a limit too, not "no limit".
    for (const int milliseconds : {300, 0}) {
        SCOPED_TRACE(milliseconds);
        options.timeout = std::chrono::milliseconds(milliseconds);
        const auto result = check({url}, "1.0.0", options);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "request to " + url + " failed: the request timed out after " +
                                              std::to_string(milliseconds) + " ms");
    }
    ::close(fd);
}

// Adds the download side to the shared set-up. Records are made by hand instead of by a check, so
// a test can pair any package with any signature.
class Download : public UpdaterNet {
protected:
    // A record as a check would make it, for a package at `path` on the valid server.
    static UpdateRecord record_for(const std::string& path, std::string signature) {
        UpdateRecord record;
        record.current_version = "1.0.0";
        record.version = "2.0.0";
        record.download_url = s_valid->url(path);
        record.signature = std::move(signature);
        // The download takes the public key and the size cap from the settings inside the record.
        // The endpoint is only there to fill them: no file of that name is served.
        record.request.settings = settings({s_valid->url("/unused.json")});
        return record;
    }

    // What the callbacks reported. Entry i of chunks and entry i of totals come from the same
    // call.
    struct Progress {
        std::vector<std::size_t> chunks;
        std::vector<std::optional<std::uint64_t>> totals;
        int finished = 0;
    };
    // Runs the download with callbacks that write into progress, which is captured by reference
    // and is read once the call has returned. A failed download leaves what was reported up to
    // then, so tests can also check how far it came.
    static zarn::Result<std::vector<std::uint8_t>> fetch(const UpdateRecord& record, Progress& progress) {
        return zarn::update::download(
            record,
            [&](std::size_t chunk, std::optional<std::uint64_t> total) {
                progress.chunks.push_back(chunk);
                progress.totals.push_back(total);
            },
            [&] { ++progress.finished; });
    }
};

TEST_F(Download, WithAndWithoutContentLength) {
    // 3 << 20 is 3145728 bytes, below the default package cap and well above the feed cap of
    // 1048576, so the two limits must be separate.
    const auto bytes = pattern_bytes(3 << 20, 2);
    struct Case {
        const char* name;
        const char* meta;
        std::optional<std::uint64_t> total;
    };
    const std::vector<Case> cases = {
        {"with length", "", bytes.size()},
        {"without length", R"({"no_length": true})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own file name. Under a shared name the description of one row could
        // act on the other.
        const std::string name = std::string("pkg-") + (c.total ? "len" : "nolen") + ".AppImage";
        const std::string signature = serve_package(name, bytes, c.meta);
        Progress progress;
        const auto result = fetch(record_for("/" + name, signature), progress);
        ASSERT_TRUE(result.has_value()) << result.error().message;
        EXPECT_EQ(*result, bytes);
        EXPECT_EQ(progress.finished, 1);
        ASSERT_FALSE(progress.chunks.empty());
        std::size_t sum = 0;
        for (std::size_t i = 0; i < progress.chunks.size(); ++i) {
            // The callback gives the size of each piece and not a running total, so the pieces
            // must add up to the whole package. The total is repeated with every piece, and stays
            // empty when the server announced none.
            sum += progress.chunks[i];
            EXPECT_EQ(progress.totals[i], c.total);
        }
        EXPECT_EQ(sum, bytes.size());
        const std::string request = s_valid->logged_requests().back();
        EXPECT_NE(request.find("\"Accept\": \"application/octet-stream\""), std::string::npos) << request;
    }
}

TEST_F(Download, FollowsRedirectsToThePackage) {
    const auto bytes = pattern_bytes(50000, 8);
    const std::string signature = serve_package("pkg-target.AppImage", bytes);
    // The first address has only a description and no package. Its relative Location is resolved
    // against the same server, and the signature is the one of the target's bytes.
    write_text(root() / "pkg-moved.AppImage.meta.json",
               R"({"status": 302, "headers": {"Location": "/pkg-target.AppImage"}})");
    Progress progress;
    const auto result = fetch(record_for("/pkg-moved.AppImage", signature), progress);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(*result, bytes);
    // The announced total is the final response's.
    ASSERT_FALSE(progress.totals.empty());
    // 50000, the size of the package itself: a progress bar must not take its total from the
    // redirect answer.
    EXPECT_EQ(progress.totals.front(), bytes.size());
}

TEST_F(Download, FailuresGiveTheirTexts) {
    const auto bytes = pattern_bytes(100000, 4);
    const std::string signature = serve_package("pkg-good.AppImage", bytes);
    auto tampered = bytes;
    // Flips every bit of one byte. The length stays 100000, so neither the size nor the transfer
    // gives the change away, only the signature.
    tampered[500] ^= 0xFF;
    write_bytes(root() / "pkg-tampered.AppImage", tampered);
    serve_status("pkg-gone.AppImage", 404);
    serve_status("pkg-teapot.AppImage", 418);
    serve("pkg-empty.AppImage", "");

    zarn::test::ScratchDir other_keys;
    const auto other = zarn::test::make_minisign_key(other_keys.path(), "other");
    // A correct signature of the right file by a key the settings do not name. It must be told
    // apart from a damaged package, so it has a text of its own.
    const std::string other_signature =
        zarn::test::sign_file(other, root() / "pkg-good.AppImage", zarn::test::SignatureForm::prehashed);

    struct Case {
        const char* name;
        std::string path;
        std::string signature;
        std::string text;
        int finished;
    };
    // finished marks the end of the transfer, not of the verification. A bad status stops before
    // that, so the count is 0. A tampered, empty or wrongly signed package was received in full,
    // so the count is 1 although the result is an error.
    const std::vector<Case> cases = {
        {"404", "/pkg-gone.AppImage", signature, "`Download request failed with status: 404 Not Found`", 0},
        {"418", "/pkg-teapot.AppImage", signature, "`Download request failed with status: 418 I'm a teapot`",
         0},
        {"tampered", "/pkg-tampered.AppImage", signature, "The signature verification failed", 1},
        {"empty body", "/pkg-empty.AppImage", signature, "The signature verification failed", 1},
        {"other key", "/pkg-good.AppImage", other_signature,
         "The signature was created with a different key than the one provided", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Progress progress;
        const auto result = fetch(record_for(c.path, c.signature), progress);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, c.text);
        EXPECT_EQ(progress.finished, c.finished);
    }
}

TEST_F(Download, CapsAndRedirectsToHttpGiveTheirTexts) {
    const auto bytes = pattern_bytes(100000, 5);
    const std::string signature = serve_package("pkg-capped.AppImage", bytes);
    // The body has 100000 bytes but the answer announces 4000000000, so a refusal for size can
    // only come from the announcement.
    serve_package("pkg-claims-4gb.AppImage", bytes, R"({"content_length": 4000000000})");
    serve_package("pkg-endless.AppImage", bytes, R"({"no_length": true, "endless": true})");
    zarn::test::TestHttpsServer plain(nullptr, "", root());
    write_text(root() / "pkg-to-http.AppImage.meta.json",
               R"({"status": 302, "headers": {"Location": ")" + plain.url("/pkg-capped.AppImage") + R"("}})");
    const auto larger = [](std::uint64_t cap) {
        return "The update package is larger than the limit of " + std::to_string(cap) + " bytes.";
    };
    struct Case {
        const char* name;
        std::string path;
        std::uint64_t cap;
        std::string text;  // empty: the download succeeds
    };
    const std::uint64_t size = bytes.size();
    // The cap itself is still allowed: a package of 100000 bytes passes with a cap of 100000 and
    // is refused with 99999. The endless row uses a cap of 1 << 20 = 1048576 so that it is reached
    // quickly.
    const std::vector<Case> cases = {
        {"exactly the cap", "/pkg-capped.AppImage", size, ""},
        {"one byte past the cap", "/pkg-capped.AppImage", size - 1, larger(size - 1)},
        // Refused from the announced length alone, before any memory is set aside for it.
        {"4 GB announced", "/pkg-claims-4gb.AppImage", zarn::update::k_default_max_package_bytes,
         larger(zarn::update::k_default_max_package_bytes)},
        {"endless body", "/pkg-endless.AppImage", std::uint64_t{1} << 20, larger(std::uint64_t{1} << 20)},
        {"redirect from https to http", "/pkg-to-http.AppImage", zarn::update::k_default_max_package_bytes,
         "request to " + s_valid->url("/pkg-to-http.AppImage") + " failed: it was redirected to " +
             plain.url("/pkg-capped.AppImage") + ", which is not https"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row gets the signature of pkg-capped.AppImage. That is enough, because the row
        // that succeeds downloads exactly that file and the others end before a signature is
        // looked at.
        auto record = record_for(c.path, signature);
        record.request.settings.max_package_bytes = c.cap;
        // Without a working cap the endless body would never end: a failure, not a hang.
        record.request.timeout = std::chrono::seconds(60);
        Progress progress;
        const auto result = fetch(record, progress);
        if (c.text.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, bytes);
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().message, c.text);
            // A package over the cap or behind a refused redirect is never complete, so the end of
            // the transfer must not be reported.
            EXPECT_EQ(progress.finished, 0);
        }
    }
}

TEST_F(Download, DownloadAndInstallReplacesTheAppImage) {
    zarn::test::ScratchDir apps;
    const fs::path app = apps.path() / "Zarn.AppImage";
    // The old AppImage differs from the new one in size and content (1000 against 200000 bytes),
    // so a file left untouched or only partly overwritten would be noticed.
    write_bytes(app, pattern_bytes(1000, 1));
    ::chmod(app.c_str(), 0755);
    const auto bytes = pattern_bytes(200000, 6);
    auto record = record_for("/pkg-install.AppImage", serve_package("pkg-install.AppImage", bytes));
    // Names the file to be replaced. It lies in a directory of its own, away from the served
    // files.
    record.installation_path = app;
    const auto result = zarn::update::download_and_install(
        record, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(zarn::test::read_bytes(app), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(app.c_str(), &st), 0);
    // The mask 07777 covers the special bits as well as the permissions. The new file must have
    // the mode of the old one exactly, above all its execute bits, or the application could not be
    // started after the update.
    EXPECT_EQ(st.st_mode & 07777, 0755U);
}

}  // namespace
