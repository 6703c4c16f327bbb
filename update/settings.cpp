/*
 * Turns the updater's JSON object into UpdateSettings and, as a separate step, checks the
 * endpoints' schemes. parse_update_settings finds each key through find_key and reads the three
 * flags through read_bool; the first problem it meets ends the parse with an error. Parsing
 * accepts any string as an endpoint, so check_endpoints_secure must be called on the result to
 * have the URLs examined.
 */
#include "update/settings.hpp"

#include <fmt/format.h>

#include <boost/json.hpp>
#include <optional>

#include "base/url.hpp"

namespace zarn::update {
namespace {

// "dangerousInsecureTransportProtocol" -> "dangerous-insecure-transport-protocol".
std::string kebab(std::string_view camel) {
    std::string out;
    for (const char c : camel) {
        if (c >= 'A' && c <= 'Z') {
            out += '-';
            // In ASCII a lower-case letter lies 32 above its capital: 'T' (84) becomes 't' (116).
            out += static_cast<char>(c + 32);
        } else {
            out += c;
        }
    }
    return out;
}

// The camel-case key wins when both spellings are present, even if its value is null. The pointer
// refers into `object` and is valid only as long as that is.
const boost::json::value* find_key(const boost::json::object& object, std::string_view camel) {
    if (const auto* found = object.if_contains(camel)) {
        return found;
    }
    return object.if_contains(kebab(camel));
}

Result<bool> read_bool(const boost::json::object& object, std::string_view camel) {
    const auto* value = find_key(object, camel);
    if (value == nullptr || value->is_null()) {
        return false;
    }
    if (!value->is_bool()) {
        // The message gives the camel-case name even when the kebab-case key was the one read.
        return fail(fmt::format("invalid updater setting `{}`: expected a boolean", camel));
    }
    return value->as_bool();
}

}  // namespace

Result<UpdateSettings> parse_update_settings(const boost::json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) {
        return fail("invalid updater settings: expected an object");
    }
    UpdateSettings settings;
    if (const auto* endpoints = find_key(*object, "endpoints");
        endpoints != nullptr && !endpoints->is_null()) {
        const auto* list = endpoints->if_array();
        if (list == nullptr) {
            return fail("invalid updater setting `endpoints`: expected a list of URLs");
        }
        for (const auto& entry : *list) {
            if (!entry.is_string()) {
                return fail("invalid updater setting `endpoints`: expected a list of URLs");
            }
            settings.endpoints.emplace_back(entry.as_string());
        }
    }
    // Unlike the other keys, a null here is an error, the same as a missing key.
    const auto* pubkey = find_key(*object, "pubkey");
    if (pubkey == nullptr || !pubkey->is_string()) {
        return fail("invalid updater setting `pubkey`: expected a string");
    }
    settings.pubkey = std::string(pubkey->as_string());
    auto insecure = read_bool(*object, "dangerousInsecureTransportProtocol");
    auto invalid_certs = read_bool(*object, "dangerousAcceptInvalidCerts");
    auto invalid_hostnames = read_bool(*object, "dangerousAcceptInvalidHostnames");
    // The flags are dereferenced below, so each result must be tested first; with several wrong,
    // the earliest in this list is reported.
    for (const auto* read : {&insecure, &invalid_certs, &invalid_hostnames}) {
        if (!*read) {
            return std::unexpected(read->error());
        }
    }
    settings.dangerous_insecure_transport_protocol = *insecure;
    settings.dangerous_accept_invalid_certs = *invalid_certs;
    settings.dangerous_accept_invalid_hostnames = *invalid_hostnames;
    // Copied whatever its JSON type; without the key the member stays a JSON null.
    if (const auto* windows = find_key(*object, "windows")) {
        settings.windows = *windows;
    }
    // The size cap still has its default here; compiled_update_settings overwrites it from the
    // build configuration.
    return settings;
}

Result<void> check_endpoints_secure(const UpdateSettings& settings) {
    if (settings.dangerous_insecure_transport_protocol) {
        return {};
    }
    for (const auto& endpoint : settings.endpoints) {
        // The URL parser gives the scheme in lower case (schemes are case-insensitive).
        const auto parsed = parse_absolute_url(endpoint);
        // An endpoint that does not parse gets the same error as one with another scheme, while an
        // empty list passes.
        if (!parsed || parsed->scheme != "https") {
            return fail("The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
    return {};
}

}  // namespace zarn::update
