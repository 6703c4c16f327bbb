/*
 * Turns the JSON scope of the opener into typed entries and decides from them whether a URL may be
 * opened. Reading and checking are separate steps: the parsed scope is built first, and later
 * checks only walk its two lists. Malformed entries vanish during reading, so a check never sees
 * them.
 */
#include "bridge/services/opener_scope.hpp"

#include <boost/json/object.hpp>

#include "base/glob.hpp"

namespace zarn::bridge::services {
namespace {

std::optional<OpenerEntry> read_entry(const boost::json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) {
        return std::nullopt;
    }
    const auto* url = object->if_contains("url");
    if (url == nullptr || !url->is_string()) {
        return std::nullopt;
    }
    OpenerEntry entry{std::string(url->get_string()), {}};
    if (const auto* app = object->if_contains("app")) {
        // An `app` of another type, or false, keeps the entry under the default rule instead of
        // dropping it.
        if (app->is_bool() && app->get_bool()) {
            entry.app.kind = AppRule::Kind::any;
        } else if (app->is_string()) {
            entry.app = {AppRule::Kind::named, std::string(app->get_string())};
        }
    }
    return entry;
}

std::vector<OpenerEntry> read_entries(const std::vector<boost::json::value>& values) {
    std::vector<OpenerEntry> entries;
    for (const auto& value : values) {
        if (auto entry = read_entry(value)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

bool accepts(const AppRule& rule, const std::optional<std::string>& with) {
    switch (rule.kind) {
        case AppRule::Kind::default_only:
            return !with.has_value();
        case AppRule::Kind::any:
            return true;
        case AppRule::Kind::named:
            return with.has_value() && *with == rule.program;
    }
    // Reached only if `kind` holds a value outside the enumeration; such a rule accepts nothing.
    return false;
}

bool any_matches(const std::vector<OpenerEntry>& entries, const std::string& url,
                 const std::optional<std::string>& with) {
    for (const auto& entry : entries) {
        // Both tests must hold on the same entry; a URL match in one and a program match in
        // another do not combine.
        if (glob_match(entry.url_pattern, url) && accepts(entry.app, with)) {
            return true;
        }
    }
    return false;
}

}  // namespace

config::Scope shell_opener_scope() {
    config::Scope scope;
    for (const std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
        boost::json::object entry;
        // No `app` is set, so "tel:123" passes against "tel:*" without `with`, but fails with
        // `with` set to "viewer".
        entry["url"] = boost::json::string_view(pattern.data(), pattern.size());
        scope.allow.emplace_back(std::move(entry));
    }
    return scope;
}

OpenerScope read_opener_scope(const config::Scope& scope) {
    return {read_entries(scope.allow), read_entries(scope.deny)};
}

Result<void> check_open_url(const OpenerScope& scope, const std::string& url,
                            const std::optional<std::string>& with) {
    // Deny wins over allow, and an empty allow list refuses every URL.
    if (any_matches(scope.deny, url, with) || !any_matches(scope.allow, url, with)) {
        std::string message = "Not allowed to open url " + url;
        if (with) {
            message += " with " + *with;
        }
        return fail(std::move(message));
    }
    return {};
}

}  // namespace zarn::bridge::services
